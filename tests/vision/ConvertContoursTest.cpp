/*
 * Checks the conversion of pixel contours to flat millimetre lists, first with hand-worked cases
 * and then against OpenCV's matrix product. The rule under test takes the larger of width / 80 and
 * height / 50, rounds it up to a whole scale of at least 1, divides the pixel by it, swaps the
 * axes, then rotates and shifts. The conversion prints to std::cout, so calls that look at the
 * numbers alone go through a capturing helper, while the two tests about printing hold their own
 * capture. Where signed zeros or NaN matter, floats are compared by their bits.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "Environment.h"
#include "ImageProcessing.h"
#include "TestText.h"

namespace {

using PixelContours = std::vector<std::vector<cv::Point>>;
using WorkspaceContours = std::vector<std::vector<float>>;

// Runs the conversion with std::cout captured, so that its line per contour stays out of the test
// log. The captured text is dropped; a test that needs it makes its own capture and calls the
// conversion directly.
WorkspaceContours convertQuietly(const PixelContours& p_vContours, float p_fAngle, float p_fTx,
                                 float p_fTy, int p_iWidth, int p_iHeight) {
  // Must be alive before the call below. It is destroyed after the return value is built, so the
  // stream is restored once the printing is over.
  ConsoleCapture l_oConsole;
  return convertContoursPixel2Mm(p_vContours, p_fAngle, p_fTx, p_fTy, p_iWidth, p_iHeight);
}

// Gives the raw bits of a float, because == is too weak for the exact tests: it takes -0.0f and
// 0.0f as equal and a NaN as different from itself. Copying the bytes avoids the undefined
// behaviour of reading a float through an integer pointer.
std::uint32_t bitsOf(float p_fValue) {
  std::uint32_t l_iBits = 0;
  std::memcpy(&l_iBits, &p_fValue, sizeof l_iBits);
  return l_iBits;
}

}  // namespace

struct ScaleCase {
  int iWidth;
  int iHeight;
  // Worked out by hand: 640 x 480 gives 640 / 80 = 8 and 480 / 50 = 9.6, so the larger one rounds
  // up to 10.
  float fScale;  // expected pixels per mm
};

class ConvertContoursScale : public ::testing::TestWithParam<ScaleCase> {};

// A pixel (x, y) with no rotation or offset lands on (y / s, x / s).
TEST_P(ConvertContoursScale, FitsTheImageInto80By50MmAtAWholeScale) {
  const ScaleCase l_oCase = GetParam();
  // With angle 0 the cosine is 1 and the sine 0, so the quotients come through unrounded and can
  // be compared with EXPECT_EQ. The two points differ in x and y, so a missing swap of the axes
  // shows.
  const WorkspaceContours l_vResult = convertQuietly({{cv::Point(110, 220), cv::Point(7, 3)}}, 0.0f,
                                                     0.0f, 0.0f, l_oCase.iWidth, l_oCase.iHeight);
  ASSERT_EQ(l_vResult.size(), 1u);
  ASSERT_EQ(l_vResult[0].size(), 4u);
  EXPECT_EQ(l_vResult[0][0], 220.0f / l_oCase.fScale);
  EXPECT_EQ(l_vResult[0][1], 110.0f / l_oCase.fScale);
  EXPECT_EQ(l_vResult[0][2], 3.0f / l_oCase.fScale);
  EXPECT_EQ(l_vResult[0][3], 7.0f / l_oCase.fScale);
}

// The sizes sit on both sides of a whole ratio: 800 x 500 is exactly 10 while 801 / 80 = 10.01 and
// 501 / 50 = 10.02 both go up to 11. Either side can decide: 1920 x 1080 takes 24 from its width,
// 640 x 480 takes 10 from its height. A zero width leaves the choice to the height, 100 / 50 = 2.
INSTANTIATE_TEST_SUITE_P(
    ImageSizes, ConvertContoursScale,
    ::testing::Values(ScaleCase{640, 480, 10}, ScaleCase{800, 500, 10}, ScaleCase{801, 100, 11},
                      ScaleCase{100, 501, 11}, ScaleCase{81, 50, 2}, ScaleCase{80, 50, 1},
                      ScaleCase{1, 1, 1}, ScaleCase{40, 20, 1}, ScaleCase{160, 100, 2},
                      ScaleCase{1920, 1080, 24}, ScaleCase{0, 100, 2},
                      // Extents that would give a scale below 1 are taken as 1.
                      ScaleCase{0, 0, 1}, ScaleCase{-640, -480, 1}),
    [](const ::testing::TestParamInfo<ScaleCase>& p_oInfo) {
      // Test names may hold letters, digits and underscores but no minus sign, so -640 becomes
      // "minus640".
      const auto l_fName = [](int p_iValue) {
        return (p_iValue < 0 ? "minus" : "") + std::to_string(std::abs(p_iValue));
      };
      return l_fName(p_oInfo.param.iWidth) + "x" + l_fName(p_oInfo.param.iHeight);
    });

// A transform and where it must take the pixel (320, 240) of a 640 x 480 image. The scale is 10,
// so before rotation the point is (24, 32).
struct PointCase {
  const char* sName;
  float fAngle;
  float fTx;
  float fTy;
  float fX;  // expected [mm]
  float fY;
  float fTolerance;  // 0: exact
};

class ConvertContoursPoint : public ::testing::TestWithParam<PointCase> {};

// The shift has to come after the rotation: for HalfTurnShifted, (-24 + 30, -32 + 40) gives (6,
// 8), whereas shifting first would give (-54, -72).
TEST_P(ConvertContoursPoint, SwapsTheAxesThenRotatesAndShifts) {
  const PointCase l_oCase = GetParam();
  const WorkspaceContours l_vResult =
      convertQuietly({{cv::Point(320, 240)}}, l_oCase.fAngle, l_oCase.fTx, l_oCase.fTy, 640, 480);
  ASSERT_EQ(l_vResult.size(), 1u);
  ASSERT_EQ(l_vResult[0].size(), 2u);
  // With a tolerance of 0 this demands equality. The half turns need slack because the float
  // nearest to pi has a sine slightly off zero.
  EXPECT_NEAR(l_vResult[0][0], l_oCase.fX, l_oCase.fTolerance);
  EXPECT_NEAR(l_vResult[0][1], l_oCase.fY, l_oCase.fTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, ConvertContoursPoint,
    ::testing::Values(PointCase{"Plain", 0.0f, 0.0f, 0.0f, 24.0f, 32.0f, 0.0f},
                      PointCase{"Shifted", 0.0f, 5.0f, -3.0f, 29.0f, 29.0f, 0.0f},
                      // (24, 32) turned by a half turn, then shifted.
                      PointCase{"HalfTurn", 3.14159265f, 0.0f, 0.0f, -24.0f, -32.0f, 1e-4f},
                      PointCase{"HalfTurnShifted", 3.14159265f, 30.0f, 40.0f, 6.0f, 8.0f, 1e-4f}),
    [](const ::testing::TestParamInfo<PointCase>& p_oInfo) { return p_oInfo.param.sName; });

// An 80 x 50 image has scale 1, so pixel (10, 0) becomes (0, 10). A quarter turn gives x = 0 * cos
// - 10 * sin = -10 and y = 0 * sin + 10 * cos, which is about 0; a rotation in the opposite sense
// would give +10.
TEST(ConvertContoursPixel2Mm, QuarterTurnTakesThePixelColumnToMinusX) {
  const WorkspaceContours l_vResult =
      convertQuietly({{cv::Point(10, 0)}}, 1.57079633f, 0.0f, 0.0f, 80, 50);
  ASSERT_EQ(l_vResult.size(), 1u);
  ASSERT_EQ(l_vResult[0].size(), 2u);
  EXPECT_FLOAT_EQ(l_vResult[0][0], -10.0f);
  EXPECT_NEAR(l_vResult[0][1], 0.0f, 1e-5f);
}

TEST(ConvertContoursPixel2Mm, EmptyListGivesEmptyResultAndPrintsNothing) {
  // Captured here rather than in the helper, since the text itself is checked: with no contours
  // not even a heading may appear.
  ConsoleCapture l_oConsole;
  const WorkspaceContours l_vResult = convertContoursPixel2Mm({}, 0.3f, 1.0f, 2.0f, 640, 480);
  EXPECT_TRUE(l_vResult.empty());
  EXPECT_EQ(l_oConsole.text(), "");
}

TEST(ConvertContoursPixel2Mm, KeepsOneListPerContourInOrderAndPrintsALineForEach) {
  // The empty contour in the middle must keep its place and its printed line; dropping it would
  // move the third contour to index 1.
  const PixelContours l_vContours = {
      {cv::Point(0, 0), cv::Point(10, 20), cv::Point(30, 40)},
      {},
      {cv::Point(1, 2), cv::Point(3, 4), cv::Point(5, 6), cv::Point(7, 8), cv::Point(9, 10)}};
  ConsoleCapture l_oConsole;
  const WorkspaceContours l_vResult =
      convertContoursPixel2Mm(l_vContours, 0.0f, 0.0f, 0.0f, 80, 50);

  const std::vector<std::string> l_vExpectedLines = {
      "[INFO] (convertContoursPixel2Mm) contour #0 , # of pts = 3",
      "[INFO] (convertContoursPixel2Mm) contour #1 , # of pts = 0",
      "[INFO] (convertContoursPixel2Mm) contour #2 , # of pts = 5"};
  EXPECT_EQ(l_oConsole.lines(), l_vExpectedLines);
  // Scale 1 and no transform leave just the swap, so pixel (10, 20) appears as 20, 10 in the flat
  // list.
  const WorkspaceContours l_vExpected = {
      {0, 0, 20, 10, 40, 30}, {}, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9}};
  EXPECT_EQ(l_vResult, l_vExpected);
}

// The conversion equals the CV_32F product T * (y/s, x/s, 1) bit for bit.
TEST(ConvertContoursPixel2Mm, EqualsTheFloatMatrixProductBitForBit) {
  const unsigned long l_iSeed = environmentNumber("CARTREACH_SEED", 20240501);
  const unsigned long l_iCount = environmentNumber("CARTREACH_PROPERTY_COUNT", 300);
  // Puts the seed into each failure message, so that the same build can repeat the failing run.
  SCOPED_TRACE("CARTREACH_SEED=" + std::to_string(l_iSeed));
  std::mt19937 l_oRandom(static_cast<std::mt19937::result_type>(l_iSeed));
  std::uniform_int_distribution<int> l_oCoordinate(-3000, 3000);
  // Starts below zero so that the lower limit of the scale is reached too; at the top, 4000 / 50
  // gives a scale of 80.
  std::uniform_int_distribution<int> l_oExtent(-10, 4000);
  std::uniform_int_distribution<int> l_oPoints(0, 40);
  std::uniform_real_distribution<float> l_oAngle(-7.0f, 7.0f);
  std::uniform_real_distribution<float> l_oOffset(-200.0f, 200.0f);
  std::bernoulli_distribution l_oSpecial(0.1);

  for (unsigned long l_iCase = 0; l_iCase < l_iCount; ++l_iCase) {
    // Now and then the values where the sign of a zero can differ: a zero pixel, -0 offsets.
    const float l_fAngle = l_oSpecial(l_oRandom) ? 2.0f : l_oAngle(l_oRandom);
    // The angle 2 has a negative cosine and a negative -sin, so for pixel (0, 0) and offset -0 the
    // x sum is -0 + -0 + -0 = -0. A sum started at +0 would end as +0, which just the bit
    // comparison can tell apart.
    const float l_fTx = l_oSpecial(l_oRandom) ? -0.0f : l_oOffset(l_oRandom);
    const float l_fTy = l_oSpecial(l_oRandom) ? -0.0f : l_oOffset(l_oRandom);
    const int l_iWidth = l_oExtent(l_oRandom);
    const int l_iHeight = l_oExtent(l_oRandom);
    // Cycles through one, two and three contours; each may get no points at all.
    PixelContours l_vContours(1 + l_iCase % 3);
    for (std::vector<cv::Point>& l_vContour : l_vContours) {
      const int l_iPoints = l_oPoints(l_oRandom);
      for (int l_iPoint = 0; l_iPoint < l_iPoints; ++l_iPoint) {
        l_vContour.push_back(l_oSpecial(l_oRandom)
                                 ? cv::Point(0, 0)
                                 : cv::Point(l_oCoordinate(l_oRandom), l_oCoordinate(l_oRandom)));
      }
    }

    const WorkspaceContours l_vResult =
        convertQuietly(l_vContours, l_fAngle, l_fTx, l_fTy, l_iWidth, l_iHeight);

    // The expected scale is computed here on its own, in float: 1920 x 1080 gives 24 and 21.6,
    // hence 24.
    const float l_fRatioX = static_cast<float>(l_iWidth) / 80.0f;
    const float l_fRatioY = static_cast<float>(l_iHeight) / 50.0f;
    const float l_fScale = std::max(1.0f, std::ceil(std::max(l_fRatioX, l_fRatioY)));
    // Filled row by row. The offsets stand in the third column and take effect through the 1 at
    // the end of the point vector.
    const cv::Mat l_oT = (cv::Mat_<float>(3, 3) << std::cos(l_fAngle), -std::sin(l_fAngle), l_fTx,
                          std::sin(l_fAngle), std::cos(l_fAngle), l_fTy, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(l_vResult.size(), l_vContours.size());
    for (std::size_t l_iContour = 0; l_iContour < l_vContours.size(); ++l_iContour) {
      // Two floats per point, x then y, so point n is at 2n and 2n + 1. The size is asserted
      // before the indexing below relies on it.
      ASSERT_EQ(l_vResult[l_iContour].size(), 2 * l_vContours[l_iContour].size());
      for (std::size_t l_iPoint = 0; l_iPoint < l_vContours[l_iContour].size(); ++l_iPoint) {
        const cv::Point l_oPixel = l_vContours[l_iContour][l_iPoint];
        const cv::Mat l_oP = (cv::Mat_<float>(3, 1) << static_cast<float>(l_oPixel.y) / l_fScale,
                              static_cast<float>(l_oPixel.x) / l_fScale, 1.0f);
        const cv::Mat l_oQ = l_oT * l_oP;
        // Asserted, so that the first difference ends the test instead of flooding the log; the
        // message carries the values needed to rebuild the case.
        ASSERT_EQ(bitsOf(l_vResult[l_iContour][2 * l_iPoint]), bitsOf(l_oQ.at<float>(0)))
            << "case " << l_iCase << " pixel " << l_oPixel << " angle " << l_fAngle << " size "
            << l_iWidth << "x" << l_iHeight;
        ASSERT_EQ(bitsOf(l_vResult[l_iContour][2 * l_iPoint + 1]), bitsOf(l_oQ.at<float>(1)))
            << "case " << l_iCase << " pixel " << l_oPixel << " angle " << l_fAngle << " size "
            << l_iWidth << "x" << l_iHeight;
      }
    }
  }
}

// A transform with one input that is not finite. The y offset is a plain 1.5 in the test, so a NaN
// offset spoils x alone while y must stay an ordinary number.
struct NonFiniteCase {
  const char* sName;
  float fAngle;
  float fTx;
};

class ConvertContoursNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// An angle or offset that is not a number gives the matrix product's NaN, its sign included
// (the console prints "nan" or "-nan" alike), whichever operand the compiler puts first.
TEST_P(ConvertContoursNonFinite, GivesTheNaNOfTheMatrixProductBitForBit) {
  const NonFiniteCase l_oCase = GetParam();
  // Includes the origin because NaN times 0 is still NaN: a shortcut for zero coordinates would
  // lose it.
  const PixelContours l_vContours = {{cv::Point(320, 240), cv::Point(0, 0), cv::Point(-5, 17)}};
  const WorkspaceContours l_vResult =
      convertQuietly(l_vContours, l_oCase.fAngle, l_oCase.fTx, 1.5f, 640, 480);
  const cv::Mat l_oT =
      (cv::Mat_<float>(3, 3) << std::cos(l_oCase.fAngle), -std::sin(l_oCase.fAngle), l_oCase.fTx,
       std::sin(l_oCase.fAngle), std::cos(l_oCase.fAngle), 1.5f, 0.0f, 0.0f, 1.0f);
  ASSERT_EQ(l_vResult.size(), 1u);
  ASSERT_EQ(l_vResult[0].size(), 6u);
  for (std::size_t l_iPoint = 0; l_iPoint < 3; ++l_iPoint) {
    const cv::Point l_oPixel = l_vContours[0][l_iPoint];
    // 10 is the scale of 640 x 480, from 480 / 50 = 9.6 rounded up.
    const cv::Mat l_oP = (cv::Mat_<float>(3, 1) << static_cast<float>(l_oPixel.y) / 10.0f,
                          static_cast<float>(l_oPixel.x) / 10.0f, 1.0f);
    const cv::Mat l_oQ = l_oT * l_oP;
    for (int l_iAxis = 0; l_iAxis < 2; ++l_iAxis) {
      const float l_fValue = l_vResult[0][2 * l_iPoint + static_cast<std::size_t>(l_iAxis)];
      std::ostringstream l_oOurs;
      std::ostringstream l_oMatrix;
      l_oOurs << l_fValue;
      l_oMatrix << l_oQ.at<float>(l_iAxis);
      // NaN never equals itself, so comparing the floats would fail even for identical results.
      EXPECT_EQ(bitsOf(l_fValue), bitsOf(l_oQ.at<float>(l_iAxis)))
          << "point " << l_iPoint << " axis " << l_iAxis;
      // Compares the printed form as well, where a differing sign bit can show as "-nan" against
      // "nan".
      EXPECT_EQ(l_oOurs.str(), l_oMatrix.str()) << "point " << l_iPoint << " axis " << l_iAxis;
    }
  }
}

// The infinite angles reach NaN by another way: sine and cosine of an infinity are NaN. Negating
// the quiet NaN changes its sign bit.
INSTANTIATE_TEST_SUITE_P(
    Angles, ConvertContoursNonFinite,
    ::testing::Values(
        NonFiniteCase{"NaNAngle", std::numeric_limits<float>::quiet_NaN(), 2.0f},
        NonFiniteCase{"MinusNaNAngle", -std::numeric_limits<float>::quiet_NaN(), 2.0f},
        NonFiniteCase{"InfiniteAngle", std::numeric_limits<float>::infinity(), 2.0f},
        NonFiniteCase{"MinusInfiniteAngle", -std::numeric_limits<float>::infinity(), 2.0f},
        NonFiniteCase{"NaNOffset", 0.3f, std::numeric_limits<float>::quiet_NaN()}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& p_oInfo) { return p_oInfo.param.sName; });
