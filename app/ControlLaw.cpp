#include "ControlLaw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Kinematics.h"

namespace {

// Adds the step to the angle, held inside [-p_fLimit, p_fLimit]; the step becomes what was
// really added. Returns whether the range held the angle back.
bool addWithinRange(float& p_fAngle, float& p_fDelta, float p_fLimit) {
  const float l_fSum = p_fAngle + p_fDelta;
  if (l_fSum > p_fLimit || l_fSum < -p_fLimit) {
    const float l_fHeld = l_fSum > p_fLimit ? p_fLimit : -p_fLimit;
    p_fDelta = l_fHeld - p_fAngle;
    p_fAngle = l_fHeld;
    return true;
  }
  p_fAngle = l_fSum;
  return false;
}

}  // namespace

ControlStep controlStep(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2, float p_fGoalX,
                        float p_fGoalY, const ControlSettings& p_oSettings) {
  ControlStep l_oStep;
  l_oStep.aPosition = forwardPosition(p_fQ1, p_fQ2, p_fL1, p_fL2);
  const float l_fErrorX = p_fGoalX - l_oStep.aPosition[0];
  const float l_fErrorY = p_fGoalY - l_oStep.aPosition[1];
  l_oStep.vJacobian = computeDifferentialKinematics(p_fQ1, p_fQ2, p_fL1, p_fL2);
  l_oStep.oInverseJacobian = pseudoInverseJacobian(l_oStep.vJacobian);

  cv::Mat_<float> l_oCartesianStep(2, 1);
  l_oCartesianStep(0, 0) = p_oSettings.fGain * l_fErrorX;
  l_oCartesianStep(1, 0) = p_oSettings.fGain * l_fErrorY;
  const cv::Mat l_oJointStep = l_oStep.oInverseJacobian * l_oCartesianStep;
  float l_fDeltaQ1 = l_oJointStep.at<float>(0, 0);
  float l_fDeltaQ2 = l_oJointStep.at<float>(1, 0);

  // What a servo turns in one nominal period at its top speed; near a singular pose the
  // pseudo-inverse asks for thousands of degrees.
  const float l_fLimit = p_oSettings.fJointSpeedLimit / p_oSettings.fRate;
  const float l_fLargest = std::max(std::fabs(l_fDeltaQ1), std::fabs(l_fDeltaQ2));
  if (l_fLargest > l_fLimit) {
    const float l_fScale = l_fLimit / l_fLargest;
    l_fDeltaQ1 = l_fDeltaQ1 * l_fScale;
    l_fDeltaQ2 = l_fDeltaQ2 * l_fScale;
  }

  l_oStep.fQ1 = p_fQ1;
  l_oStep.fQ2 = p_fQ2;
  const bool l_bHeldQ1 = addWithinRange(l_oStep.fQ1, l_fDeltaQ1, p_oSettings.fJointLimit);
  const bool l_bHeldQ2 = addWithinRange(l_oStep.fQ2, l_fDeltaQ2, p_oSettings.fJointLimit);
  l_oStep.bHeld = l_bHeldQ1 || l_bHeldQ2;
  l_oStep.fDeltaQ1 = l_fDeltaQ1;
  l_oStep.fDeltaQ2 = l_fDeltaQ2;

  const float l_fDifferenceY = p_fGoalY - l_oStep.aPosition[1];
  const float l_fDifferenceX = p_fGoalX - l_oStep.aPosition[0];
  l_oStep.fDistance =
      static_cast<float>(std::sqrt(std::pow(static_cast<double>(l_fDifferenceY), 2) +
                                   std::pow(static_cast<double>(l_fDifferenceX), 2)));
  return l_oStep;
}

ReachableGoal reachableGoal(float p_fL1, float p_fL2, float p_fX, float p_fY,
                            const ControlSettings& p_oSettings) {
  ReachableGoal l_oGoal;
  l_oGoal.aGoal = {p_fX, p_fY};
  if (!std::isfinite(p_fX) || !std::isfinite(p_fY) || !std::isfinite(p_fL1) ||
      !std::isfinite(p_fL2) || p_fL1 <= 0.0f || p_fL2 <= 0.0f) {
    return l_oGoal;
  }
  l_oGoal.fOuterRadius = p_fL1 + p_fL2;
  l_oGoal.fInnerRadius = std::sqrt(p_fL1 * p_fL1 + p_fL2 * p_fL2 +
                                   2.0f * p_fL1 * p_fL2 * std::cos(p_oSettings.fJointLimit));
  const float l_fRadius = std::hypot(p_fX, p_fY);
  if (l_fRadius <= l_oGoal.fOuterRadius && l_fRadius >= l_oGoal.fInnerRadius) {
    return l_oGoal;
  }
  // A ring narrower than twice the margin (a link of a few micrometres) takes its middle: a
  // goal beyond the ring, or past the base, could never be reached.
  const float l_fMargin =
      std::min(p_oSettings.fReachMargin, (l_oGoal.fOuterRadius - l_oGoal.fInnerRadius) / 2.0f);
  const float l_fGoalRadius = l_fRadius > l_oGoal.fOuterRadius ? l_oGoal.fOuterRadius - l_fMargin
                                                               : l_oGoal.fInnerRadius + l_fMargin;
  // The base itself has no direction: any point of the inner circle is as near.
  const float l_fDirX = l_fRadius > 0.0f ? p_fX / l_fRadius : 1.0f;
  const float l_fDirY = l_fRadius > 0.0f ? p_fY / l_fRadius : 0.0f;
  l_oGoal.aGoal = {l_fDirX * l_fGoalRadius, l_fDirY * l_fGoalRadius};
  l_oGoal.bReplaced = true;
  return l_oGoal;
}

StallWatch::StallWatch(int p_iPeriods)
    : m_iPeriods(p_iPeriods), m_fBestDistance(std::numeric_limits<float>::infinity()) {}

bool StallWatch::stalled(float p_fDistance) {
  if (p_fDistance < m_fBestDistance) {
    m_fBestDistance = p_fDistance;
    m_iStalled = 0;
  } else {
    ++m_iStalled;
  }
  return m_iStalled >= m_iPeriods;
}
