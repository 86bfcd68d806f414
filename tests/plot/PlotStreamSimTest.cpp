#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MotorChain.h"
#include "PlotSchedule.h"
#include "SimProcess.h"

// The streamed goals with their moving speeds, against the simulator's fine trace.
namespace {

constexpr double kPeriod = 0.02;  // [s] of one streamed step

// Per servo, its present position at each traced millisecond.
using Trace = std::map<int, std::map<long, int>>;

Trace readTrace(const std::string& p_sPath) {
  Trace l_oTrace;
  std::ifstream l_oFile(p_sPath);
  std::string l_sLine;
  while (std::getline(l_oFile, l_sLine)) {
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iPresent = 0;
    if (std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iPresent) ==
        4) {
      l_oTrace[l_iId][l_iTime] = l_iPresent;
    }
  }
  return l_oTrace;
}

// First traced millisecond at or after p_iFrom where the servo stands at p_iAt; -1 if never.
long firstAt(const std::map<long, int>& p_oServo, long p_iFrom, int p_iAt) {
  for (auto l_it = p_oServo.lower_bound(p_iFrom); l_it != p_oServo.end(); ++l_it) {
    if (l_it->second == p_iAt) {
      return l_it->first;
    }
  }
  return -1;
}

// First traced millisecond at or after p_iFrom where the servo has left p_iAt; -1 if never.
long firstAway(const std::map<long, int>& p_oServo, long p_iFrom, int p_iAt) {
  for (auto l_it = p_oServo.lower_bound(p_iFrom); l_it != p_oServo.end(); ++l_it) {
    if (l_it->second != p_iAt) {
      return l_it->first;
    }
  }
  return -1;
}

// Servo 1 turns 40 units and servo 3 10 units in one step. With the moving speeds of the
// step both arrive when the step ends, together; at full speed servo 3 arrives long before
// servo 1 (the dog-leg the speeds remove).
TEST(PlotStreamSim, MovingSpeedsBringBothJointsToTheirGoalsTogetherWithinOnePeriod) {
  SimProcess l_oSim({"--trace", "", "--trace-rate", "1000"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    l_oChain.setDeviceName(l_oSim.linkPath());
    l_oChain.setProtocolVersion(2.0f);
    ASSERT_TRUE(l_oChain.openPort());
    l_oChain.setBaudRate(1000000);
    ASSERT_TRUE(l_oChain.enableTorque(true));
    std::vector<unsigned short> l_vSpeeds;
    for (const auto& [l_iFrom, l_iTo] : {std::pair{512, 552}, {512, 512}, {512, 522}}) {
      l_vSpeeds.push_back(plot::movingSpeedFor(l_iFrom, l_iTo, kPeriod).value_or(1023));
    }
    ASSERT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync({552, 512, 522}, l_vSpeeds));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync({512, 512, 512}, {0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(l_oSim.stop().has_value());
  const Trace l_oTrace = readTrace(l_oSim.tracePath());
  ASSERT_EQ(l_oTrace.count(1), 1u);
  ASSERT_EQ(l_oTrace.count(3), 1u);
  const std::map<long, int>& l_oServo1 = l_oTrace.at(1);
  const std::map<long, int>& l_oServo3 = l_oTrace.at(3);
  // A line every millisecond.
  ASSERT_GT(l_oServo1.size(), 250u);
  for (auto l_it = std::next(l_oServo1.begin()); l_it != l_oServo1.end(); ++l_it) {
    ASSERT_EQ(l_it->first - std::prev(l_it)->first, 1) << "at " << l_it->first;
  }

  // The step begins at the tick before servo 1, the faster, has left 512.
  const long l_iStart = firstAway(l_oServo1, 0, 512) - 1;
  ASSERT_GE(l_iStart, 0);
  const long l_iArrival1 = firstAt(l_oServo1, l_iStart, 552) - l_iStart;
  const long l_iArrival3 = firstAt(l_oServo3, l_iStart, 522) - l_iStart;
  EXPECT_GE(l_iArrival1, 17);
  EXPECT_LE(l_iArrival1, 22);
  EXPECT_GE(l_iArrival3, 17);
  EXPECT_LE(l_iArrival3, 22);
  EXPECT_LE(std::abs(l_iArrival1 - l_iArrival3), 3);
  EXPECT_EQ(l_oServo1.rbegin()->second, 512);

  // Back at full speed: 40 units take 17 ms, 10 units 4 ms.
  const long l_iBack = firstAway(l_oServo1, l_iStart + 100, 552) - 1;
  ASSERT_GT(l_iBack, l_iStart);
  const long l_iBack1 = firstAt(l_oServo1, l_iBack, 512) - l_iBack;
  const long l_iBack3 = firstAt(l_oServo3, l_iBack, 512) - l_iBack;
  EXPECT_GE(l_iBack1 - l_iBack3, 10);
}

}  // namespace
