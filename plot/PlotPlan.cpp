#include "PlotPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "ArmDescription.h"
#include "ChainCalibration.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "StrokeOrder.h"

namespace plot {

namespace {

// Inside the annulus by this much [mm]: on its edges the two branches meet in one
// singular pose.
constexpr float kReachMarginMm = 0.05f;
// Reach is checked along segments at this spacing [mm], and a split point found to this [mm].
constexpr float kProbeSpacingMm = 0.5f;
constexpr float kSplitPrecisionMm = 0.01f;

double distance(cv::Point2f p_oA, cv::Point2f p_oB) {
  return std::hypot(static_cast<double>(p_oA.x) - p_oB.x, static_cast<double>(p_oA.y) - p_oB.y);
}

bool isReachable(const ArmReach& p_oArm, cv::Point2f p_oPoint, Elbow p_eElbow) {
  return reachableJoints(p_oArm, p_oPoint, p_eElbow).has_value();
}

// The point where reach changes between p_oIn (reachable) and p_oOut (not), by bisection.
cv::Point2f reachEdge(const ArmReach& p_oArm, cv::Point2f p_oIn, cv::Point2f p_oOut,
                      Elbow p_eElbow) {
  while (distance(p_oIn, p_oOut) > kSplitPrecisionMm) {
    const cv::Point2f l_oMiddle = (p_oIn + p_oOut) * 0.5f;
    if (isReachable(p_oArm, l_oMiddle, p_eElbow)) {
      p_oIn = l_oMiddle;
    } else {
      p_oOut = l_oMiddle;
    }
  }
  return p_oIn;
}

// The polyline with extra points every kProbeSpacingMm, so that reach is judged between
// vertices too.
Polyline densified(const Polyline& p_vPoints) {
  Polyline l_vDense;
  for (std::size_t l_i = 0; l_i + 1 < p_vPoints.size(); ++l_i) {
    const cv::Point2f l_oA = p_vPoints[l_i];
    const cv::Point2f l_oB = p_vPoints[l_i + 1];
    const int l_iParts =
        std::max(1, static_cast<int>(std::ceil(distance(l_oA, l_oB) / kProbeSpacingMm)));
    for (int l_iPart = 0; l_iPart < l_iParts; ++l_iPart) {
      l_vDense.push_back(l_oA + (l_oB - l_oA) * (static_cast<float>(l_iPart) / l_iParts));
    }
  }
  if (!p_vPoints.empty()) {
    l_vDense.push_back(p_vPoints.back());
  }
  return l_vDense;
}

// Splits a closed polygon (first point repeated last) into the runs reachable on one branch.
// A run keeps the polygon's own vertices; the points where reach changes are added.
struct Pieces {
  std::vector<Polyline> vReached;
  std::vector<Polyline> vDropped;
  bool bWhole = false;  // reachable all round
};

// An open polyline (p_bClosed false) is walked from its first point to its last.
Pieces splitByReach(const Polyline& p_vClosed, const ArmReach& p_oArm, Elbow p_eElbow,
                    bool p_bClosed) {
  Pieces l_oPieces;
  // Each vertex and the probes between vertices; vertices are kept in the output, probes only
  // where reach changes.
  struct Probe {
    cv::Point2f oPoint;
    bool bVertex;
    bool bReached;
  };
  std::vector<Probe> l_vProbes;
  for (std::size_t l_i = 0; l_i + 1 < p_vClosed.size(); ++l_i) {
    const Polyline l_vSegment = densified({p_vClosed[l_i], p_vClosed[l_i + 1]});
    for (std::size_t l_j = 0; l_j + 1 < l_vSegment.size(); ++l_j) {
      l_vProbes.push_back(
          {l_vSegment[l_j], l_j == 0, isReachable(p_oArm, l_vSegment[l_j], p_eElbow)});
    }
  }
  if (!p_bClosed && !p_vClosed.empty()) {
    l_vProbes.push_back({p_vClosed.back(), true, isReachable(p_oArm, p_vClosed.back(), p_eElbow)});
  }
  if (l_vProbes.empty()) {
    return l_oPieces;
  }
  const auto l_itFirstOut = std::find_if(l_vProbes.begin(), l_vProbes.end(),
                                         [](const Probe& p_oProbe) { return !p_oProbe.bReached; });
  if (l_itFirstOut == l_vProbes.end()) {
    l_oPieces.bWhole = true;
    l_oPieces.vReached.push_back(p_vClosed);
    return l_oPieces;
  }
  // Walk once round from the first unreachable probe, so no run wraps past the walk's end;
  // an open line from its start to its end.
  const std::size_t l_iCount = l_vProbes.size();
  const std::size_t l_iBegin =
      p_bClosed ? static_cast<std::size_t>(l_itFirstOut - l_vProbes.begin()) : 0;
  Polyline l_vRun = {l_vProbes[l_iBegin].oPoint};
  bool l_bReached = p_bClosed ? false : l_vProbes.front().bReached;
  const std::size_t l_iSteps = p_bClosed ? l_iCount : l_iCount - 1;
  for (std::size_t l_iStep = 1; l_iStep <= l_iSteps; ++l_iStep) {
    const Probe& l_oPrevious = l_vProbes[(l_iBegin + l_iStep - 1) % l_iCount];
    const Probe& l_oProbe = l_vProbes[(l_iBegin + l_iStep) % l_iCount];
    if (l_oProbe.bReached != l_bReached) {
      const cv::Point2f l_oEdge =
          l_oProbe.bReached ? reachEdge(p_oArm, l_oProbe.oPoint, l_oPrevious.oPoint, p_eElbow)
                            : reachEdge(p_oArm, l_oPrevious.oPoint, l_oProbe.oPoint, p_eElbow);
      l_vRun.push_back(l_oEdge);
      (l_bReached ? l_oPieces.vReached : l_oPieces.vDropped).push_back(l_vRun);
      l_vRun = {l_oEdge};
      l_bReached = l_oProbe.bReached;
    }
    if (l_oProbe.bVertex || l_iStep == l_iSteps) {
      l_vRun.push_back(l_oProbe.oPoint);
    }
  }
  (l_bReached ? l_oPieces.vReached : l_oPieces.vDropped).push_back(l_vRun);
  // A reached run of a single point is no stroke.
  l_oPieces.vReached.erase(std::remove_if(l_oPieces.vReached.begin(), l_oPieces.vReached.end(),
                                          [](const Polyline& p_vRun) {
                                            return polylineLength(p_vRun) < kSplitPrecisionMm;
                                          }),
                           l_oPieces.vReached.end());
  return l_oPieces;
}

// An angle moved by whole turns into (-pi, pi].
float wrapped(float p_fAngle) {
  constexpr float l_fTurn = 2.0f * static_cast<float>(CV_PI);
  while (p_fAngle > static_cast<float>(CV_PI)) {
    p_fAngle -= l_fTurn;
  }
  while (p_fAngle <= -static_cast<float>(CV_PI)) {
    p_fAngle += l_fTurn;
  }
  return p_fAngle;
}

// The solution on one branch, NaN when the point has no two solutions.
cv::Vec2f branchSolution(const ArmReach& p_oArm, cv::Point2f p_oPoint, Elbow p_eElbow) {
  const InverseKinematicsResult l_oSolved =
      solveInverseKinematics(p_oPoint.x, p_oPoint.y, p_oArm.fL1Mm, p_oArm.fL2Mm);
  if (l_oSolved.vSolutions.size() != 2) {
    return cv::Vec2f(std::numeric_limits<float>::quiet_NaN(), 0.0f);
  }
  const JointPair& l_oPair = l_oSolved.vSolutions[p_eElbow == Elbow::kPositive ? 0 : 1];
  return cv::Vec2f(wrapped(l_oPair.fQ1), l_oPair.fQ2);
}

}  // namespace

std::vector<Polyline> contoursToPolylines(const std::vector<std::vector<float>>& p_vContoursMm) {
  std::vector<Polyline> l_vPolylines;
  for (const std::vector<float>& l_vFlat : p_vContoursMm) {
    Polyline l_vPoints;
    for (std::size_t l_i = 0; l_i + 1 < l_vFlat.size(); l_i += 2) {
      l_vPoints.emplace_back(l_vFlat[l_i], l_vFlat[l_i + 1]);
    }
    l_vPolylines.push_back(std::move(l_vPoints));
  }
  return l_vPolylines;
}

std::optional<cv::Vec2f> branchJoints(const ArmReach& p_oArm, cv::Point2f p_oPoint,
                                      Elbow p_eElbow) {
  const cv::Vec2f l_oJoints = branchSolution(p_oArm, p_oPoint, p_eElbow);
  if (std::isnan(l_oJoints[0])) {
    return std::nullopt;
  }
  return l_oJoints;
}

std::optional<cv::Vec2f> reachableJoints(const ArmReach& p_oArm, cv::Point2f p_oPoint,
                                         Elbow p_eElbow) {
  const float l_fRadius = std::hypot(p_oPoint.x, p_oPoint.y);
  if (l_fRadius > p_oArm.fL1Mm + p_oArm.fL2Mm - kReachMarginMm ||
      l_fRadius < std::fabs(p_oArm.fL1Mm - p_oArm.fL2Mm) + kReachMarginMm) {
    return std::nullopt;
  }
  const cv::Vec2f l_oJoints = branchSolution(p_oArm, p_oPoint, p_eElbow);
  if (std::isnan(l_oJoints[0]) || std::fabs(l_oJoints[0]) > p_oArm.fJointLimit ||
      std::fabs(l_oJoints[1]) > p_oArm.fJointLimit) {
    return std::nullopt;
  }
  return l_oJoints;
}

double polylineLength(const Polyline& p_vPoints) {
  double l_fLength = 0.0;
  for (std::size_t l_i = 0; l_i + 1 < p_vPoints.size(); ++l_i) {
    l_fLength += distance(p_vPoints[l_i], p_vPoints[l_i + 1]);
  }
  return l_fLength;
}

bool isClosed(const Polyline& p_vPoints) {
  return p_vPoints.size() > 2 && p_vPoints.front() == p_vPoints.back();
}

double travelLength(const std::vector<Stroke>& p_vStrokes, cv::Point2f p_oStart) {
  double l_fTravel = 0.0;
  cv::Point2f l_oTip = p_oStart;
  for (const Stroke& l_oStroke : p_vStrokes) {
    l_fTravel += distance(l_oTip, l_oStroke.vPoints.front());
    l_oTip = l_oStroke.vPoints.back();
  }
  return l_fTravel;
}

Plan makePlan(const std::vector<Polyline>& p_vContours, const ArmReach& p_oArm,
              const PlanOptions& p_oOptions) {
  Plan l_oPlan;
  l_oPlan.oStartTip = p_oOptions.oStartTip;
  std::vector<Stroke> l_vStrokes;
  for (std::size_t l_iContour = 0; l_iContour < p_vContours.size(); ++l_iContour) {
    const Polyline& l_vContour = p_vContours[l_iContour];
    if (l_vContour.empty()) {
      continue;
    }
    const bool l_bClosed = p_oOptions.bClosedContours || isClosed(l_vContour);
    Polyline l_vSimple;
    if (isClosed(l_vContour)) {
      const Polyline l_vOnce(l_vContour.begin(), l_vContour.end() - 1);
      cv::approxPolyDP(l_vOnce, l_vSimple, p_oOptions.fToleranceMm, true);
    } else {
      cv::approxPolyDP(l_vContour, l_vSimple, p_oOptions.fToleranceMm, l_bClosed);
    }
    if (l_vSimple.empty()) {
      l_vSimple = {l_vContour.front()};
    }
    if (l_bClosed) {
      l_vSimple.push_back(l_vSimple.front());
    }
    // The branch that reaches more of the contour draws it: a flip inside a stroke would
    // swing the elbow across the paper.
    Pieces l_oBest = splitByReach(l_vSimple, p_oArm, Elbow::kPositive, l_bClosed);
    Elbow l_eElbow = Elbow::kPositive;
    const auto l_fnReached = [](const Pieces& p_oPieces) {
      double l_fLength = 0.0;
      for (const Polyline& l_vRun : p_oPieces.vReached) {
        l_fLength += polylineLength(l_vRun);
      }
      return l_fLength;
    };
    if (!l_oBest.bWhole) {
      Pieces l_oOther = splitByReach(l_vSimple, p_oArm, Elbow::kNegative, l_bClosed);
      if (l_fnReached(l_oOther) > l_fnReached(l_oBest)) {
        l_oBest = std::move(l_oOther);
        l_eElbow = Elbow::kNegative;
      }
    }
    for (Polyline& l_vRun : l_oBest.vReached) {
      l_vStrokes.push_back(Stroke{std::move(l_vRun), l_eElbow, l_iContour});
    }
    for (Polyline& l_vRun : l_oBest.vDropped) {
      l_oPlan.vDropped.push_back(std::move(l_vRun));
    }
  }
  for (const Stroke& l_oStroke : l_vStrokes) {
    l_oPlan.fDrawnMm += polylineLength(l_oStroke.vPoints);
  }
  l_oPlan.fImageOrderTravelMm = travelLength(l_vStrokes, p_oOptions.oStartTip);
  if (p_oOptions.bOrder) {
    l_oPlan.vStrokes = orderStrokes(std::move(l_vStrokes), p_oOptions.oStartTip);
  } else {
    l_oPlan.vStrokes = std::move(l_vStrokes);
  }
  l_oPlan.fTravelMm = travelLength(l_oPlan.vStrokes, p_oOptions.oStartTip);
  return l_oPlan;
}

}  // namespace plot

namespace plot {

namespace {

// Raw units searched beyond rounding down or up, either way.
constexpr int kRawReach = 1;

}  // namespace

RawPair nearestRawGoals(const ArmReach& p_oArm, cv::Vec2f p_oJoints) {
  const std::array<float, 2> l_aTarget =
      forwardPosition(p_oJoints[0], p_oJoints[1], p_oArm.fL1Mm, p_oArm.fL2Mm);
  const auto l_fnBounded = [](float p_fRaw) {
    return std::clamp(static_cast<int>(p_fRaw), static_cast<int>(joint_range::kRawMin),
                      static_cast<int>(joint_range::kRawMax));
  };
  const ChainCalibration l_oDesign;
  const float l_fRaw1 =
      joint_range::positionOfAngle(servoAngleOfJoint(l_oDesign, arm::kFirstLink, p_oJoints[0]));
  const float l_fRaw3 =
      joint_range::positionOfAngle(servoAngleOfJoint(l_oDesign, arm::kSecondLink, p_oJoints[1]));
  RawPair l_aBest = {0, 0};
  double l_fBest = std::numeric_limits<double>::infinity();
  // Rounding each joint down or up, and one unit beyond either way: where one joint's unit
  // moves the tip almost along the other's, the nearest pair can lie that one unit off.
  const int l_iFirst = static_cast<int>(std::floor(l_fRaw1));
  const int l_iThird = static_cast<int>(std::floor(l_fRaw3));
  for (int l_iStep1 = -kRawReach; l_iStep1 <= kRawReach + 1; ++l_iStep1) {
    for (int l_iStep3 = -kRawReach; l_iStep3 <= kRawReach + 1; ++l_iStep3) {
      const RawPair l_aRaw = {l_fnBounded(static_cast<float>(l_iFirst + l_iStep1)),
                              l_fnBounded(static_cast<float>(l_iThird + l_iStep3))};
      const cv::Vec2f l_oJoints = jointsOfRawGoals(l_aRaw);
      const std::array<float, 2> l_aTip =
          forwardPosition(l_oJoints[0], l_oJoints[1], p_oArm.fL1Mm, p_oArm.fL2Mm);
      const double l_fDistance = std::hypot(static_cast<double>(l_aTip[0]) - l_aTarget[0],
                                            static_cast<double>(l_aTip[1]) - l_aTarget[1]);
      if (l_fDistance < l_fBest) {
        l_fBest = l_fDistance;
        l_aBest = l_aRaw;
      }
    }
  }
  return l_aBest;
}

cv::Vec2f jointsOfRawGoals(RawPair p_aRaw) {
  const ChainCalibration l_oDesign;
  return cv::Vec2f(jointAngleOfRaw(l_oDesign, arm::kFirstLink, p_aRaw[0]),
                   jointAngleOfRaw(l_oDesign, arm::kSecondLink, p_aRaw[1]));
}

}  // namespace plot
