#pragma once

#include <optional>
#include <string>
#include <vector>

// One servo of the simulator's final state file.
struct SimServoState {
  int id = 0, torque = 0, goal = 0, present = 0, moving_speed = 0, control_mode = 0,
      goal_writes = 0;
  int led = 0, baud = 0, slot = -1;  // -1: a state file without them
};

// The simulator's final state: valid instruction packets received (any ID) and each servo.
struct SimState {
  long packets = 0;
  std::vector<SimServoState> servos;
  // The servo with this ID, or null if absent.
  const SimServoState* servo(int id) const;
};

// Parses the text of a state file; nothing when a line does not fit the format.
std::optional<SimState> parseSimState(const std::string& p_sText);
