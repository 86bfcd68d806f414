#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "PlotPlan.h"
#include "PlotRun.h"
#include "PlotSchedule.h"

namespace {

using plot::Polyline;

// Links of 50 mm; the strokes lie around (60, 0), far from the reach's edges, where the
// joints never bind the tip's speed at these speeds.
const plot::ArmReach kArm{50.0f, 50.0f, 2.6179938f};
constexpr double kSpeed = 60.0;    // [mm/s]
constexpr double kAccel = 3000.0;  // [mm/s2]
constexpr double kRate = 50.0;     // [Hz]
// Speed through a right-angle corner at kAccel: an arc 0.2 mm inside the corner,
// r = 0.2 cos45 / (1 - cos45) = 0.48284 mm, v = sqrt(a r).
constexpr double kRightAngleSpeed = 38.0603;

plot::MotionLimits limits() {
  plot::MotionLimits l_oLimits;
  l_oLimits.fSpeedMmPerS = static_cast<float>(kSpeed);
  l_oLimits.fAccelMmPerS2 = static_cast<float>(kAccel);
  l_oLimits.fRateHz = static_cast<float>(kRate);
  return l_oLimits;
}

// An arc of radius 30 mm round (40, 0) from -30 to 30 degrees, a vertex every 5 degrees.
Polyline gentleCurve() {
  Polyline l_vPoints;
  for (int l_iDeg = -30; l_iDeg <= 30; l_iDeg += 5) {
    const double l_fAngle = l_iDeg * CV_PI / 180.0;
    l_vPoints.emplace_back(static_cast<float>(40.0 + 30.0 * std::cos(l_fAngle)),
                           static_cast<float>(30.0 * std::sin(l_fAngle)));
  }
  return l_vPoints;
}

struct ProfileCase {
  const char* sName;
  Polyline vStroke;
  // Expected speed at the stroke's inner vertices [mm/s], in order; negative: not checked.
  std::vector<double> vVertexSpeeds;
  bool bReachesFullSpeed;
};

class PlotProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(PlotProfile, HoldsSpeedAndAccelerationAtEverySampleAndSlowsOnlyIntoCorners) {
  const plot::Stroke l_oStroke{GetParam().vStroke, plot::Elbow::kPositive, 0};
  const plot::StrokeProfile l_oProfile = plot::profileStroke(l_oStroke, kArm, limits());
  ASSERT_GE(l_oProfile.vPoints.size(), 2u);
  EXPECT_EQ(l_oProfile.vPoints.front().fSpeed, 0.0);
  EXPECT_EQ(l_oProfile.vPoints.back().fSpeed, 0.0);
  EXPECT_EQ(l_oProfile.vPoints.back().oTip, GetParam().vStroke.back());
  double l_fSum = 0.0;
  double l_fTopSpeed = 0.0;
  for (std::size_t l_i = 1; l_i < l_oProfile.vPoints.size(); ++l_i) {
    const plot::ProfilePoint& l_oPoint = l_oProfile.vPoints[l_i];
    const plot::ProfilePoint& l_oBefore = l_oProfile.vPoints[l_i - 1];
    ASSERT_GT(l_oPoint.fDuration, 0.0) << l_i;
    EXPECT_LE(l_oPoint.fDuration, 1.0 / kRate + 1e-12) << l_i;
    EXPECT_LE(l_oPoint.fSpeed, kSpeed + 1e-9) << l_i;
    const double l_fStep = cv::norm(l_oPoint.oTip - l_oBefore.oTip);
    EXPECT_LE(l_fStep / l_oPoint.fDuration, kSpeed + 1e-3) << l_i;
    EXPECT_NEAR(l_oPoint.fArc - l_oBefore.fArc, l_fStep, 1e-3) << l_i;
    EXPECT_LE(std::fabs(l_oPoint.fSpeed - l_oBefore.fSpeed), kAccel * l_oPoint.fDuration + 1e-6)
        << l_i;
    l_fSum += l_oPoint.fDuration;
    l_fTopSpeed = std::max(l_fTopSpeed, l_oPoint.fSpeed);
  }
  EXPECT_DOUBLE_EQ(l_oProfile.fDuration, l_fSum);
  EXPECT_EQ(l_fTopSpeed >= kSpeed - 1e-9, GetParam().bReachesFullSpeed) << l_fTopSpeed;
  // Every inner vertex is a sample, passed at the speed set for it.
  const Polyline& l_vStroke = GetParam().vStroke;
  ASSERT_EQ(l_oProfile.vVertexSpeeds.size(), l_vStroke.size());
  for (std::size_t l_iVertex = 1; l_iVertex + 1 < l_vStroke.size(); ++l_iVertex) {
    const auto l_itAt = std::find_if(
        l_oProfile.vPoints.begin(), l_oProfile.vPoints.end(),
        [&](const plot::ProfilePoint& p_oPoint) { return p_oPoint.oTip == l_vStroke[l_iVertex]; });
    ASSERT_NE(l_itAt, l_oProfile.vPoints.end()) << "vertex " << l_iVertex;
    EXPECT_NEAR(l_itAt->fSpeed, l_oProfile.vVertexSpeeds[l_iVertex], 1e-6) << l_iVertex;
    const double l_fExpected = GetParam().vVertexSpeeds[l_iVertex - 1];
    if (l_fExpected >= 0.0) {
      EXPECT_NEAR(l_oProfile.vVertexSpeeds[l_iVertex], l_fExpected, 1e-3) << l_iVertex;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, PlotProfile,
    ::testing::Values(
        ProfileCase{"Straight", {{60.0f, -30.0f}, {60.0f, 30.0f}}, {}, true},
        ProfileCase{"RightAngle",
                    {{50.0f, -20.0f}, {50.0f, 10.0f}, {80.0f, 10.0f}},
                    {kRightAngleSpeed},
                    true},
        ProfileCase{"Hairpin", {{50.0f, -20.0f}, {50.0f, 10.0f}, {50.0f, -20.0f}}, {0.0}, true},
        // Turns of 5 degrees are passed at the full speed.
        ProfileCase{"GentleCurve", gentleCurve(), std::vector<double>(11, kSpeed), true},
        // 2 mm is too short to reach 60 mm/s: up and down at the limit.
        ProfileCase{"Short", {{60.0f, 0.0f}, {60.0f, 2.0f}}, {}, false}),
    [](const ::testing::TestParamInfo<ProfileCase>& p_oInfo) { return p_oInfo.param.sName; });

// 60 mm at 60 mm/s: 1 s at full speed, plus v / a for speeding up and braking (half of
// each ramp's time is lost against the full speed).
TEST(PlotProfile, StraightStrokeTakesItsLengthOverTheSpeedPlusOneRamp) {
  const plot::Stroke l_oStroke{{{60.0f, -30.0f}, {60.0f, 30.0f}}, plot::Elbow::kPositive, 0};
  const plot::StrokeProfile l_oProfile = plot::profileStroke(l_oStroke, kArm, limits());
  EXPECT_NEAR(l_oProfile.fDuration, 60.0 / kSpeed + kSpeed / kAccel, 1e-9);
}

// Near the base a tip speed of 200 mm/s asks more than the servos' top speed of the first
// joint: the profile goes slower there, whatever the drawing speed.
TEST(PlotProfile, SlowsWhereTheJointsWouldOutrunTheServos) {
  plot::MotionLimits l_oFast = limits();
  l_oFast.fSpeedMmPerS = 200.0f;
  const plot::Stroke l_oStroke{{{8.0f, -30.0f}, {8.0f, 30.0f}}, plot::Elbow::kPositive, 0};
  const plot::StrokeProfile l_oProfile = plot::profileStroke(l_oStroke, kArm, l_oFast);
  ASSERT_GE(l_oProfile.vPoints.size(), 2u);
  double l_fSlowest = 1e9;
  for (std::size_t l_i = 1; l_i + 1 < l_oProfile.vPoints.size(); ++l_i) {
    l_fSlowest = std::min(l_fSlowest, l_oProfile.vPoints[l_i].fSpeed);
  }
  EXPECT_LT(l_fSlowest, 150.0);
  EXPECT_GT(l_oProfile.fDuration, 60.0 / 200.0 + 200.0 / kAccel);
}

// The pen joint turns 20 degrees at 95 % of the servos' top speed (1023 units of 0.111 rpm).
TEST(PlotSchedule, PenMoveTakesThePenJointsTimeAtTheServosSpeed) {
  const float l_fUp = -70.0f * static_cast<float>(CV_PI) / 180.0f;
  const float l_fDown = -90.0f * static_cast<float>(CV_PI) / 180.0f;
  const std::vector<plot::Sample> l_vMove =
      plot::jointMove(plot::Goal{0.5f, l_fUp, 1.0f}, plot::Goal{0.5f, l_fDown, 1.0f}, 50.0f);
  const double l_fTop = 0.95 * 1023 * 0.111 * 2.0 * CV_PI / 60.0;
  ASSERT_FALSE(l_vMove.empty());
  EXPECT_NEAR(plot::durationOf(l_vMove), (20.0 * CV_PI / 180.0) / l_fTop, 1e-6);
  EXPECT_FLOAT_EQ(l_vMove.back().oGoal.fPen, l_fDown);
  for (const plot::Sample& l_oSample : l_vMove) {
    EXPECT_LE(l_oSample.fDuration, 0.02);
    EXPECT_EQ(l_oSample.oGoal.fQ1, 0.5f);
  }
  EXPECT_TRUE(
      plot::jointMove(plot::Goal{0.5f, l_fUp, 1.0f}, plot::Goal{0.5f, l_fUp, 1.0f}, 50.0f).empty());
}

// Two squares far apart: each stroke's motion is lift, travel, lower, draw, chained goal to goal,
// and the schedule's length is the sum of all its samples.
TEST(PlotSchedule, ChainsThePhasesOfEveryStrokeAndSumsTheirTime) {
  plot::Plan l_oPlan;
  l_oPlan.vStrokes = {
      plot::Stroke{{{50, 0}, {55, 0}, {55, 5}, {50, 5}, {50, 0}}, plot::Elbow::kPositive, 0},
      plot::Stroke{{{70, 20}, {75, 20}, {75, 25}, {70, 25}, {70, 20}}, plot::Elbow::kPositive, 1}};
  const float l_fUp = -70.0f * static_cast<float>(CV_PI) / 180.0f;
  const float l_fDown = -90.0f * static_cast<float>(CV_PI) / 180.0f;
  const plot::Goal l_oStart{0.0f, l_fDown, 0.3f};
  const plot::Schedule l_oSchedule = plot::makeSchedule(l_oPlan, kArm, limits(), l_oStart);
  ASSERT_EQ(l_oSchedule.vStrokes.size(), 2u);
  double l_fSum = plot::durationOf(l_oSchedule.vFinalLift);
  plot::Goal l_oNow = l_oStart;
  for (const plot::StrokeMotion& l_oMotion : l_oSchedule.vStrokes) {
    for (const std::vector<plot::Sample>* l_pPhase :
         {&l_oMotion.vLift, &l_oMotion.vTravel, &l_oMotion.vLower, &l_oMotion.vDraw}) {
      ASSERT_FALSE(l_pPhase->empty());
      l_fSum += plot::durationOf(*l_pPhase);
    }
    EXPECT_FLOAT_EQ(l_oMotion.vLift.back().oGoal.fPen, l_fUp);
    EXPECT_EQ(l_oMotion.vLift.back().oGoal.fQ1, l_oNow.fQ1);
    EXPECT_FLOAT_EQ(l_oMotion.vTravel.back().oGoal.fPen, l_fUp);
    EXPECT_FLOAT_EQ(l_oMotion.vLower.back().oGoal.fPen, l_fDown);
    EXPECT_EQ(l_oMotion.vLower.back().oGoal.fQ1, l_oMotion.vTravel.back().oGoal.fQ1);
    for (const plot::Sample& l_oSample : l_oMotion.vDraw) {
      EXPECT_FLOAT_EQ(l_oSample.oGoal.fPen, l_fDown);
    }
    l_oNow = l_oMotion.vDraw.back().oGoal;
  }
  EXPECT_FLOAT_EQ(l_oSchedule.vFinalLift.back().oGoal.fPen, l_fUp);
  EXPECT_NEAR(l_oSchedule.fSeconds, l_fSum, 1e-9);
}

struct SpeedCase {
  const char* sName;
  int iFrom;
  int iTo;
  double fSeconds;
  std::optional<unsigned short> oSpeed;
};

class PlotMovingSpeed : public ::testing::TestWithParam<SpeedCase> {};

// One unit of moving speed is 0.111 rpm, 0.666 deg/s, 2.27106 raw units a second (1023 units
// over 300 degrees).
TEST_P(PlotMovingSpeed, BringsTheServoThereInTheTimeRoundedUp) {
  EXPECT_EQ(plot::movingSpeedFor(GetParam().iFrom, GetParam().iTo, GetParam().fSeconds),
            GetParam().oSpeed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotMovingSpeed,
    ::testing::Values(SpeedCase{"TenUnitsIn20Ms", 500, 510, 0.02, 221},  // 220.16
                      SpeedCase{"Backwards", 510, 500, 0.02, 221},
                      SpeedCase{"OneUnitInASecond", 500, 501, 1.0, 1},      // 0.44
                      SpeedCase{"FasterThanTheServo", 0, 100, 0.02, 1023},  // 2201.6
                      SpeedCase{"NoTime", 0, 5, 0.0, 1023},
                      SpeedCase{"NoMoveKeepsTheSpeed", 300, 300, 0.02, std::nullopt}),
    [](const ::testing::TestParamInfo<SpeedCase>& p_oInfo) { return p_oInfo.param.sName; });

}  // namespace
