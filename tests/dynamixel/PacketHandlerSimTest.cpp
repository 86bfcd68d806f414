/*
 * Drives the packet handler over a real port against a simulator process, checking both what each
 * call returns and what the simulator says it received. Each test builds its own bus with the
 * simulator options it needs, asserts that it is ready, makes its exchanges and, where the servo's
 * side matters, stops the bus to get the final SimState. Stopping gives up the port, so no
 * exchange can follow it. Output variables start at marker values, so a test can tell a value
 * written by the call from one left alone.
 */
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommResult.h"
#include "PacketCodec.h"
#include "PacketHandler.h"
#include "PortHandler.h"
#include "SimProcess.h"

namespace {

using dynamixel::PacketHandler;
using dynamixel::PortHandler;

// The tests access control mode and torque as one byte and the two positions as two; a one-byte
// write to kGoalPosition is refused with error 5.
constexpr uint16_t kControlMode = 11;
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kPresentPosition = 37;
// Differs from the error bytes expected here (0, 4, 5 and 7), so finding 0 proves that the call
// wrote it.
constexpr uint8_t kUnsetError = 0x5A;
// 48879 in decimal, far above the positions used here: finding it again proves that the call left
// the data alone.
constexpr uint16_t kUnsetData = 0xBEEF;
constexpr uint16_t kModel = 350;

// One simulator and a port opened on its link, both cleaned up by the fixture.
class BusOnSimulator {
 public:
  // A simulator that is not ready leaves m_pPort null. The result of openPort() is not looked at
  // here, so a test has to assert isReady() before it uses port().
  explicit BusOnSimulator(std::vector<std::string> p_vArgs) : m_oSim(std::move(p_vArgs)) {
    if (m_oSim.isReady()) {
      m_pPort.reset(PortHandler::getPortHandler(m_oSim.linkPath().c_str()));
      m_pPort->openPort();
    }
  }
  // The null check must stay ahead of isPortOpen(), as there is no port when the simulator did not
  // start or after stop().
  bool isReady() { return m_oSim.isReady() && m_pPort != nullptr && m_pPort->isPortOpen(); }
  PortHandler* port() { return m_pPort.get(); }
  // Dereferenced without a check: this relies on version 2.0 having a handler, while
  // getPacketHandler() gives null for the versions it does not know.
  PacketHandler& handler() { return *PacketHandler::getPacketHandler(2.0f); }
  SimProcess& sim() { return m_oSim; }
  // Closes the port first, so the simulator's count holds every packet sent.
  std::optional<SimState> stop() {
    // From here on port() gives null and isReady() false.
    m_pPort.reset();
    return m_oSim.stop();
  }

 private:
  // Declared before m_pPort and therefore destroyed after it: the port goes first even when a
  // failed ASSERT leaves the test without calling stop().
  SimProcess m_oSim;
  std::unique_ptr<PortHandler> m_pPort;
};

// Model and error start at 0 and 0x5A, neither of them the expected value, so a ping that succeeds
// without filling them in fails the test.
TEST(PacketHandlerSim, PingOfEveryServoGivesItsModelNumber) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  for (uint8_t l_uiId = 1; l_uiId <= 3; ++l_uiId) {
    uint16_t l_uiModel = 0;
    uint8_t l_uiError = kUnsetError;
    EXPECT_EQ(l_oBus.handler().ping(l_oBus.port(), l_uiId, &l_uiModel, &l_uiError), COMM_SUCCESS)
        << "ID " << int(l_uiId);
    EXPECT_EQ(l_uiModel, kModel);
    EXPECT_EQ(l_uiError, 0);
  }
}

// Checks one write from both ends: read back over the bus, and in the simulator's own record of
// goals and writes.
TEST(PacketHandlerSim, GoalWrittenIsReadBackAndKeptByTheServo) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  uint8_t l_uiError = kUnsetError;
  ASSERT_EQ(l_oBus.handler().write2ByteTxRx(l_oBus.port(), 2, kGoalPosition, 700, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  uint16_t l_uiGoal = kUnsetData;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 2, kGoalPosition, &l_uiGoal, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiGoal, 700);
  uint16_t l_uiPresent = kUnsetData;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 1, kPresentPosition, &l_uiPresent),
            COMM_SUCCESS);
  // Without --start-raw the servos stand at 512, and the write to servo 2 must not have moved
  // servo 1.
  EXPECT_EQ(l_uiPresent, 512);
  const std::optional<SimState> l_oState = l_oBus.stop();
  ASSERT_TRUE(l_oState.has_value());
  ASSERT_NE(l_oState->servo(2), nullptr);
  EXPECT_EQ(l_oState->servo(2)->goal, 700);
  EXPECT_EQ(l_oState->servo(2)->goal_writes, 1);
  EXPECT_EQ(l_oState->servo(1)->goal_writes, 0);
  // One write and two reads. An exact count also shows that the handler did not send anything
  // twice.
  EXPECT_EQ(l_oState->packets, 3);
}

TEST(PacketHandlerSim, OneByteWritesSetControlModeAndTorque) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  uint8_t l_uiError = kUnsetError;
  // Control mode has to be written before torque: once torque is on, the servo refuses this
  // register with error 7, as the EepromWhileTorqueIsOn case shows.
  EXPECT_EQ(l_oBus.handler().write1ByteTxRx(l_oBus.port(), 3, kControlMode, 1, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_oBus.handler().write1ByteTxRx(l_oBus.port(), 3, kTorqueEnable, 1, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  uint8_t l_uiTorque = 0xFF;
  EXPECT_EQ(l_oBus.handler().read1ByteTxRx(l_oBus.port(), 3, kTorqueEnable, &l_uiTorque),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiTorque, 1);
  const std::optional<SimState> l_oState = l_oBus.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->servo(3)->control_mode, 1);
  EXPECT_EQ(l_oState->servo(3)->torque, 1);
  // Servo 1 was not addressed, so torque still off there shows that the writes stayed with ID 3.
  EXPECT_EQ(l_oState->servo(1)->torque, 0);
}

// A write that servo 1 refuses. With iWidth 1 the value is cut to a byte and sent by the one-byte
// call; any other width takes the two-byte call.
struct RefusedWrite {
  const char* sName;
  bool bTorqueFirst;
  uint16_t uiAddress;
  uint16_t uiValue;
  int iWidth;
  uint8_t uiError;
};

// GoogleTest finds this overload by argument lookup; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const RefusedWrite& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class PacketHandlerSimRefused : public ::testing::TestWithParam<RefusedWrite> {};

// A refusal is not a communication failure: the result stays COMM_SUCCESS and only the error byte
// tells, so callers have to look at both.
TEST_P(PacketHandlerSimRefused, ServoErrorByteReachesTheCaller) {
  const RefusedWrite& l_oCase = GetParam();
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  if (l_oCase.bTorqueFirst) {
    ASSERT_EQ(l_oBus.handler().write1ByteTxRx(l_oBus.port(), 1, kTorqueEnable, 1), COMM_SUCCESS);
  }
  uint8_t l_uiError = kUnsetError;
  const int l_iResult =
      l_oCase.iWidth == 1
          ? l_oBus.handler().write1ByteTxRx(l_oBus.port(), 1, l_oCase.uiAddress,
                                            static_cast<uint8_t>(l_oCase.uiValue), &l_uiError)
          : l_oBus.handler().write2ByteTxRx(l_oBus.port(), 1, l_oCase.uiAddress, l_oCase.uiValue,
                                            &l_uiError);
  EXPECT_EQ(l_iResult, COMM_SUCCESS);
  EXPECT_EQ(l_uiError, l_oCase.uiError);
}

// Goal 2000 is out of range and gives 4, where 700 is accepted in the tests above. Writing a
// read-only register and writing control mode under torque both give 7, and a write of the wrong
// width gives 5.
INSTANTIATE_TEST_SUITE_P(
    Errors, PacketHandlerSimRefused,
    ::testing::Values(RefusedWrite{"GoalOutOfRange", false, kGoalPosition, 2000, 2, 4},
                      RefusedWrite{"PresentPositionIsReadOnly", false, kPresentPosition, 100, 2, 7},
                      RefusedWrite{"EepromWhileTorqueIsOn", true, kControlMode, 1, 1, 7},
                      RefusedWrite{"OneByteIntoATwoByteRegister", false, kGoalPosition, 1, 1, 5}),
    [](const ::testing::TestParamInfo<RefusedWrite>& p_oInfo) {
      // The name becomes part of the test's name, so it has to be unique within the suite and made
      // of letters, digits or underscores.
      return std::string(p_oInfo.param.sName);
    });

// As with a refused write, the exchange succeeds and only the error byte reports the refusal. A
// caller that checks the result alone would go on with whatever its variable held before.
TEST(PacketHandlerSim, ReadBeyondTheTableGivesTheErrorAndLeavesTheData) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 1, 200, &l_uiData, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 7);
  EXPECT_EQ(l_uiData, kUnsetData);
}

// The arguments make servo 2 the faulty one, which leaves servos 1 and 3 as the healthy
// comparison.
struct FaultCase {
  const char* sName;
  std::vector<std::string> vArgs;
  int iResult;  // of an exchange with ID 2
};

void PrintTo(const FaultCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class PacketHandlerSimFault : public ::testing::TestWithParam<FaultCase> {};

// Servo 2 is asked twice before the others, so anything its broken replies leave behind would
// disturb the healthy reads that follow.
TEST_P(PacketHandlerSimFault, FaultyServoFailsAndTheOthersStillAnswer) {
  BusOnSimulator l_oBus(GetParam().vArgs);
  ASSERT_TRUE(l_oBus.isReady());
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(
      l_oBus.handler().read2ByteTxRx(l_oBus.port(), 2, kPresentPosition, &l_uiData, &l_uiError),
      GetParam().iResult);
  // The error byte is cleared on a failed exchange too, so 0 means "no error" only together with
  // COMM_SUCCESS.
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_uiData, kUnsetData);
  EXPECT_EQ(l_oBus.handler().write2ByteTxRx(l_oBus.port(), 2, kGoalPosition, 600),
            GetParam().iResult);
  for (uint8_t l_uiId : {uint8_t{1}, uint8_t{3}}) {
    EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), l_uiId, kPresentPosition, &l_uiData),
              COMM_SUCCESS)
        << "ID " << int(l_uiId);
    EXPECT_EQ(l_uiData, 512);
  }
}

// No reply at all ends in a timeout, while a bad CRC and a reply cut short both count as corrupt,
// so a caller can tell a missing servo from a damaged answer.
INSTANTIATE_TEST_SUITE_P(
    Faults, PacketHandlerSimFault,
    ::testing::Values(FaultCase{"Silent", {"--silent", "2"}, COMM_RX_TIMEOUT},
                      FaultCase{"CorruptCrc", {"--corrupt-crc", "2"}, COMM_RX_CORRUPT},
                      FaultCase{"Truncated", {"--truncate", "2"}, COMM_RX_CORRUPT}),
    [](const ::testing::TestParamInfo<FaultCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

// Requests go out back to back for this long after a write whose reply is
// late, so that the late status lands while one of them waits [ms].
constexpr auto kLateWindow = std::chrono::milliseconds(100);

// The late reply lands while later requests wait: it must answer none of them.
TEST(PacketHandlerSim, LateReplyIsNeverTakenForALaterRequest) {
  // Servo 2 stands elsewhere, so its reply cannot pass for servo 1's.
  BusOnSimulator l_oBus({"--late", "2:60", "--start-raw", "512,700,512"});
  ASSERT_TRUE(l_oBus.isReady());
  PacketHandler& l_oHandler = l_oBus.handler();

  // Another ID, same kind.
  uint16_t l_uiLate = kUnsetData;
  // This read gives up before servo 2 answers, so its reply is still under way when the loop below
  // starts asking servo 1.
  EXPECT_EQ(l_oHandler.read2ByteTxRx(l_oBus.port(), 2, kPresentPosition, &l_uiLate),
            COMM_RX_TIMEOUT);
  EXPECT_EQ(l_uiLate, kUnsetData);
  // The steady clock keeps the window's length even if the system time is set meanwhile.
  auto l_oEnd = std::chrono::steady_clock::now() + kLateWindow;
  while (std::chrono::steady_clock::now() < l_oEnd) {
    uint16_t l_uiData = kUnsetData;
    uint8_t l_uiError = kUnsetError;
    ASSERT_EQ(l_oHandler.read2ByteTxRx(l_oBus.port(), 1, kPresentPosition, &l_uiData, &l_uiError),
              COMM_SUCCESS);
    // 700 here would be servo 2's late position taken for servo 1's. ASSERT ends the test at the
    // first wrong answer instead of repeating the failure for the rest of the window.
    ASSERT_EQ(l_uiData, 512);
    ASSERT_EQ(l_uiError, 0);
  }

  // The same ID, another kind: a write's status carries no read data. Late
  // replies to these reads themselves may answer later reads (same ID, same
  // kind), with the register's real value.
  EXPECT_EQ(l_oHandler.write2ByteTxRx(l_oBus.port(), 2, kGoalPosition, 600), COMM_RX_TIMEOUT);
  l_oEnd = std::chrono::steady_clock::now() + kLateWindow;
  while (std::chrono::steady_clock::now() < l_oEnd) {
    uint16_t l_uiData = kUnsetData;
    const int l_iResult = l_oHandler.read2ByteTxRx(l_oBus.port(), 2, kGoalPosition, &l_uiData);
    if (l_iResult == COMM_SUCCESS) {
      // 600 is the goal just written and 700 the position servo 2 started at. A success with
      // kUnsetData would mean that the write's status, which has no data, was taken for the read's
      // reply.
      ASSERT_TRUE(l_uiData == 600 || l_uiData == 700) << l_uiData;
    } else {
      ASSERT_EQ(l_iResult, COMM_RX_TIMEOUT);
      ASSERT_EQ(l_uiData, kUnsetData);
    }
  }

  ::usleep(150000);  // every late reply has landed by now
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(l_oHandler.read2ByteTxRx(l_oBus.port(), 3, kPresentPosition, &l_uiData), COMM_SUCCESS);
  EXPECT_EQ(l_uiData, 512);
}

// Covers three kinds of reply with garbage ahead of each: a ping's, the bare status of a write and
// a read's data.
TEST(PacketHandlerSim, GarbageBeforeEveryReplyIsSkipped) {
  BusOnSimulator l_oBus({"--garbage", "40"});
  ASSERT_TRUE(l_oBus.isReady());
  uint16_t l_uiModel = 0;
  EXPECT_EQ(l_oBus.handler().ping(l_oBus.port(), 1, &l_uiModel), COMM_SUCCESS);
  EXPECT_EQ(l_uiModel, kModel);
  uint8_t l_uiError = kUnsetError;
  EXPECT_EQ(l_oBus.handler().write2ByteTxRx(l_oBus.port(), 3, kGoalPosition, 100, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  uint16_t l_uiGoal = kUnsetData;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 3, kGoalPosition, &l_uiGoal),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiGoal, 100);
}

// A reply timeout too short for the return delay and the time on the wire would show here as
// COMM_RX_TIMEOUT.
TEST(PacketHandlerSim, RepliesComeInTimeWithTheDefaultReturnDelayAndWireTime) {
  BusOnSimulator l_oBus({"--wire-baud"});
  ASSERT_TRUE(l_oBus.isReady());
  for (uint8_t l_uiId = 1; l_uiId <= 3; ++l_uiId) {
    uint16_t l_uiData = kUnsetData;
    EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), l_uiId, kPresentPosition, &l_uiData),
              COMM_SUCCESS)
        << "ID " << int(l_uiId);
    EXPECT_EQ(l_uiData, 512);
  }
}

TEST(PacketHandlerSim, SimulatorKilledMidRunGivesFailuresNotAnswers) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  uint16_t l_uiData = kUnsetData;
  ASSERT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 1, kPresentPosition, &l_uiData),
            COMM_SUCCESS);
  l_oBus.sim().kill();
  // Several rounds, because the kind of failure may change from one call to the next as the loss
  // of the peer is noticed. What must not happen is COMM_SUCCESS or a change of the data.
  for (int l_i = 0; l_i < 5; ++l_i) {
    l_uiData = kUnsetData;
    const int l_iRead =
        l_oBus.handler().read2ByteTxRx(l_oBus.port(), 1, kPresentPosition, &l_uiData);
    EXPECT_TRUE(l_iRead == COMM_RX_FAIL || l_iRead == COMM_TX_FAIL || l_iRead == COMM_RX_TIMEOUT)
        << l_iRead;
    EXPECT_EQ(l_uiData, kUnsetData);
    const int l_iWrite = l_oBus.handler().write2ByteTxRx(l_oBus.port(), 1, kGoalPosition, 300);
    EXPECT_TRUE(l_iWrite == COMM_RX_FAIL || l_iWrite == COMM_TX_FAIL || l_iWrite == COMM_RX_TIMEOUT)
        << l_iWrite;
  }
}

TEST(PacketHandlerSim, BroadcastWritesReachEveryServoWithoutAReply) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  // Three groups of ID, low byte and high byte: 0x0200 is 512 for servo 1, 0x012C is 300 for servo
  // 2 and 0x02BC is 700 for servo 3.
  uint8_t l_vSync[] = {1, 0x00, 0x02, 2, 0x2C, 0x01, 3, 0xBC, 0x02};
  EXPECT_EQ(
      l_oBus.handler().syncWriteTxOnly(l_oBus.port(), kGoalPosition, 2, l_vSync, sizeof l_vSync),
      COMM_SUCCESS);
  EXPECT_EQ(
      l_oBus.handler().write1ByteTxRx(l_oBus.port(), dynamixel::kBroadcastId, kTorqueEnable, 1),
      COMM_SUCCESS);
  // A plain exchange after them: both broadcasts were taken by then.
  uint16_t l_uiGoal = kUnsetData;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), 3, kGoalPosition, &l_uiGoal),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiGoal, 700);
  const std::optional<SimState> l_oState = l_oBus.stop();
  ASSERT_TRUE(l_oState.has_value());
  const int l_vGoals[] = {512, 300, 700};
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr);
    EXPECT_EQ(l_oState->servo(l_iId)->goal, l_vGoals[l_iId - 1]) << "ID " << l_iId;
    // Servo 1 is sent the 512 at which it already stands, so its goal alone proves nothing; the
    // write count shows that the broadcast reached it.
    EXPECT_EQ(l_oState->servo(l_iId)->goal_writes, 1) << "ID " << l_iId;
    EXPECT_EQ(l_oState->servo(l_iId)->torque, 1) << "ID " << l_iId;
  }
}

TEST(PacketHandlerSim, BroadcastReadSendsNothing) {
  BusOnSimulator l_oBus({});
  ASSERT_TRUE(l_oBus.isReady());
  uint16_t l_uiData = kUnsetData;
  uint8_t l_uiError = kUnsetError;
  EXPECT_EQ(l_oBus.handler().read2ByteTxRx(l_oBus.port(), dynamixel::kBroadcastId, kPresentPosition,
                                           &l_uiData, &l_uiError),
            COMM_NOT_AVAILABLE);
  EXPECT_EQ(l_uiData, kUnsetData);
  // The error byte is cleared even though the request is turned down before anything is sent.
  EXPECT_EQ(l_uiError, 0);
  const std::optional<SimState> l_oState = l_oBus.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->packets, 0);
}

// The rate cannot be set on a closed port, yet after opening it reads 1000000 with no successful
// setBaudRate() before: opening alone sets it.
TEST(PacketHandlerSim, RateSetBeforeOpeningIsRefusedButTheOpenPortWorks) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady());
  const std::unique_ptr<PortHandler> l_pPort(
      PortHandler::getPortHandler(l_oSim.linkPath().c_str()));
  EXPECT_FALSE(l_pPort->setBaudRate(1000000));
  ASSERT_TRUE(l_pPort->openPort());
  EXPECT_EQ(l_pPort->getBaudRate(), 1000000);
  EXPECT_TRUE(l_pPort->setBaudRate(1000000));
  EXPECT_EQ(
      PacketHandler::getPacketHandler(2.0f)->write1ByteTxRx(l_pPort.get(), 1, kTorqueEnable, 1),
      COMM_SUCCESS);
}

TEST(PacketHandlerSim, PortThatCouldNotBeOpenedFailsToSend) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady());
  // A path inside the simulator's own directory, so no device elsewhere on the machine can match
  // it.
  const std::string l_sMissing = l_oSim.tempDir() + "/no-such-tty";
  const std::unique_ptr<PortHandler> l_pPort(PortHandler::getPortHandler(l_sMissing.c_str()));
  EXPECT_FALSE(l_pPort->openPort());
  uint8_t l_uiError = kUnsetError;
  // The port object exists but is not open, which must fail like a null port: COMM_TX_FAIL and a
  // cleared error byte.
  EXPECT_EQ(PacketHandler::getPacketHandler(2.0f)->write1ByteTxRx(l_pPort.get(), 1, kTorqueEnable,
                                                                  1, &l_uiError),
            COMM_TX_FAIL);
  EXPECT_EQ(l_uiError, 0);
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->packets, 0);
}

}  // namespace

namespace {

// Sync Read against the simulator: servo 2 as given by the fault options, servos 1 and 3 well.
struct SyncReadSimCase {
  const char* sName;
  std::vector<std::string> vArgs;
  // Also the expected result of the whole call, since the other two servos succeed.
  int iServo2Result;
};

class PacketHandlerSimSyncRead : public ::testing::TestWithParam<SyncReadSimCase> {};

TEST_P(PacketHandlerSimSyncRead, EveryServoAnswersInTurnAndAFaultStaysWithItsId) {
  // Distinct start positions make each reply recognisable: servo n must give 100 * n, so a status
  // credited to the wrong ID is noticed.
  std::vector<std::string> l_vArgs = {"--start-raw", "100,200,300"};
  l_vArgs.insert(l_vArgs.end(), GetParam().vArgs.begin(), GetParam().vArgs.end());
  BusOnSimulator l_oBus(l_vArgs);
  ASSERT_TRUE(l_oBus.isReady());
  std::vector<PacketHandler::SyncReadStatus> l_vStatuses;
  const int l_iResult =
      l_oBus.handler().syncReadTxRx(l_oBus.port(), kPresentPosition, 2, {1, 2, 3}, l_vStatuses);
  EXPECT_EQ(l_iResult, GetParam().iServo2Result);
  ASSERT_EQ(l_vStatuses.size(), 3u);
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const PacketHandler::SyncReadStatus& l_oStatus = l_vStatuses[l_iId - 1];
    SCOPED_TRACE("ID " + std::to_string(l_iId));
    EXPECT_EQ(l_oStatus.id, l_iId);
    const int l_iExpected = l_iId == 2 ? GetParam().iServo2Result : COMM_SUCCESS;
    EXPECT_EQ(l_oStatus.result, l_iExpected);
    if (l_iExpected == COMM_SUCCESS) {
      ASSERT_EQ(l_oStatus.data.size(), 2u);
      // The low byte comes first: servo 3's 300 arrives as 0x2C, 0x01 and 0x2C | (0x01 << 8) is
      // 300.
      EXPECT_EQ(l_oStatus.data[0] | (l_oStatus.data[1] << 8), 100 * l_iId);
    } else {
      EXPECT_TRUE(l_oStatus.data.empty());
    }
  }
  const std::optional<SimState> l_oState = l_oBus.stop();
  ASSERT_TRUE(l_oState.has_value());
  // One request serves all three servos, and a failing servo 2 must not make the handler ask
  // again.
  EXPECT_EQ(l_oState->packets, 1);
}

// The faulty servo sits between two good ones, so servo 3's success shows that reading goes on
// past a missing or damaged status.
INSTANTIATE_TEST_SUITE_P(
    Faults, PacketHandlerSimSyncRead,
    ::testing::Values(SyncReadSimCase{"AllAnswer", {}, COMM_SUCCESS},
                      SyncReadSimCase{"Silent", {"--silent", "2"}, COMM_RX_TIMEOUT},
                      SyncReadSimCase{"CorruptCrc", {"--corrupt-crc", "2"}, COMM_RX_CORRUPT},
                      SyncReadSimCase{"WireTime", {"--wire-baud"}, COMM_SUCCESS}),
    [](const ::testing::TestParamInfo<SyncReadSimCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

}  // namespace
