#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ArmGeometry.h"
#include "ServoModel.h"

// The arm's path through a run: joint angles sampled from the servos' motion histories, and
// the figures and bounds a picture of it shows. Lengths in cm, times in s.
namespace servosim {

// Position recorded in a motion history at time p_fTime [s] [raw units]; 0 for an empty one.
double positionInHistory(const std::vector<MotionSegment>& p_vHistory, double p_fTime);

// The arm's joint angles every p_fStep [s] from 0 through p_fEnd [s] (both ends included),
// from the motion histories of servo 1 and servo 3; samples equal to the previous one are
// left out. Never empty.
std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep);

// The same with the pen state from servo 2's history: up where it stands above
// kPenUpAboveDeg. An empty p_vServo2 leaves the pen down throughout.
std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo2,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep);

// Length of the tip's path with the pen down and with it up [cm].
struct PenLengths {
  double fDrawn = 0.0;
  double fTravel = 0.0;
};
PenLengths penLengths(const std::vector<cv::Point2d>& p_vTips,
                      const std::vector<JointAngles>& p_vPath);

// Largest distance of a path point from the segment p_oFrom -> p_oTo [cm]; 0 for no points.
double maxDeviationFromSegment(const std::vector<cv::Point2d>& p_vPath, cv::Point2d p_oFrom,
                               cv::Point2d p_oTo);

// A path as the picture reports it [cm].
struct PathFigures {
  std::vector<cv::Point2d> vTips;  // the tip at each sample, in order
  cv::Point2d oStartTip;
  cv::Point2d oEndTip;
  cv::Point2d oLineEnd;             // the target, or the end tip when there is none
  std::optional<double> oMiss;      // distance of the end tip from the target, if one is set
  double fMaxDeviation = 0.0;       // farthest tip from the segment start tip -> oLineEnd
  std::vector<cv::Point2d> vShown;  // every point the picture must hold (base excepted)
  PenLengths oPen;                  // drawn and travelled
};

// The figures of p_vPath for p_oArm. p_vPath must not be empty.
PathFigures pathFigures(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath);

// The smallest axis-aligned box around some points and the origin [cm].
struct PlaneBox {
  double fMinX = 0.0;
  double fMaxX = 0.0;
  double fMinY = 0.0;
  double fMaxY = 0.0;
};
PlaneBox boxAroundOrigin(const std::vector<cv::Point2d>& p_vPoints);

}  // namespace servosim
