/*
 * Turns raw servo positions into joint angles and joint angles into points in the plane. Raw
 * values pass through armAngles, trueAngles can then take off the horn offsets, and tipPoint
 * builds on elbowPoint. The functions share no state, and angles are in radians except for the
 * input of angleDegreesToRaw.
 */
#include "ArmGeometry.h"

#include <cmath>

namespace servosim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerHalfTurn = 180.0;

}  // namespace

double rawToAngle(double p_fRaw) {
  const double l_fSlope = 2.0 * kJointAngleMax / static_cast<double>(kPositionMax);
  const double l_fOffset = -kJointAngleMax;
  return p_fRaw * l_fSlope + l_fOffset;
}

double angleToRaw(double p_fAngle) {
  const double l_fSlope = 2.0 * kJointAngleMax / static_cast<double>(kPositionMax);
  return (p_fAngle + kJointAngleMax) / l_fSlope;
}

int angleDegreesToRaw(float p_fDegrees) {
  // The driver's order of operations, so that both ends agree to the last bit.
  constexpr float kAngleMin = -kJointAngleMaxFloat;
  constexpr float kAngleMax = kJointAngleMaxFloat;
  constexpr float kRawMin = 0.0f;
  constexpr float kRawMax = static_cast<float>(kPositionMax);
  const float l_fRadians =
      static_cast<float>(static_cast<double>(p_fDegrees) / kDegreesPerHalfTurn * kPi);
  const float l_fSlope = (kRawMax - kRawMin) / (kAngleMax - kAngleMin);
  const float l_fOffset = kRawMin - kAngleMin * l_fSlope;
  const float l_fRaw = l_fSlope * l_fRadians + l_fOffset;
  // The cast drops the fraction: 511.9 becomes 511, and a result between -1 and 0, just below the
  // travel, becomes 0.
  return static_cast<int>(l_fRaw);
}

JointAngles armAngles(double p_fServo1Raw, double p_fServo3Raw) {
  return JointAngles{rawToAngle(p_fServo1Raw), mirrorServo3(rawToAngle(p_fServo3Raw))};
}

JointAngles trueAngles(const ArmGeometry& p_oArm, JointAngles p_oRead) {
  p_oRead.fQ1 -= p_oArm.fHornOffset1;
  // The offset is in servo 3's own sense, so it is mirrored before it is subtracted: a read q2 of
  // 0.5 with an offset of 0.1 becomes 0.6.
  p_oRead.fQ2 -= mirrorServo3(p_oArm.fHornOffset3);
  return p_oRead;
}

cv::Point2d elbowPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles) {
  return cv::Point2d(p_oArm.fLink1 * std::cos(p_oAngles.fQ1),
                     p_oArm.fLink1 * std::sin(p_oAngles.fQ1));
}

cv::Point2d tipPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles) {
  const cv::Point2d l_oElbow = elbowPoint(p_oArm, p_oAngles);
  // q2 is relative to the first link, so the second link's direction from the x axis is the sum.
  // With q1 at 90 degrees and q2 at -90, the tip is at (L2, L1).
  const double l_fSum = p_oAngles.fQ1 + p_oAngles.fQ2;
  return cv::Point2d(l_oElbow.x + p_oArm.fLink2 * std::cos(l_fSum),
                     l_oElbow.y + p_oArm.fLink2 * std::sin(l_fSum));
}

double armReach(const ArmGeometry& p_oArm) { return p_oArm.fLink1 + p_oArm.fLink2; }

}  // namespace servosim
