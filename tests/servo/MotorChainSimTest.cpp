#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the program's connection sequence on the simulator's link; true when every step worked.
bool connect(MotorChain& p_oChain, const SimProcess& p_oSim) {
  p_oChain.setDeviceName(p_oSim.linkPath());
  p_oChain.setProtocolVersion(kProtocolVersion);
  const bool l_bOpened = p_oChain.openPort();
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
  l_oChain.setDeviceName(l_oSim.linkPath());
  l_oChain.setProtocolVersion(kProtocolVersion);
  ASSERT_TRUE(l_oChain.openPort());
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

TEST(MotorChainSim, CorruptRepliesOfMotorThreeMakeTheResultFalse) {
  SimProcess l_oSim({"--start-raw", "700,600,300", "--corrupt-crc", "3"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    l_oChain.setDeviceName(l_oSim.linkPath());
    l_oChain.setProtocolVersion(kProtocolVersion);
    ASSERT_TRUE(l_oChain.openPort());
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

// Goals and moving speeds in one Sync Write: each servo takes both registers; an angle beyond
// the range goes out as its end, a speed above 1023 as 1023; vectors of another size send
// nothing. Raw goals of the servo map: 0.5 rad 609, -0.6 rad 394 (the mirrored third servo at
// 0.6 rad), 3 rad beyond the end.
TEST(MotorChainSim, SyncWrittenGoalsAndSpeedsLandInEachServo) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    EXPECT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync({0.5f, 3.0f, 0.6f}, {100, 5000, 7}));
    EXPECT_FALSE(l_oChain.sendTargetJointPositionAndSpeedSync({0.0f, 0.0f, 0.0f}, {1, 2}));
    EXPECT_FALSE(l_oChain.sendTargetJointPositionAndSpeedSync({0.0f, 0.0f}, {1, 2, 3}));
    EXPECT_THAT(l_oConsole.lines(),
                ::testing::Contains("[ERROR] (sendTargetJointPositionAndSpeedSync) Input vectors "
                                    "have not the right size!"));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const int l_aGoals[] = {609, 1023, 394};
  const int l_aSpeeds[] = {100, 1023, 7};
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr);
    EXPECT_EQ(l_pServo->goal, l_aGoals[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->moving_speed, l_aSpeeds[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, 1) << "servo " << l_iId;
  }
}

// The same write through a calibration: the first servo reversed, the pen joint's servo 0.1
// rad off at joint zero, the third no longer mirrored; the speeds stay with their servos.
// Raw goals: -0.2 rad 472, 0.1 rad 531, 0.3 rad 570.
TEST(MotorChainSim, SyncWrittenGoalsAndSpeedsGoThroughTheCalibration) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ChainCalibration l_oCalibration;
    l_oCalibration.aZeroRad = {0.0f, 0.1f, 0.0f};
    l_oCalibration.aReversed = {true, false, true};
    l_oChain.setCalibration(l_oCalibration);
    ConsoleCapture l_oConsole;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    EXPECT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync({0.2f, 0.0f, 0.3f}, {11, 22, 33}));
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const int l_aGoals[] = {472, 531, 570};
  const int l_aSpeeds[] = {11, 22, 33};
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr);
    EXPECT_EQ(l_pServo->goal, l_aGoals[l_iId - 1]) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->moving_speed, l_aSpeeds[l_iId - 1]) << "servo " << l_iId;
  }
}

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
