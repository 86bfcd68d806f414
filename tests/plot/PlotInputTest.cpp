#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CentreLines.h"
#include "InkImage.h"
#include "LineDrawing.h"

namespace {

using linedrawing::Line;

const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kWhite(255, 255, 255);

std::vector<Line> asLines(const std::vector<plot::Polyline>& p_vStrokes) {
  return linedrawing::linesOf(p_vStrokes);
}

bool isClosed(const plot::Polyline& p_vStroke) {
  return p_vStroke.size() > 2 && p_vStroke.front() == p_vStroke.back();
}

std::vector<plot::Polyline> strokesOf(const cv::Mat& p_oImage, float p_fLineWidthPx,
                                      bool p_bFill = false, float p_fPenWidthPx = 3.0f) {
  const plot::InkMask l_oInk = plot::findInk(p_oImage, plot::InkOptions{});
  plot::CentreLineOptions l_oOptions;
  l_oOptions.fLineWidthPx = p_fLineWidthPx;
  l_oOptions.bFill = p_bFill;
  l_oOptions.fPenWidthPx = p_fPenWidthPx;
  return plot::centreLines(l_oInk.oMask, l_oOptions);
}

struct LineCase {
  std::string sName;
  std::vector<Line> vLines;
  int iThickness;        // [px] as drawn
  float fLineWidthPx;    // the planner's line width
  std::size_t iStrokes;  // how many strokes draw the lines once
  std::size_t iClosed;   // of them closed
  bool bLightInk;        // white lines on black
  int iSize = 200;       // [px] of the square page
};

void PrintTo(const LineCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

Line spiral() {
  Line l_vLine;
  for (int l_i = 0; l_i <= 540; ++l_i) {
    const double l_fAngle = l_i * 3.0 * 2.0 * CV_PI / 540.0;
    const double l_fRadius = 10.0 + 12.0 * l_fAngle / (2.0 * CV_PI);
    l_vLine.push_back(cv::Point2d(100, 100) +
                      l_fRadius * cv::Point2d(std::cos(l_fAngle), std::sin(l_fAngle)));
  }
  return l_vLine;
}

// Two strokes like handwriting: a looping-free cursive wave and a hook.
std::vector<Line> handwriting() {
  Line l_vWave, l_vHook;
  for (int l_i = 0; l_i <= 120; ++l_i) {
    const double l_fT = l_i / 120.0;
    l_vWave.emplace_back(30.0 + 140.0 * l_fT,
                         80.0 + 15.0 * std::sin(2.0 * 2.0 * CV_PI * l_fT) * (1.0 - 0.5 * l_fT));
  }
  for (int l_i = 0; l_i <= 60; ++l_i) {
    const double l_fAngle = CV_PI * l_i / 60.0;
    l_vHook.emplace_back(100.0 + 40.0 * std::cos(l_fAngle), 140.0 + 20.0 * std::sin(l_fAngle));
  }
  return {l_vWave, l_vHook};
}

const Line kHorizontal = {{40, 100}, {160, 100}};
const Line kVertical = {{100, 40}, {100, 160}};

class CentreLinesOfDrawnLines : public ::testing::TestWithParam<LineCase> {};

// Each line drawn once along its middle: the expected number of strokes, every stroke point
// within a pixel of the lines, the lines' length drawn (the ends of a thinned line stop a
// little short), and nothing near the page's border.
TEST_P(CentreLinesOfDrawnLines, DrawsEachLineOnceAlongItsMiddle) {
  const LineCase& l_oCase = GetParam();
  const cv::Mat l_oImage = linedrawing::rasterise(
      cv::Size(l_oCase.iSize, l_oCase.iSize), l_oCase.vLines, l_oCase.iThickness,
      l_oCase.bLightInk ? kWhite : kBlack, l_oCase.bLightInk ? kBlack : kWhite);
  const std::vector<plot::Polyline> l_vStrokes = strokesOf(l_oImage, l_oCase.fLineWidthPx);
  ASSERT_EQ(l_vStrokes.size(), l_oCase.iStrokes);
  std::size_t l_iClosed = 0;
  for (const plot::Polyline& l_vStroke : l_vStrokes) {
    l_iClosed += isClosed(l_vStroke) ? 1 : 0;
  }
  EXPECT_EQ(l_iClosed, l_oCase.iClosed);
  double l_fFarthest = 0.0;
  cv::Point2d l_oWorst;
  double l_fNearBorder = l_oCase.iSize;
  for (const Line& l_vStroke : asLines(l_vStrokes)) {
    for (const cv::Point2d& l_oPoint : linedrawing::sampleAlong(l_vStroke, 0.5)) {
      const double l_fOff = linedrawing::distanceToLines(l_oPoint, l_oCase.vLines);
      if (l_fOff > l_fFarthest) {
        l_fFarthest = l_fOff;
        l_oWorst = l_oPoint;
      }
      l_fNearBorder = std::min({l_fNearBorder, l_oPoint.x, l_oPoint.y, l_oCase.iSize - l_oPoint.x,
                                l_oCase.iSize - l_oPoint.y});
    }
  }
  EXPECT_LE(l_fFarthest, 1.0) << l_oWorst;
  EXPECT_GT(l_fNearBorder, 10.0);
  const double l_fDrawn = linedrawing::lengthOf(asLines(l_vStrokes));
  const double l_fLines = linedrawing::lengthOf(l_oCase.vLines);
  EXPECT_LT(l_fDrawn, 1.05 * l_fLines);
  EXPECT_GT(l_fDrawn,
            l_fLines - 2.0 * l_oCase.iThickness * 2.0 * static_cast<double>(l_oCase.iStrokes));
  // Every part of the lines is drawn: each point a line-width from its ends has a stroke
  // within a pixel.
  for (const Line& l_vLine : l_oCase.vLines) {
    const std::vector<cv::Point2d> l_vSamples = linedrawing::sampleAlong(l_vLine, 1.0);
    const bool l_bClosed = l_vLine.front() == l_vLine.back();
    const std::size_t l_iSkip = l_bClosed ? 0 : static_cast<std::size_t>(l_oCase.iThickness) + 2;
    std::size_t l_iMissed = 0;
    for (std::size_t l_i = l_iSkip; l_i + l_iSkip < l_vSamples.size(); ++l_i) {
      l_iMissed += linedrawing::distanceToLines(l_vSamples[l_i], asLines(l_vStrokes)) > 1.5 ? 1 : 0;
    }
    EXPECT_EQ(l_iMissed, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, CentreLinesOfDrawnLines,
    ::testing::Values(
        LineCase{"Cross", {kHorizontal, kVertical}, 6, 8.0f, 2, 0, false},
        LineCase{"CrossLight", {kHorizontal, kVertical}, 6, 8.0f, 2, 0, true},
        LineCase{"CrossHairThin", {kHorizontal, kVertical}, 1, 4.0f, 2, 0, false},
        LineCase{"CrossTwentyWide",
                 {{{60, 200}, {340, 200}}, {{200, 60}, {200, 340}}},
                 20,
                 24.0f,
                 2,
                 0,
                 false,
                 400},
        LineCase{"Ring", {linedrawing::circle({100, 100}, 60)}, 6, 8.0f, 1, 1, false},
        LineCase{"RingLight", {linedrawing::circle({100, 100}, 60)}, 6, 8.0f, 1, 1, true},
        LineCase{"RingHairThin", {linedrawing::circle({100, 100}, 60)}, 1, 4.0f, 1, 1, false},
        LineCase{"Spiral", {spiral()}, 5, 8.0f, 1, 0, false},
        LineCase{"Handwriting", handwriting(), 4, 8.0f, 2, 0, false},
        LineCase{"HandwritingLight", handwriting(), 4, 8.0f, 2, 0, true}),
    [](const ::testing::TestParamInfo<LineCase>& p_oInfo) { return p_oInfo.param.sName; });

cv::Mat filledDisc() {
  cv::Mat l_oImage(200, 200, CV_8UC3, kWhite);
  cv::circle(l_oImage, cv::Point(100, 100), 50, kBlack, cv::FILLED, cv::LINE_8);
  return l_oImage;
}

TEST(CentreLines, OutlinesAFilledDiscOnceAlongItsEdge) {
  const std::vector<plot::Polyline> l_vStrokes = strokesOf(filledDisc(), 8.0f);
  ASSERT_EQ(l_vStrokes.size(), 1u);
  EXPECT_TRUE(isClosed(l_vStrokes[0]));
  for (const cv::Point2f& l_oPoint : l_vStrokes[0]) {
    EXPECT_NEAR(cv::norm(l_oPoint - cv::Point2f(100.5f, 100.5f)), 50.0, 1.0) << l_oPoint;
  }
}

// The horizontal runs of hatching, row by row: each row's y and its runs' ends, left to right.
std::vector<std::vector<float>> hatchRows(const std::vector<plot::Polyline>& p_vStrokes) {
  std::vector<std::vector<float>> l_vRuns;
  for (const plot::Polyline& l_vStroke : p_vStrokes) {
    for (std::size_t l_i = 0; l_i + 1 < l_vStroke.size(); ++l_i) {
      if (l_vStroke[l_i].y == l_vStroke[l_i + 1].y) {
        l_vRuns.push_back({l_vStroke[l_i].y, std::min(l_vStroke[l_i].x, l_vStroke[l_i + 1].x),
                           std::max(l_vStroke[l_i].x, l_vStroke[l_i + 1].x)});
      }
    }
  }
  std::sort(l_vRuns.begin(), l_vRuns.end());
  std::vector<std::vector<float>> l_vRows;
  for (const std::vector<float>& l_vRun : l_vRuns) {
    if (l_vRows.empty() || l_vRows.back()[0] != l_vRun[0]) {
      l_vRows.push_back({l_vRun[0]});
    }
    l_vRows.back().push_back(l_vRun[1]);
    l_vRows.back().push_back(l_vRun[2]);
  }
  return l_vRows;
}

TEST(CentreLines, HatchesAFilledDiscAtThePenWidthWithFill) {
  const std::vector<plot::Polyline> l_vStrokes = strokesOf(filledDisc(), 8.0f, true, 4.0f);
  // The outline, then the hatching as one zigzag.
  ASSERT_EQ(l_vStrokes.size(), 2u);
  EXPECT_TRUE(isClosed(l_vStrokes[0]));
  const std::vector<plot::Polyline> l_vHatching(l_vStrokes.begin() + 1, l_vStrokes.end());
  const std::vector<std::vector<float>> l_vRows = hatchRows(l_vHatching);
  // 100 px across at 4 px: 25 rows, each spanning the disc from edge to edge.
  EXPECT_NEAR(static_cast<double>(l_vRows.size()), 25.0, 1.0);
  for (std::size_t l_i = 0; l_i < l_vRows.size(); ++l_i) {
    ASSERT_EQ(l_vRows[l_i].size(), 3u);
    if (l_i > 0) {
      EXPECT_NEAR(l_vRows[l_i][0] - l_vRows[l_i - 1][0], 4.0, 1e-3);
    }
    for (const float l_fX : {l_vRows[l_i][1], l_vRows[l_i][2]}) {
      EXPECT_NEAR(cv::norm(cv::Point2f(l_fX, l_vRows[l_i][0]) - cv::Point2f(100.5f, 100.5f)), 50.0,
                  1.5);
    }
  }
  // The steps from row to row stay on the disc.
  for (const cv::Point2f& l_oPoint : l_vStrokes[1]) {
    EXPECT_LE(cv::norm(l_oPoint - cv::Point2f(100.5f, 100.5f)), 51.0) << l_oPoint;
  }
}

TEST(CentreLines, HatchingFollowsTheEvenOddRuleOfNestedPolygons) {
  const plot::Polyline l_vOuter = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const plot::Polyline l_vHole = {{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}};
  const std::vector<plot::Polyline> l_vLines = plot::hatch({l_vOuter, l_vHole}, 2.0f);
  // Rows at 1, 3, 5, 7, 9: the rows at 5 (and 3, on the hole's top edge) are split by it.
  const std::vector<std::vector<float>> l_vRows = hatchRows(l_vLines);
  ASSERT_EQ(l_vRows.size(), 5u);
  EXPECT_EQ(l_vRows[0], (std::vector<float>{1, 0, 10}));
  EXPECT_EQ(l_vRows[2], (std::vector<float>{5, 0, 3, 7, 10}));
  EXPECT_EQ(l_vRows[4], (std::vector<float>{9, 0, 10}));
  // Joined where a row goes on into one piece only: the first row, each side of the hole from
  // row 3 to row 7, the last row.
  EXPECT_EQ(l_vLines.size(), 4u);
  // No step between rows crosses the hole.
  for (const plot::Polyline& l_vLine : l_vLines) {
    for (std::size_t l_i = 0; l_i + 1 < l_vLine.size(); ++l_i) {
      const cv::Point2f l_oMiddle = 0.5f * (l_vLine[l_i] + l_vLine[l_i + 1]);
      EXPECT_FALSE(l_oMiddle.x > 3.0f && l_oMiddle.x < 7.0f && l_oMiddle.y > 3.0f &&
                   l_oMiddle.y < 7.0f)
          << l_oMiddle;
    }
  }
}

TEST(CentreLines, HatchingDoesNotStepAcrossANotch) {
  // A U: its arms' rows join down each arm, never across the notch between them.
  const plot::Polyline l_vU = {{0, 0},  {4, 0},   {4, 6},  {6, 6}, {6, 0},
                               {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const std::vector<plot::Polyline> l_vLines = plot::hatch({l_vU}, 1.0f);
  for (const plot::Polyline& l_vLine : l_vLines) {
    for (std::size_t l_i = 0; l_i + 1 < l_vLine.size(); ++l_i) {
      const cv::Point2f l_oMiddle = 0.5f * (l_vLine[l_i] + l_vLine[l_i + 1]);
      EXPECT_FALSE(l_oMiddle.x > 4.0f && l_oMiddle.x < 6.0f && l_oMiddle.y < 6.0f) << l_oMiddle;
    }
  }
  EXPECT_LT(l_vLines.size(), 10u);
}

TEST(CentreLines, SameInkGivesTheSameStrokesInTheSameOrder) {
  const cv::Mat l_oImage =
      linedrawing::rasterise(cv::Size(200, 200), handwriting(), 4, kBlack, kWhite);
  const std::vector<plot::Polyline> l_vFirst = strokesOf(l_oImage, 8.0f);
  const std::vector<plot::Polyline> l_vSecond = strokesOf(l_oImage.clone(), 8.0f);
  EXPECT_EQ(l_vFirst, l_vSecond);
}

// Ink: what differs from the border's colour.

TEST(InkImage, AnEmptyPageHasNoInk) {
  for (const cv::Scalar& l_oPage : {kWhite, kBlack, cv::Scalar(128, 128, 128)}) {
    const plot::InkMask l_oInk = plot::findInk(cv::Mat(60, 80, CV_8UC3, l_oPage), {});
    EXPECT_EQ(cv::countNonZero(l_oInk.oMask), 0) << l_oPage;
  }
}

TEST(InkImage, FaintNoiseOnThePageIsNotInk) {
  cv::Mat l_oImage(100, 100, CV_8UC1, cv::Scalar(250));
  std::mt19937 l_oRandom(7);
  std::uniform_int_distribution<int> l_oGrey(225, 255);
  for (int l_i = 0; l_i < 2000; ++l_i) {
    l_oImage.at<unsigned char>(static_cast<int>(l_oRandom() % 100),
                               static_cast<int>(l_oRandom() % 100)) =
        static_cast<unsigned char>(l_oGrey(l_oRandom));
  }
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oImage, {}).oMask), 0);
  // With a line on it the noise stays page and the line is ink.
  cv::line(l_oImage, cv::Point(10, 50), cv::Point(90, 50), cv::Scalar(20), 3);
  const plot::InkMask l_oInk = plot::findInk(l_oImage, {});
  EXPECT_TRUE(l_oInk.bDarkInk);
  EXPECT_EQ(cv::countNonZero(l_oInk.oMask), cv::countNonZero(l_oImage < 100));
}

TEST(InkImage, TheToneIsGuessedFromThePageAndCanBeGiven) {
  cv::Mat l_oImage(50, 50, CV_8UC3, kWhite);
  cv::rectangle(l_oImage, cv::Rect(10, 10, 10, 10), kBlack, cv::FILLED);
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oImage, {}).oMask), 100);
  plot::InkOptions l_oLight;
  l_oLight.eTone = plot::InkTone::kLight;
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oImage, l_oLight).oMask), 0);
  cv::Mat l_oNegative = cv::Scalar(255, 255, 255) - l_oImage;
  EXPECT_FALSE(plot::findInk(l_oNegative, {}).bDarkInk);
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oNegative, {}).oMask), 100);
}

TEST(InkImage, AGivenThresholdSplitsTheGreyLevels) {
  cv::Mat l_oImage(50, 50, CV_8UC1, cv::Scalar(255));
  l_oImage(cv::Rect(5, 5, 10, 10)).setTo(100);
  l_oImage(cv::Rect(30, 30, 10, 10)).setTo(20);
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oImage, {}).oMask), 200);
  plot::InkOptions l_oOptions;
  l_oOptions.oThreshold = 50;
  EXPECT_EQ(cv::countNonZero(plot::findInk(l_oImage, l_oOptions).oMask), 100);
}

TEST(InkImage, TransparentPixelsArePage) {
  // Transparent black around opaque black lines: the page is what is transparent.
  cv::Mat l_oImage(60, 60, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::line(l_oImage, cv::Point(10, 30), cv::Point(50, 30), cv::Scalar(0, 0, 0, 255), 3);
  const plot::InkMask l_oInk = plot::findInk(l_oImage, {});
  EXPECT_TRUE(l_oInk.bDarkInk);
  EXPECT_EQ(l_oInk.iPageGrey, 255);
  cv::Mat l_oAlpha;
  cv::extractChannel(l_oImage, l_oAlpha, 3);
  EXPECT_EQ(cv::countNonZero(l_oInk.oMask), cv::countNonZero(l_oAlpha));
}

}  // namespace
