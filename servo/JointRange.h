#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

// The servos' position range and the linear map between raw positions and joint angles: the
// driver converts with it, and the control loop keeps its angles inside it.
//
//   raw   -> angle: slope' * raw + offset',   slope' = (2 * 2.6179938) / 1023, offset' = -2.6179938
//   angle -> raw:   slope * angle + offset,   slope = 1023 / (2 * 2.6179938),  offset = 511.5
// in single precision, in the order of mapInterval. Between a servo's angle and its joint's
// stand the mirroring of servo 3 and the arm's calibration (ChainCalibration.h).
namespace joint_range {

// Joint angle at either end of the position range [rad], the float nearest 5*pi/6 (150 deg).
constexpr float kAngleLimit = 2.6179938316345215f;
// The same end in degrees, exact, for the bounds that users type in degrees.
constexpr double kAngleLimitDeg = 150.0;
// Raw positions at the two ends of the range.
constexpr float kRawMin = 0.0f;
constexpr float kRawMax = 1023.0f;

// One unit of the moving speed register [rpm], and the servos' top speed, 1023 such units
// (about 113.6 rpm, 681 deg/s) [rad/s]: no command may ask a joint for more.
constexpr double kSpeedUnitRpm = 0.111;
constexpr int kTopSpeedUnits = 1023;
constexpr float kTopSpeedRadPerS =
    static_cast<float>(kTopSpeedUnits * kSpeedUnitRpm / 60.0 * 2.0 * 3.141592653589793);
// Raw position units a second that one unit of moving speed turns a servo: kSpeedUnitRpm in
// the units of the position map (kRawMax over 2 * kAngleLimit).
constexpr double kRawPerSecondPerSpeedUnit =
    kSpeedUnitRpm * 2.0 * 3.141592653589793 / 60.0 * kRawMax / (2.0 * kAngleLimit);

// Linear map of [p_fInLo, p_fInHi] onto [p_fOutLo, p_fOutHi]: both differences, the quotient,
// p_fInLo * slope, the offset, slope * p_fIn, the sum, each a float operation in this order, so
// the raw values match the servo convention bit for bit.
inline float mapInterval(float p_fIn, float p_fInLo, float p_fInHi, float p_fOutLo,
                         float p_fOutHi) {
  const float l_fSlope = (p_fOutHi - p_fOutLo) / (p_fInHi - p_fInLo);
  const float l_fOffset = p_fOutLo - p_fInLo * l_fSlope;
  return l_fSlope * p_fIn + l_fOffset;
}

// The map itself: the raw position of a servo angle [rad], with its fraction, unclamped.
inline float positionOfAngle(float p_fAngle) {
  return mapInterval(p_fAngle, -kAngleLimit, kAngleLimit, kRawMin, kRawMax);
}

// Raw goal position of a servo angle [rad]: the map, held inside [kRawMin, kRawMax] (a goal
// outside is refused by the servo, a wrapped one lands far from the angle), truncated toward
// zero. Nothing for a NaN: it has no place in the range, and no goal may stand for it.
inline std::optional<uint16_t> rawOfAngle(float p_fAngle) {
  if (std::isnan(p_fAngle)) {
    return std::nullopt;
  }
  const float l_fRaw = positionOfAngle(p_fAngle);
  const float l_fHeld = std::min(std::max(l_fRaw, kRawMin), kRawMax);
  return static_cast<uint16_t>(static_cast<int32_t>(l_fHeld));
}

// Servo angle of a raw position with a fraction [rad] (a position between two steps, as the
// simulator's fine trace records); no clamping.
inline float angleOfPosition(float p_fPosition) {
  return mapInterval(p_fPosition, kRawMin, kRawMax, -kAngleLimit, kAngleLimit);
}

// Servo angle of a raw position [rad]; no clamping.
inline float angleOfRaw(int p_iRaw) { return angleOfPosition(static_cast<float>(p_iRaw)); }

}  // namespace joint_range
