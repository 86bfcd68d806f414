#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "ArmReference.h"
#include "MotorChain.h"
#include "PlotPlan.h"
#include "PlotRun.h"
#include "SimProcess.h"

// A run's hooks on the simulated arm: the progress it reports and a stop that lifts the pen.
namespace {

constexpr float kProtocolVersion = 2.0f;
constexpr int kBaudRate = 1000000;
const plot::ArmReach kArm{100.0f, 50.0f, 2.6179938f};
// The middle servo's raw goal with the pen up (-70 degrees), by the servo's own map.
const int kPenUpRaw = static_cast<int>(1023.0 / (2.0 * 2.6179938) * (-70.0 * M_PI / 180.0) + 511.5);

struct RunResult {
  int iStatus = -1;
  std::vector<plot::RunProgress> vProgress;
  std::optional<SimState> oState;
  cv::Point2f oEntry;  // where the line was entered [mm]
};

// Draws a 60 mm line at 20 mm/s on the simulator; the stop is asked for once p_fStopMm are
// drawn (never when negative).
RunResult drawLine(double p_fStopMm) {
  SimProcess l_oSim({"--start-deg", "30,-70,60"});
  RunResult l_oResult;
  EXPECT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    std::ostringstream l_oReport;
    l_oChain.setReportStream(l_oReport);
    l_oChain.setDeviceName(l_oSim.linkPath());
    l_oChain.setProtocolVersion(kProtocolVersion);
    EXPECT_TRUE(l_oChain.openPort());
    l_oChain.setBaudRate(kBaudRate);
    l_oChain.enableTorque(true);
    plot::PlanOptions l_oOptions;
    l_oOptions.bClosedContours = false;
    l_oOptions.oStartTip = cv::Point2f(86.6f, 100.0f);
    const plot::Plan l_oPlan =
        plot::makePlan({{cv::Point2f(90.0f, -30.0f), cv::Point2f(90.0f, 30.0f)}}, kArm, l_oOptions);
    l_oResult.oEntry = l_oPlan.vStrokes.at(0).vPoints.front();
    plot::RunSettings l_oRun;
    l_oRun.fSpeedMmPerS = 20.0f;
    plot::RunHooks l_oHooks;
    l_oHooks.fnProgress = [&l_oResult](const plot::RunProgress& p_oNow) {
      l_oResult.vProgress.push_back(p_oNow);
    };
    l_oHooks.fnStopRequested = [&l_oResult, p_fStopMm]() {
      return p_fStopMm >= 0.0 && !l_oResult.vProgress.empty() &&
             l_oResult.vProgress.back().fDrawnMm >= p_fStopMm;
    };
    std::ostringstream l_oProgressText;
    l_oResult.iStatus =
        plot::drawPlan(l_oPlan, kArm, l_oChain, l_oRun, l_oProgressText, false, l_oHooks);
  }
  l_oResult.oState = l_oSim.stop();
  return l_oResult;
}

TEST(PlotRunSim, ProgressGrowsToTheWholeDrawingAndEndsDone) {
  const RunResult l_oResult = drawLine(-1.0);
  EXPECT_EQ(l_oResult.iStatus, 0);
  ASSERT_GE(l_oResult.vProgress.size(), 5u);
  for (std::size_t l_i = 1; l_i < l_oResult.vProgress.size(); ++l_i) {
    EXPECT_GE(l_oResult.vProgress[l_i].fDrawnMm, l_oResult.vProgress[l_i - 1].fDrawnMm);
    EXPECT_GT(l_oResult.vProgress[l_i].fElapsedS, l_oResult.vProgress[l_i - 1].fElapsedS);
  }
  const plot::RunProgress& l_oLast = l_oResult.vProgress.back();
  EXPECT_TRUE(l_oLast.bDone);
  EXPECT_NEAR(l_oLast.fDrawnMm, 60.0, 1e-3);
  EXPECT_NEAR(l_oLast.fTotalMm, 60.0, 1e-3);
  EXPECT_EQ(l_oLast.iStrokeCount, 1u);
  EXPECT_GT(l_oLast.fEstimateS, 2.5);
}

TEST(PlotRunSim, StopRequestEndsTheRunWithThePenLiftedWhereItStood) {
  const RunResult l_oResult = drawLine(20.0);
  EXPECT_EQ(l_oResult.iStatus, plot::kRunStopped);
  ASSERT_FALSE(l_oResult.vProgress.empty());
  EXPECT_FALSE(l_oResult.vProgress.back().bDone);
  ASSERT_TRUE(l_oResult.oState.has_value());
  const SimServoState* l_pPen = l_oResult.oState->servo(2);
  ASSERT_NE(l_pPen, nullptr);
  EXPECT_LE(std::abs(l_pPen->goal - kPenUpRaw), 1);
  EXPECT_LE(std::abs(l_pPen->present - kPenUpRaw), 2);
  // The tip stopped on the line, a third of the way along (20 of 60 mm, a period or two more).
  ASSERT_NE(l_oResult.oState->servo(1), nullptr);
  ASSERT_NE(l_oResult.oState->servo(3), nullptr);
  const std::array<double, 2> l_aTip = armPosition(*l_oResult.oState, 100.0, 50.0);
  EXPECT_NEAR(l_aTip[0], 90.0, 0.5);
  const double l_fAlong = std::fabs(l_aTip[1] - l_oResult.oEntry.y);
  EXPECT_GT(l_fAlong, 19.0);
  EXPECT_LT(l_fAlong, 26.0);
}

}  // namespace
