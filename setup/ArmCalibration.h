#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "ArmCommands.h"
#include "ArmFile.h"

// armctl's work with the arm file: showing it, measuring the arm into it, and moving the pen
// with it. Each is a whole run and returns the program's exit status (ArmCommands.h).
class ArmBus;

namespace armctl {

// Prints the file in force (or that none is) and every key with its value and where it came
// from. Touches no bus.
int runConfig(const armfile::ArmSettings& p_oSettings, std::ostream& p_oOut);

struct CalibrateOptions {
  std::optional<float> oPenUpDeg;  // pen-up angle; default: 20 deg above the pen-down one
};

// The guided calibration, each step on a line of p_oIn:
//  1. torque off; the arm held straight along the base's x axis: the zero offsets of the two
//     links' servos are what they read;
//  2. the first link turned a quarter turn counter-clockwise and the elbow bent a right angle
//     counter-clockwise: a joint that reads about -90 instead of +90 is mounted backwards;
//  3. the pen joint steps down a degree per Enter until 'd' (the pen touches): pen-down;
//  4. the link lengths: typed, kept, or measured with the tip on two marks of the x axis.
// Then it writes p_oFileSettings (what the file holds, without the environment or the command
// line) with what was measured to its path, the old file kept as .bak, and prints what
// changed. p_oSettings, the values in force, give the IDs. The pen joint's own zero offset is
// kept as it was: its heights are measured in its frame. 1 when the bus fails or the input
// ends before the file is written.
int runCalibrate(const Connection& p_oConnection, const armfile::ArmSettings& p_oSettings,
                 const armfile::ArmSettings& p_oFileSettings, const CalibrateOptions& p_oOptions,
                 std::istream& p_oIn, std::ostream& p_oOut, std::ostream& p_oErr);

// Moves the tip from where it stands to (p_fX, p_fY) [cm] along a straight line, with the
// pen up (p_bPenDown: down, drawing), using the arm file's IDs, offsets, directions, links
// and pen heights. 1 when the line leaves the arm's reach (nothing moves then) or a servo
// fails.
int runGoto(const Connection& p_oConnection, const armfile::ArmSettings& p_oSettings, float p_fX,
            float p_fY, bool p_bPenDown, std::ostream& p_oOut, std::ostream& p_oErr);

// The present positions of the servos p_aIds [raw units], or nothing after one line per servo
// that failed on p_oErr.
std::optional<std::array<int, arm::kMotorCount>> readArmPositions(
    ArmBus& p_oBus, const std::array<int, arm::kMotorCount>& p_aIds, std::ostream& p_oErr);

// The set-up's memory of the servos it numbered in this run: each gets its LED lit, which a
// servo keeps until it loses power, so that one left on the bus by mistake is recognised.
void markNumbered(ArmBus& p_oBus, int p_iId);
// True when the servo answering on p_iId has its LED lit and p_iId is among p_vNumbered.
bool numberedEarlier(ArmBus& p_oBus, int p_iId, const std::vector<int>& p_vNumbered);
// Puts the LEDs of p_vNumbered out again.
void clearMarks(ArmBus& p_oBus, const std::vector<int>& p_vNumbered);

}  // namespace armctl
