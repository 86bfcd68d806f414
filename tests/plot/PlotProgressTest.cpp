#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlotPlan.h"
#include "PlotProgress.h"

namespace {

// A plan of straight strokes along x with the given lengths [mm].
plot::Plan planOfLengths(const std::vector<float>& p_vLengths) {
  plot::Plan l_oPlan;
  float l_fY = 0.0f;
  for (const float l_fLength : p_vLengths) {
    plot::Stroke l_oStroke;
    l_oStroke.vPoints = {cv::Point2f(0.0f, l_fY), cv::Point2f(l_fLength, l_fY)};
    l_oPlan.vStrokes.push_back(l_oStroke);
    l_oPlan.fDrawnMm += l_fLength;
    l_fY += 5.0f;
  }
  return l_oPlan;
}

}  // namespace

// The percentage follows the pen-down length: it never goes back, a long stroke weighs more
// than a short one, and 100 comes only with the end of the last stroke.
TEST(PlotProgress, PercentOfPenDownLengthNeverGoesBackAndEndsAtTheLastStroke) {
  const plot::Plan l_oPlan = planOfLengths({10.0f, 60.0f, 30.0f});
  plot::Progress l_oProgress(l_oPlan, 0, 10.0);
  EXPECT_EQ(l_oProgress.percent(), 0);
  int l_iLast = 0;
  for (std::size_t l_iStroke = 0; l_iStroke < 3; ++l_iStroke) {
    l_oProgress.atStroke(l_iStroke);
    for (int l_iStep = 0; l_iStep <= 10; ++l_iStep) {
      l_oProgress.along(l_iStep / 10.0);
      EXPECT_GE(l_oProgress.percent(), l_iLast);
      l_iLast = l_oProgress.percent();
      EXPECT_LT(l_iLast, 100) << "stroke " << l_iStroke << " step " << l_iStep;
    }
    // A sample short of the one before does not take the figure back.
    l_oProgress.along(0.5);
    EXPECT_EQ(l_oProgress.percent(), l_iLast);
    l_oProgress.strokeDrawn();
  }
  EXPECT_EQ(l_oProgress.percent(), 100);
  EXPECT_TRUE(l_oProgress.allDrawn());
}

TEST(PlotProgress, HalfwayThroughTheLongStrokeIsItsShareOfTheLength) {
  plot::Progress l_oProgress(planOfLengths({10.0f, 60.0f, 30.0f}), 0, 10.0);
  l_oProgress.atStroke(1);
  l_oProgress.along(0.5);
  EXPECT_EQ(l_oProgress.percent(), 40);  // (10 + 30) of 100 mm
  EXPECT_EQ(l_oProgress.where(), "stroke 2 of 3 (40% drawn)");
  EXPECT_EQ(l_oProgress.goOnStroke(), 2u);
  l_oProgress.strokeDrawn();
  EXPECT_EQ(l_oProgress.goOnStroke(), 3u);
}

// A run that goes on from a later stroke counts the strokes before it as drawn, and says
// which it drew.
TEST(PlotProgress, GoingOnCountsTheEarlierStrokesAsDrawn) {
  plot::Progress l_oProgress(planOfLengths({10.0f, 60.0f, 30.0f}), 1, 10.0);
  EXPECT_EQ(l_oProgress.percent(), 10);
  l_oProgress.atStroke(1);
  l_oProgress.strokeDrawn();
  l_oProgress.atStroke(2);
  l_oProgress.strokeDrawn();
  EXPECT_EQ(l_oProgress.summary(65.0),
            "drew strokes 2 to 3 of 3 (90 mm with the pen down) in 1:05");
}

// The plan's estimate until three strokes are drawn, then the rate measured so far.
TEST(PlotProgress, TimeLeftComesFromTheMeasuredRateOnceStrokesAreDone) {
  plot::Progress l_oProgress(planOfLengths({10.0f, 10.0f, 10.0f, 70.0f}), 0, 50.0);
  EXPECT_DOUBLE_EQ(l_oProgress.secondsLeft(20.0), 30.0);
  for (std::size_t l_iStroke = 0; l_iStroke < 3; ++l_iStroke) {
    l_oProgress.atStroke(l_iStroke);
    l_oProgress.strokeDrawn();
  }
  l_oProgress.atStroke(3);
  // 30 mm in 60 s: the 70 mm left take 140 s, whatever the estimate said.
  EXPECT_DOUBLE_EQ(l_oProgress.secondsLeft(60.0), 140.0);
  // An estimate already overrun gives no time below zero.
  plot::Progress l_oLate(planOfLengths({10.0f, 10.0f}), 0, 5.0);
  EXPECT_DOUBLE_EQ(l_oLate.secondsLeft(8.0), 0.0);
}

// A pause counts neither as elapsed nor in the rate, and the line says so.
TEST(PlotProgress, PausedTimeIsLeftOutAndTheLineSaysPaused) {
  plot::Progress l_oProgress(planOfLengths({10.0f, 10.0f, 10.0f, 70.0f}), 0, 50.0);
  for (std::size_t l_iStroke = 0; l_iStroke < 3; ++l_iStroke) {
    l_oProgress.atStroke(l_iStroke);
    l_oProgress.strokeDrawn();
  }
  l_oProgress.atStroke(3);
  l_oProgress.setPaused(true, 30.0);
  EXPECT_NE(l_oProgress.line(40.0).find("paused"), std::string::npos) << l_oProgress.line(40.0);
  EXPECT_NE(l_oProgress.line(40.0).find("0:30 elapsed"), std::string::npos)
      << l_oProgress.line(40.0);
  l_oProgress.setPaused(false, 90.0);
  // 60 s of the 120 were paused: 30 mm in 60 s.
  EXPECT_DOUBLE_EQ(l_oProgress.secondsLeft(120.0), 140.0);
  EXPECT_EQ(l_oProgress.line(120.0), "stroke 4 of 4,  30% drawn, 1:00 elapsed, about 2:20 left");
}
