#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ServoModel.h"

// Pictures of the simulated planar arm: servo 1 drives the first link (q1), servo 3 the
// second (q2, mounted mirrored). Lengths are in the unit of the link lengths, taken as cm.
namespace servosim {

struct JointAngles {
  double fQ1 = 0.0;  // [rad] first link from the x axis, counter-clockwise positive
  double fQ2 = 0.0;  // [rad] second link relative to the first
};

struct ArmGeometry {
  double fLink1 = 0.0;                 // [cm]
  double fLink2 = 0.0;                 // [cm]
  std::optional<cv::Point2d> oTarget;  // [cm]
};

// Angle of a servo at a raw position [rad]: 0 maps to -2.6179938, 1023 to 2.6179938.
double rawToAngle(double p_fRaw);
// The arm's joint angles for the positions of servo 1 and servo 3 [raw units].
JointAngles armAngles(double p_fServo1Raw, double p_fServo3Raw);
// Elbow and tip of the arm with its base at the origin [cm]: the forward kinematics
// elbow = L1 (cos q1, sin q1), tip = elbow + L2 (cos(q1 + q2), sin(q1 + q2)).
cv::Point2d elbowPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles);
cv::Point2d tipPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles);

// Position recorded in a motion history at time p_fTime [s] [raw units].
double positionInHistory(const std::vector<MotionSegment>& p_vHistory, double p_fTime);
// The arm's joint angles every p_fStep [s] from 0 through p_fEnd [s] (both ends included),
// from the motion histories of servo 1 and servo 3; samples equal to the previous one are
// left out. Never empty.
std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep);

// Largest distance of a path point from the segment p_oFrom -> p_oTo [cm].
double maxDeviationFromSegment(const std::vector<cv::Point2d>& p_vPath, cv::Point2d p_oFrom,
                               cv::Point2d p_oTo);

// Draws the arm on white: base, the start pose (pale), the last pose of p_vPath (solid), the
// tip's path, the straight segment from the start point to the target (or to the last point
// when there is no target), a scale bar in cm and a legend. p_vPath must not be empty.
// p_bLive labels the last pose as the current one.
cv::Mat drawArmPicture(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath,
                       int p_iSize, bool p_bLive);

// Writes p_oImage as PNG at p_sPath as a whole (see replaceFile: never through a symbolic
// link, never into anything but a regular file). False with a one-line reason in p_sError.
bool writePicture(const std::string& p_sPath, const cv::Mat& p_oImage, std::string& p_sError);

// True when a window can be shown: DISPLAY or WAYLAND_DISPLAY set, or Qt told to draw
// off screen (QT_QPA_PLATFORM=offscreen).
bool displayAvailable();

}  // namespace servosim
