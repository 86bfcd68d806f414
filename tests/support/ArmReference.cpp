/*
 * Computes joint angles and link end points from plain formulas, in float from given angles and in
 * double from a simulator state. The state-based functions first turn raw positions into radians
 * with angleOfRaw; the text line is built on armPoint.
 */
#include "ArmReference.h"

#include <cmath>
#include <sstream>

namespace {

constexpr float kLimit = 2.6179938316345215f;  // the float nearest 5 pi / 6 [rad]
constexpr float kRawLow = 0.0f;
constexpr float kRawHigh = 1023.0f;
constexpr double kPi = 3.141592653589793;

}  // namespace

// Raw 0 gives -kLimit, and raw 512 gives 512 * 0.0051183 - 2.6179938, about 0.00256 rad, as the
// middle of the range lies at 511.5.
float angleOfRaw(int p_iRaw) {
  // Written as the map is stated, terms that are zero included, so that the rounding is the
  // one the statement gives.
  const float l_fSlope = (kLimit - -kLimit) / (kRawHigh - kRawLow);
  const float l_fOffset = -kLimit - kRawLow * l_fSlope;
  return l_fSlope * static_cast<float>(p_iRaw) + l_fOffset;
}

float degreesOfRadians(float p_fRadians) {
  return static_cast<float>(static_cast<double>(p_fRadians) * 180.0 / kPi);
}

std::array<float, 2> armPoint(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
  const float l_fSum = p_fQ1 + p_fQ2;
  return {p_fL1 * std::cos(p_fQ1) + p_fL2 * std::cos(l_fSum),
          p_fL1 * std::sin(p_fQ1) + p_fL2 * std::sin(l_fSum)};
}

std::array<double, 2> armPosition(const SimState& p_oState, double p_fL1, double p_fL2) {
  // The angle is rounded to float before it is widened, so it carries float precision into the
  // double sums.
  const double l_fQ1 = angleOfRaw(p_oState.servo(1)->present);
  const double l_fQ2 = -angleOfRaw(p_oState.servo(3)->present);
  return {p_fL1 * std::cos(l_fQ1) + p_fL2 * std::cos(l_fQ1 + l_fQ2),
          p_fL1 * std::sin(l_fQ1) + p_fL2 * std::sin(l_fQ1 + l_fQ2)};
}

std::array<double, 2> builtArmPosition(const SimState& p_oState, double p_fL1, double p_fL2,
                                       const BuiltArm& p_oArm) {
  const double l_fRadiansPerDegree = M_PI / 180.0;
  const double l_fQ1 =
      angleOfRaw(p_oState.servo(p_oArm.iId1)->present) - p_oArm.fHorn1Deg * l_fRadiansPerDegree;
  // The offset comes off before the sign is turned: a reading of 0.3 rad with an offset of 0.1 rad
  // gives q2 = -0.2.
  const double l_fQ2 =
      -(angleOfRaw(p_oState.servo(p_oArm.iId3)->present) - p_oArm.fHorn3Deg * l_fRadiansPerDegree);
  return {p_fL1 * std::cos(l_fQ1) + p_fL2 * std::cos(l_fQ1 + l_fQ2),
          p_fL1 * std::sin(l_fQ1) + p_fL2 * std::sin(l_fQ1 + l_fQ2)};
}

// Angles 0, 0 with lengths 1, 1 end the line in (0, 0)->(2, 0).
std::string forwardKinematicsLine(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
  const std::array<float, 2> l_aPoint = armPoint(p_fQ1, p_fQ2, p_fL1, p_fL2);
  std::ostringstream l_oLine;
  l_oLine << "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (" << degreesOfRadians(p_fQ1) << ", "
          << degreesOfRadians(p_fQ2) << ")->(" << l_aPoint[0] << ", " << l_aPoint[1] << ")";
  return l_oLine.str();
}
