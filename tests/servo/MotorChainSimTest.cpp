#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ArmReference.h"
#include "MotorChain.h"
#include "SimProcess.h"
#include "TestText.h"

// The driver with the real dynamixel layer, against the servo simulator on a pseudo-terminal.
namespace {

using ::testing::ElementsAre;

constexpr float kProtocolVersion = 2.0f;
constexpr int kBaudRate = 1000000;

// Opens the simulator's link for the chain, at the port's own rate; true when it opened.
bool openLink(MotorChain& p_oChain, const SimProcess& p_oSim) {
  p_oChain.setDeviceName(p_oSim.linkPath());
  p_oChain.setProtocolVersion(kProtocolVersion);
  return p_oChain.openPort();
}

// Runs the program's connection sequence on the simulator's link; true when every step worked.
bool connect(MotorChain& p_oChain, const SimProcess& p_oSim) {
  const bool l_bOpened = openLink(p_oChain, p_oSim);
  const bool l_bBaudRateSet = p_oChain.setBaudRate(kBaudRate);
  const bool l_bTorqueOn = p_oChain.enableTorque(true);
  return l_bOpened && l_bBaudRateSet && l_bTorqueOn;
}

TEST(MotorChainSim, ConnectionSequenceTurnsTorqueOnInAllThreeServos) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    EXPECT_TRUE(connect(l_oChain, l_oSim));
    EXPECT_THAT(l_oConsole.lines(),
                ElementsAre("[INFO](MotorChain::openPort) Succeeded to open the port!",
                            "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!"));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // The three torque writes and nothing else: opening, the rate and the driver's end send nothing.
  EXPECT_EQ(l_oState->packets, 3);
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->torque, 1) << "servo " << l_iId;
  }
}

TEST(MotorChainSim, SentJointAnglesMoveTheServosToTheirGoals) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    std::vector<float> l_vGoal{1.0f, 0.0f, 1.0f};
    EXPECT_TRUE(l_oChain.sendTargetJointPosition(l_vGoal));
    // The servos get there at full speed (moving speed 0) in well under a second; the
    // deadline only guards against a hang.
    const auto l_oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<unsigned short> l_vPresent;
    while (std::chrono::steady_clock::now() < l_oDeadline) {
      l_vPresent.clear();
      l_oChain.readCurrentJointPosition(l_vPresent);
      if (l_vPresent == std::vector<unsigned short>{706, 511, 316}) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_THAT(l_vPresent, ElementsAre(706, 511, 316));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const int l_aGoals[] = {706, 511, 316};
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal, l_aGoals[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->present, l_aGoals[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, 1) << "servo " << l_iId;
  }
}

TEST(MotorChainSim, ReadGivesTheServosPoseWithTheThirdJointMirrored) {
  SimProcess l_oSim({"--start-raw", "706,511,316"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  MotorChain l_oChain;
  ConsoleCapture l_oConsole;
  ASSERT_TRUE(connect(l_oChain, l_oSim));
  std::vector<unsigned short> l_vRaw;
  EXPECT_TRUE(l_oChain.readCurrentJointPosition(l_vRaw));
  EXPECT_THAT(l_vRaw, ElementsAre(706, 511, 316));
  std::vector<float> l_vAngles;
  EXPECT_TRUE(l_oChain.readCurrentJointPosition(l_vAngles));
  EXPECT_THAT(l_vAngles, ElementsAre(angleOfRaw(706), angleOfRaw(511), -angleOfRaw(316)));
}

TEST(MotorChainSim, SilentMiddleServoReadsAsCentreWithoutShiftingTheOthers) {
  SimProcess l_oSim({"--start-raw", "700,600,300", "--silent", "2"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  MotorChain l_oChain;
  ConsoleCapture l_oConsole;
  ASSERT_TRUE(openLink(l_oChain, l_oSim));
  // One silent motor makes every operation over the three false, and says so once.
  EXPECT_FALSE(l_oChain.enableTorque(true));
  std::vector<float> l_vAngles;
  EXPECT_FALSE(l_oChain.readCurrentJointPosition(l_vAngles));
  EXPECT_THAT(l_vAngles, ElementsAre(angleOfRaw(700), 0.0f, -angleOfRaw(300)));
  std::vector<unsigned short> l_vRaw;
  EXPECT_FALSE(l_oChain.readCurrentJointPosition(l_vRaw));
  EXPECT_THAT(l_vRaw, ElementsAre(700, 300));
  EXPECT_THAT(l_oChain.unansweredMotors(), ElementsAre(2));
  const std::vector<std::string> l_vLines = l_oConsole.lines();
  EXPECT_EQ(std::count(l_vLines.begin(), l_vLines.end(),
                       "[ERROR] (MotorChain::enableTorque) Motor 2 failed: no reply!"),
            1);
  EXPECT_EQ(std::count(l_vLines.begin(), l_vLines.end(),
                       "[ERROR] (MotorChain::readCurrentJointPosition) Motor 2 failed: no reply!"),
            1);
}

struct HealthCase {
  int iId;
  bool bAnswers;
  int iTemperatureC;
  int iLoadPercent;
};

TEST(MotorChainSim, HealthReadGivesEachServosTemperatureAndLoadAndNamesTheSilentOne) {
  // Servo 1 pushes clockwise at 100 of 1023 (10%), servo 3 the other way at 1023 (100%).
  SimProcess l_oSim({"--silent", "2", "--temperature", "1:41", "--temperature", "3:64", "--load",
                     "1:1124", "--load", "3:1023"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  MotorChain l_oChain;
  ConsoleCapture l_oConsole;
  ASSERT_TRUE(openLink(l_oChain, l_oSim));
  const std::array<HealthCase, 3> l_aExpected = {
      HealthCase{1, true, 41, -10}, HealthCase{2, false, 0, 0}, HealthCase{3, true, 64, 100}};
  for (int l_iRead = 0; l_iRead < 2; ++l_iRead) {
    std::vector<ServoHealth> l_vHealth;
    EXPECT_FALSE(l_oChain.readServoHealth(l_vHealth));
    ASSERT_EQ(l_vHealth.size(), l_aExpected.size());
    for (std::size_t l_iIndex = 0; l_iIndex < l_vHealth.size(); ++l_iIndex) {
      const ServoHealth& l_oHealth = l_vHealth[l_iIndex];
      const HealthCase& l_oWanted = l_aExpected[l_iIndex];
      EXPECT_EQ(l_oHealth.iId, l_oWanted.iId);
      EXPECT_EQ(l_oHealth.bAnswers, l_oWanted.bAnswers) << "servo " << l_oWanted.iId;
      EXPECT_EQ(l_oHealth.iTemperatureC, l_oWanted.iTemperatureC) << "servo " << l_oWanted.iId;
      EXPECT_EQ(l_oHealth.iLoadPercent, l_oWanted.iLoadPercent) << "servo " << l_oWanted.iId;
    }
  }
  // Reported once for the two reads, as every other operation's failures are.
  EXPECT_THAT(l_oConsole.lines(),
              ElementsAre("[INFO](MotorChain::openPort) Succeeded to open the port!",
                          "[ERROR] (MotorChain::readServoHealth) Motor 2 failed: no reply!"));
}

TEST(MotorChainSim, HealthReadOfCoolIdleServosIsTrue) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  MotorChain l_oChain;
  ASSERT_TRUE(connect(l_oChain, l_oSim));
  std::vector<ServoHealth> l_vHealth;
  EXPECT_TRUE(l_oChain.readServoHealth(l_vHealth));
  ASSERT_EQ(l_vHealth.size(), 3u);
  for (const ServoHealth& l_oHealth : l_vHealth) {
    EXPECT_TRUE(l_oHealth.bAnswers);
    // The simulator's servos power up at 30 deg C with no load.
    EXPECT_EQ(l_oHealth.iTemperatureC, 30);
    EXPECT_EQ(l_oHealth.iLoadPercent, 0);
  }
}

TEST(MotorChainSim, CorruptRepliesOfMotorThreeMakeTheResultFalse) {
  SimProcess l_oSim({"--start-raw", "700,600,300", "--corrupt-crc", "3"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(openLink(l_oChain, l_oSim));
    EXPECT_FALSE(l_oChain.enableTorque(true));
    std::vector<float> l_vAngles;
    EXPECT_FALSE(l_oChain.readCurrentJointPosition(l_vAngles));
    EXPECT_THAT(l_vAngles, ElementsAre(angleOfRaw(700), angleOfRaw(600), 0.0f));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // Every motor was written, motor 3 included: only its reply was spoiled.
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->torque, 1) << "servo " << l_iId;
  }
}

}  // namespace

namespace {

// The streaming calls: one Sync Write of the goals, one Sync Read of the positions.
TEST(MotorChainSim, SyncWrittenGoalsAreReachedAndSyncReadGivesThemBack) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    // The first goal beyond the range: clamped to raw 1023 as the plain send does.
    EXPECT_TRUE(l_oChain.sendTargetJointPositionSync({1.0f, 3.0f, 1.0f}));
    const auto l_oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<unsigned short> l_vPresent;
    while (std::chrono::steady_clock::now() < l_oDeadline) {
      l_vPresent.clear();
      EXPECT_TRUE(l_oChain.readCurrentJointPositionSync(l_vPresent));
      if (l_vPresent == std::vector<unsigned short>{706, 1023, 316}) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_THAT(l_vPresent, ElementsAre(706, 1023, 316));
    EXPECT_TRUE(l_oChain.unansweredMotors().empty());
    EXPECT_FALSE(l_oChain.sendTargetJointPositionSync({1.0f, NAN, 1.0f}));
    EXPECT_THAT(l_oConsole.lines(),
                ::testing::Contains("[ERROR] (sendTargetJointPositionSync) Input vector holds a "
                                    "value that is not finite!"));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr);
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, 1) << "servo " << l_iId;
  }
}

struct GoalAndSpeedCase {
  const char* sName;
  ChainCalibration oCalibration;
  std::vector<float> vJoints;           // [rad]
  std::vector<unsigned short> vSpeeds;  // sent
  std::array<int, 3> aGoals;            // in servos 1, 2, 3 afterwards
  std::array<int, 3> aSpeeds;           // in servos 1, 2, 3 afterwards
};

ChainCalibration calibrated() {
  ChainCalibration l_oCalibration;
  l_oCalibration.aZeroRad = {0.0f, 0.1f, 0.0f};
  l_oCalibration.aReversed = {true, false, true};
  return l_oCalibration;
}

class MotorChainSimGoalAndSpeed : public ::testing::TestWithParam<GoalAndSpeedCase> {};

// Goals and moving speeds in one Sync Write: each servo takes both registers, the goal through
// the calibration, an angle beyond the range as its end, a speed above 1023 as 1023; vectors of
// another size send nothing.
TEST_P(MotorChainSimGoalAndSpeed, OneSyncWriteLandsInEachServo) {
  const GoalAndSpeedCase& l_oCase = GetParam();
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    l_oChain.setCalibration(l_oCase.oCalibration);
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    EXPECT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync(l_oCase.vJoints, l_oCase.vSpeeds));
    EXPECT_FALSE(l_oChain.sendTargetJointPositionAndSpeedSync({0.0f, 0.0f, 0.0f}, {1, 2}));
    EXPECT_FALSE(l_oChain.sendTargetJointPositionAndSpeedSync({0.0f, 0.0f}, {1, 2, 3}));
    EXPECT_THAT(l_oConsole.lines(),
                ::testing::Contains("[ERROR] (sendTargetJointPositionAndSpeedSync) Input vectors "
                                    "have not the right size!"));
    // A Sync Write has no reply: a read behind it returns only once the simulator has taken the
    // write, which a loaded machine may otherwise leave unread in the line when it stops.
    std::vector<unsigned short> l_vPresent;
    EXPECT_TRUE(l_oChain.readCurrentJointPositionSync(l_vPresent));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr);
    EXPECT_EQ(l_pServo->goal, l_oCase.aGoals[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->moving_speed, l_oCase.aSpeeds[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, 1) << "servo " << l_iId;
  }
}

INSTANTIATE_TEST_SUITE_P(
    MotorChainSim, MotorChainSimGoalAndSpeed,
    ::testing::Values(
        // Raw goals of the servo map: 0.5 rad 609, -0.6 rad 394 (the mirrored third servo at
        // 0.6 rad), 3 rad beyond the end.
        GoalAndSpeedCase{"Plain",
                         ChainCalibration(),
                         {0.5f, 3.0f, 0.6f},
                         {100, 5000, 7},
                         {609, 1023, 394},
                         {100, 1023, 7}},
        // The first servo reversed, the pen joint's servo 0.1 rad off at joint zero, the third
        // no longer mirrored: -0.2 rad 472, 0.1 rad 531, 0.3 rad 570.
        GoalAndSpeedCase{"Calibrated",
                         calibrated(),
                         {0.2f, 0.0f, 0.3f},
                         {11, 22, 33},
                         {472, 531, 570},
                         {11, 22, 33}}),
    [](const ::testing::TestParamInfo<GoalAndSpeedCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(MotorChainSim, SilentServoInASyncReadIsReportedOnceAndLeavesTheOthersInPlace) {
  SimProcess l_oSim({"--silent", "2", "--start-raw", "100,200,300"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  MotorChain l_oChain;
  ConsoleCapture l_oConsole;
  connect(l_oChain, l_oSim);
  for (int l_iRead = 0; l_iRead < 3; ++l_iRead) {
    std::vector<unsigned short> l_vPresent;
    EXPECT_FALSE(l_oChain.readCurrentJointPositionSync(l_vPresent));
    EXPECT_THAT(l_vPresent, ElementsAre(100, 300));
    EXPECT_THAT(l_oChain.unansweredMotors(), ElementsAre(2));
  }
  const std::vector<std::string> l_vLines = l_oConsole.lines();
  EXPECT_EQ(
      std::count(l_vLines.begin(), l_vLines.end(),
                 "[ERROR] (MotorChain::readCurrentJointPositionSync) Motor 2 failed: no reply!"),
      1);
}

}  // namespace
