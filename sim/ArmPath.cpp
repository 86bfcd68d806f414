/*
 * Rebuilds the arm's path from the servos' motion histories and measures it. sampleArmPath reads
 * each history at regular times through positionInHistory and yields joint angles; pathFigures
 * turns these into tip points and derives the pen lengths, the deviation from a straight line and
 * the miss from them. Tips and joint angles are matched by index throughout.
 */
#include "ArmPath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace servosim {

// The binary search needs the segments in order of start time. With starts 0, 2 and 5, time 2
// finds the segment at 5 and steps back to the one at 2; of segments with equal starts, the last
// wins.
double positionInHistory(const std::vector<MotionSegment>& p_vHistory, double p_fTime) {
  if (p_vHistory.empty()) {
    return 0.0;
  }
  // The last segment that began at or before p_fTime.
  auto l_itAfter = std::upper_bound(
      p_vHistory.begin(), p_vHistory.end(), p_fTime,
      [](double p_fT, const MotionSegment& p_oSegment) { return p_fT < p_oSegment.fStartTime; });
  // Before the first segment begins, the servo stands where that segment starts.
  if (l_itAfter == p_vHistory.begin()) {
    return p_vHistory.front().fStartPosition;
  }
  return std::prev(l_itAfter)->positionAt(p_fTime);
}

std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep) {
  // An empty history for servo 2 makes every sample count as pen down.
  return sampleArmPath(p_vServo1, {}, p_vServo3, p_fEnd, p_fStep);
}

std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo2,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep) {
  // Raw position rises with angle, so the pen test can compare raw values and the threshold is
  // converted just once.
  const double l_fPenUpAboveRaw = angleDegreesToRaw(kPenUpAboveDeg);
  std::vector<JointAngles> l_vPath;
  // p_fStep must be above zero. The extra pass of the loop samples the end itself: an end of 1.0
  // with step 0.4 gives 0, 0.4, 0.8 and 1.0.
  const long l_iSteps = static_cast<long>(std::floor(std::max(0.0, p_fEnd) / p_fStep));
  for (long l_iStep = 0; l_iStep <= l_iSteps + 1; ++l_iStep) {
    const double l_fTime = l_iStep > l_iSteps ? p_fEnd : l_iStep * p_fStep;
    JointAngles l_oAngles =
        armAngles(positionInHistory(p_vServo1, l_fTime), positionInHistory(p_vServo3, l_fTime));
    l_oAngles.bPenUp =
        !p_vServo2.empty() && positionInHistory(p_vServo2, l_fTime) > l_fPenUpAboveRaw;
    // Only a sample equal to the one before it is dropped, so a standing arm adds one entry, while
    // a pen change without movement is kept. An entry's index therefore does not tell its time.
    if (l_vPath.empty() || l_vPath.back().fQ1 != l_oAngles.fQ1 ||
        l_vPath.back().fQ2 != l_oAngles.fQ2 || l_vPath.back().bPenUp != l_oAngles.bPenUp) {
      l_vPath.push_back(l_oAngles);
    }
  }
  return l_vPath;
}

PenLengths penLengths(const std::vector<cv::Point2d>& p_vTips,
                      const std::vector<JointAngles>& p_vPath) {
  PenLengths l_oLengths;
  for (std::size_t l_i = 1; l_i < p_vTips.size() && l_i < p_vPath.size(); ++l_i) {
    const double l_fStep =
        std::hypot(p_vTips[l_i].x - p_vTips[l_i - 1].x, p_vTips[l_i].y - p_vTips[l_i - 1].y);
    // A step counts as drawn when the pen was down at both ends.
    if (p_vPath[l_i].bPenUp || p_vPath[l_i - 1].bPenUp) {
      l_oLengths.fTravel += l_fStep;
    } else {
      l_oLengths.fDrawn += l_fStep;
    }
  }
  return l_oLengths;
}

double maxDeviationFromSegment(const std::vector<cv::Point2d>& p_vPath, cv::Point2d p_oFrom,
                               cv::Point2d p_oTo) {
  const cv::Point2d l_oDirection = p_oTo - p_oFrom;
  const double l_fLengthSquared = l_oDirection.dot(l_oDirection);
  double l_fMax = 0.0;
  for (const cv::Point2d& l_oPoint : p_vPath) {
    double l_fAlong = 0.0;
    // When both ends coincide there is no direction to project on; l_fAlong stays 0 and the
    // distance is taken to p_oFrom, without dividing by zero.
    if (l_fLengthSquared > 0.0) {
      // Clamping keeps the nearest point on the segment: from (0, 0) to (10, 0), the point (12, 0)
      // gives 1.2, cut to 1, and so deviates by 2.
      l_fAlong = std::clamp((l_oPoint - p_oFrom).dot(l_oDirection) / l_fLengthSquared, 0.0, 1.0);
    }
    const cv::Point2d l_oNearest = p_oFrom + l_fAlong * l_oDirection;
    l_fMax = std::max(l_fMax, std::hypot(l_oPoint.x - l_oNearest.x, l_oPoint.y - l_oNearest.y));
  }
  return l_fMax;
}

PathFigures pathFigures(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath) {
  PathFigures l_oFigures;
  l_oFigures.vTips.reserve(p_vPath.size());
  for (const JointAngles& l_oAngles : p_vPath) {
    l_oFigures.vTips.push_back(tipPoint(p_oArm, l_oAngles));
  }
  // p_vPath must hold at least one entry, as front and back are read here; sampleArmPath always
  // stores its first sample.
  l_oFigures.oStartTip = l_oFigures.vTips.front();
  l_oFigures.oEndTip = l_oFigures.vTips.back();
  // Without a target the line ends where the tip stopped, so the deviation shows only how far the
  // path bows.
  l_oFigures.oLineEnd = p_oArm.oTarget ? *p_oArm.oTarget : l_oFigures.oEndTip;
  if (p_oArm.oTarget) {
    l_oFigures.oMiss = std::hypot(l_oFigures.oEndTip.x - p_oArm.oTarget->x,
                                  l_oFigures.oEndTip.y - p_oArm.oTarget->y);
  }
  l_oFigures.fMaxDeviation =
      maxDeviationFromSegment(l_oFigures.vTips, l_oFigures.oStartTip, l_oFigures.oLineEnd);
  l_oFigures.oPen = penLengths(l_oFigures.vTips, p_vPath);
  // The elbows and the line's end go into this copy, because vTips must hold path points alone.
  l_oFigures.vShown = l_oFigures.vTips;
  l_oFigures.vShown.push_back(elbowPoint(p_oArm, p_vPath.front()));
  l_oFigures.vShown.push_back(elbowPoint(p_oArm, p_vPath.back()));
  l_oFigures.vShown.push_back(l_oFigures.oLineEnd);
  return l_oFigures;
}

PlaneBox boxAroundOrigin(const std::vector<cv::Point2d>& p_vPoints) {
  PlaneBox l_oBox;
  for (const cv::Point2d& l_oPoint : p_vPoints) {
    l_oBox.fMinX = std::min(l_oBox.fMinX, l_oPoint.x);
    l_oBox.fMaxX = std::max(l_oBox.fMaxX, l_oPoint.x);
    l_oBox.fMinY = std::min(l_oBox.fMinY, l_oPoint.y);
    l_oBox.fMaxY = std::max(l_oBox.fMaxY, l_oPoint.y);
  }
  return l_oBox;
}

}  // namespace servosim
