#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Kinematics.h"
#include "PlotPlan.h"
#include "PlotSchedule.h"

namespace {

using plot::Polyline;

// Links of 50 mm: the reach is the disc of radius 100 mm (no inner hole).
const plot::ArmReach kArm{50.0f, 50.0f, 2.6179938f};

// The boundary of an axis-aligned square, a point every 0.5 mm, as the pipeline gives it.
Polyline squareOutline(cv::Point2f p_oCorner, float p_fSide) {
  Polyline l_vPoints;
  const int l_iPerSide = static_cast<int>(p_fSide / 0.5f);
  const cv::Point2f l_aDirections[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  cv::Point2f l_oAt = p_oCorner;
  for (const cv::Point2f& l_oDirection : l_aDirections) {
    for (int l_i = 0; l_i < l_iPerSide; ++l_i) {
      l_vPoints.push_back(l_oAt);
      l_oAt += l_oDirection * 0.5f;
    }
  }
  return l_vPoints;
}

// A ring boundary with a wobble of 0.1 mm, a point every degree.
Polyline ringOutline(cv::Point2f p_oCentre, float p_fRadius) {
  Polyline l_vPoints;
  for (int l_iDeg = 0; l_iDeg < 360; ++l_iDeg) {
    const float l_fAngle = static_cast<float>(l_iDeg) * static_cast<float>(CV_PI) / 180.0f;
    const float l_fRadius = p_fRadius + 0.1f * std::sin(7.0f * l_fAngle);
    l_vPoints.push_back(p_oCentre +
                        l_fRadius * cv::Point2f(std::cos(l_fAngle), std::sin(l_fAngle)));
  }
  return l_vPoints;
}

double distanceToPolyline(cv::Point2f p_oPoint, const Polyline& p_vLine) {
  double l_fBest = 1e9;
  for (std::size_t l_i = 0; l_i + 1 < p_vLine.size(); ++l_i) {
    const cv::Point2d l_oA(p_vLine[l_i]), l_oAB = cv::Point2d(p_vLine[l_i + 1]) - l_oA;
    const cv::Point2d l_oAP = cv::Point2d(p_oPoint) - l_oA;
    const double l_fT =
        l_oAB.dot(l_oAB) > 0 ? std::clamp(l_oAP.dot(l_oAB) / l_oAB.dot(l_oAB), 0.0, 1.0) : 0.0;
    const cv::Point2d l_oOff = l_oAP - l_fT * l_oAB;
    l_fBest = std::min(l_fBest, std::hypot(l_oOff.x, l_oOff.y));
  }
  return l_fBest;
}

double distanceToPlan(cv::Point2f p_oPoint, const plot::Plan& p_oPlan) {
  double l_fBest = 1e9;
  for (const plot::Stroke& l_oStroke : p_oPlan.vStrokes) {
    l_fBest = std::min(l_fBest, distanceToPolyline(p_oPoint, l_oStroke.vPoints));
  }
  return l_fBest;
}

plot::PlanOptions options(float p_fTolerance, cv::Point2f p_oStart = {0.0f, -90.0f}) {
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_fTolerance;
  l_oOptions.oStartTip = p_oStart;
  return l_oOptions;
}

struct ShapeCase {
  const char* sName;
  std::vector<Polyline> vContours;
  std::size_t iStrokes;
  float fTolerance;
};

class PlotPlanShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PlotPlanShape, GivesOneClosedStrokePerContourWithinTheTolerance) {
  const plot::Plan l_oPlan =
      plot::makePlan(GetParam().vContours, kArm, options(GetParam().fTolerance));
  ASSERT_EQ(l_oPlan.vStrokes.size(), GetParam().iStrokes);
  EXPECT_TRUE(l_oPlan.vDropped.empty());
  for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
    EXPECT_EQ(l_oStroke.vPoints.front(), l_oStroke.vPoints.back());
    // Simplified: far fewer vertices than boundary points.
    EXPECT_LT(l_oStroke.vPoints.size(), GetParam().vContours[l_oStroke.iContour].size() / 4);
    for (const cv::Point2f& l_oPoint : GetParam().vContours[l_oStroke.iContour]) {
      ASSERT_LE(distanceToPolyline(l_oPoint, l_oStroke.vPoints), GetParam().fTolerance + 1e-4)
          << l_oPoint;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlotPlanShape,
    ::testing::Values(
        ShapeCase{"Square", {squareOutline({40.0f, -10.0f}, 20.0f)}, 1, 0.2f},
        ShapeCase{"NestedRings",
                  {ringOutline({60.0f, 0.0f}, 15.0f), ringOutline({60.0f, 0.0f}, 9.0f)},
                  2,
                  0.2f},
        ShapeCase{"NestedRingsLooseTolerance",
                  {ringOutline({60.0f, 0.0f}, 15.0f), ringOutline({60.0f, 0.0f}, 9.0f)},
                  2,
                  1.0f}),
    [](const ::testing::TestParamInfo<ShapeCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(PlotPlan, SquareStrokeIsItsFourCornersClosed) {
  const plot::Plan l_oPlan =
      plot::makePlan({squareOutline({40.0f, -10.0f}, 20.0f)}, kArm, options(0.2f));
  ASSERT_EQ(l_oPlan.vStrokes.size(), 1u);
  EXPECT_EQ(l_oPlan.vStrokes[0].vPoints.size(), 5u);
  EXPECT_NEAR(l_oPlan.fDrawnMm, 80.0, 1.0);
}

TEST(PlotPlan, StrokeCrossingTheReachIsSplitAtTheLimitAndTheRestDropped) {
  // A square reaching from 80 to 110 mm: the part beyond 100 mm is out of reach.
  const Polyline l_vSquare = squareOutline({80.0f, -10.0f}, 30.0f);
  const plot::Plan l_oPlan = plot::makePlan({l_vSquare}, kArm, options(0.2f));
  ASSERT_EQ(l_oPlan.vStrokes.size(), 1u);
  ASSERT_FALSE(l_oPlan.vDropped.empty());
  const Polyline& l_vStroke = l_oPlan.vStrokes[0].vPoints;
  // Open, both ends on the limit.
  for (const cv::Point2f& l_oEnd : {l_vStroke.front(), l_vStroke.back()}) {
    EXPECT_NEAR(std::hypot(l_oEnd.x, l_oEnd.y), 100.0, 0.1) << l_oEnd;
  }
  for (const cv::Point2f& l_oPoint : l_vStroke) {
    EXPECT_TRUE(plot::reachableJoints(kArm, l_oPoint, l_oPlan.vStrokes[0].eElbow)) << l_oPoint;
  }
  // Every original point is drawn or dropped; the dropped ones lie beyond the reach.
  for (const cv::Point2f& l_oPoint : l_vSquare) {
    if (std::hypot(l_oPoint.x, l_oPoint.y) < 99.9f) {
      EXPECT_LE(distanceToPlan(l_oPoint, l_oPlan), 0.2 + 1e-4) << l_oPoint;
    }
  }
  for (const Polyline& l_vDropped : l_oPlan.vDropped) {
    for (std::size_t l_i = 1; l_i + 1 < l_vDropped.size(); ++l_i) {
      EXPECT_GT(std::hypot(l_vDropped[l_i].x, l_vDropped[l_i].y), 99.9f) << l_vDropped[l_i];
    }
  }
}

// Open lines (a centre line, an SVG path): drawn from end to end, never closed; one that
// leaves the reach at both ends keeps its middle, split at the limit.
TEST(PlotPlan, OpenLineStaysOpenAndIsSplitWhereItLeavesTheReach) {
  plot::PlanOptions l_oOptions = options(0.2f);
  l_oOptions.bClosedContours = false;
  const Polyline l_vInside = {{40.0f, 0.0f}, {60.0f, 10.0f}, {80.0f, 0.0f}};
  const Polyline l_vAcross = {{60.0f, -90.0f}, {60.0f, 0.0f}, {60.0f, 90.0f}};
  const Polyline l_vRing = {
      {40.0f, 30.0f}, {50.0f, 40.0f}, {60.0f, 30.0f}, {50.0f, 20.0f}, {40.0f, 30.0f}};
  const plot::Plan l_oPlan = plot::makePlan({l_vInside, l_vAcross, l_vRing}, kArm, l_oOptions);
  ASSERT_EQ(l_oPlan.vStrokes.size(), 3u);
  EXPECT_EQ(l_oPlan.vDropped.size(), 2u);
  std::size_t l_iClosed = 0;
  for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
    const Polyline& l_vPoints = l_oStroke.vPoints;
    const bool l_bClosed = l_vPoints.front() == l_vPoints.back();
    l_iClosed += l_bClosed ? 1 : 0;
    if (l_oStroke.iContour == 0) {
      EXPECT_FALSE(l_bClosed);
      EXPECT_EQ(l_vPoints.size(), 3u);
      EXPECT_NEAR(plot::polylineLength(l_vPoints), plot::polylineLength(l_vInside), 1e-4);
    } else if (l_oStroke.iContour == 1) {
      // x = 60 meets the reach of 100 mm at y = +-80.
      EXPECT_NEAR(std::fabs(l_vPoints.front().y), 80.0f, 0.1f);
      EXPECT_NEAR(std::fabs(l_vPoints.back().y), 80.0f, 0.1f);
      EXPECT_NEAR(plot::polylineLength(l_vPoints), 160.0, 0.2);
    } else {
      EXPECT_TRUE(l_bClosed);
    }
  }
  EXPECT_EQ(l_iClosed, 1u);
}

TEST(PlotPlan, OrderShortensTheTravelOfAScatteredCloudAndStartsNearTheTip) {
  std::mt19937 l_oRandom(20240611u);
  std::uniform_real_distribution<float> l_oX(20.0f, 70.0f), l_oY(-40.0f, 40.0f);
  std::vector<Polyline> l_vCloud;
  for (int l_i = 0; l_i < 40; ++l_i) {
    l_vCloud.push_back(squareOutline({l_oX(l_oRandom), l_oY(l_oRandom)}, 2.0f));
  }
  const cv::Point2f l_oStart(70.0f, -40.0f);
  const plot::Plan l_oPlan = plot::makePlan(l_vCloud, kArm, options(0.2f, l_oStart));
  ASSERT_EQ(l_oPlan.vStrokes.size(), l_vCloud.size());
  EXPECT_LT(l_oPlan.fTravelMm, 0.5 * l_oPlan.fImageOrderTravelMm);
  EXPECT_DOUBLE_EQ(l_oPlan.fTravelMm, plot::travelLength(l_oPlan.vStrokes, l_oStart));
  // The first stroke entered is the one nearest the tip, at its nearest vertex.
  const double l_fFirst = cv::norm(l_oPlan.vStrokes[0].vPoints.front() - l_oStart);
  for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
    for (const cv::Point2f& l_oPoint : l_oStroke.vPoints) {
      EXPECT_GE(cv::norm(l_oPoint - l_oStart) + 1e-4, l_fFirst);
    }
  }
}

// The reach ends a hair inside the outer edge, where both branches meet in the stretched pose:
// no point of a stroke lies between that margin and the edge.
TEST(PlotPlan, ReachStopsAHairInsideTheOuterEdge) {
  for (const float l_fRadius : {100.0f, 99.99f, 99.96f}) {
    for (const plot::Elbow l_eElbow : {plot::Elbow::kPositive, plot::Elbow::kNegative}) {
      EXPECT_FALSE(plot::reachableJoints(kArm, {0.0f, -l_fRadius}, l_eElbow)) << l_fRadius;
    }
  }
  EXPECT_TRUE(plot::reachableJoints(kArm, {0.0f, -99.94f}, plot::Elbow::kPositive));
  const plot::Plan l_oPlan =
      plot::makePlan({squareOutline({80.0f, -10.0f}, 30.0f)}, kArm, options(0.2f));
  ASSERT_FALSE(l_oPlan.vStrokes.empty());
  for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
    for (const cv::Point2f& l_oPoint : l_oStroke.vPoints) {
      EXPECT_LE(std::hypot(l_oPoint.x, l_oPoint.y), 99.95f + 1e-3f) << l_oPoint;
    }
  }
}

// The travel between the strokes as drawn, from p_oStart [mm].
double travelOf(const std::vector<plot::Stroke>& p_vStrokes, cv::Point2f p_oStart) {
  double l_fTravel = 0.0;
  cv::Point2f l_oTip = p_oStart;
  for (const plot::Stroke& l_oStroke : p_vStrokes) {
    l_fTravel += std::hypot(double(l_oStroke.vPoints.front().x) - l_oTip.x,
                            double(l_oStroke.vPoints.front().y) - l_oTip.y);
    l_oTip = l_oStroke.vPoints.back();
  }
  return l_fTravel;
}

// The order is a 2-opt optimum: drawing any run of strokes backwards makes the travel no shorter.
TEST(PlotPlan, NoReversedRunOfStrokesShortensTheTravel) {
  std::mt19937 l_oRandom(7u);
  std::uniform_real_distribution<float> l_oX(20.0f, 70.0f), l_oY(-40.0f, 40.0f);
  std::vector<Polyline> l_vCloud;
  for (int l_i = 0; l_i < 30; ++l_i) {
    l_vCloud.push_back(squareOutline({l_oX(l_oRandom), l_oY(l_oRandom)}, 2.0f));
  }
  const cv::Point2f l_oStart(70.0f, -40.0f);
  const plot::Plan l_oPlan = plot::makePlan(l_vCloud, kArm, options(0.2f, l_oStart));
  const double l_fTravel = travelOf(l_oPlan.vStrokes, l_oStart);
  for (std::size_t l_i = 0; l_i < l_oPlan.vStrokes.size(); ++l_i) {
    for (std::size_t l_j = l_i + 1; l_j < l_oPlan.vStrokes.size(); ++l_j) {
      std::vector<plot::Stroke> l_vOther = l_oPlan.vStrokes;
      std::reverse(l_vOther.begin() + static_cast<std::ptrdiff_t>(l_i),
                   l_vOther.begin() + static_cast<std::ptrdiff_t>(l_j) + 1);
      for (std::size_t l_k = l_i; l_k <= l_j; ++l_k) {
        std::reverse(l_vOther[l_k].vPoints.begin(), l_vOther[l_k].vPoints.end());
      }
      EXPECT_GE(travelOf(l_vOther, l_oStart), l_fTravel - 1e-3) << l_i << ".." << l_j;
    }
  }
}

// A closed band along an arc of radius 90 to 97 mm between two polar angles [deg].
Polyline arcBand(float p_fFromDeg, float p_fToDeg) {
  Polyline l_vPoints;
  const auto l_fnAt = [](float p_fRadius, float p_fDeg) {
    const float l_fRad = p_fDeg * static_cast<float>(CV_PI) / 180.0f;
    return cv::Point2f(p_fRadius * std::cos(l_fRad), p_fRadius * std::sin(l_fRad));
  };
  for (float l_fDeg = p_fFromDeg; l_fDeg <= p_fToDeg; l_fDeg += 0.5f) {
    l_vPoints.push_back(l_fnAt(97.0f, l_fDeg));
  }
  for (float l_fDeg = p_fToDeg; l_fDeg >= p_fFromDeg; l_fDeg -= 0.5f) {
    l_vPoints.push_back(l_fnAt(90.0f, l_fDeg));
  }
  return l_vPoints;
}

// With joints of +-1 rad, the elbow-up branch reaches polar angles of about -39 to 75 degrees
// at this radius, the elbow-down one -75 to 39: a band from -70 to 20 degrees is drawn mostly
// by the second, its mirror image by the first.
TEST(PlotPlan, TheBranchThatReachesMoreOfTheContourDrawsIt) {
  const plot::ArmReach l_oArm{50.0f, 50.0f, 1.0f};
  const plot::Plan l_oLow = plot::makePlan({arcBand(-70.0f, 20.0f)}, l_oArm, options(0.2f));
  const plot::Plan l_oHigh = plot::makePlan({arcBand(-20.0f, 70.0f)}, l_oArm, options(0.2f));
  ASSERT_FALSE(l_oLow.vStrokes.empty());
  ASSERT_FALSE(l_oHigh.vStrokes.empty());
  for (const plot::Stroke& l_oStroke : l_oLow.vStrokes) {
    EXPECT_EQ(l_oStroke.eElbow, plot::Elbow::kNegative);
  }
  for (const plot::Stroke& l_oStroke : l_oHigh.vStrokes) {
    EXPECT_EQ(l_oStroke.eElbow, plot::Elbow::kPositive);
  }
  // Most of the band is drawn: 90 degrees wide, at most the last few left out.
  EXPECT_GT(l_oLow.fDrawnMm, 0.9 * 2.0 * (90.0 + 97.0) / 2.0 * 90.0 * CV_PI / 180.0);
}

struct StreamCase {
  const char* sName;
  Polyline vStroke;
  plot::Elbow eElbow;
  float fSpeed;  // [mm/s]
};

class PlotStream : public ::testing::TestWithParam<StreamCase> {};

// Near the stretched pose both branches come close together, and near the base the joints
// turn fast: the stroke keeps its branch, stays on its line, within the drawing speed and within
// what the servos can turn in each sample's time.
TEST_P(PlotStream, KeepsItsBranchStaysOnTheLineAndWithinTheSpeedBounds) {
  const plot::Stroke l_oStroke{GetParam().vStroke, GetParam().eElbow, 0};
  plot::MotionLimits l_oLimits;
  l_oLimits.fSpeedMmPerS = GetParam().fSpeed;
  const plot::StrokeProfile l_oProfile = plot::profileStroke(l_oStroke, kArm, l_oLimits);
  ASSERT_GE(l_oProfile.vPoints.size(), 2u);
  // 1023 units of 0.111 rpm.
  const double l_fTopSpeed = 1023 * 0.111 * 2.0 * CV_PI / 60.0;
  double l_fTravelled = 0.0;
  cv::Point2f l_oPrevious;
  cv::Vec2f l_oPreviousJoints;
  for (std::size_t l_i = 0; l_i < l_oProfile.vPoints.size(); ++l_i) {
    const cv::Vec2f l_oJoints = l_oProfile.vPoints[l_i].oJoints;
    EXPECT_EQ(l_oJoints[1] > 0.0f, GetParam().eElbow == plot::Elbow::kPositive) << l_i;
    const std::array<float, 2> l_aTip =
        forwardPosition(l_oJoints[0], l_oJoints[1], kArm.fL1Mm, kArm.fL2Mm);
    const cv::Point2f l_oTip(l_aTip[0], l_aTip[1]);
    EXPECT_LE(distanceToPolyline(l_oTip, GetParam().vStroke), 0.01) << l_i;
    if (l_i > 0) {
      const double l_fSeconds = l_oProfile.vPoints[l_i].fDuration;
      ASSERT_GT(l_fSeconds, 0.0);
      EXPECT_LE(l_fSeconds, 1.0 / 50.0 + 1e-9) << l_i;
      const double l_fStep = cv::norm(l_oTip - l_oPrevious);
      EXPECT_LE(l_fStep, GetParam().fSpeed * l_fSeconds + 0.01) << l_i;
      const double l_fJointStep = std::max(std::fabs(l_oJoints[0] - l_oPreviousJoints[0]),
                                           std::fabs(l_oJoints[1] - l_oPreviousJoints[1]));
      EXPECT_LE(l_fJointStep, l_fTopSpeed * l_fSeconds) << l_i;
      l_fTravelled += l_fStep;
    }
    l_oPrevious = l_oTip;
    l_oPreviousJoints = l_oJoints;
  }
  EXPECT_NEAR(cv::norm(l_oPrevious - GetParam().vStroke.back()), 0.0, 0.01);
  EXPECT_NEAR(l_fTravelled, plot::polylineLength(GetParam().vStroke), 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, PlotStream,
    ::testing::Values(StreamCase{"NearStretchedElbowPositive",
                                 {{99.0f, -10.0f}, {99.0f, 10.0f}},
                                 plot::Elbow::kPositive,
                                 30.0f},
                      StreamCase{"NearStretchedElbowNegative",
                                 {{99.0f, -10.0f}, {99.0f, 10.0f}},
                                 plot::Elbow::kNegative,
                                 30.0f},
                      StreamCase{"PastTheBaseFast",
                                 {{8.0f, -30.0f}, {8.0f, 30.0f}},
                                 plot::Elbow::kPositive,
                                 200.0f},
                      StreamCase{"Corner",
                                 {{40.0f, 0.0f}, {60.0f, 0.0f}, {60.0f, 20.0f}},
                                 plot::Elbow::kNegative,
                                 30.0f}),
    [](const ::testing::TestParamInfo<StreamCase>& p_oInfo) { return p_oInfo.param.sName; });

}  // namespace
