#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

// The straight-line resolved-rate law of cartReach, without console output or bus traffic,
// so that it can be tested on its own. Lengths share the command line's unit [cm], angles are
// [rad]; single precision in the order written, so the loop prints what it printed before the
// limits existed whenever they do not act.

struct ControlSettings {
  float fGain = 0.1f;               // fraction of the Cartesian error commanded per period
  float fRate = 20.0f;              // nominal periods per second [1/s]
  float fJointSpeedLimit = 0.0f;    // largest joint speed [rad/s]
  float fJointLimit = 0.0f;         // the joints' range is [-fJointLimit, fJointLimit] [rad]
  float fReachMargin = 0.0f;        // how far inside the reach an unreachable goal goes [cm]
  float fDistanceThreshold = 0.1f;  // the run ends when the distance falls below it [cm]
};

// One period of the law from the link angles q1, q2 to the goal.
struct ControlStep {
  std::array<float, 2> aPosition{};  // the tip at the start of the period
  std::vector<float> vJacobian;      // [J11, J12, J21, J22] at the start of the period
  cv::Mat oInverseJacobian;          // its pseudo-inverse, 2x2 CV_32F
  float fDeltaQ1 = 0.0f;             // the increments really added [rad]
  float fDeltaQ2 = 0.0f;
  float fQ1 = 0.0f;  // the angles to command, inside the range [rad]
  float fQ2 = 0.0f;
  bool bHeld = false;      // the range held a joint back in this period
  float fDistance = 0.0f;  // from aPosition to the goal, in double and narrowed
};

// p_fGain times the error through the Jacobian's pseudo-inverse, scaled down as a whole (its
// direction kept) so that neither joint turns farther than fJointSpeedLimit / fRate, then
// added with each angle held inside the range.
ControlStep controlStep(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2, float p_fGoalX,
                        float p_fGoalY, const ControlSettings& p_oSettings);

// Where the law steers for a target: the target itself when the arm can reach it, else the
// nearest reachable point on the line from the base through it, fReachMargin inside the
// boundary (at most half the ring's width). The inner radius counts the elbow's range:
// sqrt(L1^2 + L2^2 + 2 L1 L2 cos limit).
// Lengths that are not finite and positive, and a target that is not finite, are kept.
struct ReachableGoal {
  std::array<float, 2> aGoal{};
  bool bReplaced = false;
  float fInnerRadius = 0.0f;
  float fOuterRadius = 0.0f;
};
ReachableGoal reachableGoal(float p_fL1, float p_fL2, float p_fX, float p_fY,
                            const ControlSettings& p_oSettings);

// Ends a run that makes no progress: true once p_iPeriods periods in a row have passed without
// the distance falling below its best (a distance that is not a number is no progress).
class StallWatch {
 public:
  explicit StallWatch(int p_iPeriods);
  bool stalled(float p_fDistance);

 private:
  int m_iPeriods;
  int m_iStalled = 0;
  float m_fBestDistance;
};
