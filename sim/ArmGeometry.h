#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "ServoModel.h"

// The simulated planar arm as the simulator sees it: which servo turns which joint, the map
// between a servo's raw position and its angle, and the forward kinematics of the two links.
// The simulator keeps its own account of these facts, apart from the driver's code that it
// tests. Lengths are in the unit of the link lengths, taken as cm.
namespace servosim {

// The arm's servos, by ID: servo 1 turns the first link (q1), servo 2 the middle joint (qm),
// servo 3 the second link (q2) and is mounted mirrored.
enum ArmServo : int { kArmServo1 = 1, kArmServo2 = 2, kArmServo3 = 3 };

// A servo's travel either side of its centre [rad], at raw kPositionMax (raw 0 is minus it):
// the float nearest 5 pi / 6. The picture's double map uses this decimal value itself.
constexpr double kJointAngleMax = 2.6179938;
constexpr float kJointAngleMaxFloat = static_cast<float>(kJointAngleMax);

struct JointAngles {
  double fQ1 = 0.0;     // [rad] first link from the x axis, counter-clockwise positive
  double fQ2 = 0.0;     // [rad] second link relative to the first
  bool bPenUp = false;  // the middle joint holds the pen off the paper
};

// The middle joint (servo 2) lifts the pen: at -90 deg it draws, at -70 deg it is up. Above
// the angle between the two the pen counts as up [deg].
constexpr float kPenUpAboveDeg = -80.0f;

struct ArmGeometry {
  double fLink1 = 0.0;                 // [cm] as the arm is built (--true-links, else --links)
  double fLink2 = 0.0;                 // [cm]
  std::optional<cv::Point2d> oTarget;  // [cm]
  // What servos 1 and 3 read more than their horns' true angles (--horn-offset) [rad].
  double fHornOffset1 = 0.0;
  double fHornOffset3 = 0.0;
};

// The arm's true joint angles when servos 1 and 3 read p_oRead (armAngles): each servo's
// horn stands its offset short of what it reads; q2 is minus servo 3's angle.
JointAngles trueAngles(const ArmGeometry& p_oArm, JointAngles p_oRead);

// Angle of a servo at a raw position [rad], in double: slope * raw + offset with
// slope = 2 kJointAngleMax / kPositionMax and offset = -kJointAngleMax, so 0 maps to
// -kJointAngleMax and kPositionMax to kJointAngleMax.
double rawToAngle(double p_fRaw);

// The inverse of rawToAngle: the raw position of a servo angle [rad], fractional, in double.
double angleToRaw(double p_fAngle);

// A servo angle [deg] as the driver turns it into a raw goal position: degrees to radians in
// double, then the linear map of [-kJointAngleMax, kJointAngleMax] rad onto [0, kPositionMax]
// in float, truncated toward zero (the inverse of rawToAngle, up to that truncation). Defined
// for |p_fDegrees| up to a turn (360); outside the servo's travel the result lies outside
// 0..kPositionMax.
int angleDegreesToRaw(float p_fDegrees);

// Servo 3 is mounted mirrored: its angle is minus the joint angle q2, and q2 is minus its
// angle, in any unit.
template <typename T>
constexpr T mirrorServo3(T p_fAngle) {
  return -p_fAngle;
}

// The arm's joint angles for the positions of servo 1 and servo 3 [raw units].
JointAngles armAngles(double p_fServo1Raw, double p_fServo3Raw);

// Elbow and tip of the arm with its base at the origin [cm]: the forward kinematics
// elbow = L1 (cos q1, sin q1), tip = elbow + L2 (cos(q1 + q2), sin(q1 + q2)).
cv::Point2d elbowPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles);
cv::Point2d tipPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles);

// The farthest the tip reaches from the base, L1 + L2 [cm].
double armReach(const ArmGeometry& p_oArm);

}  // namespace servosim
