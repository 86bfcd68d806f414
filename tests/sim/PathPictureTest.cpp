/*
 * Follows an arm pose from raw servo positions to a drawn picture, checking each stage against
 * figures worked out by hand. Raw positions become joint angles, angles become elbow and tip
 * points, two motion histories are sampled into a path of angles, and that path is measured
 * against a line and drawn. The stages are tested separately, so a failure points at the step that
 * broke. The picture itself is judged by counting pixels near known colours, not by comparing it
 * with a stored image.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ArmGeometry.h"
#include "ArmPath.h"
#include "PathPicture.h"
#include "ServoModel.h"

namespace {

using servosim::ArmGeometry;
using servosim::JointAngles;
using servosim::MotionSegment;

constexpr double kPi = 3.14159265358979323846;
// 150 degrees in radians, cut after seven decimals. The checks with EXPECT_DOUBLE_EQ pass only if
// the mapping ends on this same shortened figure; a more precise constant on one side alone would
// fail them.
constexpr double kAngleMax = 2.6179938;

TEST(PathPicture, RawPositionsMapLinearlyOntoTheJointRange) {
  EXPECT_DOUBLE_EQ(servosim::rawToAngle(0.0), -kAngleMax);
  EXPECT_DOUBLE_EQ(servosim::rawToAngle(1023.0), kAngleMax);
  // 511.5 is the middle of 0 to 1023, so no whole raw position gives exactly zero. An absolute
  // tolerance is needed because EXPECT_DOUBLE_EQ allows almost nothing around zero.
  EXPECT_NEAR(servosim::rawToAngle(511.5), 0.0, 1e-12);
  // Servo 3 is mirrored: a raw value above the middle bends the second link clockwise.
  const JointAngles l_oAngles = servosim::armAngles(1023.0, 1023.0);
  EXPECT_DOUBLE_EQ(l_oAngles.fQ1, kAngleMax);
  EXPECT_DOUBLE_EQ(l_oAngles.fQ2, -kAngleMax);
}

struct PoseCase {
  double fQ1Degrees, fQ2Degrees;
  double fTipX, fTipY;
};

class PathPicturePoses : public ::testing::TestWithParam<PoseCase> {};

// The second angle is relative to the first link. With 90 and -90 degrees the elbow is at (0, 10)
// and the second link points along x again, which puts the tip at (5, 10).
TEST_P(PathPicturePoses, TipFollowsTheForwardKinematics) {
  const ArmGeometry l_oArm{10.0, 5.0, std::nullopt};
  const JointAngles l_oAngles{GetParam().fQ1Degrees * kPi / 180.0,
                              GetParam().fQ2Degrees * kPi / 180.0};
  const cv::Point2d l_oTip = servosim::tipPoint(l_oArm, l_oAngles);
  EXPECT_NEAR(l_oTip.x, GetParam().fTipX, 1e-9);
  EXPECT_NEAR(l_oTip.y, GetParam().fTipY, 1e-9);
  // The link lengths are checked apart from the tip, since a wrong elbow would not show in the
  // tip's coordinates.
  const cv::Point2d l_oElbow = servosim::elbowPoint(l_oArm, l_oAngles);
  EXPECT_NEAR(std::hypot(l_oElbow.x, l_oElbow.y), 10.0, 1e-9);
  EXPECT_NEAR(std::hypot(l_oTip.x - l_oElbow.x, l_oTip.y - l_oElbow.y), 5.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathPicturePoses,
    ::testing::Values(PoseCase{0, 0, 15, 0}, PoseCase{90, -90, 5, 10}, PoseCase{90, 0, 0, 15},
                      PoseCase{0, 180, 5, 0}, PoseCase{-90, 90, 5, -10},
                      PoseCase{45, 45, 10 / std::sqrt(2.0), 10 / std::sqrt(2.0) + 5}));

// Builds a history of two segments: standing at p_fFrom, then moving to p_fTo from p_fStart on.
// The idle segment keeps the defaults of MotionSegment for the fields not set here.
std::vector<MotionSegment> rampHistory(double p_fFrom, double p_fTo, double p_fStart,
                                       double p_fVelocity) {
  MotionSegment l_oIdle;
  l_oIdle.fStartPosition = p_fFrom;
  l_oIdle.fTarget = p_fFrom;
  MotionSegment l_oRamp;
  l_oRamp.fStartTime = p_fStart;
  l_oRamp.fStartPosition = p_fFrom;
  l_oRamp.fTarget = p_fTo;
  l_oRamp.fVelocity = p_fVelocity;
  l_oRamp.bHeld = false;
  return {l_oIdle, l_oRamp};
}

// The ramp covers 200 units at 100 per second, so it ends at 3.0 s. Halfway through its first
// second it stands at 150, at its own start time it has not moved yet, and at 9.0 s it stays on
// the target instead of running past it.
TEST(PathPicture, HistoryGivesThePositionOfTheSegmentInForce) {
  const std::vector<MotionSegment> l_vHistory = rampHistory(100.0, 300.0, 1.0, 100.0);
  EXPECT_DOUBLE_EQ(servosim::positionInHistory(l_vHistory, 0.5), 100.0);
  EXPECT_DOUBLE_EQ(servosim::positionInHistory(l_vHistory, 1.0), 100.0);
  EXPECT_DOUBLE_EQ(servosim::positionInHistory(l_vHistory, 1.5), 150.0);
  EXPECT_DOUBLE_EQ(servosim::positionInHistory(l_vHistory, 9.0), 300.0);
}

TEST(PathPicture, SampledPathRunsFromStartToEndWithoutRepeats) {
  const std::vector<MotionSegment> l_vServo1 = rampHistory(511.5, 611.5, 0.5, 100.0);
  // Servo 3 gets a ramp with equal ends and no velocity, so every change along the path comes from
  // servo 1.
  const std::vector<MotionSegment> l_vServo3 = rampHistory(511.5, 511.5, 0.0, 0.0);
  const std::vector<JointAngles> l_vPath =
      servosim::sampleArmPath(l_vServo1, l_vServo3, 3.0, 0.005);
  ASSERT_FALSE(l_vPath.empty());
  EXPECT_NEAR(l_vPath.front().fQ1, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(l_vPath.back().fQ1, servosim::rawToAngle(611.5));
  // Idle until 0.5 s and after 1.5 s: one sample for each 5 ms of motion, plus the start.
  EXPECT_EQ(l_vPath.size(), 201u);
  // Strictly rising angles rule out both a repeated sample and a step backwards.
  for (std::size_t l_iIndex = 1; l_iIndex < l_vPath.size(); ++l_iIndex) {
    EXPECT_GT(l_vPath[l_iIndex].fQ1, l_vPath[l_iIndex - 1].fQ1);
  }
}

TEST(PathPicture, DeviationIsTheDistanceFromTheSegment) {
  const std::vector<cv::Point2d> l_vPath = {{0, 0}, {5, 1}, {10, -2}, {12, 0}};
  // The distances are 0, 1, 2 and 2; the last point lies beyond the segment and is measured to
  // (10, 0).
  EXPECT_DOUBLE_EQ(servosim::maxDeviationFromSegment(l_vPath, {0, 0}, {10, 0}), 2.0);
  // Beyond the end the distance is to the end point.
  EXPECT_DOUBLE_EQ(servosim::maxDeviationFromSegment({{13, 4}}, {0, 0}, {10, 0}), 5.0);
  // A segment of no length has no direction to project on, so the distance to its single point
  // counts: 3 and 4 give 5.
  EXPECT_DOUBLE_EQ(servosim::maxDeviationFromSegment({{3, 4}}, {0, 0}, {0, 0}), 5.0);
}

// Counts the pixels whose three channels each lie within the tolerance. The image must be CV_8UC3,
// because at<cv::Vec3b> reinterprets the stored bytes and converts nothing.
int countColour(const cv::Mat& p_oImage, const cv::Vec3b& p_oColour, int p_iTolerance) {
  int l_iCount = 0;
  for (int l_iRow = 0; l_iRow < p_oImage.rows; ++l_iRow) {
    for (int l_iCol = 0; l_iCol < p_oImage.cols; ++l_iCol) {
      const cv::Vec3b l_oPixel = p_oImage.at<cv::Vec3b>(l_iRow, l_iCol);
      if (std::abs(l_oPixel[0] - p_oColour[0]) <= p_iTolerance &&
          std::abs(l_oPixel[1] - p_oColour[1]) <= p_iTolerance &&
          std::abs(l_oPixel[2] - p_oColour[2]) <= p_iTolerance) {
        ++l_iCount;
      }
    }
  }
  return l_iCount;
}

TEST(PathPicture, PictureShowsBothPosesThePathAndTheLine) {
  const ArmGeometry l_oArm{10.0, 5.0, cv::Point2d(5.0, 8.0)};
  std::vector<JointAngles> l_vPath;
  for (int l_iStep = 0; l_iStep <= 100; ++l_iStep) {
    l_vPath.push_back(JointAngles{0.01 * l_iStep, -0.015 * l_iStep});
  }
  const cv::Mat l_oImage = servosim::drawArmPicture(l_oArm, l_vPath, 800, false);
  // These stop the test before any pixel is read, as countColour relies on the type.
  ASSERT_EQ(l_oImage.rows, 800);
  ASSERT_EQ(l_oImage.cols, 800);
  ASSERT_EQ(l_oImage.type(), CV_8UC3);
  // The colours of the start pose, end pose, path and line (BGR) each cover many pixels.
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(235, 205, 170), 4), 500);
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(140, 60, 20), 4), 500);
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(40, 40, 215), 10), 200);
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(60, 170, 60), 10), 100);
  // Mostly white background.
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(255, 255, 255), 0), 800 * 800 / 2);
}

// With one pose, start and end coincide and the path has no length, and there is no target to
// stretch the line either. Drawing must still work, with the end pose visible.
TEST(PathPicture, ArmAtRestStillGivesAPicture) {
  const ArmGeometry l_oArm{10.0, 5.0, std::nullopt};
  const cv::Mat l_oImage = servosim::drawArmPicture(l_oArm, {JointAngles{0.3, 0.2}}, 400, true);
  EXPECT_EQ(l_oImage.rows, 400);
  EXPECT_GT(countColour(l_oImage, cv::Vec3b(140, 60, 20), 4), 100);
}

}  // namespace
