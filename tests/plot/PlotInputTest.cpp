#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CentreLines.h"
#include "InkImage.h"
#include "LineDrawing.h"
#include "PlotMode.h"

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

// The page of the plotter's run: four white squares of 10 px and a bar 3 px thick on black,
// 160 x 100 px, placed at some width in mm and planned with some line width in mm.
const std::vector<cv::Rect> kSquares = {cv::Rect(20, 20, 10, 10), cv::Rect(120, 20, 10, 10),
                                        cv::Rect(20, 65, 10, 10), cv::Rect(120, 65, 10, 10)};
const cv::Rect kBar(50, 48, 60, 3);
const cv::Point2f kPageCentreMm(0.0f, 150.0f);

struct ScaleCase {
  std::string sName;
  float fPageWidthMm;
  float fLineWidthMm;
};

void PrintTo(const ScaleCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

double distanceToRect(cv::Point2d p_oPoint, const cv::Rect& p_oRect) {
  const double l_fDx = std::max({p_oRect.x - p_oPoint.x, 0.0, p_oPoint.x - p_oRect.br().x});
  const double l_fDy = std::max({p_oRect.y - p_oPoint.y, 0.0, p_oPoint.y - p_oRect.br().y});
  return std::hypot(l_fDx, l_fDy);
}

// How deep inside the rectangle a point lies (0 on its edge or outside).
double depthIn(cv::Point2d p_oPoint, const cv::Rect& p_oRect) {
  return std::max(0.0, std::min({p_oPoint.x - p_oRect.x, p_oRect.br().x - p_oPoint.x,
                                 p_oPoint.y - p_oRect.y, p_oRect.br().y - p_oPoint.y}));
}

class InkAtEveryScale : public ::testing::TestWithParam<ScaleCase> {};

// Judged by where the planned strokes lie on the ink, taken back to the page's pixels by the
// placement's own arithmetic (centre, width, upright): every stroke on the ink, every piece of
// ink drawn; a square wider than the line (past the few pixels where a line drawn a little
// thick counts as a line, but not a blob) outlined once along its edge, one no wider drawn in its
// middle; the bar, no wider than the line, along its middle.
TEST_P(InkAtEveryScale, WideInkIsOutlinedAndLinesAreDrawnAlongTheirMiddle) {
  const ScaleCase& l_oCase = GetParam();
  cv::Mat l_oImage = cv::Mat::zeros(100, 160, CV_8UC3);
  for (const cv::Rect& l_oSquare : kSquares) {
    l_oImage(l_oSquare).setTo(kWhite);
  }
  l_oImage(kBar).setTo(kWhite);
  PlotRequest l_oRequest;
  l_oRequest.fLineWidthMm = l_oCase.fLineWidthMm;
  l_oRequest.oPlacement.oCentreMm = kPageCentreMm;
  l_oRequest.oPlacement.oWidthMm = l_oCase.fPageWidthMm;
  const plot::ArmReach l_oArm{100.0f, 100.0f, 2.6179938f};
  const LinesResult l_oFound = findImageLines(l_oImage, "squares.png", l_oArm, l_oRequest);
  const std::optional<PlacedLines>& l_oLines = l_oFound.oLines;
  ASSERT_TRUE(l_oLines.has_value()) << l_oFound.sError;
  const double l_fMmPerPx = l_oCase.fPageWidthMm / 160.0;
  const double l_fLinePx = l_oCase.fLineWidthMm / l_fMmPerPx;
  std::vector<Line> l_vStrokes;
  for (const plot::Polyline& l_vArm : l_oLines->vLines) {
    Line l_vPage;
    for (const cv::Point2f& l_oPoint : l_vArm) {
      l_vPage.emplace_back(80.0 + (l_oPoint.x - kPageCentreMm.x) / l_fMmPerPx,
                           50.0 - (l_oPoint.y - kPageCentreMm.y) / l_fMmPerPx);
    }
    l_vStrokes.push_back(l_vPage);
  }
  std::vector<cv::Rect> l_vInk = kSquares;
  l_vInk.push_back(kBar);
  std::vector<std::vector<cv::Point2d>> l_vOn(l_vInk.size());
  std::vector<double> l_vLengthOn(l_vInk.size(), 0.0);
  for (const Line& l_vStroke : l_vStrokes) {
    const std::vector<cv::Point2d> l_vSamples = linedrawing::sampleAlong(l_vStroke, 0.25);
    for (std::size_t l_i = 0; l_i < l_vSamples.size(); ++l_i) {
      double l_fOff = std::numeric_limits<double>::infinity();
      for (std::size_t l_j = 0; l_j < l_vInk.size(); ++l_j) {
        const double l_fToThis = distanceToRect(l_vSamples[l_i], l_vInk[l_j]);
        l_fOff = std::min(l_fOff, l_fToThis);
        if (l_fToThis <= 0.5) {
          l_vOn[l_j].push_back(l_vSamples[l_i]);
          if (l_i > 0 && distanceToRect(l_vSamples[l_i - 1], l_vInk[l_j]) <= 0.5) {
            l_vLengthOn[l_j] += cv::norm(l_vSamples[l_i] - l_vSamples[l_i - 1]);
          }
        }
      }
      EXPECT_LE(l_fOff, 0.5) << "off the ink at " << l_vSamples[l_i];
    }
  }
  for (std::size_t l_j = 0; l_j < l_vInk.size(); ++l_j) {
    const cv::Rect& l_oRect = l_vInk[l_j];
    ASSERT_FALSE(l_vOn[l_j].empty()) << "nothing drawn on " << l_oRect;
    const double l_fAcross = std::min(l_oRect.width, l_oRect.height);
    const cv::Point2d l_oCentre(l_oRect.x + 0.5 * l_oRect.width, l_oRect.y + 0.5 * l_oRect.height);
    // A line may be drawn a few pixels thicker than the line width and still be a line; a
    // blob, no line at all, is outlined as soon as it is wider.
    const bool l_bBlob = l_oRect.width == l_oRect.height;
    if (l_fAcross > l_fLinePx + (l_bBlob ? 0.0 : 3.0)) {
      // Outlined once along the ring of its edge pixels' centres, nothing inside.
      const Line l_vRing = {{l_oRect.x + 0.5, l_oRect.y + 0.5},
                            {l_oRect.br().x - 0.5, l_oRect.y + 0.5},
                            {l_oRect.br().x - 0.5, l_oRect.br().y - 0.5},
                            {l_oRect.x + 0.5, l_oRect.br().y - 0.5},
                            {l_oRect.x + 0.5, l_oRect.y + 0.5}};
      for (const cv::Point2d& l_oPoint : l_vOn[l_j]) {
        EXPECT_LE(depthIn(l_oPoint, l_oRect), 1.5) << "inside " << l_oRect << ": " << l_oPoint;
      }
      for (const cv::Point2d& l_oEdge : linedrawing::sampleAlong(l_vRing, 0.5)) {
        EXPECT_LE(linedrawing::distanceToLines(l_oEdge, l_vStrokes), 1.0)
            << "edge of " << l_oRect << " undrawn at " << l_oEdge;
      }
      const double l_fRing = linedrawing::lengthOf(l_vRing);
      EXPECT_GT(l_vLengthOn[l_j], 0.9 * l_fRing) << l_oRect;
      EXPECT_LT(l_vLengthOn[l_j], 1.2 * l_fRing) << l_oRect;
    } else if (l_fAcross <= l_fLinePx) {
      // Along its middle: on the line through its centre along its length, which is drawn
      // but for a line width and a pixel at each end.
      const bool l_bLong = l_oRect.width > l_oRect.height;
      for (const cv::Point2d& l_oPoint : l_vOn[l_j]) {
        const double l_fOffMiddle =
            l_bLong ? std::abs(l_oPoint.y - l_oCentre.y) : std::abs(l_oPoint.x - l_oCentre.x);
        EXPECT_LE(l_fOffMiddle, 1.0) << "off the middle of " << l_oRect << ": " << l_oPoint;
      }
      const double l_fHalfLength = 0.5 * std::max(l_oRect.width, l_oRect.height);
      const double l_fDrawnHalf = std::max(0.0, l_fHalfLength - l_fLinePx - 1.0);
      const cv::Point2d l_oAlong = l_bLong ? cv::Point2d(1.0, 0.0) : cv::Point2d(0.0, 1.0);
      for (const cv::Point2d& l_oMiddle : linedrawing::sampleAlong(
               {l_oCentre - l_fDrawnHalf * l_oAlong, l_oCentre + l_fDrawnHalf * l_oAlong}, 0.5)) {
        EXPECT_LE(linedrawing::distanceToLines(l_oMiddle, l_vStrokes), 1.5)
            << "middle of " << l_oRect << " undrawn at " << l_oMiddle;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ScalesAndLineWidths, InkAtEveryScale,
    ::testing::Values(
        // 0.5 mm to the pixel: squares of 5 mm.
        ScaleCase{"HalfMmPerPxLine1", 80.0f, 1.0f}, ScaleCase{"HalfMmPerPxLine2", 80.0f, 2.0f},
        ScaleCase{"HalfMmPerPxLine3", 80.0f, 3.0f}, ScaleCase{"HalfMmPerPxLine6", 80.0f, 6.0f},
        // Fine: squares of 1.25 mm, lines of 16 and of 4 px.
        ScaleCase{"EighthMmPerPxLine2", 20.0f, 2.0f},
        ScaleCase{"EighthMmPerPxLineHalf", 20.0f, 0.5f},
        // Squares of 2.5 mm under lines of 8 px: wider than the line, by less than the margin
        // of a line drawn a little thick.
        ScaleCase{"QuarterMmPerPxLine2", 40.0f, 2.0f},
        // Coarse: lines of a pixel or two.
        ScaleCase{"OneMmPerPxLine2", 160.0f, 2.0f},
        ScaleCase{"ThreeQuarterMmPerPxLine2", 120.0f, 2.0f},
        ScaleCase{"TwoAndAHalfMmPerPxLine2", 400.0f, 2.0f}),
    [](const ::testing::TestParamInfo<ScaleCase>& p_oInfo) { return p_oInfo.param.sName; });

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
