// End-to-end tests of cartReach on the simulated arm: the simulator serves the
// link that cartReach-sim opens, so every test holds that link alone.

#include <cmath>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Kinematics.h"
#include "ProgramRunner.h"
#include "SimProcess.h"

namespace {

const std::string kProgram = CARTREACH_BINARY_DIR "/app/cartReach-sim";
const std::string kLink = CARTREACH_SIM_DEVICE;
constexpr double kRunLimitSeconds = 60.0;

const char* const kBanner = "===Initialization of the Dynamixel Motor communication====";
const char* const kOpened = "[INFO](MotorChain::openPort) Succeeded to open the port!";
const char* const kBaudSet = "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!";
const char* const kClosed = "[INFO](MotorChain::closePort) Succeeded to close the port!";

// Joint angle of a raw servo position, as the driver maps it [rad].
float angleOfRaw(int p_iRaw) {
  const float l_fSlope = (2.6179938f - -2.6179938f) / (1023.0f - 0.0f);
  const float l_fOffset = -2.6179938f - 0.0f * l_fSlope;
  return l_fSlope * static_cast<float>(p_iRaw) + l_fOffset;
}

// End-effector position of the simulated arm; servo 3 is mounted mirrored.
std::vector<double> armPosition(const SimState& p_oState, double p_fL1, double p_fL2) {
  const double l_fQ1 = angleOfRaw(p_oState.servo(1)->present);
  const double l_fQ2 = -angleOfRaw(p_oState.servo(3)->present);
  return {p_fL1 * std::cos(l_fQ1) + p_fL2 * std::cos(l_fQ1 + l_fQ2),
          p_fL1 * std::sin(l_fQ1) + p_fL2 * std::sin(l_fQ1 + l_fQ2)};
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

// The forward-kinematics line for a pose read from raw servo positions 1 and 3.
std::string forwardKinematicsLine(int p_iRaw1, int p_iRaw3, float p_fL1, float p_fL2) {
  std::ostringstream l_oCapture;
  std::streambuf* l_pSaved = std::cout.rdbuf(l_oCapture.rdbuf());
  computeForwardKinematics(angleOfRaw(p_iRaw1), -angleOfRaw(p_iRaw3), p_fL1, p_fL2);
  std::cout.rdbuf(l_pSaved);
  std::string l_sLine = l_oCapture.str();
  if (!l_sLine.empty() && l_sLine.back() == '\n') {
    l_sLine.pop_back();
  }
  return l_sLine;
}

std::string formatted(float p_fValue) {
  std::ostringstream l_oStream;
  l_oStream << p_fValue;
  return l_oStream.str();
}

}  // namespace

class WrongArgumentCount : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WrongArgumentCount, PrintsUsageAndSendsNothing) {
  SimProcess l_oSim({}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ProgramResult l_oResult = runProgram(kProgram, GetParam(), kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  EXPECT_EQ(l_oResult.vLines, usageLines());
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->packets, 0);
}

INSTANTIATE_TEST_SUITE_P(CartReach, WrongArgumentCount,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"10", "5", "8"},
                                           std::vector<std::string>{"10", "5", "8", "6", "1"}));

TEST(CartReach, ReachesTargetFromBentPoseInStraightSteps) {
  // Raw 613 and 306: about 30 degrees on servo 1 and -60 on the mirrored servo 3.
  SimProcess l_oSim({"--start-raw", "613,700,306"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ProgramResult l_oResult = runProgram(kProgram, {"10", "5", "8", "6"}, kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  const auto& l_vLines = l_oResult.vLines;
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
  EXPECT_EQ(l_vPeriods.front().vLines[0], forwardKinematicsLine(613, 306, 10.0f, 5.0f));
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
  const auto l_vPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_vPosition[0], 8.0, 0.25);
  EXPECT_NEAR(l_vPosition[1], 6.0, 0.25);
}

TEST(CartReach, StartWithinStopDistanceRunsExactlyOnePeriod) {
  // Raw 682, 512, 341: about 50 and 0 degrees on servo 1 and -50 on servo 3 (q2 = +50).
  SimProcess l_oSim({"--start-raw", "682,512,341"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const float l_fQ1 = angleOfRaw(682);
  const float l_fQ2 = -angleOfRaw(341);
  const float l_fX = 10.0f * std::cos(l_fQ1) + 5.0f * std::cos(l_fQ1 + l_fQ2) + 0.03f;
  const float l_fY = 10.0f * std::sin(l_fQ1) + 5.0f * std::sin(l_fQ1 + l_fQ2) - 0.04f;
  const ProgramResult l_oResult =
      runProgram(kProgram, {"10", "5", formatted(l_fX), formatted(l_fY)}, kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_oResult.vLines, 4, l_vPeriods);
  ASSERT_EQ(l_vPeriods.size(), 1u);
  EXPECT_LT(l_vPeriods[0].fDistance, 0.1f);
  ASSERT_EQ(l_iEnd + 1, l_oResult.vLines.size());
  EXPECT_EQ(l_oResult.vLines.back(), kClosed);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->servo(1)->goal_writes, 1);
}

TEST(CartReach, ArgumentsAreParsedAsLeadingNumbers) {
  // "12.5cm" reads as 12.5 and "abc" as 0: the target (12.5, 0) is reachable.
  SimProcess l_oSim({"--start-raw", "682,512,341"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ProgramResult l_oResult =
      runProgram(kProgram, {"10", "5", "12.5cm", "abc"}, kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  parsePeriods(l_oResult.vLines, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  const float l_fQ1 = angleOfRaw(682);
  const float l_fQ2 = -angleOfRaw(341);
  const float l_fX = 10.0f * std::cos(l_fQ1) + 5.0f * std::cos(l_fQ1 + l_fQ2);
  const float l_fY = 10.0f * std::sin(l_fQ1) + 5.0f * std::sin(l_fQ1 + l_fQ2);
  const float l_fDy = 0.0f - l_fY;
  const float l_fDx = 12.5f - l_fX;
  const float l_fDistance = static_cast<float>(
      std::sqrt(std::pow(static_cast<double>(l_fDy), 2) + std::pow(static_cast<double>(l_fDx), 2)));
  EXPECT_EQ(l_vPeriods[0].vLines[11], "Current Distance To Target= " + formatted(l_fDistance));
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const auto l_vPosition = armPosition(*l_oState, 10.0, 5.0);
  EXPECT_NEAR(l_vPosition[0], 12.5, 0.25);
  EXPECT_NEAR(l_vPosition[1], 0.0, 0.25);
}

TEST(CartReach, WithoutDeviceReportsFailuresAndStillEnds) {
  ASSERT_NE(access(kLink.c_str(), F_OK), 0) << "a simulator is already serving " << kLink;
  const ProgramResult l_oResult = runProgram(kProgram, {"10", "5", "8", "6"}, kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  const auto& l_vLines = l_oResult.vLines;
  ASSERT_GE(l_vLines.size(), 5u);
  EXPECT_EQ(l_vLines[0], kBanner);
  EXPECT_EQ(l_vLines[1], "[ERROR](MotorChain::openPort) Failed to open the port!");
  EXPECT_EQ(l_vLines[2], "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!");
  EXPECT_EQ(l_vLines[3], "");
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_vLines, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  // No servo answered: the loop starts from the joints' centre, the stretched arm.
  EXPECT_TRUE(std::regex_match(
      l_vPeriods[0].vLines[0],
      std::regex(R"(\[INFO\] Forward Kinematics : \(q1, q2\)->\(x, y\) = \(0, -?0\)->\(15, 0\))")))
      << l_vPeriods[0].vLines[0];
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  ASSERT_EQ(l_iEnd + 1, l_vLines.size());
  EXPECT_EQ(l_vLines.back(), "[WARNING](MotorChain::closePort) port is already closed!");
}

class NonFiniteTarget : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NonFiniteTarget, RunsOnWithoutSendingNonFiniteCommands) {
  SimProcess l_oSim({"--start-deg", "30,0,60"}, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ProgramResult l_oResult = runProgram(kProgram, GetParam(), 1.0);
  EXPECT_FALSE(l_oResult.bExited) << "the loop ended by itself";
  // Each period's send is refused with one line.
  int l_iRefusals = 0;
  for (const auto& l_sLine : l_oResult.vLines) {
    if (l_sLine ==
        "[ERROR] (sendTargetJointPosition) Input vector holds a value that is not finite!") {
      ++l_iRefusals;
    }
  }
  EXPECT_GE(l_iRefusals, 1);
  const auto l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, 0) << "servo " << l_iId;
  }
}

INSTANTIATE_TEST_SUITE_P(CartReach, NonFiniteTarget,
                         ::testing::Values(std::vector<std::string>{"10", "5", "nan", "6"},
                                           std::vector<std::string>{"10", "5", "8", "inf"},
                                           std::vector<std::string>{"10", "5", "-inf", "nan"}));

class BusFault : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BusFault, RunCompletesAndClosesThePort) {
  std::vector<std::string> l_vArgs = {"--start-deg", "30,0,60"};
  l_vArgs.insert(l_vArgs.end(), GetParam().begin(), GetParam().end());
  SimProcess l_oSim(l_vArgs, kLink);
  ASSERT_TRUE(l_oSim.isReady());
  const ProgramResult l_oResult = runProgram(kProgram, {"10", "5", "8", "6"}, kRunLimitSeconds);
  ASSERT_TRUE(l_oResult.bExited);
  EXPECT_EQ(l_oResult.iExitStatus, 0);
  std::vector<Period> l_vPeriods;
  const size_t l_iEnd = parsePeriods(l_oResult.vLines, 4, l_vPeriods);
  ASSERT_FALSE(l_vPeriods.empty());
  EXPECT_LT(l_vPeriods.back().fDistance, 0.1f);
  ASSERT_EQ(l_iEnd + 1, l_oResult.vLines.size());
  EXPECT_EQ(l_oResult.vLines.back(), kClosed);
  EXPECT_TRUE(l_oSim.stop().has_value());
}

INSTANTIATE_TEST_SUITE_P(CartReach, BusFault,
                         ::testing::Values(std::vector<std::string>{"--silent", "2"},
                                           std::vector<std::string>{"--corrupt-crc", "3"},
                                           std::vector<std::string>{"--garbage", "7"}));
