#include <thread>

#include <gtest/gtest.h>

#include "PlotControl.h"

// Requests from another thread (a server's), as the keys would give them.
TEST(RunRequests, StopFromAnotherThreadIsSeenAsAStopNotAtOnce) {
  plot::RunControl l_oControl(false);
  std::thread([&l_oControl] { l_oControl.requestStop(); }).join();
  EXPECT_TRUE(l_oControl.stopRequested());
  // One request: the pen is still lifted before the run ends.
  EXPECT_FALSE(l_oControl.stopAtOnce());
  EXPECT_EQ(l_oControl.stopStatus(), plot::kExitInterrupted);
}

TEST(RunRequests, PauseTogglesPairUpAndAreTakenOnce) {
  plot::RunControl l_oControl(false);
  l_oControl.requestPauseToggle();
  EXPECT_TRUE(l_oControl.takePauseToggle());
  EXPECT_FALSE(l_oControl.takePauseToggle());
  // A pause and a go-on asked before the runner looked cancel out.
  std::thread([&l_oControl] {
    l_oControl.requestPauseToggle();
    l_oControl.requestPauseToggle();
  }).join();
  EXPECT_FALSE(l_oControl.takePauseToggle());
  EXPECT_FALSE(l_oControl.stopRequested());
}

TEST(RunRequests, LastReportIsTheLastOneGivenOnAnyThread) {
  plot::RunControl l_oControl(false);
  EXPECT_FALSE(l_oControl.lastReport().bValid);
  std::thread l_oRunner([&l_oControl] {
    for (int l_i = 1; l_i <= 1000; ++l_i) {
      l_oControl.report(plot::RunSnapshot{true, 0.001f * static_cast<float>(l_i), -1.5f, 0.5f,
                                          l_i / 10, 100.0 - l_i / 10.0, false,
                                          "stroke " + std::to_string(l_i)});
    }
  });
  // Read while it writes: each look is one whole report, never a mix of two.
  for (int l_iLook = 0; l_iLook < 200; ++l_iLook) {
    const plot::RunSnapshot l_oLook = l_oControl.lastReport();
    if (l_oLook.bValid) {
      const int l_iStep = std::stoi(l_oLook.sWhere.substr(7));
      EXPECT_EQ(l_oLook.iPercent, l_iStep / 10);
      EXPECT_FLOAT_EQ(l_oLook.fQ1, 0.001f * static_cast<float>(l_iStep));
    }
  }
  l_oRunner.join();
  const plot::RunSnapshot l_oLast = l_oControl.lastReport();
  EXPECT_EQ(l_oLast.sWhere, "stroke 1000");
  EXPECT_EQ(l_oLast.iPercent, 100);
}
