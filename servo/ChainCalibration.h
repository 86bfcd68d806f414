#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ArmDescription.h"
#include "JointRange.h"

// How the joints of the arm sit on their servos, as measured on one arm: each joint's bus ID,
// the angle its servo reads with the joint at zero, and whether the servo is mounted the other
// way round (on top of the mirroring of the second link's servo). The default is the arm as
// designed: IDs 1, 2, 3, no offset, no extra reversal.
//
// In motor order [first link, pen joint, second link], with sign = -1 for a servo that turns
// against its joint (the mirrored one, or a reversed one, not both) and +1 otherwise:
//   servo angle = sign * joint angle + zero          [rad]
//   joint angle = sign * (servo angle - zero)        [rad]
// With the defaults both maps are a plain copy for the first two joints and a negation for the
// third, bit for bit.
struct ChainCalibration {
  std::array<int, arm::kMotorCount> aIds = arm::kIds;
  std::array<float, arm::kMotorCount> aZeroRad = {0.0f, 0.0f, 0.0f};
  std::array<bool, arm::kMotorCount> aReversed = {false, false, false};
};

// -1 when servo p_iIndex turns against its joint, +1 otherwise.
inline float servoSign(const ChainCalibration& p_oCalibration, std::size_t p_iIndex) {
  const bool l_bMirrored = p_iIndex == arm::kMirroredMotor;
  return l_bMirrored != p_oCalibration.aReversed[p_iIndex] ? -1.0f : 1.0f;
}

// Servo angle [rad] of joint p_iIndex at joint angle p_fJoint [rad].
inline float servoAngleOfJoint(const ChainCalibration& p_oCalibration, std::size_t p_iIndex,
                               float p_fJoint) {
  return servoSign(p_oCalibration, p_iIndex) * p_fJoint + p_oCalibration.aZeroRad[p_iIndex];
}

// Joint angle [rad] of joint p_iIndex when its servo reads p_fServo [rad].
inline float jointAngleOfServo(const ChainCalibration& p_oCalibration, std::size_t p_iIndex,
                               float p_fServo) {
  return servoSign(p_oCalibration, p_iIndex) * (p_fServo - p_oCalibration.aZeroRad[p_iIndex]);
}

// Joint angle [rad] of joint p_iIndex when its servo stands at raw position p_iRaw: the
// driver's raw/angle map, then the calibration. No clamping.
inline float jointAngleOfRaw(const ChainCalibration& p_oCalibration, std::size_t p_iIndex,
                             int p_iRaw) {
  return jointAngleOfServo(p_oCalibration, p_iIndex, joint_range::angleOfRaw(p_iRaw));
}

// Raw goal of joint p_iIndex at joint angle p_fJoint [rad]: the calibration, then the driver's
// map (joint_range::rawOfAngle, held inside the range). Nothing for a NaN.
inline std::optional<uint16_t> rawOfJointAngle(const ChainCalibration& p_oCalibration,
                                               std::size_t p_iIndex, float p_fJoint) {
  return joint_range::rawOfAngle(servoAngleOfJoint(p_oCalibration, p_iIndex, p_fJoint));
}
