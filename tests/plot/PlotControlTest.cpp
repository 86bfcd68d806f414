#include <signal.h>

#include <csignal>

#include <gtest/gtest.h>

#include "PlotControl.h"

namespace {

// The handler in force for p_iSignal.
void (*handlerOf(int p_iSignal))(int) {
  struct sigaction l_oAction {};
  sigaction(p_iSignal, nullptr, &l_oAction);
  return l_oAction.sa_handler;
}

}  // namespace

// The handlers only note the signal: the process goes on, and the runner asks.
TEST(PlotControl, FirstInterruptAsksToStopTheSecondToStopAtOnce) {
  plot::RunControl l_oControl(false);
  EXPECT_FALSE(l_oControl.stopRequested());
  EXPECT_FALSE(l_oControl.readsKeys());
  std::raise(SIGINT);
  EXPECT_TRUE(l_oControl.stopRequested());
  EXPECT_FALSE(l_oControl.stopAtOnce());
  EXPECT_EQ(l_oControl.stopStatus(), plot::kExitInterrupted);
  std::raise(SIGINT);
  EXPECT_TRUE(l_oControl.stopAtOnce());
}

TEST(PlotControl, TerminateStopsWithItsOwnStatusEvenAfterAnInterrupt) {
  plot::RunControl l_oControl(false);
  std::raise(SIGTERM);
  EXPECT_TRUE(l_oControl.stopRequested());
  EXPECT_EQ(l_oControl.stopStatus(), plot::kExitTerminated);
  // The first signal names the stop.
  std::raise(SIGINT);
  EXPECT_EQ(l_oControl.stopStatus(), plot::kExitTerminated);
}

// Each drawing starts with no stop asked for, and leaves the handlers as it found them.
TEST(PlotControl, HandlersAreRestoredAndANewRunStartsClear) {
  const auto l_pBefore = handlerOf(SIGINT);
  {
    plot::RunControl l_oControl(false);
    EXPECT_NE(handlerOf(SIGINT), l_pBefore);
    std::raise(SIGINT);
  }
  EXPECT_EQ(handlerOf(SIGINT), l_pBefore);
  EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
  plot::RunControl l_oNext(false);
  EXPECT_FALSE(l_oNext.stopRequested());
  EXPECT_FALSE(l_oNext.takePauseToggle());
}
