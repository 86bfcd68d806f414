/*
 * Drives sendContours through a MotorChain against a simulated servo bus, and judges it by the
 * servos' final state and the trace of their goals. Each test starts a SimProcess, checks
 * isReady(), traces over its link and calls stop() to get the state, in that order. The targets
 * are laid out by index, since the tracer visits only the even points of a contour and sends
 * nothing for those out of reach.
 */
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ContourTracing.h"
#include "ImageProcessing.h"
#include "MotorChain.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

using PixelContours = std::vector<std::vector<cv::Point>>;
using WorkspaceContours = std::vector<std::vector<float>>;

constexpr float kL1 = 10.0f;  // [cm]
constexpr float kL2 = 5.0f;
// Workspace points [mm] and the raw goals of their first solution.
constexpr float kReachA[2] = {100.0f, 50.0f};  // q1 = 0 -> 511, q2 = 90 deg -> 204 mirrored
// The raw values fit 1023 steps over 300 degrees around 511.5 with the fraction dropped: 36.87 deg
// is 125.7 steps, so 637.2 gives 637, and the mirrored 90 deg gives 511.5 - 306.9 = 204.6, so 204.
constexpr float kReachB[2] = {50.0f, 100.0f};  // q1 = 36.87 deg -> 637
constexpr float kOutOfReach[2] = {200.0f, 0.0f};
constexpr int kStartRaw = 512;

struct Trace {
  PixelContours vPixels;
  WorkspaceContours vMm;
};

Trace traceThrough(const std::vector<const float*>& p_vTargets) {
  // Starts with one empty contour in each list, so that index 0 exists below. The lists must stay
  // parallel, two floats for each pixel.
  Trace l_oTrace{{{}}, {{}}};
  for (std::size_t l_iPoint = 0; l_iPoint < p_vTargets.size(); ++l_iPoint) {
    l_oTrace.vPixels[0].emplace_back(static_cast<int>(l_iPoint), 0);
    l_oTrace.vMm[0].push_back(p_vTargets[l_iPoint][0]);
    l_oTrace.vMm[0].push_back(p_vTargets[l_iPoint][1]);
  }
  return l_oTrace;
}

// Connects like the programs do and traces; the console is kept out of the test log.
void connectAndTrace(const std::string& p_sLink, const Trace& p_oTrace) {
  ConsoleCapture l_oQuiet;
  MotorChain l_oChain;
  l_oChain.setDeviceName(p_sLink);
  l_oChain.setProtocolVersion(2.0f);
  l_oChain.openPort();
  l_oChain.setBaudRate(1000000);
  l_oChain.enableTorque(true);
  sendContours(p_oTrace.vPixels, p_oTrace.vMm, l_oChain, kL1, kL2);
  l_oChain.closePort();
}

// Goal positions per servo ID from a "t_ms,id,goal,present" trace, repeats dropped.
std::map<int, std::vector<int>> goalSequences(const std::string& p_sPath) {
  std::map<int, std::vector<int>> l_vGoals;
  std::ifstream l_oIn(p_sPath);
  std::string l_sLine;
  while (std::getline(l_oIn, l_sLine)) {
    std::istringstream l_oFields(l_sLine);
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iPresent = 0;
    char l_cComma1 = 0, l_cComma2 = 0, l_cComma3 = 0;
    // A line counts only when all seven fields parse; "t_ms" is no number, so the header fails at
    // once.
    if (!(l_oFields >> l_iTime >> l_cComma1 >> l_iId >> l_cComma2 >> l_iGoal >> l_cComma3 >>
          l_iPresent)) {
      continue;  // a header line
    }
    std::vector<int>& l_vSequence = l_vGoals[l_iId];
    // Goals 511, 511, 637, 511 become 511, 637, 511: a return to an earlier goal stays visible.
    if (l_vSequence.empty() || l_vSequence.back() != l_iGoal) {
      l_vSequence.push_back(l_iGoal);
    }
  }
  return l_vGoals;
}

std::vector<int> lastOf(const std::vector<int>& p_vValues, std::size_t p_iCount) {
  if (p_vValues.size() < p_iCount) {
    return p_vValues;
  }
  return std::vector<int>(p_vValues.end() - static_cast<long>(p_iCount), p_vValues.end());
}

}  // namespace

TEST(SendContoursOnSimulator, SendsTheGoalsOfTheReachablePointsToTheServos) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  // Declared after l_oDir, so it is destroyed first and the trace's directory outlives the
  // simulator.
  SimProcess l_oSim({"--trace", l_oDir.file("trace.csv")});
  ASSERT_TRUE(l_oSim.isReady());

  connectAndTrace(l_oSim.linkPath(), traceThrough({kReachA, kOutOfReach, kReachB, kOutOfReach,
                                                   kOutOfReach, kReachA, kReachA}));
  const std::optional<SimState> l_oState = l_oSim.stop();

  ASSERT_TRUE(l_oState.has_value());
  // Points 0, 2, 4, 6 are visited; point 4 is out of reach.
  const int l_vGoals[3] = {511, 204, 204};
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, 3) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal, l_vGoals[l_iId - 1]) << "servo " << l_iId;
  }
  const std::map<int, std::vector<int>> l_vSequences = goalSequences(l_oDir.file("trace.csv"));
  ASSERT_EQ(l_vSequences.count(1), 1u);
  ASSERT_EQ(l_vSequences.count(2), 1u);
  // Only the tail is compared, so goals traced before the first command do not matter. Servo 2
  // gets 272, 204, 204, which is 272, 204 without the repeat.
  EXPECT_EQ(lastOf(l_vSequences.at(1), 3), (std::vector<int>{511, 637, 511}));
  EXPECT_EQ(lastOf(l_vSequences.at(2), 2), (std::vector<int>{272, 204}));
}

TEST(SendContoursOnSimulator, PointsOutOfReachLeaveTheServosWhereTheyAre) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady());

  // kReachA sits at index 1, which is not visited, so no goal may be written.
  connectAndTrace(l_oSim.linkPath(), traceThrough({kOutOfReach, kReachA, kOutOfReach}));
  const std::optional<SimState> l_oState = l_oSim.stop();

  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, 0) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal, kStartRaw) << "servo " << l_iId;
  }
}

TEST(SendContoursOnSimulator, ServoThatNeverAnswersDoesNotStopTracing) {
  SimProcess l_oSim({"--silent", "3"});
  ASSERT_TRUE(l_oSim.isReady());

  // Points 0 and 2 are visited, so servos 1 and 2 each get two goals although servo 3 is silent.
  connectAndTrace(l_oSim.linkPath(), traceThrough({kReachA, kReachA, kReachB}));
  const std::optional<SimState> l_oState = l_oSim.stop();

  ASSERT_TRUE(l_oState.has_value());
  const SimServoState* l_pServo1 = l_oState->servo(1);
  const SimServoState* l_pServo2 = l_oState->servo(2);
  ASSERT_NE(l_pServo1, nullptr);
  ASSERT_NE(l_pServo2, nullptr);
  EXPECT_EQ(l_pServo1->goal_writes, 2);
  EXPECT_EQ(l_pServo1->goal, 637);
  EXPECT_EQ(l_pServo2->goal_writes, 2);
  EXPECT_EQ(l_pServo2->goal, 204);
}
