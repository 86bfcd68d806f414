// The straight-line control law on its own: the bounded step, the joint range, the goal for a
// target out of reach, and the end of a run that makes no progress.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "ControlLaw.h"
#include "Kinematics.h"

namespace {

constexpr float kL1 = 10.0f;  // [cm]
constexpr float kL2 = 5.0f;   // [cm]
constexpr float kLimit = 2.6179938316345215f;
constexpr float kSpeed = 11.8914f;  // [rad/s], what 1023 units of 0.111 rpm are

ControlSettings settings() {
  ControlSettings l_oSettings;
  l_oSettings.fGain = 0.1f;
  l_oSettings.fRate = 20.0f;
  l_oSettings.fJointSpeedLimit = kSpeed;
  l_oSettings.fJointLimit = kLimit;
  l_oSettings.fReachMargin = 0.1f;
  return l_oSettings;
}

float tipDistance(float p_fQ1, float p_fQ2, float p_fX, float p_fY) {
  const std::array<float, 2> l_aTip = forwardPosition(p_fQ1, p_fQ2, kL1, kL2);
  return std::hypot(p_fX - l_aTip[0], p_fY - l_aTip[1]);
}

TEST(ControlLaw, RegularPoseRemovesATenthOfTheErrorWithoutLimits) {
  // 30 and 60 degrees: far from the singular poses, the step is small.
  const float l_fQ1 = 0.5235988f;
  const float l_fQ2 = 1.0471976f;
  const ControlStep l_oStep = controlStep(l_fQ1, l_fQ2, kL1, kL2, 8.0f, 6.0f, settings());
  EXPECT_FALSE(l_oStep.bHeld);
  EXPECT_EQ(l_oStep.fQ1, l_fQ1 + l_oStep.fDeltaQ1);
  EXPECT_EQ(l_oStep.fQ2, l_fQ2 + l_oStep.fDeltaQ2);
  EXPECT_LT(std::fabs(l_oStep.fDeltaQ1), kSpeed / 20.0f);
  EXPECT_LT(std::fabs(l_oStep.fDeltaQ2), kSpeed / 20.0f);
  EXPECT_FLOAT_EQ(l_oStep.fDistance, tipDistance(l_fQ1, l_fQ2, 8.0f, 6.0f));
  // To first order the step moves the tip by a tenth of the error, along the line.
  const float l_fAfter = tipDistance(l_oStep.fQ1, l_oStep.fQ2, 8.0f, 6.0f);
  EXPECT_NEAR(l_fAfter, 0.9f * l_oStep.fDistance, 0.02f * l_oStep.fDistance);
}

TEST(ControlLaw, NearTheStretchedArmTheStepIsScaledAsAWholeToTheServosTopSpeed) {
  // Raw 512 on both link servos: half a step either side of 0, the nearly singular arm.
  const float l_fQ1 = 0.0025592f;
  const float l_fQ2 = -0.0025592f;
  ControlSettings l_oUnbounded = settings();
  l_oUnbounded.fJointSpeedLimit = std::numeric_limits<float>::infinity();
  l_oUnbounded.fJointLimit = std::numeric_limits<float>::infinity();
  const ControlStep l_oFree = controlStep(l_fQ1, l_fQ2, kL1, kL2, 8.0f, 6.0f, l_oUnbounded);
  const ControlStep l_oStep = controlStep(l_fQ1, l_fQ2, kL1, kL2, 8.0f, 6.0f, settings());
  // Unbounded, the pseudo-inverse asks for thousands of degrees in one period.
  ASSERT_GT(std::fabs(l_oFree.fDeltaQ2), 10.0f);
  const float l_fLargest = std::fmax(std::fabs(l_oStep.fDeltaQ1), std::fabs(l_oStep.fDeltaQ2));
  EXPECT_FLOAT_EQ(l_fLargest, kSpeed / 20.0f);
  // The direction is kept: the two increments keep their ratio and signs.
  EXPECT_NEAR(l_oStep.fDeltaQ1 / l_oStep.fDeltaQ2, l_oFree.fDeltaQ1 / l_oFree.fDeltaQ2, 1e-4f);
  EXPECT_EQ(std::signbit(l_oStep.fDeltaQ1), std::signbit(l_oFree.fDeltaQ1));
}

struct RangeCase {
  const char* sName;
  float fQ1, fQ2;  // start [rad]
  float fGoalX, fGoalY;
  bool bQ1Held, bQ2Held;
};

class ControlLawRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ControlLawRange, AnglesStayInsideTheRangeAndTheStepIsWhatWasAdded) {
  const RangeCase& l_oCase = GetParam();
  const ControlStep l_oStep =
      controlStep(l_oCase.fQ1, l_oCase.fQ2, kL1, kL2, l_oCase.fGoalX, l_oCase.fGoalY, settings());
  EXPECT_EQ(l_oStep.bHeld, l_oCase.bQ1Held || l_oCase.bQ2Held);
  EXPECT_LE(std::fabs(l_oStep.fQ1), kLimit);
  EXPECT_LE(std::fabs(l_oStep.fQ2), kLimit);
  if (l_oCase.bQ1Held) {
    EXPECT_EQ(std::fabs(l_oStep.fQ1), kLimit);
  }
  if (l_oCase.bQ2Held) {
    EXPECT_EQ(std::fabs(l_oStep.fQ2), kLimit);
  }
  // The printed velocity is the step really taken: up to the range when held, else the angle
  // is the start plus the step.
  if (l_oCase.bQ1Held) {
    EXPECT_EQ(l_oStep.fDeltaQ1, l_oStep.fQ1 - l_oCase.fQ1);
  } else {
    EXPECT_EQ(l_oStep.fQ1, l_oCase.fQ1 + l_oStep.fDeltaQ1);
  }
  if (l_oCase.bQ2Held) {
    EXPECT_EQ(l_oStep.fDeltaQ2, l_oStep.fQ2 - l_oCase.fQ2);
  } else {
    EXPECT_EQ(l_oStep.fQ2, l_oCase.fQ2 + l_oStep.fDeltaQ2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ControlLaw, ControlLawRange,
    ::testing::Values(
        // q1 at 149 degrees pulled on towards a point behind the base.
        RangeCase{"FirstJointAtItsTop", 2.6f, 1.0f, -12.0f, -3.0f, true, false},
        RangeCase{"FirstJointAtItsBottom", -2.6f, -1.0f, -12.0f, 3.0f, true, false},
        // the elbow folded to 149 degrees, asked to fold further
        RangeCase{"ElbowAtItsTop", 0.3f, 2.6f, 0.5f, 3.0f, false, true},
        RangeCase{"WellInside", 0.5235988f, 1.0471976f, 8.0f, 6.0f, false, false}),
    [](const ::testing::TestParamInfo<RangeCase>& p_oInfo) { return p_oInfo.param.sName; });

struct GoalCase {
  const char* sName;
  float fX, fY;
  bool bReplaced;
  float fGoalX, fGoalY;
};

class ControlLawGoal : public ::testing::TestWithParam<GoalCase> {};

TEST_P(ControlLawGoal, UnreachableTargetGoesToTheNearestPointInsideTheReach) {
  const GoalCase& l_oCase = GetParam();
  const ReachableGoal l_oGoal = reachableGoal(kL1, kL2, l_oCase.fX, l_oCase.fY, settings());
  EXPECT_EQ(l_oGoal.bReplaced, l_oCase.bReplaced);
  EXPECT_FLOAT_EQ(l_oGoal.fOuterRadius, 15.0f);
  // Folded to 150 degrees, not 180: sqrt(125 - 100 cos 30 degrees).
  EXPECT_NEAR(l_oGoal.fInnerRadius, 6.19657f, 1e-5f);
  EXPECT_NEAR(l_oGoal.aGoal[0], l_oCase.fGoalX, 1e-4f);
  EXPECT_NEAR(l_oGoal.aGoal[1], l_oCase.fGoalY, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    ControlLaw, ControlLawGoal,
    ::testing::Values(GoalCase{"Reachable", 8.0f, 6.0f, false, 8.0f, 6.0f},
                      GoalCase{"OnTheOuterCircle", 15.0f, 0.0f, false, 15.0f, 0.0f},
                      GoalCase{"BeyondTheStretchedArm", 20.0f, 0.0f, true, 14.9f, 0.0f},
                      GoalCase{"FarAwayDiagonally", 100.0f, 100.0f, true, 10.53589f, 10.53589f},
                      GoalCase{"InsideTheInnerCircle", 2.0f, 2.0f, true, 4.45235f, 4.45235f},
                      GoalCase{"AtTheBase", 0.0f, 0.0f, true, 6.29657f, 0.0f}),
    [](const ::testing::TestParamInfo<GoalCase>& p_oInfo) { return p_oInfo.param.sName; });

// Links so short that the ring they reach is narrower than twice the margin: the goal lies on
// the ring's middle circle, on the side of the target, never beyond the ring or past the base.
TEST(ControlLaw, NarrowRingTakesItsMiddleForAnUnreachableTarget) {
  for (const std::array<float, 2> l_aTarget :
       {std::array<float, 2>{8.0f, 6.0f}, std::array<float, 2>{0.0f, 0.0f}}) {
    const ReachableGoal l_oGoal =
        reachableGoal(0.001f, 0.001f, l_aTarget[0], l_aTarget[1], settings());
    ASSERT_TRUE(l_oGoal.bReplaced);
    const float l_fMiddle = (l_oGoal.fInnerRadius + l_oGoal.fOuterRadius) / 2.0f;
    EXPECT_NEAR(std::hypot(l_oGoal.aGoal[0], l_oGoal.aGoal[1]), l_fMiddle, 1e-6f);
    EXPECT_GT(l_oGoal.aGoal[0], 0.0f);
    EXPECT_GE(l_oGoal.aGoal[1], 0.0f);
  }
  // A second link of 10 um beside one of 10 cm: the ring from 9.99913 to 10.001.
  const ReachableGoal l_oGoal = reachableGoal(10.0f, 0.001f, 3.0f, 4.0f, settings());
  ASSERT_TRUE(l_oGoal.bReplaced);
  const float l_fRadius = std::hypot(l_oGoal.aGoal[0], l_oGoal.aGoal[1]);
  EXPECT_GE(l_fRadius, l_oGoal.fInnerRadius);
  EXPECT_LE(l_fRadius, l_oGoal.fOuterRadius);
}

TEST(ControlLaw, TargetOrLengthsThatAreNotNumbersAreKeptAsTheyAre) {
  const float l_fNaN = std::numeric_limits<float>::quiet_NaN();
  const ReachableGoal l_oTarget = reachableGoal(kL1, kL2, l_fNaN, 1.0f, settings());
  EXPECT_FALSE(l_oTarget.bReplaced);
  EXPECT_TRUE(std::isnan(l_oTarget.aGoal[0]));
  EXPECT_EQ(l_oTarget.aGoal[1], 1.0f);
  const ReachableGoal l_oLength = reachableGoal(l_fNaN, kL2, 100.0f, 0.0f, settings());
  EXPECT_FALSE(l_oLength.bReplaced);
  EXPECT_EQ(l_oLength.aGoal[0], 100.0f);
}

TEST(ControlLaw, RunStallsAfterItsPeriodsWithoutABetterDistance) {
  StallWatch l_oWatch(3);
  EXPECT_FALSE(l_oWatch.stalled(5.0f));  // the first distance is the best so far
  EXPECT_FALSE(l_oWatch.stalled(5.0f));  // equal is no progress: one
  EXPECT_FALSE(l_oWatch.stalled(4.0f));  // progress: counting starts again
  EXPECT_FALSE(l_oWatch.stalled(4.5f));  // one
  EXPECT_FALSE(l_oWatch.stalled(4.2f));  // better than the last, not than the best: two
  EXPECT_TRUE(l_oWatch.stalled(4.0f));   // three periods none better than 4
}

TEST(ControlLaw, DistanceThatIsNotANumberIsNoProgress) {
  const float l_fNaN = std::numeric_limits<float>::quiet_NaN();
  StallWatch l_oWatch(2);
  EXPECT_FALSE(l_oWatch.stalled(l_fNaN));
  EXPECT_TRUE(l_oWatch.stalled(l_fNaN));
  StallWatch l_oAfterProgress(2);
  EXPECT_FALSE(l_oAfterProgress.stalled(3.0f));
  EXPECT_FALSE(l_oAfterProgress.stalled(l_fNaN));
  EXPECT_TRUE(l_oAfterProgress.stalled(l_fNaN));
}

}  // namespace
