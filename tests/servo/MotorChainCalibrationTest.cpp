// The driver with a calibration: each joint's bus ID, zero offset and direction between the
// joint angles and the raw goals, both ways, on the fake bus.
#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

#include "ArmReference.h"
#include "ChainCalibration.h"
#include "FakeBus.h"
#include "MotorChain.h"
#include "TestText.h"
#include "dynamixel_sdk.h"

namespace {

constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kPresentPosition = 37;

// (id, address, value) of each recorded call of one function.
using Exchange = std::tuple<int, int, int>;

std::vector<Exchange> exchangesOf(const char* p_sFunction) {
  std::vector<Exchange> l_vExchanges;
  for (const fakebus::Call& l_oCall : fakebus::callsOf(p_sFunction)) {
    l_vExchanges.emplace_back(l_oCall.id, l_oCall.address, l_oCall.value);
  }
  return l_vExchanges;
}

// IDs 4, 5, 6; the first joint's servo reads 1 rad at joint zero, the pen joint's servo is
// mounted the other way round, the second link's too (so it is not mirrored any more) and
// reads -1 rad at joint zero.
ChainCalibration measuredArm() {
  ChainCalibration l_oCalibration;
  l_oCalibration.aIds = {4, 5, 6};
  l_oCalibration.aZeroRad = {1.0f, 0.0f, -1.0f};
  l_oCalibration.aReversed = {false, true, true};
  return l_oCalibration;
}

class MotorChainCalibrated : public ::testing::Test {
 protected:
  void SetUp() override {
    fakebus::reset();
    ConsoleCapture l_oConsole;
    m_oChain.setDeviceName("/dev/ttyFAKE0");
    m_oChain.setProtocolVersion(2.0f);
    ASSERT_TRUE(m_oChain.openPort());
    m_oChain.setCalibration(measuredArm());
    fakebus::reset();
  }

  MotorChain m_oChain{MotorChain::BusFactories{fakebus::getPortHandler, fakebus::getPacketHandler}};
};

struct CalibratedSendCase {
  const char* sName;
  std::vector<float> vJoint;  // [rad]
  std::array<int, 3> aRaw;    // to IDs 4, 5, 6
};

class MotorChainCalibratedSend : public MotorChainCalibrated,
                                 public ::testing::WithParamInterface<CalibratedSendCase> {};

// Raw values of the servo map: 0 rad 511, 1 rad 706, -1 rad 316.
TEST_P(MotorChainCalibratedSend, WritesEachServosAngleToItsOwnId) {
  std::vector<float> l_vJoint = GetParam().vJoint;
  const std::array<int, 3>& l_aRaw = GetParam().aRaw;
  ConsoleCapture l_oConsole;
  EXPECT_TRUE(m_oChain.sendTargetJointPosition(l_vJoint));
  EXPECT_EQ(exchangesOf("write2ByteTxRx"),
            (std::vector<Exchange>{Exchange{4, kGoalPosition, l_aRaw[0]},
                                   Exchange{5, kGoalPosition, l_aRaw[1]},
                                   Exchange{6, kGoalPosition, l_aRaw[2]}}));
  EXPECT_EQ(l_oConsole.text(), "");
}

INSTANTIATE_TEST_SUITE_P(MotorChain, MotorChainCalibratedSend,
                         ::testing::Values(
                             // Every joint at zero: each servo goes to the angle it reads there.
                             CalibratedSendCase{"JointZero", {0.0f, 0.0f, 0.0f}, {706, 511, 316}},
                             // The first joint back by its offset; the pen joint reversed; the
                             // second link's servo turns with its joint now, from its offset.
                             CalibratedSendCase{"Turned", {-1.0f, 1.0f, 2.0f}, {511, 316, 706}},
                             CalibratedSendCase{"OtherWay", {0.0f, -1.0f, 1.0f}, {706, 706, 511}}),
                         [](const ::testing::TestParamInfo<CalibratedSendCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });

TEST_F(MotorChainCalibrated, ReadGivesTheJointAnglesBackFromEachId) {
  fakebus::setReadValue(4, 706);
  fakebus::setReadValue(5, 316);
  fakebus::setReadValue(6, 511);
  std::vector<float> l_vJoint;
  ASSERT_TRUE(m_oChain.readCurrentJointPosition(l_vJoint));
  EXPECT_EQ(
      exchangesOf("read2ByteTxRx"),
      (std::vector<Exchange>{Exchange{4, kPresentPosition, -1}, Exchange{5, kPresentPosition, -1},
                             Exchange{6, kPresentPosition, -1}}));
  ASSERT_EQ(l_vJoint.size(), 3u);
  // joint = sign * (servo angle - zero), the servo angle by the tests' own map.
  EXPECT_FLOAT_EQ(l_vJoint[0], angleOfRaw(706) - 1.0f);
  EXPECT_FLOAT_EQ(l_vJoint[1], -angleOfRaw(316));
  EXPECT_FLOAT_EQ(l_vJoint[2], angleOfRaw(511) + 1.0f);
}

TEST_F(MotorChainCalibrated, ReadThenSendOfTheSameAnglesKeepsEveryServoWhereItIs) {
  const std::array<int, 3> l_aRaw = {650, 300, 420};
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    fakebus::setReadValue(4 + static_cast<int>(l_iIndex), static_cast<uint16_t>(l_aRaw[l_iIndex]));
  }
  std::vector<float> l_vJoint;
  ASSERT_TRUE(m_oChain.readCurrentJointPosition(l_vJoint));
  ASSERT_TRUE(m_oChain.sendTargetJointPosition(l_vJoint));
  const std::vector<Exchange> l_vWrites = exchangesOf("write2ByteTxRx");
  ASSERT_EQ(l_vWrites.size(), 3u);
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    // The truncation of the raw goal may lose the last unit, never more.
    EXPECT_NEAR(std::get<2>(l_vWrites[l_iIndex]), l_aRaw[l_iIndex], 1) << "ID " << 4 + l_iIndex;
  }
}

TEST_F(MotorChainCalibrated, TorqueAndItsFailuresNameTheCalibratedIds) {
  fakebus::scriptReplies("write1ByteTxRx", {{0, 0, 0}, {COMM_RX_TIMEOUT, 0, 0}, {0, 0, 0}});
  ConsoleCapture l_oConsole;
  EXPECT_FALSE(m_oChain.enableTorque(true));
  EXPECT_EQ(exchangesOf("write1ByteTxRx"),
            (std::vector<Exchange>{Exchange{4, kTorqueEnable, 1}, Exchange{5, kTorqueEnable, 1},
                                   Exchange{6, kTorqueEnable, 1}}));
  EXPECT_EQ(l_oConsole.text(), "[ERROR] (MotorChain::enableTorque) Motor 5 failed: no reply!\n");
}

}  // namespace
