/*
 * Turns the text of a state file into a SimState and looks up its servos by ID. One line that does
 * not fit discards the whole result, so callers get no half-read state.
 */
#include "SimState.h"

#include <sstream>

// The pointer leads into servos, so it is valid only while that vector is unchanged; with
// duplicate IDs the first wins.
const SimServoState* SimState::servo(int id) const {
  for (const SimServoState& l_oServo : servos) {
    if (l_oServo.id == id) {
      return &l_oServo;
    }
  }
  return nullptr;
}

std::optional<SimState> parseSimState(const std::string& p_sText) {
  std::istringstream l_oLines(p_sText);
  std::string l_sLine;
  SimState l_oState;
  bool l_bHavePackets = false;
  while (std::getline(l_oLines, l_sLine)) {
    if (l_sLine.empty()) {
      continue;
    }
    std::istringstream l_oWords(l_sLine);
    std::string l_sKey;
    l_oWords >> l_sKey;
    // The packets line must come once and before the servos; a second one falls through to the
    // final else and is refused.
    if (l_sKey == "packets" && !l_bHavePackets) {
      if (!(l_oWords >> l_oState.packets)) {
        return std::nullopt;
      }
      l_bHavePackets = true;
    } else if (l_sKey == "servo" && l_bHavePackets) {
      SimServoState l_oServo;
      std::string l_sTorque, l_sGoal, l_sPresent, l_sSpeed, l_sMode, l_sWrites;
      if (!(l_oWords >> l_oServo.id >> l_sTorque >> l_oServo.torque >> l_sGoal >> l_oServo.goal >>
            l_sPresent >> l_oServo.present >> l_sSpeed >> l_oServo.moving_speed >> l_sMode >>
            l_oServo.control_mode >> l_sWrites >> l_oServo.goal_writes) ||
          l_sTorque != "torque" || l_sGoal != "goal" || l_sPresent != "present" ||
          l_sSpeed != "moving_speed" || l_sMode != "control_mode" || l_sWrites != "goal_writes") {
        return std::nullopt;
      }
      std::string l_sLed, l_sBaud, l_sSlot;
      // These three fields come together or not at all: a line ending after goal_writes keeps slot
      // at -1, while "led 1" alone is refused.
      if (l_oWords >> l_sLed) {
        if (!(l_oWords >> l_oServo.led >> l_sBaud >> l_oServo.baud >> l_sSlot >> l_oServo.slot) ||
            l_sLed != "led" || l_sBaud != "baud" || l_sSlot != "slot") {
          return std::nullopt;
        }
      }
      l_oState.servos.push_back(l_oServo);
    } else {
      return std::nullopt;
    }
  }
  if (!l_bHavePackets) {
    return std::nullopt;
  }
  return l_oState;
}
