// End-to-end tests of cartReach on the simulated arm: the simulator serves the
// link that cartReach opens (CARTREACH_DEVICE), so every test holds that link alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ArmReference.h"
#include "ChildProcess.h"
#include "Environment.h"
#include "SimProcess.h"

namespace {

const std::string kProgram = CARTREACH_BINARY_DIR "/app/cartReach";
const std::string kLink = CARTREACH_SIM_DEVICE;
constexpr double kRunLimitSeconds = 60.0;

const char* const kBanner = "===Initialization of the Dynamixel Motor communication====";
const char* const kOpened = "[INFO](MotorChain::openPort) Succeeded to open the port!";
const char* const kBaudSet = "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!";
const char* const kClosed = "[INFO](MotorChain::closePort) Succeeded to close the port!";
const char* const kNotClosed = "[WARNING](MotorChain::closePort) port is already closed!";

// Largest goal change of one joint between two periods [raw units]: the servo's top speed,
// 1023 units of 0.111 rpm, over a 50 ms period is 116.2 units, plus one for truncation.
constexpr int kLargestGoalStep = 117;

// One run of the program with p_vArgs on the simulator's link; stopped when it has not ended
// after p_fLimitSeconds [s].
ChildRun runCartReach(const std::vector<std::string>& p_vArgs,
                      double p_fLimitSeconds = kRunLimitSeconds) {
  std::vector<std::string> l_vArgs = {kProgram};
  l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
  return runChild(l_vArgs, p_fLimitSeconds, environmentWith("CARTREACH_DEVICE", kLink));
}

std::vector<std::string> usageLines() {
  return {"[WARNING] Cartesian control", ">> cartReach L1(cm) L2(cm) x(cm) y(cm)"};
}

// One control period's output, split out of the console.
struct Period {
  std::vector<std::string> vLines;  // the 13 lines of the period
  float fDistance = 0.0f;
};

// Splits the console after the connection block into periods; fails the test on
// any line out of place. Returns the index of the first line after the last period.
size_t parsePeriods(const std::vector<std::string>& p_vLines, size_t p_iFirst,
                    std::vector<Period>& p_vPeriods) {
  static const std::string kNumber = R"(-?(?:[0-9.]+(?:e[-+][0-9]+)?|inf|nan))";
  static const std::regex kForward(R"(\[INFO\] Forward Kinematics : \(q1, q2\)->\(x, y\) = \()" +
                                   kNumber + ", " + kNumber + R"(\)->\()" + kNumber + ", " +
                                   kNumber + R"(\))");
  static const std::regex kRow(R"(\[ )" + kNumber + ", " + kNumber + R"( \])");
  static const std::regex kJointPosition(R"(Current Joint Position in deg \(q1, q2\)= \()" +
                                         kNumber + ", " + kNumber + R"(\))");
  static const std::regex kJointVelocity(R"(Current Joint Velocity in deg/s \(q1, q2\)= \()" +
                                         kNumber + ", " + kNumber + R"(\))");
  static const std::regex kPosition(R"(Current Cartesian Position \(x, y\)= \()" + kNumber + ", " +
                                    kNumber + R"(\))");
  static const std::regex kDistance("Current Distance To Target= (" + kNumber + ")");

  size_t l_iLine = p_iFirst;
  while (l_iLine + 13 <= p_vLines.size() && std::regex_match(p_vLines[l_iLine], kForward)) {
    Period l_oPeriod;
    l_oPeriod.vLines.assign(p_vLines.begin() + static_cast<long>(l_iLine),
                            p_vLines.begin() + static_cast<long>(l_iLine) + 13);
    const auto& l_v = l_oPeriod.vLines;
    EXPECT_EQ(l_v[1], "=====Jacobian Matrix=====");
    EXPECT_TRUE(std::regex_match(l_v[2], kRow)) << l_v[2];
    EXPECT_TRUE(std::regex_match(l_v[3], kRow)) << l_v[3];
    EXPECT_EQ(l_v[4], "=====Inverse of the Jacobian Matrix=====");
    EXPECT_TRUE(std::regex_match(l_v[5], kRow)) << l_v[5];
    EXPECT_TRUE(std::regex_match(l_v[6], kRow)) << l_v[6];
    EXPECT_EQ(l_v[7], "====CARTREACH====");
    EXPECT_TRUE(std::regex_match(l_v[8], kJointPosition)) << l_v[8];
    EXPECT_TRUE(std::regex_match(l_v[9], kJointVelocity)) << l_v[9];
    EXPECT_TRUE(std::regex_match(l_v[10], kPosition)) << l_v[10];
    std::smatch l_oMatch;
    EXPECT_TRUE(std::regex_match(l_v[11], l_oMatch, kDistance)) << l_v[11];
    if (l_oMatch.size() > 1) {
      l_oPeriod.fDistance = std::stof(l_oMatch[1].str());
    }
    EXPECT_EQ(l_v[12], "==================");
    p_vPeriods.push_back(l_oPeriod);
    l_iLine += 13;
  }
  return l_iLine;
}

// The forward-kinematics line for a pose read from raw servo positions 1 and 3 (mirrored).
std::string forwardKinematicsLineOfRaw(int p_iRaw1, int p_iRaw3, float p_fL1, float p_fL2) {
  return forwardKinematicsLine(angleOfRaw(p_iRaw1), -angleOfRaw(p_iRaw3), p_fL1, p_fL2);
}

std::string formatted(float p_fValue) {
  std::ostringstream l_oStream;
  l_oStream << p_fValue;
  return l_oStream.str();
}

// The console of a run recorded before the loop gained its limits; a run that never meets
// them must print exactly this.
std::vector<std::string> goldenConsole(const std::string& p_sName) {
  std::ifstream l_oFile(std::string(CARTREACH_SOURCE_DIR) + "/tests/app/golden/" + p_sName);
  std::vector<std::string> l_vLines;
  std::string l_sLine;
  while (std::getline(l_oFile, l_sLine)) {
    l_vLines.push_back(l_sLine);
  }
  return l_vLines;
}

// Goal positions of each servo as the simulator's trace sampled them, oldest first.
std::map<int, std::vector<int>> tracedGoals(const std::string& p_sPath) {
  std::map<int, std::vector<int>> l_oGoals;
  std::ifstream l_oFile(p_sPath);
  std::string l_sLine;
  while (std::getline(l_oFile, l_sLine)) {
    long l_iTime = 0;
    int l_iId = 0;
    int l_iGoal = 0;
    int l_iPresent = 0;
    char l_cComma = 0;
    std::istringstream l_oLine(l_sLine);
    if (l_oLine >> l_iTime >> l_cComma >> l_iId >> l_cComma >> l_iGoal >> l_cComma >> l_iPresent) {
      l_oGoals[l_iId].push_back(l_iGoal);
    }
  }
  return l_oGoals;
}

// The largest change between two samples, and how often the goal turned back by more than a
// few units: a straight-line path turns a joint back at most once or twice, a joint swinging
// between two elbow poses turns back every period.
struct GoalMotion {
  int iLargestStep = 0;
  int iTurnsBack = 0;
};

GoalMotion goalMotion(const std::vector<int>& p_vGoals) {
  constexpr int l_iHysteresis = 3;  // [raw units]
  GoalMotion l_oMotion;
  if (p_vGoals.empty()) {
    return l_oMotion;
  }
  int l_iExtreme = p_vGoals.front();
  int l_iDirection = 0;  // +1 rising, -1 falling, 0 not yet known
  for (std::size_t l_i = 1; l_i < p_vGoals.size(); ++l_i) {
    const int l_iGoal = p_vGoals[l_i];
    l_oMotion.iLargestStep =
        std::max(l_oMotion.iLargestStep, std::abs(l_iGoal - p_vGoals[l_i - 1]));
    if (l_iDirection >= 0 && l_iGoal > l_iExtreme) {
      l_iExtreme = l_iGoal;
      l_iDirection = 1;
    } else if (l_iDirection <= 0 && l_iGoal < l_iExtreme) {
      l_iExtreme = l_iGoal;
      l_iDirection = -1;
    } else if (std::abs(l_iGoal - l_iExtreme) > l_iHysteresis) {
      l_iDirection = l_iGoal > l_iExtreme ? 1 : -1;
      l_iExtreme = l_iGoal;
      ++l_oMotion.iTurnsBack;
    }
  }
  return l_oMotion;
}

int countOf(const std::vector<std::string>& p_vLines, const std::string& p_sLine) {
  return static_cast<int>(std::count(p_vLines.begin(), p_vLines.end(), p_sLine));
}

int countStartingWith(const std::vector<std::string>& p_vLines, const std::string& p_sPrefix) {
  return static_cast<int>(std::count_if(p_vLines.begin(), p_vLines.end(), [&](const auto& l_s) {
    return l_s.compare(0, p_sPrefix.size(), p_sPrefix) == 0;
  }));
}

std::string failureLine(const std::string& p_sOperation, int p_iId, const std::string& p_sCause) {
  return "[ERROR] (MotorChain::" + p_sOperation + ") Motor " + std::to_string(p_iId) +
         " failed: " + p_sCause + "!";
}

std::string startUnknownLine(const std::string& p_sMotors) {
  return "[ERROR] (cartReach) The arm's start position is unknown: no value from motor " +
         p_sMotors + ", so no goal is sent!";
}

std::string finalUnknownLine(const std::string& p_sMotors) {
  return "[WARNING] (cartReach) The arm's final position is unknown: no value from motor " +
         p_sMotors + "!";
}

const std::string kFinalStandsPrefix = "[WARNING] (cartReach) The arm stands at (";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command lines that are refused: the usage lines, a line naming what is wrong, status 2, and
// the port never opened.

struct CommandLineCase {
  const char* sName;
  std::vector<std::string> vArgs;
  int iStatus;
  std::string sProblem;  // the line after the usage lines; empty: none
};

class RefusedCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(RefusedCommandLine, PrintsUsageAndSendsNothing) {
  const CommandLineCase& l_oCase = GetParam();
  SimProcess l_oSim({}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach(l_oCase.vArgs);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, l_oCase.iStatus);
  std::vector<std::string> l_vExpected = usageLines();
  if (!l_oCase.sProblem.empty()) {
    l_vExpected.push_back(l_oCase.sProblem);
  }
  EXPECT_EQ(l_oResult.vOut, l_vExpected);
  EXPECT_EQ(l_oResult.sErr, "");
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->packets, 0);
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr);
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, 0) << "servo " << l_iId;
  }
}

std::string problemLine(const std::string& p_sProblem) {
  return "[ERROR] (cartReach) " + p_sProblem + "!";
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, RefusedCommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, 2, ""},
        CommandLineCase{"TwoArguments", {"10", "5"}, 2, ""},
        CommandLineCase{"ThreeArguments", {"10", "5", "8"}, 2, ""},
        CommandLineCase{"FiveArguments", {"10", "5", "8", "6", "1"}, 2, ""},
        CommandLineCase{"HelpAlone", {"--help"}, 0, ""},
        CommandLineCase{"ShortHelpAlone", {"-h"}, 0, ""},
        CommandLineCase{"HelpAmongFour",
                        {"--help", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"--help\" is not a number")},
        CommandLineCase{"TextAfterANumber",
                        {"10", "5", "8", "x"},
                        2,
                        problemLine("y(cm) \"x\" is not a number")},
        CommandLineCase{"TextBeforeANumber",
                        {"x", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"x\" is not a number")},
        CommandLineCase{"UnitAfterTheNumber",
                        {"10", "5", "8.5cm", "6"},
                        2,
                        problemLine("x(cm) \"8.5cm\" is not a number")},
        CommandLineCase{
            "Empty", {"10", "", "8", "6"}, 2, problemLine("L2(cm) \"\" is not a number")},
        CommandLineCase{
            "OnlyBlanks", {"10", "5", "8", "  "}, 2, problemLine("y(cm) \"  \" is not a number")},
        CommandLineCase{
            "TwoNumbers", {"10", "5", "8 6", "6"}, 2, problemLine("x(cm) \"8 6\" is not a number")},
        CommandLineCase{"NotANumberTarget",
                        {"10", "5", "nan", "6"},
                        2,
                        problemLine("x(cm) \"nan\" is not finite (it reads as nan)")},
        CommandLineCase{"InfiniteTarget",
                        {"10", "5", "8", "inf"},
                        2,
                        problemLine("y(cm) \"inf\" is not finite (it reads as inf)")},
        CommandLineCase{"NegativeInfiniteTarget",
                        {"10", "5", "-inf", "nan"},
                        2,
                        problemLine("x(cm) \"-inf\" is not finite (it reads as -inf)")},
        CommandLineCase{"InfiniteAsAFloat",
                        {"10", "5", "1e40", "6"},
                        2,
                        problemLine("x(cm) \"1e40\" is not finite (it reads as inf)")},
        CommandLineCase{"NotANumberLink",
                        {"nan", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"nan\" is not finite (it reads as nan)")},
        CommandLineCase{"HugeLink",
                        {"1e308", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"1e308\" is not finite (it reads as inf)")},
        CommandLineCase{"ZeroLink",
                        {"0", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"0\" is not a link length: it must lie in (0, "
                                    "100], not 0")},
        CommandLineCase{"NegativeZeroLink",
                        {"10", "-0", "8", "6"},
                        2,
                        problemLine("L2(cm) \"-0\" is not a link length: it must lie in (0, "
                                    "100], not -0")},
        CommandLineCase{"NegativeLink",
                        {"-10", "5", "8", "6"},
                        2,
                        problemLine("L1(cm) \"-10\" is not a link length: it must lie in (0, "
                                    "100], not -10")},
        CommandLineCase{"LinkInMillimetres",
                        {"10", "100.5", "8", "6"},
                        2,
                        problemLine("L2(cm) \"100.5\" is not a link length: it must lie in (0, "
                                    "100], not 100.5")}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(CartReach, ReachesTargetFromBentPoseInStraightSteps) {
  // Raw 613 and 306: about 30 degrees on servo 1 and -60 on the mirrored servo 3.
  SimProcess l_oSim({"--start-raw", "613,700,306"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"10", "5", "8", "6"});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  const auto& l_vLines = l_oResult.vOut;
  ASSERT_GE(l_vLines.size(), 5u);
  EXPECT_EQ(l_vLines[0], kBanner);
  EXPECT_EQ(l_vLines[1], kOpened);
  EXPECT_EQ(l_vLines[2], kBaudSet);
  EXPECT_EQ(l_vLines[3], "");

  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_vLines, 4, l_vPeriods);
  ASSERT_GE(l_vPeriods.size(), 2u);
  for (size_t l_i = 1; l_i < l_vPeriods.size(); ++l_i) {
    EXPECT_LT(l_vPeriods[l_i].fDistance, l_vPeriods[l_i - 1].fDistance) << "period " << l_i;
  }
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  EXPECT_GE(l_vPeriods[l_vPeriods.size() - 2].fDistance, 0.1f);
  // The first period starts from the pose the servos reported.
  EXPECT_EQ(l_vPeriods.front().vLines[0], forwardKinematicsLineOfRaw(613, 306, 10.0f, 5.0f));
  ASSERT_EQ(l_iEnd + 1, l_vLines.size());
  EXPECT_EQ(l_vLines.back(), kClosed);

  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr);
    EXPECT_EQ(l_oState->servo(l_iId)->torque, 1) << "servo " << l_iId;
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, static_cast<int>(l_vPeriods.size()));
  }
  EXPECT_EQ(l_oState->servo(2)->present, 204);  // -90 degrees
  const auto l_aPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_aPosition[0], 8.0, 0.25);
  EXPECT_NEAR(l_aPosition[1], 6.0, 0.25);
}

TEST(CartReach, StartWithinStopDistanceRunsExactlyOnePeriod) {
  // Raw 682, 512, 341: about 50 and 0 degrees on servo 1 and -50 on servo 3 (q2 = +50).
  SimProcess l_oSim({"--start-raw", "682,512,341"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const std::array<float, 2> l_aStart = armPoint(angleOfRaw(682), -angleOfRaw(341), 10.0f, 5.0f);
  const float l_fX = l_aStart[0] + 0.03f;
  const float l_fY = l_aStart[1] - 0.04f;
  const ChildRun l_oResult = runCartReach({"10", "5", formatted(l_fX), formatted(l_fY)});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_oResult.vOut, 4, l_vPeriods);
  ASSERT_EQ(l_vPeriods.size(), 1u);
  EXPECT_LT(l_vPeriods[0].fDistance, 0.1f);
  ASSERT_EQ(l_iEnd + 1, l_oResult.vOut.size());
  EXPECT_EQ(l_oResult.vOut.back(), kClosed);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->servo(1)->goal_writes, 1);
}

// The distance as the loop computes it: float differences, then in double, narrowed.
float loopDistance(float p_fGoalX, float p_fGoalY, const std::array<float, 2>& p_aTip) {
  const float l_fDy = p_fGoalY - p_aTip[1];
  const float l_fDx = p_fGoalX - p_aTip[0];
  return static_cast<float>(
      std::sqrt(std::pow(static_cast<double>(l_fDy), 2) + std::pow(static_cast<double>(l_fDx), 2)));
}

// A distance of exactly the stop distance is not below it: the loop goes on. The target is a
// pair of floats whose distance from the start tip is exactly 0.1f.
TEST(CartReach, StartExactlyAtTheStopDistanceRunsOnPastTheFirstPeriod) {
  SimProcess l_oSim({"--start-raw", "682,512,341"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const std::array<float, 2> l_aStart = armPoint(angleOfRaw(682), -angleOfRaw(341), 10.0f, 5.0f);
  std::optional<std::array<float, 2>> l_oTarget;
  float l_fX = l_aStart[0] + 0.06f;
  for (int l_iStep = 0; l_iStep < 4000 && !l_oTarget; ++l_iStep) {
    l_fX = std::nextafter(l_fX, 100.0f);
    const double l_fDx = static_cast<double>(l_fX - l_aStart[0]);
    float l_fY = l_aStart[1] + static_cast<float>(std::sqrt(0.01 - l_fDx * l_fDx));
    l_fY = std::nextafter(std::nextafter(std::nextafter(l_fY, -100.0f), -100.0f), -100.0f);
    for (int l_iNext = 0; l_iNext < 6 && !l_oTarget; ++l_iNext) {
      if (loopDistance(l_fX, l_fY, l_aStart) == 0.1f) {
        l_oTarget = std::array<float, 2>{l_fX, l_fY};
      }
      l_fY = std::nextafter(l_fY, 100.0f);
    }
  }
  ASSERT_TRUE(l_oTarget.has_value());
  char l_aX[32], l_aY[32];
  std::snprintf(l_aX, sizeof l_aX, "%.9g", (*l_oTarget)[0]);
  std::snprintf(l_aY, sizeof l_aY, "%.9g", (*l_oTarget)[1]);
  const ChildRun l_oResult = runCartReach({"10", "5", l_aX, l_aY});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  parsePeriods(l_oResult.vOut, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  EXPECT_EQ(l_vPeriods[0].fDistance, 0.1f);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_GE(l_oState->servo(1)->goal_writes, 2);
}

// The edges of what is taken: a link of exactly the longest length, a target of -0.
TEST(CartReach, NegativeZeroAndTheLongestLinkAreTaken) {
  SimProcess l_oSim({"--start-deg", "30,-90,60"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"100", "5", "-0", "100"});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  parsePeriods(l_oResult.vOut, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // One raw unit of the first servo moves the tip of a 100 cm link by 0.51 cm.
  const auto l_aPosition = armPosition(*l_oState, 100.0, 5.0);
  EXPECT_NEAR(l_aPosition[0], 0.0, 0.6);
  EXPECT_NEAR(l_aPosition[1], 100.0, 0.6);
}

// ---------------------------------------------------------------------------------------------
// Runs that never meet the limits print what they printed before the limits existed.

struct GoldenCase {
  const char* sName;
  std::vector<std::string> vSimArgs;
  std::vector<std::string> vArgs;
  const char* sGolden;
  double fTargetX, fTargetY;
};

class UnlimitedRun : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(UnlimitedRun, PrintsTheSameConsoleByteForByteAndReaches) {
  const GoldenCase& l_oCase = GetParam();
  SimProcess l_oSim(l_oCase.vSimArgs, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach(l_oCase.vArgs);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  const std::vector<std::string> l_vGolden = goldenConsole(l_oCase.sGolden);
  ASSERT_FALSE(l_vGolden.empty()) << l_oCase.sGolden;
  EXPECT_EQ(l_oResult.vOut, l_vGolden);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const auto l_aPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_aPosition[0], l_oCase.fTargetX, 0.25);
  EXPECT_NEAR(l_aPosition[1], l_oCase.fTargetY, 0.25);
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, UnlimitedRun,
    ::testing::Values(GoldenCase{"TheDemo",
                                 {"--start-deg", "30,-90,60"},
                                 {"10", "5", "8", "6"},
                                 "bent-30-60-to-8-6.txt",
                                 8.0,
                                 6.0},
                      // noise before every reply costs nothing the console shows
                      GoldenCase{"TheDemoThroughGarbage",
                                 {"--start-deg", "30,-90,60", "--garbage", "7"},
                                 {"10", "5", "8", "6"},
                                 "bent-30-60-to-8-6.txt",
                                 8.0,
                                 6.0},
                      // what strtof reads to its end, blanks around aside, is the same number
                      GoldenCase{"TheDemoSpelledOtherwise",
                                 {"--start-deg", "30,-90,60"},
                                 {" 10", "0x5", "8.000 ", "6e0"},
                                 "bent-30-60-to-8-6.txt",
                                 8.0,
                                 6.0},
                      GoldenCase{"BentPoseToTheOtherSide",
                                 {"--start-raw", "613,700,306"},
                                 {"10", "5", "-4", "9"},
                                 "bent-613-306-to-minus4-9.txt",
                                 -4.0,
                                 9.0}),
    [](const ::testing::TestParamInfo<GoldenCase>& p_oInfo) { return p_oInfo.param.sName; });

// ---------------------------------------------------------------------------------------------
// The straight arm: singular, so the unbounded step would be thousands of degrees.

TEST(CartReach, FromTheStraightArmEveryStepIsOneTheServosCanMake) {
  SimProcess l_oSim({"--start-raw", "512,512,512", "--trace", ""}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"10", "5", "8", "6"});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_oResult.vOut, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  ASSERT_EQ(l_iEnd + 1, l_oResult.vOut.size());
  EXPECT_EQ(l_oResult.vOut.back(), kClosed);

  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // Every goal was inside the servos' range: each of them was accepted.
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, static_cast<int>(l_vPeriods.size()))
        << "servo " << l_iId;
  }
  const auto l_aPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_aPosition[0], 8.0, 0.25);
  EXPECT_NEAR(l_aPosition[1], 6.0, 0.25);
  // The link joints' steps; the middle joint goes to its fixed angle in the first period.
  std::map<int, std::vector<int>> l_oGoals = tracedGoals(l_oSim.tracePath());
  for (const int l_iId : {1, 3}) {
    ASSERT_FALSE(l_oGoals[l_iId].empty());
    EXPECT_LE(goalMotion(l_oGoals[l_iId]).iLargestStep, kLargestGoalStep) << "servo " << l_iId;
  }
}

// ---------------------------------------------------------------------------------------------
// Targets out of reach: one warning, then calmly to the nearest reachable point.

struct UnreachableCase {
  const char* sName;
  std::vector<std::string> vArgs;
  std::string sWarning;
  double fNearestX, fNearestY;  // the reachable point it goes to [cm]
};

class UnreachableTarget : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(UnreachableTarget, WarnsOnceGoesToTheNearestPointAndEndsWithStatusOne) {
  const UnreachableCase& l_oCase = GetParam();
  SimProcess l_oSim({"--start-deg", "30,0,60", "--trace", ""}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach(l_oCase.vArgs);
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  const auto& l_vLines = l_oResult.vOut;
  ASSERT_GE(l_vLines.size(), 6u);
  EXPECT_EQ(l_vLines[4], l_oCase.sWarning);
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_vLines, 5, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  ASSERT_EQ(l_iEnd + 2, l_vLines.size());
  EXPECT_EQ(l_vLines[l_iEnd].rfind(kFinalStandsPrefix, 0), 0u) << l_vLines[l_iEnd];
  EXPECT_EQ(l_vLines.back(), kClosed);

  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, static_cast<int>(l_vPeriods.size()))
        << "servo " << l_iId;
  }
  const auto l_aPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_aPosition[0], l_oCase.fNearestX, 0.6);
  EXPECT_NEAR(l_aPosition[1], l_oCase.fNearestY, 0.6);
  // No whipping across the workspace, and no swinging between elbow poses.
  std::map<int, std::vector<int>> l_oGoals = tracedGoals(l_oSim.tracePath());
  for (const int l_iId : {1, 3}) {
    ASSERT_FALSE(l_oGoals[l_iId].empty());
    const GoalMotion l_oMotion = goalMotion(l_oGoals[l_iId]);
    EXPECT_LE(l_oMotion.iLargestStep, kLargestGoalStep) << "servo " << l_iId;
    EXPECT_LE(l_oMotion.iTurnsBack, 1) << "servo " << l_iId;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, UnreachableTarget,
    ::testing::Values(
        UnreachableCase{"BeyondTheStretchedArm",
                        {"10", "5", "20", "0"},
                        "[WARNING] (cartReach) Target (20, 0) is out of reach (the arm reaches "
                        "from 6.19657 to 15 from the base): going to (14.9, 0) instead!",
                        14.9,
                        0.0},
        UnreachableCase{"FarAway",
                        {"10", "5", "100", "100"},
                        "[WARNING] (cartReach) Target (100, 100) is out of reach (the arm reaches "
                        "from 6.19657 to 15 from the base): going to (10.5359, 10.5359) instead!",
                        10.5359,
                        10.5359},
        UnreachableCase{"InsideTheInnerCircle",
                        {"10", "5", "2", "2"},
                        "[WARNING] (cartReach) Target (2, 2) is out of reach (the arm reaches "
                        "from 6.19657 to 15 from the base): going to (4.45235, 4.45235) instead!",
                        4.45235,
                        4.45235}),
    [](const ::testing::TestParamInfo<UnreachableCase>& p_oInfo) { return p_oInfo.param.sName; });

// A target in the sector behind the base that the resolved-rate path cannot get around: the
// first joint is held at its limit, and the run ends there rather than pressing on forever.
// Targets behind the base that the first joint's limit keeps the arm from reaching: the run
// ends held at the limit, some way short, and the final check judges that distance. Targets
// found beforehand so that the arm ends just inside or just beyond 0.5 cm of them.
struct ShortOfTargetCase {
  const char* sName;
  std::string sX, sY;
  double fLow, fHigh;  // where the simulated tip ends from the target [cm]
  int iStatus;
};

void PrintTo(const ShortOfTargetCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ShortOfTarget : public ::testing::TestWithParam<ShortOfTargetCase> {};

TEST_P(ShortOfTarget, FinalCheckPassesWithinHalfACentimetreOnly) {
  const ShortOfTargetCase& l_oCase = GetParam();
  SimProcess l_oSim({"--start-raw", "682,512,341"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"10", "5", l_oCase.sX, l_oCase.sY});
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const auto l_aTip = armPosition(*l_oState, 10.0, 5.0);
  const double l_fOff =
      std::hypot(l_aTip[0] - std::stod(l_oCase.sX), l_aTip[1] - std::stod(l_oCase.sY));
  ASSERT_GT(l_fOff, l_oCase.fLow);
  ASSERT_LT(l_fOff, l_oCase.fHigh);
  EXPECT_EQ(l_oResult.iExitStatus, l_oCase.iStatus);
  EXPECT_EQ(countStartingWith(l_oResult.vOut, kFinalStandsPrefix), l_oCase.iStatus);
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, ShortOfTarget,
    ::testing::Values(ShortOfTargetCase{"JustInside", "-13.63", "3.21", 0.46, 0.5, 0},
                      ShortOfTargetCase{"JustBeyond", "-13.85", "4.30", 0.5, 0.55, 1}),
    [](const ::testing::TestParamInfo<ShortOfTargetCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

TEST(CartReach, JointHeldAtItsLimitEndsTheRunAndSaysWhereTheArmIs) {
  SimProcess l_oSim({"--start-deg", "30,0,60"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"10", "5", "-10", "-5"});
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  EXPECT_EQ(countStartingWith(l_oResult.vOut, kFinalStandsPrefix), 1);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->servo(1)->present, 1023);  // +150 degrees, the end of its range
}

// Runs whose step stops shrinking the distance: twenty periods (a second) after the best
// distance the run ends, and the final check says where the arm stands.
struct NoProgressCase {
  const char* sName;
  std::vector<std::string> vSimArgs;
  std::vector<std::string> vArgs;
  bool bWarnsOutOfReach;
};

class NoProgress : public ::testing::TestWithParam<NoProgressCase> {};

TEST_P(NoProgress, EndsTwentyPeriodsAfterTheBestDistanceWithStatusOne) {
  const NoProgressCase& l_oCase = GetParam();
  SimProcess l_oSim(l_oCase.vSimArgs, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach(l_oCase.vArgs);
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  const auto& l_vLines = l_oResult.vOut;
  const size_t l_iFirst = l_oCase.bWarnsOutOfReach ? 5 : 4;
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_vLines, l_iFirst, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  ASSERT_EQ(l_iEnd + 2, l_vLines.size());
  EXPECT_EQ(l_vLines[l_iEnd].rfind(kFinalStandsPrefix, 0), 0u) << l_vLines[l_iEnd];
  EXPECT_EQ(l_vLines.back(), kClosed);
  // The first period of the smallest distance printed, and none better after it.
  size_t l_iBest = 0;
  for (size_t l_i = 1; l_i < l_vPeriods.size(); ++l_i) {
    if (l_vPeriods[l_i].fDistance < l_vPeriods[l_iBest].fDistance) {
      l_iBest = l_i;
    }
  }
  EXPECT_GE(l_vPeriods.back().fDistance, 0.1f);
  EXPECT_EQ(l_vPeriods.size() - 1 - l_iBest, 20u);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->servo(1)->goal_writes, static_cast<int>(l_vPeriods.size()));
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, NoProgress,
    ::testing::Values(
        // a first link of 10 um: the second link turns about a point, and the law's steps
        // carry the tip away from the target
        NoProgressCase{
            "TinyFirstLink", {"--start-deg", "30,-90,60"}, {"0.001", "5", "3", "4"}, false},
        // behind the base: the first joint is held at its limit
        NoProgressCase{
            "JointHeldAtItsLimit", {"--start-deg", "30,0,60"}, {"10", "5", "-10", "-5"}, false}),
    [](const ::testing::TestParamInfo<NoProgressCase>& p_oInfo) { return p_oInfo.param.sName; });

// ---------------------------------------------------------------------------------------------
// An arm whose pose is unknown is never commanded, and a failed run never ends with status 0.

struct FaultCase {
  const char* sName;
  std::vector<std::string> vSimArgs;
  std::vector<std::string> vExpected;  // lines the console holds, each exactly once
  bool bGoalsSent;
};

class FaultyBus : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyBus, SaysWhatFailedOnceAndEndsWithStatusOne) {
  const FaultCase& l_oCase = GetParam();
  std::vector<std::string> l_vSimArgs = {"--start-deg", "30,0,60"};
  l_vSimArgs.insert(l_vSimArgs.end(), l_oCase.vSimArgs.begin(), l_oCase.vSimArgs.end());
  SimProcess l_oSim(l_vSimArgs, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ChildRun l_oResult = runCartReach({"10", "5", "8", "6"});
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  for (const std::string& l_sLine : l_oCase.vExpected) {
    EXPECT_EQ(countOf(l_oResult.vOut, l_sLine), 1) << l_sLine;
  }
  EXPECT_EQ(l_oResult.vOut.back(), kClosed);
  // The loop still ran on the model, to its end; the driver's failure lines may stand
  // inside a period.
  std::vector<std::string> l_vLoop;
  for (const std::string& l_sLine : l_oResult.vOut) {
    if (l_sLine.rfind("[ERROR] (MotorChain::", 0) != 0) {
      l_vLoop.push_back(l_sLine);
    }
  }
  std::size_t l_iFirst = 0;
  while (l_iFirst < l_vLoop.size() && l_vLoop[l_iFirst].rfind("[INFO] Forward", 0) != 0) {
    ++l_iFirst;
  }
  std::vector<Period> l_vPeriods;
  parsePeriods(l_vLoop, l_iFirst, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);

  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    if (l_oCase.bGoalsSent) {
      EXPECT_GT(l_oState->servo(l_iId)->goal_writes, 0) << "servo " << l_iId;
    } else {
      EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, 0) << "servo " << l_iId;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CartReach, FaultyBus,
    ::testing::Values(
        FaultCase{"Servo3SilentFromTheStart",
                  {"--silent", "3"},
                  {failureLine("enableTorque", 3, "no reply"),
                   failureLine("readCurrentJointPosition", 3, "no reply"), startUnknownLine("3"),
                   finalUnknownLine("3")},
                  false},
        FaultCase{"Servo3CorruptFromTheStart",
                  {"--corrupt-crc", "3"},
                  {failureLine("enableTorque", 3, "corrupt reply"),
                   failureLine("readCurrentJointPosition", 3, "corrupt reply"),
                   startUnknownLine("3"), finalUnknownLine("3")},
                  false},
        FaultCase{
            "EveryServoSilent",
            {"--silent", "1", "--silent", "2", "--silent", "3"},
            {failureLine("enableTorque", 1, "no reply"), failureLine("enableTorque", 2, "no reply"),
             failureLine("enableTorque", 3, "no reply"),
             failureLine("readCurrentJointPosition", 1, "no reply"),
             failureLine("readCurrentJointPosition", 2, "no reply"),
             failureLine("readCurrentJointPosition", 3, "no reply"), startUnknownLine("1, 2 and 3"),
             finalUnknownLine("1, 2 and 3")},
            false},
        // Torque, the start read and ten goals are answered; then servo 2 falls silent.
        FaultCase{"Servo2FallsSilentDuringTheRun",
                  {"--silent-after", "2:12"},
                  {failureLine("sendTargetJointPosition", 2, "no reply"),
                   failureLine("readCurrentJointPosition", 2, "no reply"), finalUnknownLine("2")},
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(CartReach, SimulatorKilledDuringTheRunIsReportedOncePerMotor) {
  SimProcess l_oSim({"--start-deg", "30,0,60"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  std::future<ChildRun> l_oRun = std::async(std::launch::async, [] {
    return runCartReach({"10", "5", "8", "6"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  l_oSim.kill();
  const ChildRun l_oResult = l_oRun.get();
  ASSERT_TRUE(l_oResult.bExited) << "the run did not end by itself";
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    EXPECT_EQ(countStartingWith(l_oResult.vOut,
                                "[ERROR] (MotorChain::sendTargetJointPosition) "
                                "Motor " +
                                    std::to_string(l_iId) + " failed: "),
              1)
        << "motor " << l_iId;
  }
  EXPECT_EQ(countOf(l_oResult.vOut, finalUnknownLine("1, 2 and 3")), 1);
}

TEST(CartReach, DeviceThatOpensButNeverAnswersGetsNoGoalAndStatusOne) {
  ASSERT_NE(access(kLink.c_str(), F_OK), 0) << "a simulator is already serving " << kLink;
  int l_iMaster = -1;
  int l_iSlave = -1;
  char l_sName[256] = {};
  ASSERT_EQ(openpty(&l_iMaster, &l_iSlave, l_sName, nullptr, nullptr), 0);
  ASSERT_EQ(symlink(l_sName, kLink.c_str()), 0);
  const ChildRun l_oResult = runCartReach({"10", "5", "8", "6"});
  unlink(kLink.c_str());
  // Whatever the program wrote is still in the line: no goal-position packet (instruction 3 to
  // address 30) may be among it.
  std::vector<unsigned char> l_vWritten(65536);
  const ssize_t l_iRead = read(l_iMaster, l_vWritten.data(), l_vWritten.size());
  close(l_iSlave);
  close(l_iMaster);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  EXPECT_EQ(countOf(l_oResult.vOut, startUnknownLine("1, 2 and 3")), 1);
  EXPECT_EQ(countOf(l_oResult.vOut, finalUnknownLine("1, 2 and 3")), 1);
  EXPECT_EQ(countOf(l_oResult.vOut, failureLine("readCurrentJointPosition", 1, "no reply")), 1);
  ASSERT_GT(l_iRead, 0);
  l_vWritten.resize(static_cast<std::size_t>(l_iRead));
  const std::vector<unsigned char> l_vGoalWrite = {0x03, 0x1E, 0x00};
  EXPECT_EQ(
      std::search(l_vWritten.begin(), l_vWritten.end(), l_vGoalWrite.begin(), l_vGoalWrite.end()),
      l_vWritten.end());
}

TEST(CartReach, WithoutDeviceReportsFailuresSendsNothingAndEndsWithStatusOne) {
  ASSERT_NE(access(kLink.c_str(), F_OK), 0) << "a simulator is already serving " << kLink;
  const ChildRun l_oResult = runCartReach({"10", "5", "8", "6"});
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  const auto& l_vLines = l_oResult.vOut;
  ASSERT_GE(l_vLines.size(), 5u);
  EXPECT_EQ(l_vLines[0], kBanner);
  EXPECT_EQ(l_vLines[1], "[ERROR](MotorChain::openPort) Failed to open the port!");
  EXPECT_EQ(l_vLines[2], "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!");
  const std::string l_sNotSent = "nothing could be sent (the port is closed or the device is gone)";
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    EXPECT_EQ(l_vLines[2 + l_iId], failureLine("enableTorque", l_iId, l_sNotSent));
    EXPECT_EQ(l_vLines[6 + l_iId], failureLine("readCurrentJointPosition", l_iId, l_sNotSent));
  }
  EXPECT_EQ(l_vLines[6], "");
  EXPECT_EQ(l_vLines[10], startUnknownLine("1, 2 and 3"));
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_vLines, 11, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  // No servo answered: the loop starts from the joints' centre, the stretched arm, and still
  // comes to its end on the model.
  EXPECT_TRUE(std::regex_match(
      l_vPeriods[0].vLines[0],
      std::regex(R"(\[INFO\] Forward Kinematics : \(q1, q2\)->\(x, y\) = \(0, -?0\)->\(15, 0\))")))
      << l_vPeriods[0].vLines[0];
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  ASSERT_EQ(l_iEnd + 2, l_vLines.size());
  EXPECT_EQ(l_vLines[l_iEnd], finalUnknownLine("1, 2 and 3"));
  EXPECT_EQ(l_vLines.back(), kNotClosed);
}

// ---------------------------------------------------------------------------------------------
// The device: CARTREACH_DEVICE when it is set and not empty, else the build's default.

struct DeviceCase {
  const char* sName;
  bool bSet;
  const char* sValue;
  bool bOpensTheSimulator;
};

class DeviceChoice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceChoice, ComesFromTheEnvironmentWhenSetAndNotEmpty) {
  const DeviceCase& l_oCase = GetParam();
  if (!l_oCase.bOpensTheSimulator && access(CARTREACH_DEFAULT_DEVICE, F_OK) == 0) {
    GTEST_SKIP() << "this machine has a device at " << CARTREACH_DEFAULT_DEVICE;
  }
  SimProcess l_oSim({"--start-deg", "30,-90,60"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const std::string l_sValue = l_oCase.sValue == nullptr ? kLink : l_oCase.sValue;
  const ChildRun l_oResult = runChild({kProgram, "10", "5", "8", "6"}, kRunLimitSeconds,
                                      environmentWith("CARTREACH_DEVICE", l_sValue, l_oCase.bSet));
  ASSERT_TRUE(l_oResult.bExited);
  ASSERT_GE(l_oResult.vOut.size(), 2u);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  if (l_oCase.bOpensTheSimulator) {
    EXPECT_EQ(l_oResult.vOut[1], kOpened);
    EXPECT_EQ(l_oResult.iExitStatus, 0);
    EXPECT_GT(l_oState->servo(1)->goal_writes, 0);
  } else {
    // The build's default, which names no device on a test machine.
    EXPECT_EQ(l_oResult.vOut[1], "[ERROR](MotorChain::openPort) Failed to open the port!");
    EXPECT_NE(l_oResult.sErr.find(std::string(CARTREACH_DEFAULT_DEVICE) + ": "), std::string::npos)
        << l_oResult.sErr;
    EXPECT_EQ(l_oResult.iExitStatus, 1);
    EXPECT_EQ(l_oState->packets, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(CartReach, DeviceChoice,
                         ::testing::Values(DeviceCase{"SetToTheSimulator", true, nullptr, true},
                                           DeviceCase{"Unset", false, "", false},
                                           DeviceCase{"Empty", true, "", false}),
                         [](const ::testing::TestParamInfo<DeviceCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });
