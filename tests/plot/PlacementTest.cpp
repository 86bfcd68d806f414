/*
 * Tests where a page lands in the arm's plane and how joint angles become whole raw goals, by
 * comparing the plot functions with geometry worked out here in double precision. Placements are
 * judged by their corners: either against known coordinates, or by sampling the rectangle and
 * solving the joints for the sampled points. Raw goals are judged by the distance in mm between
 * the tip they give and the target, not by the raw numbers themselves. The helpers repeat the
 * arm's joint range and raw scale, so a change to either in the program has to be made here too.
 */
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Placement.h"
#include "PlotPlan.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLimit = 150.0 * kPi / 180.0;  // [rad] either joint

// The tests' own reach: a point the two links reach on one elbow branch (q2 of that sign)
// with both joints within +-150 deg.
bool reachedOnBranch(double p_fL1, double p_fL2, cv::Point2d p_oPoint, int p_iSign) {
  const double l_fR2 = p_oPoint.dot(p_oPoint);
  // Law of cosines for the elbow. With both links 100 and the point (100, 0) this is (10000 -
  // 20000) / 20000 = -0.5, so q2 is +-120 deg; on the positive branch q1 is then 0 - atan2(86.6,
  // 50) = -60 deg.
  const double l_fCos = (l_fR2 - p_fL1 * p_fL1 - p_fL2 * p_fL2) / (2.0 * p_fL1 * p_fL2);
  // Above 1 the point lies beyond L1 + L2, below -1 it lies nearer than |L1 - L2|; acos would
  // return NaN for either.
  if (l_fCos < -1.0 || l_fCos > 1.0) {
    return false;
  }
  const double l_fQ2 = p_iSign * std::acos(l_fCos);
  const double l_fQ1 = std::atan2(p_oPoint.y, p_oPoint.x) -
                       std::atan2(p_fL2 * std::sin(l_fQ2), p_fL1 + p_fL2 * std::cos(l_fQ2));
  // The difference of two atan2 results can leave +-pi, and the limit must be tested on the
  // equivalent angle within it: 170 - (-60) = 230 deg is really -130 deg, which the joint can
  // take.
  const double l_fQ1Wrapped = std::remainder(l_fQ1, 2.0 * kPi);
  // The elbow limit leaves a hole round the base even for equal links: at 150 deg two links of 100
  // mm still hold the tip about 51.8 mm away.
  return std::fabs(l_fQ1Wrapped) <= kLimit && std::fabs(l_fQ2) <= kLimit;
}

// Every point of a grid over the rectangle (its edges included) reached on one branch.
bool rectangleReached(double p_fL1, double p_fL2, const std::array<cv::Point2f, 4>& p_aCorners) {
  // The branch is fixed before the points are walked, so a rectangle whose points are partly
  // reached with one elbow sign and partly with the other counts as not reached.
  for (int l_iSign : {1, -1}) {
    bool l_bAll = true;
    for (int l_iU = 0; l_iU <= 40 && l_bAll; ++l_iU) {
      for (int l_iV = 0; l_iV <= 40 && l_bAll; ++l_iV) {
        // A grid point is the top-left corner plus a share of the top edge plus a share of the
        // left edge. The bottom-right corner is not read, as it follows from the other three in a
        // rectangle.
        const cv::Point2d l_oTop =
            cv::Point2d(p_aCorners[0]) +
            (cv::Point2d(p_aCorners[1]) - cv::Point2d(p_aCorners[0])) * (l_iU / 40.0);
        const cv::Point2d l_oDown =
            (cv::Point2d(p_aCorners[3]) - cv::Point2d(p_aCorners[0])) * (l_iV / 40.0);
        l_bAll = reachedOnBranch(p_fL1, p_fL2, l_oTop + l_oDown, l_iSign);
      }
    }
    if (l_bAll) {
      return true;
    }
  }
  return false;
}

struct CornerCase {
  std::string sName;
  float fRotateDeg;
  std::array<cv::Point2f, 4> aCorners;  // top-left, top-right, bottom-right, bottom-left
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in
// messages instead of its raw bytes.
void PrintTo(const CornerCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class PlacedPage : public ::testing::TestWithParam<CornerCase> {};

// A page of 200 x 100 units, 80 mm wide (so 40 mm high), centred at (100, 50) mm.
TEST_P(PlacedPage, CornersLandWhereCentreWidthAndRotationPutThem) {
  const plot::ArmReach l_oArm{100.0f, 100.0f, static_cast<float>(kLimit)};
  plot::PlacementRequest l_oRequest;
  l_oRequest.oCentreMm = cv::Point2f(100.0f, 50.0f);
  l_oRequest.oWidthMm = 80.0f;
  l_oRequest.fRotateDeg = GetParam().fRotateDeg;
  const std::optional<plot::Placement> l_oPlacement =
      plot::placePage(l_oArm, cv::Size2f(200.0f, 100.0f), l_oRequest);
  ASSERT_TRUE(l_oPlacement);
  const std::array<cv::Point2f, 4> l_aCorners = l_oPlacement->corners();
  for (std::size_t l_i = 0; l_i < 4; ++l_i) {
    EXPECT_NEAR(l_aCorners[l_i].x, GetParam().aCorners[l_i].x, 1e-4) << l_i;
    EXPECT_NEAR(l_aCorners[l_i].y, GetParam().aCorners[l_i].y, 1e-4) << l_i;
  }
  // The page's own centre, and the way back from the arm's plane.
  const cv::Point2f l_oCentre = l_oPlacement->toArm(cv::Point2f(100.0f, 50.0f));
  EXPECT_NEAR(l_oCentre.x, 100.0f, 1e-4);
  EXPECT_NEAR(l_oCentre.y, 50.0f, 1e-4);
  // The point is off centre on both axes, so a swapped axis or sign in just one of the two
  // conversions shows. The tolerance is wider than above because a page unit is 0.4 mm here, which
  // makes an error in mm 2.5 times larger in page units.
  const cv::Point2f l_oBack = l_oPlacement->toPage(l_oPlacement->toArm(cv::Point2f(30.0f, 70.0f)));
  EXPECT_NEAR(l_oBack.x, 30.0f, 1e-3);
  EXPECT_NEAR(l_oBack.y, 70.0f, 1e-3);
}

// Corners keep the page's order, not the plane's: after a quarter turn the first is still the
// page's top-left, whose offset (-40, 20) has turned to (-20, -40), giving (80, 10). The names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rotations, PlacedPage,
    ::testing::Values(
        // Upright: the top toward +y, the right toward +x.
        CornerCase{"Upright", 0.0f, {{{60, 70}, {140, 70}, {140, 30}, {60, 30}}}},
        // A quarter turn counter-clockwise: the top toward -x.
        CornerCase{"QuarterTurn", 90.0f, {{{80, 10}, {80, 90}, {120, 90}, {120, 10}}}},
        CornerCase{"HalfTurn", 180.0f, {{{140, 30}, {60, 30}, {60, 70}, {140, 70}}}},
        // 30 deg: (-40, 20) turns to (-40 cos30 - 20 sin30, -40 sin30 + 20 cos30).
        CornerCase{"ThirtyDegrees",
                   30.0f,
                   {{{100.0f - 34.641016f - 10.0f, 50.0f - 20.0f + 17.320508f},
                     {100.0f + 34.641016f - 10.0f, 50.0f + 20.0f + 17.320508f},
                     {100.0f + 34.641016f + 10.0f, 50.0f + 20.0f - 17.320508f},
                     {100.0f - 34.641016f + 10.0f, 50.0f - 20.0f - 17.320508f}}}}),
    [](const ::testing::TestParamInfo<CornerCase>& p_oInfo) { return p_oInfo.param.sName; });

// fAspect is height over width: 0.6 makes a page of 100 x 60 units.
struct FitCase {
  std::string sName;
  float fL1Mm, fL2Mm;
  float fAspect;
  float fRotateDeg;
};

void PrintTo(const FitCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class FittedPage : public ::testing::TestWithParam<FitCase> {};

// The default fit lies inside the reach, and a tenth more at the same centre does not.
TEST_P(FittedPage, LiesInsideTheReachAndFillsIt) {
  const FitCase& l_oCase = GetParam();
  const plot::ArmReach l_oArm{l_oCase.fL1Mm, l_oCase.fL2Mm, static_cast<float>(kLimit)};
  // Centre and width stay unset, which leaves both for placePage to choose.
  plot::PlacementRequest l_oRequest;
  l_oRequest.fRotateDeg = l_oCase.fRotateDeg;
  const cv::Size2f l_oPage(100.0f, 100.0f * l_oCase.fAspect);
  const std::optional<plot::Placement> l_oPlacement = plot::placePage(l_oArm, l_oPage, l_oRequest);
  ASSERT_TRUE(l_oPlacement);
  // A page shrunk to a point would pass both reach checks' geometry at any size factor, so the
  // width is checked on its own.
  EXPECT_GT(l_oPlacement->fWidthMm, 0.0f);
  EXPECT_TRUE(rectangleReached(l_oCase.fL1Mm, l_oCase.fL2Mm, l_oPlacement->corners()));
  plot::Placement l_oLarger = *l_oPlacement;
  // The corners follow from the width, and the height goes with it, so this enlarges the whole
  // page about an unchanged centre.
  l_oLarger.fWidthMm *= 1.1f;
  EXPECT_FALSE(rectangleReached(l_oCase.fL1Mm, l_oCase.fL2Mm, l_oLarger.corners()));
}

INSTANTIATE_TEST_SUITE_P(Arms, FittedPage,
                         ::testing::Values(FitCase{"EqualLinksSquare", 50, 50, 1.0f, 0.0f},
                                           FitCase{"EqualLinksWide", 100, 100, 0.6f, 0.0f},
                                           FitCase{"EqualLinksTall", 100, 100, 2.0f, 0.0f},
                                           FitCase{"InnerHole", 100, 50, 0.75f, 0.0f},
                                           FitCase{"LongSecondLink", 60, 90, 0.75f, 0.0f},
                                           FitCase{"Turned", 100, 100, 0.6f, 30.0f}),
                         [](const ::testing::TestParamInfo<FitCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });

TEST(Placement, AGivenCentreAloneGetsTheWidestPageReachedAboutIt) {
  const plot::ArmReach l_oArm{100.0f, 100.0f, static_cast<float>(kLimit)};
  plot::PlacementRequest l_oRequest;
  l_oRequest.oCentreMm = cv::Point2f(150.0f, 0.0f);
  const std::optional<plot::Placement> l_oPlacement =
      plot::placePage(l_oArm, cv::Size2f(200.0f, 100.0f), l_oRequest);
  ASSERT_TRUE(l_oPlacement);
  // Compared exactly: a centre that was given must come back untouched, even if another would
  // allow a wider page.
  EXPECT_EQ(l_oPlacement->oCentreMm, cv::Point2f(150.0f, 0.0f));
  EXPECT_TRUE(rectangleReached(100.0, 100.0, l_oPlacement->corners()));
  plot::Placement l_oLarger = *l_oPlacement;
  // The right-hand corners meet the 200 mm outer circle first, at a width of about 97 mm, where
  // they lie near (198.5, 24.3). One more millimetre puts them about 200.5 mm from the base.
  l_oLarger.fWidthMm += 1.0f;
  EXPECT_FALSE(rectangleReached(100.0, 100.0, l_oLarger.corners()));
}

TEST(Placement, AGivenWidthKeepsTheFittedCentre) {
  const plot::ArmReach l_oArm{100.0f, 100.0f, static_cast<float>(kLimit)};
  const cv::Size2f l_oPage(400.0f, 300.0f);
  const std::optional<plot::Placement> l_oFit = plot::placePage(l_oArm, l_oPage, {});
  ASSERT_TRUE(l_oFit);
  plot::PlacementRequest l_oRequest;
  l_oRequest.oWidthMm = 50.0f;
  const std::optional<plot::Placement> l_oNarrow = plot::placePage(l_oArm, l_oPage, l_oRequest);
  ASSERT_TRUE(l_oNarrow);
  // The width must not shift the centre found by the free fit, and the height follows the page's
  // shape: 50 * 300 / 400 = 37.5 mm.
  EXPECT_EQ(l_oNarrow->oCentreMm, l_oFit->oCentreMm);
  EXPECT_EQ(l_oNarrow->fWidthMm, 50.0f);
  EXPECT_FLOAT_EQ(l_oNarrow->heightMm(), 37.5f);
}

// The nearest pair of raw goals against all pairs within three raw units, by the tests' own
// forward kinematics in double.

cv::Point2d tipOfRaw(int p_iRaw1, int p_iRaw3, double p_fL1, double p_fL2) {
  // Raw 0 to 1023 spans about -150 to +150 deg, some 0.0051 rad a step. The second joint's raw
  // value runs against q2, so raw 0 there means +150 deg; the sign must match the inverse formulas
  // in the tests below.
  const double l_fSlope = 2.0 * 2.6179938316345215 / 1023.0;
  const double l_fQ1 = p_iRaw1 * l_fSlope - 2.6179938316345215;
  const double l_fQ2 = -(p_iRaw3 * l_fSlope - 2.6179938316345215);
  return cv::Point2d(p_fL1 * std::cos(l_fQ1) + p_fL2 * std::cos(l_fQ1 + l_fQ2),
                     p_fL1 * std::sin(l_fQ1) + p_fL2 * std::sin(l_fQ1 + l_fQ2));
}

TEST(RawGoals, NearestPairMatchesTheBestOfTheNeighbouringRawValues) {
  const double l_fL1 = 100.0, l_fL2 = 100.0;
  const plot::ArmReach l_oArm{100.0f, 100.0f, static_cast<float>(kLimit)};
  std::mt19937 l_oRandom(20);
  // Staying within 2.5 rad keeps the fractional raw values between about 23 and 1000, so the
  // search window of three units either way does not leave 0 to 1023.
  std::uniform_real_distribution<float> l_oAngle(-2.5f, 2.5f);
  std::uniform_real_distribution<float> l_oBend(0.3f, 2.5f);
  for (int l_iCase = 0; l_iCase < 2000; ++l_iCase) {
    // Away from the stretched arm, where q2 hardly moves the tip and a pair farther off can
    // come nearer: the plan keeps off that edge of the reach.
    const cv::Vec2f l_oJoints(l_oAngle(l_oRandom),
                              (l_iCase % 2 == 0 ? 1.0f : -1.0f) * l_oBend(l_oRandom));
    const cv::Point2d l_oTarget(l_fL1 * std::cos(double{l_oJoints[0]}) +
                                    l_fL2 * std::cos(double{l_oJoints[0]} + l_oJoints[1]),
                                l_fL1 * std::sin(double{l_oJoints[0]}) +
                                    l_fL2 * std::sin(double{l_oJoints[0]} + l_oJoints[1]));
    const plot::RawPair l_aRaw = plot::nearestRawGoals(l_oArm, l_oJoints);
    const double l_fFound = cv::norm(tipOfRaw(l_aRaw[0], l_aRaw[1], l_fL1, l_fL2) - l_oTarget);
    // The inverse of tipOfRaw, left fractional: an angle of 0 gives 511.5, midway between two
    // goals.
    const double l_fRaw1 =
        (double{l_oJoints[0]} + 2.6179938316345215) * 1023.0 / (2.0 * 2.6179938316345215);
    const double l_fRaw3 =
        (-double{l_oJoints[1]} + 2.6179938316345215) * 1023.0 / (2.0 * 2.6179938316345215);
    double l_fBest = 1e9;
    // Seven values for each joint, so 49 pairs. For 511.5 the window is 508 to 514.
    for (int l_iRaw1 = static_cast<int>(l_fRaw1) - 3; l_iRaw1 <= static_cast<int>(l_fRaw1) + 3;
         ++l_iRaw1) {
      for (int l_iRaw3 = static_cast<int>(l_fRaw3) - 3; l_iRaw3 <= static_cast<int>(l_fRaw3) + 3;
           ++l_iRaw3) {
        l_fBest = std::min(l_fBest, cv::norm(tipOfRaw(l_iRaw1, l_iRaw3, l_fL1, l_fL2) - l_oTarget));
      }
    }
    // Equal up to the single precision of the program's kinematics.
    ASSERT_LE(l_fFound, l_fBest + 2e-4) << l_oJoints;
    // These joints already carry q2's own sign, so they go straight into the forward formula and
    // must give the same tip as the raw pair.
    const cv::Vec2f l_oBack = plot::jointsOfRawGoals(l_aRaw);
    EXPECT_NEAR(cv::norm(tipOfRaw(l_aRaw[0], l_aRaw[1], l_fL1, l_fL2) -
                         cv::Point2d(l_fL1 * std::cos(double{l_oBack[0]}) +
                                         l_fL2 * std::cos(double{l_oBack[0]} + l_oBack[1]),
                                     l_fL1 * std::sin(double{l_oBack[0]}) +
                                         l_fL2 * std::sin(double{l_oBack[0]} + l_oBack[1]))),
                0.0, 1e-3);
  }
}

// Over a page 80 mm wide at (120, 0) mm on links of 10 + 10 cm, the nearest pair beats
// rounding each joint alone at p95.
TEST(RawGoals, NearestPairShrinksTheQuantizationErrorOverAPage) {
  const plot::ArmReach l_oArm{100.0f, 100.0f, static_cast<float>(kLimit)};
  std::vector<double> l_vNearest, l_vEach;
  for (int l_iX = 0; l_iX <= 80; ++l_iX) {
    for (int l_iY = 0; l_iY <= 50; ++l_iY) {
      // One point per millimetre, x from 80 to 160 and y from -25 to 25. Distances from the base
      // run from 80 to about 162 mm, clear of both the inner hole and the stretched arm.
      const cv::Point2f l_oPoint(80.0f + l_iX, -25.0f + l_iY);
      const std::optional<cv::Vec2f> l_oJoints =
          plot::reachableJoints(l_oArm, l_oPoint, plot::Elbow::kPositive);
      ASSERT_TRUE(l_oJoints);
      const plot::RawPair l_aRaw = plot::nearestRawGoals(l_oArm, *l_oJoints);
      l_vNearest.push_back(
          cv::norm(tipOfRaw(l_aRaw[0], l_aRaw[1], 100.0, 100.0) - cv::Point2d(l_oPoint)));
      const double l_fRaw1 =
          ((*l_oJoints)[0] + 2.6179938316345215) * 1023.0 / (2.0 * 2.6179938316345215);
      const double l_fRaw3 =
          (-(*l_oJoints)[1] + 2.6179938316345215) * 1023.0 / (2.0 * 2.6179938316345215);
      // The yardstick: rounding the joints separately ignores that an error in one can partly
      // cancel an error in the other at the tip.
      l_vEach.push_back(cv::norm(tipOfRaw(static_cast<int>(std::lround(l_fRaw1)),
                                          static_cast<int>(std::lround(l_fRaw3)), 100.0, 100.0) -
                                 cv::Point2d(l_oPoint)));
    }
  }
  std::sort(l_vNearest.begin(), l_vNearest.end());
  std::sort(l_vEach.begin(), l_vEach.end());
  // The percentile is read by position, which is why the errors are sorted first: 81 * 51 = 4131
  // points give index 3924 by integer division.
  const double l_fNearestP95 = l_vNearest[l_vNearest.size() * 95 / 100];
  const double l_fEachP95 = l_vEach[l_vEach.size() * 95 / 100];
  RecordProperty("nearest_p95_mm", std::to_string(l_fNearestP95));
  RecordProperty("each_p95_mm", std::to_string(l_fEachP95));
  // Being merely smaller is not enough; the error must drop by more than a fifth.
  EXPECT_LT(l_fNearestP95, 0.8 * l_fEachP95) << l_fNearestP95 << " vs " << l_fEachP95;
}

}  // namespace
