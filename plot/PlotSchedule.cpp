#include "PlotSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ArmDescription.h"
#include "JointRange.h"
#include "Kinematics.h"

namespace plot {

namespace {

// How far the arc through a corner leaves the corner's point [mm]: on the order of the
// simplification's tolerance, so a corner is as sharp as the stroke's own precision.
constexpr double kCornerDeviationMm = 0.2;
// The joints' rate per mm of the tip is probed along each segment at this spacing [mm].
constexpr double kProbeSpacingMm = 1.0;
// Probe step for the joint rate [mm]: a finite difference of the inverse kinematics.
constexpr double kRateProbeMm = 0.05;
// Repeated points closer than this are one point [mm].
constexpr double kSamePointMm = 1e-4;
// Turns below this are straight [rad].
constexpr double kStraightTurn = 1e-6;

double distance(cv::Point2f p_oA, cv::Point2f p_oB) {
  return std::hypot(static_cast<double>(p_oA.x) - p_oB.x, static_cast<double>(p_oA.y) - p_oB.y);
}

double topJointSpeed() {
  return static_cast<double>(kJointSpeedFraction) * joint_range::kTopSpeedRadPerS;
}

// Largest rate of either joint along the segment per mm of the tip [rad/mm]; nothing when a
// probe has no solution on the branch.
std::optional<double> jointRatePerMm(const ArmReach& p_oArm, cv::Point2f p_oA, cv::Point2f p_oB,
                                     Elbow p_eElbow) {
  const double l_fLength = distance(p_oA, p_oB);
  const int l_iProbes = std::max(1, static_cast<int>(std::ceil(l_fLength / kProbeSpacingMm)));
  const cv::Point2f l_oStep = (p_oB - p_oA) * static_cast<float>(kRateProbeMm / l_fLength);
  double l_fLargest = 0.0;
  for (int l_iProbe = 0; l_iProbe <= l_iProbes; ++l_iProbe) {
    const float l_fAlong = static_cast<float>(l_iProbe) / static_cast<float>(l_iProbes);
    cv::Point2f l_oAt = p_oA + (p_oB - p_oA) * l_fAlong;
    // The probe pair stays on the segment.
    if (l_iProbe == l_iProbes) {
      l_oAt -= l_oStep;
    }
    const std::optional<cv::Vec2f> l_oHere = branchJoints(p_oArm, l_oAt, p_eElbow);
    const std::optional<cv::Vec2f> l_oNext = branchJoints(p_oArm, l_oAt + l_oStep, p_eElbow);
    if (!l_oHere || !l_oNext) {
      return std::nullopt;
    }
    const double l_fRate = std::max(std::fabs((*l_oNext)[0] - (*l_oHere)[0]),
                                    std::fabs((*l_oNext)[1] - (*l_oHere)[1])) /
                           kRateProbeMm;
    l_fLargest = std::max(l_fLargest, l_fRate);
  }
  return l_fLargest;
}

// The speed along a segment of length p_fLength from p_fV0 to p_fV1 with a cruise speed of at
// most p_fVMax and acceleration p_fAccel: accelerate, cruise, brake. The passes over the
// vertices make the ends reachable from each other.
struct Trapezoid {
  double fV0 = 0.0, fV1 = 0.0, fCruise = 0.0, fAccel = 0.0;
  double fAccelTime = 0.0, fCruiseTime = 0.0, fBrakeTime = 0.0;
  double fAccelLength = 0.0, fCruiseLength = 0.0;

  Trapezoid(double p_fLength, double p_fV0, double p_fV1, double p_fVMax, double p_fAccel)
      : fV0(p_fV0), fV1(p_fV1), fAccel(p_fAccel) {
    const double l_fPeak =
        std::sqrt((2.0 * p_fAccel * p_fLength + p_fV0 * p_fV0 + p_fV1 * p_fV1) / 2.0);
    fCruise = std::max({std::min(p_fVMax, l_fPeak), p_fV0, p_fV1});
    fAccelTime = (fCruise - p_fV0) / p_fAccel;
    fBrakeTime = (fCruise - p_fV1) / p_fAccel;
    fAccelLength = (fCruise * fCruise - p_fV0 * p_fV0) / (2.0 * p_fAccel);
    const double l_fBrakeLength = (fCruise * fCruise - p_fV1 * p_fV1) / (2.0 * p_fAccel);
    fCruiseLength = std::max(0.0, p_fLength - fAccelLength - l_fBrakeLength);
    fCruiseTime = fCruise > 0.0 ? fCruiseLength / fCruise : 0.0;
  }

  double duration() const { return fAccelTime + fCruiseTime + fBrakeTime; }

  // Distance [mm] and speed [mm/s] at p_fTime [s] after the segment's start.
  void at(double p_fTime, double& p_fArc, double& p_fSpeed) const {
    if (p_fTime <= fAccelTime) {
      p_fArc = fV0 * p_fTime + 0.5 * fAccel * p_fTime * p_fTime;
      p_fSpeed = fV0 + fAccel * p_fTime;
      return;
    }
    if (p_fTime <= fAccelTime + fCruiseTime) {
      p_fArc = fAccelLength + fCruise * (p_fTime - fAccelTime);
      p_fSpeed = fCruise;
      return;
    }
    const double l_fBraking = std::min(p_fTime - fAccelTime - fCruiseTime, fBrakeTime);
    p_fArc = fAccelLength + fCruiseLength + fCruise * l_fBraking -
             0.5 * fAccel * l_fBraking * l_fBraking;
    p_fSpeed = fCruise - fAccel * l_fBraking;
  }
};

// Steps of at most one period to fill p_fSeconds: at least one.
int stepsFor(double p_fSeconds, float p_fRateHz) {
  return std::max(1, static_cast<int>(std::ceil(p_fSeconds * p_fRateHz - 1e-9)));
}

}  // namespace

double cornerSpeed(double p_fTurn, double p_fAccelMmPerS2) {
  if (p_fTurn <= kStraightTurn) {
    return std::numeric_limits<double>::infinity();
  }
  // An arc tangent to both legs whose middle lies the deviation inside the corner has radius
  // r = d c / (1 - c), c = cos(turn / 2); run at v = sqrt(a r).
  const double l_fCos = std::cos(std::min(p_fTurn, CV_PI) / 2.0);
  if (l_fCos <= 0.0) {
    return 0.0;
  }
  return std::sqrt(p_fAccelMmPerS2 * kCornerDeviationMm * l_fCos / (1.0 - l_fCos));
}

StrokeProfile profileStroke(const Stroke& p_oStroke, const ArmReach& p_oArm,
                            const MotionLimits& p_oLimits) {
  StrokeProfile l_oProfile;
  Polyline l_vPoints;
  for (const cv::Point2f& l_oPoint : p_oStroke.vPoints) {
    if (l_vPoints.empty() || distance(l_vPoints.back(), l_oPoint) > kSamePointMm) {
      l_vPoints.push_back(l_oPoint);
    }
  }
  if (l_vPoints.empty()) {
    return l_oProfile;
  }
  // The stroke's own branch all along, the plan having checked its reach: the other branch,
  // however near, is a flip of the elbow across the paper.
  const std::optional<cv::Vec2f> l_oFirst =
      branchJoints(p_oArm, l_vPoints.front(), p_oStroke.eElbow);
  if (!l_oFirst) {
    return l_oProfile;
  }
  const std::size_t l_iSegments = l_vPoints.size() - 1;
  const double l_fAccel = p_oLimits.fAccelMmPerS2;
  // Each segment's cruise limit: the drawing speed, or what the faster joint allows.
  std::vector<double> l_vSegmentMax(l_iSegments);
  std::vector<double> l_vLength(l_iSegments);
  for (std::size_t l_i = 0; l_i < l_iSegments; ++l_i) {
    l_vLength[l_i] = distance(l_vPoints[l_i], l_vPoints[l_i + 1]);
    const std::optional<double> l_oRate =
        jointRatePerMm(p_oArm, l_vPoints[l_i], l_vPoints[l_i + 1], p_oStroke.eElbow);
    if (!l_oRate) {
      return l_oProfile;
    }
    l_vSegmentMax[l_i] = *l_oRate > 0.0
                             ? std::min<double>(p_oLimits.fSpeedMmPerS, topJointSpeed() / *l_oRate)
                             : p_oLimits.fSpeedMmPerS;
  }
  // Vertex speeds: the corner's, within both segments' limits, then what braking and
  // accelerating over the segments allow, forward and backward.
  std::vector<double> l_vVertex(l_vPoints.size(), 0.0);
  for (std::size_t l_i = 1; l_i < l_iSegments; ++l_i) {
    const cv::Point2f l_oIn = l_vPoints[l_i] - l_vPoints[l_i - 1];
    const cv::Point2f l_oOut = l_vPoints[l_i + 1] - l_vPoints[l_i];
    const double l_fTurn = std::fabs(std::atan2(
        static_cast<double>(l_oIn.x) * l_oOut.y - static_cast<double>(l_oIn.y) * l_oOut.x,
        static_cast<double>(l_oIn.x) * l_oOut.x + static_cast<double>(l_oIn.y) * l_oOut.y));
    l_vVertex[l_i] =
        std::min({cornerSpeed(l_fTurn, l_fAccel), l_vSegmentMax[l_i - 1], l_vSegmentMax[l_i]});
  }
  for (std::size_t l_i = 1; l_i < l_vVertex.size(); ++l_i) {
    l_vVertex[l_i] = std::min(l_vVertex[l_i], std::sqrt(l_vVertex[l_i - 1] * l_vVertex[l_i - 1] +
                                                        2.0 * l_fAccel * l_vLength[l_i - 1]));
  }
  for (std::size_t l_i = l_vVertex.size() - 1; l_i-- > 0;) {
    l_vVertex[l_i] = std::min(l_vVertex[l_i], std::sqrt(l_vVertex[l_i + 1] * l_vVertex[l_i + 1] +
                                                        2.0 * l_fAccel * l_vLength[l_i]));
  }
  l_oProfile.vVertexSpeeds = l_vVertex;

  l_oProfile.vPoints.push_back(ProfilePoint{l_vPoints.front(), *l_oFirst, 0.0, 0.0, 0.0});
  double l_fArcBefore = 0.0;
  for (std::size_t l_i = 0; l_i < l_iSegments; ++l_i) {
    const Trapezoid l_oSpeed(l_vLength[l_i], l_vVertex[l_i], l_vVertex[l_i + 1], l_vSegmentMax[l_i],
                             l_fAccel);
    const double l_fSeconds = l_oSpeed.duration();
    const int l_iSteps = stepsFor(l_fSeconds, p_oLimits.fRateHz);
    const double l_fStep = l_fSeconds / l_iSteps;
    for (int l_iStep = 1; l_iStep <= l_iSteps; ++l_iStep) {
      double l_fArc = l_vLength[l_i];
      double l_fSpeed = l_vVertex[l_i + 1];
      if (l_iStep < l_iSteps) {
        l_oSpeed.at(l_fStep * l_iStep, l_fArc, l_fSpeed);
        l_fArc = std::min(l_fArc, l_vLength[l_i]);
      }
      const float l_fAlong =
          l_vLength[l_i] > 0.0 ? static_cast<float>(l_fArc / l_vLength[l_i]) : 1.0f;
      const cv::Point2f l_oTip =
          l_iStep == l_iSteps ? l_vPoints[l_i + 1]
                              : l_vPoints[l_i] + (l_vPoints[l_i + 1] - l_vPoints[l_i]) * l_fAlong;
      const std::optional<cv::Vec2f> l_oJoints = branchJoints(p_oArm, l_oTip, p_oStroke.eElbow);
      if (!l_oJoints) {
        return StrokeProfile{};
      }
      l_oProfile.vPoints.push_back(
          ProfilePoint{l_oTip, *l_oJoints, l_fArcBefore + l_fArc, l_fSpeed, l_fStep});
      l_oProfile.fDuration += l_fStep;
    }
    l_fArcBefore += l_vLength[l_i];
  }
  return l_oProfile;
}

std::vector<Sample> jointMove(const Goal& p_oFrom, const Goal& p_oTo, float p_fRateHz) {
  const double l_fLargest =
      std::max({std::fabs(p_oTo.fQ1 - p_oFrom.fQ1), std::fabs(p_oTo.fPen - p_oFrom.fPen),
                std::fabs(p_oTo.fQ2 - p_oFrom.fQ2)});
  std::vector<Sample> l_vSamples;
  if (l_fLargest <= 0.0) {
    return l_vSamples;
  }
  const double l_fSeconds = l_fLargest / topJointSpeed();
  const int l_iSteps = stepsFor(l_fSeconds, p_fRateHz);
  for (int l_iStep = 1; l_iStep <= l_iSteps; ++l_iStep) {
    const float l_fAlong = static_cast<float>(l_iStep) / static_cast<float>(l_iSteps);
    const Goal l_oGoal = l_iStep == l_iSteps
                             ? p_oTo
                             : Goal{p_oFrom.fQ1 + (p_oTo.fQ1 - p_oFrom.fQ1) * l_fAlong,
                                    p_oFrom.fPen + (p_oTo.fPen - p_oFrom.fPen) * l_fAlong,
                                    p_oFrom.fQ2 + (p_oTo.fQ2 - p_oFrom.fQ2) * l_fAlong};
    l_vSamples.push_back(Sample{l_oGoal, l_fSeconds / l_iSteps});
  }
  return l_vSamples;
}

std::optional<unsigned short> movingSpeedFor(int p_iFrom, int p_iTo, double p_fSeconds) {
  const int l_iUnits = std::abs(p_iTo - p_iFrom);
  if (l_iUnits == 0) {
    return std::nullopt;
  }
  if (p_fSeconds <= 0.0) {
    return static_cast<unsigned short>(joint_range::kTopSpeedUnits);
  }
  const double l_fSpeed =
      std::ceil(l_iUnits / (p_fSeconds * joint_range::kRawPerSecondPerSpeedUnit));
  return static_cast<unsigned short>(
      std::clamp(l_fSpeed, 1.0, static_cast<double>(joint_range::kTopSpeedUnits)));
}

double durationOf(const std::vector<Sample>& p_vSamples) {
  double l_fSeconds = 0.0;
  for (const Sample& l_oSample : p_vSamples) {
    l_fSeconds += l_oSample.fDuration;
  }
  return l_fSeconds;
}

Schedule makeSchedule(const Plan& p_oPlan, const ArmReach& p_oArm, const MotionLimits& p_oLimits,
                      const Goal& p_oStart, std::size_t p_iFirstStroke) {
  const float l_fPenUp = deg2rad(p_oLimits.fPenUpDeg);
  const float l_fPenDown = deg2rad(p_oLimits.fPenDownDeg);
  Schedule l_oSchedule;
  l_oSchedule.vStrokes.resize(std::min(p_iFirstStroke, p_oPlan.vStrokes.size()));
  l_oSchedule.vStrokes.reserve(p_oPlan.vStrokes.size());
  Goal l_oNow = p_oStart;
  for (std::size_t l_iStroke = l_oSchedule.vStrokes.size(); l_iStroke < p_oPlan.vStrokes.size();
       ++l_iStroke) {
    const Stroke& l_oStroke = p_oPlan.vStrokes[l_iStroke];
    StrokeMotion l_oMotion;
    const StrokeProfile l_oProfile = profileStroke(l_oStroke, p_oArm, p_oLimits);
    if (!l_oProfile.vPoints.empty()) {
      const cv::Vec2f l_oStart = l_oProfile.vPoints.front().oJoints;
      const Goal l_oLifted{l_oNow.fQ1, l_fPenUp, l_oNow.fQ2};
      const Goal l_oAbove{l_oStart[0], l_fPenUp, l_oStart[1]};
      l_oMotion.vLift = jointMove(l_oNow, l_oLifted, p_oLimits.fRateHz);
      l_oMotion.vTravel = jointMove(l_oLifted, l_oAbove, p_oLimits.fRateHz);
      l_oMotion.vLower =
          jointMove(l_oAbove, Goal{l_oStart[0], l_fPenDown, l_oStart[1]}, p_oLimits.fRateHz);
      // A dot: the pen touches down and lifts again.
      if (l_oProfile.vPoints.size() == 1) {
        l_oMotion.vDraw.push_back(Sample{Goal{l_oStart[0], l_fPenDown, l_oStart[1]}, 0.0});
      }
      for (std::size_t l_i = 1; l_i < l_oProfile.vPoints.size(); ++l_i) {
        const ProfilePoint& l_oPoint = l_oProfile.vPoints[l_i];
        l_oMotion.vDraw.push_back(
            Sample{Goal{l_oPoint.oJoints[0], l_fPenDown, l_oPoint.oJoints[1]}, l_oPoint.fDuration});
      }
      const cv::Vec2f l_oEnd = l_oProfile.vPoints.back().oJoints;
      l_oNow = Goal{l_oEnd[0], l_fPenDown, l_oEnd[1]};
      l_oSchedule.fSeconds += durationOf(l_oMotion.vLift) + durationOf(l_oMotion.vTravel) +
                              durationOf(l_oMotion.vLower) + durationOf(l_oMotion.vDraw);
    }
    l_oSchedule.vStrokes.push_back(std::move(l_oMotion));
  }
  l_oSchedule.vFinalLift =
      jointMove(l_oNow, Goal{l_oNow.fQ1, l_fPenUp, l_oNow.fQ2}, p_oLimits.fRateHz);
  l_oSchedule.fSeconds += durationOf(l_oSchedule.vFinalLift);
  return l_oSchedule;
}

}  // namespace plot
