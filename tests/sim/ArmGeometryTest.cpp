#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ArmGeometry.h"
#include "ArmPath.h"

namespace {

using servosim::ArmGeometry;
using servosim::JointAngles;

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// Both maps describe one line: a raw position's angle, turned back into a raw goal the way the
// driver does it, gives the position again, or one below where the float lands just short of
// it (the conversion truncates).
TEST(ArmGeometry, AngleOfEveryRawPositionMapsBackToIt) {
  for (int l_iRaw = 0; l_iRaw <= servosim::kPositionMax; ++l_iRaw) {
    const float l_fDegrees = static_cast<float>(servosim::rawToAngle(l_iRaw) * kDegreesPerRadian);
    const int l_iBack = servosim::angleDegreesToRaw(l_fDegrees);
    EXPECT_TRUE(l_iBack == l_iRaw || l_iBack == l_iRaw - 1) << l_iRaw << " -> " << l_iBack;
  }
}

struct MirrorCase {
  double fServo1Raw, fServo3Raw;
};

class ArmGeometryMirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(ArmGeometryMirror, SecondJointTurnsAgainstServo3) {
  const JointAngles l_oAngles = servosim::armAngles(GetParam().fServo1Raw, GetParam().fServo3Raw);
  EXPECT_EQ(l_oAngles.fQ1, servosim::rawToAngle(GetParam().fServo1Raw));
  EXPECT_EQ(l_oAngles.fQ2, -servosim::rawToAngle(GetParam().fServo3Raw));
  EXPECT_EQ(servosim::mirrorServo3(servosim::mirrorServo3(l_oAngles.fQ2)), l_oAngles.fQ2);
}

INSTANTIATE_TEST_SUITE_P(Table, ArmGeometryMirror,
                         ::testing::Values(MirrorCase{0, 1023}, MirrorCase{511.5, 511.5},
                                           MirrorCase{818, 204}, MirrorCase{1023, 0}));

TEST(ArmGeometry, HornOffsetsLeaveTheTrueJointsShortOfWhatTheServosRead) {
  servosim::ArmGeometry l_oArm;
  l_oArm.fHornOffset1 = 0.1;
  l_oArm.fHornOffset3 = 0.2;
  // Servo 1 reads 0.5 rad, servo 3 -0.3 rad (q2 read as 0.3).
  const JointAngles l_oRead =
      servosim::armAngles(servosim::angleToRaw(0.5), servosim::angleToRaw(-0.3));
  const JointAngles l_oTrue = servosim::trueAngles(l_oArm, l_oRead);
  EXPECT_NEAR(l_oTrue.fQ1, 0.4, 1e-12);
  // Servo 3's horn stands at -0.3 - 0.2 rad: q2 is minus that.
  EXPECT_NEAR(l_oTrue.fQ2, 0.5, 1e-12);
  EXPECT_EQ(servosim::trueAngles(servosim::ArmGeometry{}, l_oRead).fQ1, l_oRead.fQ1);
}

TEST(ArmPath, FiguresMeasureTheEndAgainstTheTarget) {
  const ArmGeometry l_oArm{10.0, 5.0, cv::Point2d(3.0, 4.0)};
  const std::vector<JointAngles> l_vPath = {{0.0, 0.0}, {0.2, -0.3}, {0.4, -0.6}};
  const servosim::PathFigures l_oFigures = servosim::pathFigures(l_oArm, l_vPath);
  ASSERT_EQ(l_oFigures.vTips.size(), l_vPath.size());
  const cv::Point2d l_oEnd = servosim::tipPoint(l_oArm, l_vPath.back());
  EXPECT_EQ(l_oFigures.oStartTip, servosim::tipPoint(l_oArm, l_vPath.front()));
  EXPECT_EQ(l_oFigures.oEndTip, l_oEnd);
  EXPECT_EQ(l_oFigures.oLineEnd, *l_oArm.oTarget);
  ASSERT_TRUE(l_oFigures.oMiss.has_value());
  EXPECT_DOUBLE_EQ(*l_oFigures.oMiss, std::hypot(l_oEnd.x - 3.0, l_oEnd.y - 4.0));
  EXPECT_EQ(l_oFigures.fMaxDeviation, servosim::maxDeviationFromSegment(
                                          l_oFigures.vTips, l_oFigures.oStartTip, *l_oArm.oTarget));
  // The tips, both elbows and the line's end.
  EXPECT_EQ(l_oFigures.vShown.size(), l_vPath.size() + 3);
}

TEST(ArmPath, WithoutATargetTheLineEndsAtTheEndTip) {
  const ArmGeometry l_oArm{10.0, 5.0, std::nullopt};
  const servosim::PathFigures l_oFigures =
      servosim::pathFigures(l_oArm, {JointAngles{0.0, 0.0}, JointAngles{1.0, -0.5}});
  EXPECT_EQ(l_oFigures.oLineEnd, l_oFigures.oEndTip);
  EXPECT_FALSE(l_oFigures.oMiss.has_value());
  // Start and end are the segment's own ends.
  EXPECT_DOUBLE_EQ(l_oFigures.fMaxDeviation, 0.0);
}

TEST(ArmPath, BoxHoldsThePointsAndTheBase) {
  const servosim::PlaneBox l_oBox = servosim::boxAroundOrigin({{2.0, 3.0}, {5.0, -1.0}});
  EXPECT_EQ(l_oBox.fMinX, 0.0);
  EXPECT_EQ(l_oBox.fMaxX, 5.0);
  EXPECT_EQ(l_oBox.fMinY, -1.0);
  EXPECT_EQ(l_oBox.fMaxY, 3.0);
}

}  // namespace
