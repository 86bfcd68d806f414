/*
 * Drives the chain's streaming calls against a fake bus and checks what goes out, what comes back
 * and what is printed. The tests script replies where they need them, make the calls, then compare
 * recorded bus calls, returned values or captured console lines. The fixture opens the port and
 * then clears the record, so its tests count only their own traffic; the last test leaves out that
 * setup to show the calls without handlers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBus.h"
#include "MotorChain.h"
#include "TestText.h"
#include "dynamixel_sdk.h"

// The streaming calls on the fake bus: the driver reaches Sync Write and Sync Read through
// GroupSyncWrite and GroupSyncRead, which arrive at the fake as syncWriteTxOnly and
// syncReadTxRx.
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const MotorChain::BusFactories kFakeBus{fakebus::getPortHandler, fakebus::getPacketHandler};

// Only the motor ID and the cause differ between the lines, so tests add those to these
// beginnings.
const std::string kReadLine = "[ERROR] (MotorChain::readCurrentJointPositionSync) Motor ";
const std::string kWriteLine = "[ERROR] (MotorChain::sendTargetJointPositionSync) Motor ";

constexpr fakebus::Reply kTimeout{COMM_RX_TIMEOUT, 0, 0};

class MotorChainSync : public ::testing::Test {
 protected:
  // The chain is a member built anew for each test, so a failure reported in one test cannot
  // silence a line in the next. The local capture takes the line that opening prints.
  void SetUp() override {
    fakebus::reset();
    ConsoleCapture l_oConsole;
    m_oChain.setDeviceName("/dev/ttyFAKE0");
    m_oChain.setProtocolVersion(2.0f);
    ASSERT_TRUE(m_oChain.openPort());
    fakebus::reset();
  }

  MotorChain m_oChain{kFakeBus};
};

TEST_F(MotorChainSync, WriteIsOnePacketOfThreeGoalsToTheGoalRegister) {
  ConsoleCapture l_oConsole;
  EXPECT_TRUE(m_oChain.sendTargetJointPositionSync({1.0f, 0.0f, 1.0f}));
  const std::vector<fakebus::Call> l_vCalls = fakebus::calls();
  ASSERT_EQ(l_vCalls.size(), 1u);
  EXPECT_EQ(l_vCalls[0].function, "syncWriteTxOnly");
  EXPECT_EQ(l_vCalls[0].address, 30);
  // Per motor its ID and two bytes of goal.
  EXPECT_EQ(l_vCalls[0].value, 9);
  EXPECT_EQ(l_oConsole.text(), "");
}

// The three goals share one packet, so its failure counts against all three motors. The scripted
// timeouts fail the first two sends; the second prints nothing because the failures are already
// reported, and the third finds the script used up and succeeds.
TEST_F(MotorChainSync, FailedWriteIsReportedForEachMotorOnceUntilItGoesOutAgain) {
  fakebus::scriptReplies("syncWriteTxOnly", {kTimeout, kTimeout});
  ConsoleCapture l_oConsole;
  EXPECT_FALSE(m_oChain.sendTargetJointPositionSync({0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(m_oChain.sendTargetJointPositionSync({0.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(m_oChain.sendTargetJointPositionSync({0.0f, 0.0f, 0.0f}));
  EXPECT_THAT(l_oConsole.lines(),
              ElementsAre(kWriteLine + "1 failed: no reply!", kWriteLine + "2 failed: no reply!",
                          kWriteLine + "3 failed: no reply!"));
}

TEST_F(MotorChainSync, ReadTakesTheAnsweredValuesAndReportsASilentMotorOnce) {
  // Replies are taken one per motor, three per read: the first read gets 100, a timeout and 300,
  // the second 101, a timeout and 301.
  fakebus::scriptReplies("syncReadTxRx", {{COMM_SUCCESS, 0, 100},
                                          kTimeout,
                                          {COMM_SUCCESS, 0, 300},
                                          {COMM_SUCCESS, 0, 101},
                                          kTimeout,
                                          {COMM_SUCCESS, 0, 301}});
  ConsoleCapture l_oConsole;
  for (int l_iRead = 0; l_iRead < 2; ++l_iRead) {
    std::vector<unsigned short> l_vRaw;
    EXPECT_FALSE(m_oChain.readCurrentJointPositionSync(l_vRaw));
    EXPECT_THAT(l_vRaw, ElementsAre(100 + l_iRead, 300 + l_iRead));
    EXPECT_THAT(m_oChain.unansweredMotors(), ElementsAre(2));
  }
  EXPECT_THAT(l_oConsole.lines(), ElementsAre(kReadLine + "2 failed: no reply!"));
  // One request each time, of two bytes from the present position; nothing else.
  const std::vector<fakebus::Call> l_vCalls = fakebus::calls();
  ASSERT_EQ(l_vCalls.size(), 2u);
  for (const fakebus::Call& l_oCall : l_vCalls) {
    EXPECT_EQ(l_oCall.function, "syncReadTxRx");
    EXPECT_EQ(l_oCall.address, 37);
    EXPECT_EQ(l_oCall.value, 2);
  }
  // With the script used up the fake answers 512 for each motor; a full read also empties the list
  // of unanswered motors.
  std::vector<unsigned short> l_vRaw;
  EXPECT_TRUE(m_oChain.readCurrentJointPositionSync(l_vRaw));
  EXPECT_THAT(l_vRaw, ElementsAre(512, 512, 512));
  EXPECT_THAT(m_oChain.unansweredMotors(), IsEmpty());
}

TEST_F(MotorChainSync, StatusWithAnErrorByteIsAskedAgainAloneForItsCause) {
  // Motor 2 answers with a value and error byte 128. The value 200 is dropped, and a single plain
  // read of the same register from that motor supplies the error byte for the report.
  fakebus::scriptReplies(
      "syncReadTxRx", {{COMM_SUCCESS, 0, 100}, {COMM_SUCCESS, 128, 200}, {COMM_SUCCESS, 0, 300}});
  fakebus::scriptReplies("read2ByteTxRx", {{COMM_SUCCESS, 128, 200}});
  ConsoleCapture l_oConsole;
  std::vector<unsigned short> l_vRaw;
  EXPECT_FALSE(m_oChain.readCurrentJointPositionSync(l_vRaw));
  EXPECT_THAT(l_vRaw, ElementsAre(100, 300));
  EXPECT_THAT(m_oChain.unansweredMotors(), ElementsAre(2));
  EXPECT_THAT(
      l_oConsole.lines(),
      ElementsAre(kReadLine + "2 failed: the servo answered with error byte 128 (alert: hardware "
                              "fault)!"));
  const std::vector<fakebus::Call> l_vAlone = fakebus::callsOf("read2ByteTxRx");
  ASSERT_EQ(l_vAlone.size(), 1u);
  EXPECT_EQ(l_vAlone[0].id, 2);
  EXPECT_EQ(l_vAlone[0].address, 37);
}

TEST(MotorChainSyncWithoutHandlers, NothingIsSentAndEveryMotorIsReported) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  ConsoleCapture l_oConsole;
  std::vector<unsigned short> l_vRaw;
  EXPECT_FALSE(l_oChain.readCurrentJointPositionSync(l_vRaw));
  EXPECT_THAT(l_vRaw, IsEmpty());
  EXPECT_THAT(l_oChain.unansweredMotors(), ElementsAre(1, 2, 3));
  EXPECT_FALSE(l_oChain.sendTargetJointPositionSync({0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(fakebus::callsOf("syncReadTxRx").size() + fakebus::callsOf("syncWriteTxOnly").size(),
            0u);
  // Three lines from the read and three from the write, since the two operations report
  // separately.
  EXPECT_EQ(l_oConsole.lines().size(), 6u);
}

}  // namespace
