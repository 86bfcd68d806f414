/*
 * Pins down what the chain sends, returns and prints, using a fake bus that records calls and
 * plays scripted replies. The tests reset or script the fake, run chain methods, then compare
 * recorded calls, results and console lines. The fake's state is shared by the whole program, so
 * each test or its fixture resets it first and sets scripts only afterwards. The sections go from
 * the port's lifecycle through torque writes, the result rule of the per-motor operations and
 * missing handlers to reads, sends and the choice of report stream.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ArmReference.h"
#include "FakeBus.h"
#include "MotorChain.h"
#include "TestText.h"
#include "dynamixel_sdk.h"

namespace {

// The driver on the fake bus: its handlers come from the fake's factories.
const MotorChain::BusFactories kFakeBus{fakebus::getPortHandler, fakebus::getPacketHandler};

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kDevice = "/dev/ttyFAKE0";
constexpr int kRate = 1000000;

// Compared character for character. Lifecycle lines have no space between the tag and the bracket,
// unlike the lines for sends and failed exchanges.
const std::string kOpenNull = "[ERROR](MotorChain::openPort) m_pPortHandler is null!";
const std::string kOpenOk = "[INFO](MotorChain::openPort) Succeeded to open the port!";
const std::string kOpenAgain = "[WARNING](MotorChain::openPort) port is already opened!";
const std::string kOpenFail = "[ERROR](MotorChain::openPort) Failed to open the port!";
const std::string kCloseNull = "[ERROR](MotorChain::closePort) m_pPortHandler is null!";
const std::string kCloseOk = "[INFO](MotorChain::closePort) Succeeded to close the port!";
const std::string kCloseAgain = "[WARNING](MotorChain::closePort) port is already closed!";
const std::string kBaudNull = "[ERROR](MotorChain::setBaudRate) m_pPortHandler is null!";
const std::string kBaudOk = "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!";
const std::string kBaudFail = "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!";

const std::string kPositionSize =
    "[ERROR] (sendTargetJointPosition) Input vector has not the right size!";
const std::string kPositionNotFinite =
    "[ERROR] (sendTargetJointPosition) Input vector holds a value that is not finite!";
// Only the beginning: a test adds the count, as in "4 instead of 3!".
const std::string kRawPositionSize =
    "[ERROR] (MotorChain::sendTargetJointPosition): Size of command vector is not correct: ";

// Addresses of two-byte registers: goals go out by write2ByteTxRx to 30, positions come back by
// read2ByteTxRx from 37.
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kPresentPosition = 37;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// (id, address, value) of each recorded call of one function.
using Exchange = std::tuple<int, int, int>;

// Keeps the order of the calls, so a comparison with toAllMotors also checks that the motors were
// addressed in ID order. It looks at one function only; a test that must exclude other traffic
// also checks fakebus::calls().
std::vector<Exchange> exchangesOf(const std::string& p_sFunction) {
  std::vector<Exchange> l_vExchanges;
  for (const fakebus::Call& l_oCall : fakebus::callsOf(p_sFunction)) {
    l_vExchanges.emplace_back(l_oCall.id, l_oCall.address, l_oCall.value);
  }
  return l_vExchanges;
}

// Expected record of one pass over the chain; for example address 24 with {1, 1, 1} gives (1, 24,
// 1), (2, 24, 1), (3, 24, 1).
std::vector<Exchange> toAllMotors(int p_iAddress, std::array<int, 3> p_aValues) {
  return {Exchange{1, p_iAddress, p_aValues[0]}, Exchange{2, p_iAddress, p_aValues[1]},
          Exchange{3, p_iAddress, p_aValues[2]}};
}

// Names from the whole record in order, factories and the port handler's destructor included,
// which is what shows that one handler ended before the next was obtained.
std::vector<std::string> functionsCalled() {
  std::vector<std::string> l_vFunctions;
  for (const fakebus::Call& l_oCall : fakebus::calls()) {
    l_vFunctions.push_back(l_oCall.function);
  }
  return l_vFunctions;
}

int countOf(const std::string& p_sFunction) {
  return static_cast<int>(fakebus::callsOf(p_sFunction).size());
}

// A chain with both handlers on the fake bus and its port open; the calls so far are cleared.
class MotorChainConnected : public ::testing::Test {
 protected:
  // The chain is a member built anew for each test, so reported failures and the open flag start
  // fresh. The local capture takes the opening line and ends with SetUp, before a test starts its
  // own.
  void SetUp() override {
    fakebus::reset();
    ConsoleCapture l_oConsole;
    m_oChain.setDeviceName(kDevice);
    m_oChain.setProtocolVersion(2.0f);
    ASSERT_TRUE(m_oChain.openPort());
    // Drops the factory and open calls from the record, so a test can count its own exchanges from
    // zero.
    fakebus::reset();
  }

  MotorChain m_oChain{kFakeBus};
};

// ---------------------------------------------------------------------------------------------
// Connection lifecycle

enum class Step { SetName, SetProtocol, Open, Close, Baud };

// One row: the steps to run, the fake's scripted answers and the full outcome. A script holds one
// answer per call, in order; with an empty script each call succeeds.
struct LifecycleCase {
  const char* sName;
  std::vector<Step> vSteps;
  std::vector<bool> vOpenScript;
  std::vector<bool> vBaudScript;
  std::vector<std::string> vLines;
  std::vector<bool> vResults;  // of the Open and Baud steps, in order
  // Calls that reach the port handler, not calls made on the chain: opening twice in a row counts
  // one.
  int iSdkOpens;
  int iSdkCloses;
  int iSdkBauds;
  // The default lets the rows that need no failing factory leave it out of their braces.
  std::vector<bool> vNameScript = {};  // factory results: false gives no port handler
};

class MotorChainLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(MotorChainLifecycle, PrintsItsLinesAndCallsThePortAsDescribed) {
  const LifecycleCase& l_oCase = GetParam();
  fakebus::reset();
  fakebus::scriptBool("openPort", l_oCase.vOpenScript);
  fakebus::scriptBool("setBaudRate", l_oCase.vBaudScript);
  fakebus::scriptBool("getPortHandler", l_oCase.vNameScript);
  MotorChain l_oChain(kFakeBus);
  // Only opening and setting the rate have a result to record; the other steps add nothing.
  std::vector<bool> l_vResults;
  ConsoleCapture l_oConsole;
  for (const Step l_eStep : l_oCase.vSteps) {
    switch (l_eStep) {
      case Step::SetName:
        l_oChain.setDeviceName(kDevice);
        break;
      case Step::SetProtocol:
        l_oChain.setProtocolVersion(2.0f);
        break;
      case Step::Open:
        l_vResults.push_back(l_oChain.openPort());
        break;
      case Step::Close:
        l_oChain.closePort();
        break;
      case Step::Baud:
        l_vResults.push_back(l_oChain.setBaudRate(kRate));
        break;
    }
  }
  EXPECT_EQ(l_oConsole.lines(), l_oCase.vLines);
  std::string l_sText;
  for (const std::string& l_sLine : l_oCase.vLines) {
    l_sText += l_sLine + "\n";
  }
  // The raw text as well, so that each line must end in exactly one newline and nothing may follow
  // the last.
  EXPECT_EQ(l_oConsole.text(), l_sText);
  EXPECT_EQ(l_vResults, l_oCase.vResults);
  EXPECT_EQ(countOf("openPort"), l_oCase.iSdkOpens);
  EXPECT_EQ(countOf("closePort"), l_oCase.iSdkCloses);
  EXPECT_EQ(countOf("setBaudRate"), l_oCase.iSdkBauds);
  // Checks the rate itself, which the count above leaves open; the loop does nothing in rows
  // without a call.
  for (const fakebus::Call& l_oCall : fakebus::callsOf("setBaudRate")) {
    EXPECT_EQ(l_oCall.value, kRate);
  }
}

using S = Step;
// Traced for OpenWithoutHandlerClearsTheOpenFlag: the factory gives a handler and the port opens;
// the second name gives none, so the next open reports null, returns false and clears the flag;
// the third name gives a handler again, and the open after it reaches the port instead of warning.
// That makes two opens, one close and the results true, false, true. In
// DeviceNameLeavesTheOpenFlag one handler replaces another with no failing call in between, so the
// flag stays.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainLifecycle,
    ::testing::Values(
        LifecycleCase{"WithoutPortHandlerEachCallReportsNull",
                      {S::Open, S::Close, S::Baud},
                      {},
                      {},
                      {kOpenNull, kCloseNull, kBaudNull},
                      {false, false},
                      0,
                      0,
                      0},
        LifecycleCase{"ProtocolVersionAloneGivesNoPortHandler",
                      {S::SetProtocol, S::Open, S::Baud},
                      {},
                      {},
                      {kOpenNull, kBaudNull},
                      {false, false},
                      0,
                      0,
                      0},
        LifecycleCase{"OpenSucceedsThenCloseCallsThePortOnce",
                      {S::SetName, S::SetProtocol, S::Open, S::Close},
                      {},
                      {},
                      {kOpenOk, kCloseOk},
                      {true},
                      1,
                      1,
                      0},
        LifecycleCase{"OpenTwiceWarnsAndKeepsPortOpen",
                      {S::SetName, S::Open, S::Open, S::Close},
                      {},
                      {},
                      {kOpenOk, kOpenAgain, kCloseOk},
                      {true, true},
                      1,
                      1,
                      0},
        LifecycleCase{"FailedOpenLeavesPortClosed",
                      {S::SetName, S::Open, S::Close},
                      {false},
                      {},
                      {kOpenFail, kCloseAgain},
                      {false},
                      1,
                      0,
                      0},
        LifecycleCase{"FailedOpenCanBeRepeated",
                      {S::SetName, S::Open, S::Open, S::Close},
                      {false, true},
                      {},
                      {kOpenFail, kOpenOk, kCloseOk},
                      {false, true},
                      2,
                      1,
                      0},
        LifecycleCase{"CloseOfPortNeverOpenedWarnsWithoutCallingThePort",
                      {S::SetName, S::Close},
                      {},
                      {},
                      {kCloseAgain},
                      {},
                      0,
                      0,
                      0},
        LifecycleCase{"SecondCloseWarns",
                      {S::SetName, S::Open, S::Close, S::Close},
                      {},
                      {},
                      {kOpenOk, kCloseOk, kCloseAgain},
                      {true},
                      1,
                      1,
                      0},
        LifecycleCase{"OpenAfterCloseOpensAgain",
                      {S::SetName, S::Open, S::Close, S::Open},
                      {},
                      {},
                      {kOpenOk, kCloseOk, kOpenOk},
                      {true, true},
                      2,
                      1,
                      0},
        LifecycleCase{"BaudRateAppliesOnAPortNotOpenAndOpensNothing",
                      {S::SetName, S::Baud, S::Close},
                      {},
                      {},
                      {kBaudOk, kCloseAgain},
                      {true},
                      0,
                      0,
                      1},
        LifecycleCase{"BaudRateOnAnOpenPortKeepsItOpen",
                      {S::SetName, S::Open, S::Baud, S::Close},
                      {},
                      {},
                      {kOpenOk, kBaudOk, kCloseOk},
                      {true, true},
                      1,
                      1,
                      1},
        LifecycleCase{"FailedBaudRateReportsAndCanBeRepeated",
                      {S::SetName, S::Open, S::Baud, S::Baud, S::Close},
                      {},
                      {false, true},
                      {kOpenOk, kBaudFail, kBaudOk, kCloseOk},
                      {true, false, true},
                      1,
                      1,
                      2},
        LifecycleCase{"ProtocolVersionLeavesTheOpenFlag",
                      {S::SetName, S::Open, S::SetProtocol, S::Close},
                      {},
                      {},
                      {kOpenOk, kCloseOk},
                      {true},
                      1,
                      1,
                      0},
        // Replacing the port handler keeps the open flag as it was: the next open only warns.
        LifecycleCase{"DeviceNameLeavesTheOpenFlag",
                      {S::SetName, S::Open, S::SetName, S::Open, S::Close},
                      {},
                      {},
                      {kOpenOk, kOpenAgain, kCloseOk},
                      {true, true},
                      1,
                      1,
                      0},
        // A factory that gives no handler leaves the chain without one: each call reports
        // null and clears the open flag, so a later handler opens afresh.
        LifecycleCase{
            "CallsWithoutHandlerClearTheOpenFlag",
            {S::SetName, S::Open, S::SetName, S::Baud, S::Close, S::SetName, S::Open, S::Close},
            {},
            {},
            {kOpenOk, kBaudNull, kCloseNull, kOpenOk, kCloseOk},
            {true, false, true},
            2,
            1,
            0,
            {true, false, true}},
        LifecycleCase{"OpenWithoutHandlerClearsTheOpenFlag",
                      {S::SetName, S::Open, S::SetName, S::Open, S::SetName, S::Open, S::Close},
                      {},
                      {},
                      {kOpenOk, kOpenNull, kOpenOk, kCloseOk},
                      {true, false, true},
                      2,
                      1,
                      0,
                      {true, false, true}}),
    [](const ::testing::TestParamInfo<LifecycleCase>& p_oInfo) { return p_oInfo.param.sName; });

// The inner braces end the chain before the checks, so the destructor is covered too.
TEST(MotorChain, ConstructionAndDestructionCallNothingAndPrintNothing) {
  fakebus::reset();
  ConsoleCapture l_oConsole;
  { MotorChain l_oChain(kFakeBus); }
  EXPECT_THAT(fakebus::calls(), IsEmpty());
  EXPECT_EQ(l_oConsole.text(), "");
}

TEST(MotorChain, SetDeviceNamePassesTheNameToTheFactory) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  l_oChain.setDeviceName("/dev/ttyUSB7");
  EXPECT_EQ(fakebus::lastPortName(), "/dev/ttyUSB7");
  EXPECT_EQ(fakebus::livePortHandlers(), 1);
}

// The old handler must be gone before the factory runs again, so the chain never holds two at
// once.
TEST(MotorChain, SetDeviceNameTwiceDestroysTheOldHandlerBeforeObtainingTheNew) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  l_oChain.setDeviceName("/dev/ttyA");
  l_oChain.setDeviceName("/dev/ttyB");
  EXPECT_THAT(functionsCalled(), ElementsAre("getPortHandler", "~PortHandler", "getPortHandler"));
  EXPECT_EQ(fakebus::livePortHandlers(), 1);
  EXPECT_EQ(fakebus::lastPortName(), "/dev/ttyB");
}

// The chain is held by pointer so that the test can choose the moment of its end. Torque was
// switched on, yet the destructor sends no write and does not close the port: a caller who wants
// torque off or closePort called must do so before.
TEST(MotorChain, DestructionReleasesThePortHandlerWithoutClosingOrSending) {
  fakebus::reset();
  auto l_pChain = std::make_unique<MotorChain>(kFakeBus);
  {
    // Scoped so that the opening line is taken here and the later capture starts empty.
    ConsoleCapture l_oConsole;
    l_pChain->setDeviceName(kDevice);
    l_pChain->setProtocolVersion(2.0f);
    l_pChain->openPort();
    l_pChain->enableTorque(true);
  }
  ASSERT_EQ(fakebus::livePortHandlers(), 1);
  fakebus::reset();
  ConsoleCapture l_oConsole;
  l_pChain.reset();
  EXPECT_THAT(functionsCalled(), ElementsAre("~PortHandler"));
  EXPECT_EQ(fakebus::livePortHandlers(), 0);
  EXPECT_EQ(l_oConsole.text(), "");
}

TEST(MotorChain, SetProtocolVersionTwiceKeepsTheSharedHandlerUsable) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  l_oChain.setDeviceName(kDevice);
  l_oChain.setProtocolVersion(2.0f);
  l_oChain.setProtocolVersion(2.0f);
  // Port handlers belong to the chain and are destroyed on replacement; packet handlers are shared
  // and must not be. The record therefore shows no destructor between or after the two requests.
  EXPECT_THAT(functionsCalled(),
              ElementsAre("getPortHandler", "getPacketHandler", "getPacketHandler"));
  EXPECT_THAT(fakebus::requestedProtocolVersions(), ElementsAre(2.0f, 2.0f));
  // The handler replaced was the same shared instance: had it been deleted, this would use it
  // after its end.
  EXPECT_TRUE(l_oChain.enableTorque(true));
  EXPECT_EQ(countOf("write1ByteTxRx"), 3);
}

TEST(MotorChain, UnsupportedProtocolVersionReplacesTheHandlerWithNone) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  l_oChain.setDeviceName(kDevice);
  l_oChain.setProtocolVersion(2.0f);
  // The factory gives nothing for 1.0, and the chain does not fall back to the 2.0 handler it had:
  // torque then fails without a single write. Asking for 2.0 again restores it, so the final count
  // of 3 comes from the last call alone.
  l_oChain.setProtocolVersion(1.0f);
  EXPECT_FALSE(l_oChain.enableTorque(true));
  EXPECT_EQ(countOf("write1ByteTxRx"), 0);
  l_oChain.setProtocolVersion(2.0f);
  EXPECT_TRUE(l_oChain.enableTorque(true));
  EXPECT_EQ(countOf("write1ByteTxRx"), 3);
  EXPECT_THAT(fakebus::requestedProtocolVersions(), ElementsAre(2.0f, 1.0f, 2.0f));
}

TEST(MotorChain, ExchangesGoThroughTheCurrentPortHandler) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  l_oChain.setDeviceName("/dev/ttyA");
  l_oChain.setProtocolVersion(2.0f);
  l_oChain.enableTorque(true);
  // After a replacement the new handler is passed, never the destroyed one.
  l_oChain.setDeviceName("/dev/ttyB");
  std::vector<unsigned short> l_vRaw;
  l_oChain.readCurrentJointPosition(l_vRaw);
  std::vector<float> l_vGoal{0.0f, 0.0f, 0.0f};
  l_oChain.sendTargetJointPosition(l_vGoal);
  // Three exchanges for each of torque, read and send. Without this count the zero below would
  // also hold for a chain that sent nothing.
  EXPECT_EQ(countOf("write1ByteTxRx") + countOf("read2ByteTxRx") + countOf("write2ByteTxRx"), 9);
  EXPECT_EQ(fakebus::callsWithUnknownPort(), 0);
}

// ---------------------------------------------------------------------------------------------
// Torque and control mode

struct ByteWriteCase {
  const char* sName;
  // Takes the chain as an argument because the table is built before a fixture exists.
  std::function<bool(MotorChain&)> fOperation;
  int iAddress;
  int iValue;
};

// WithParamInterface, not TestWithParam: the fixture already derives from testing::Test, and a
// second such base would be ambiguous. The other parameterised fixtures on MotorChainConnected do
// the same.
class MotorChainByteWrite : public MotorChainConnected,
                            public ::testing::WithParamInterface<ByteWriteCase> {};

TEST_P(MotorChainByteWrite, WritesTheValueToEachMotorInIdOrderSilently) {
  const ByteWriteCase& l_oCase = GetParam();
  ConsoleCapture l_oConsole;
  EXPECT_TRUE(l_oCase.fOperation(m_oChain));
  EXPECT_EQ(exchangesOf("write1ByteTxRx"),
            toAllMotors(l_oCase.iAddress, {l_oCase.iValue, l_oCase.iValue, l_oCase.iValue}));
  // Three calls in all, so nothing but the expected writes went out.
  EXPECT_EQ(fakebus::calls().size(), 3u);
  EXPECT_EQ(l_oConsole.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainByteWrite,
    ::testing::Values(
        ByteWriteCase{"TorqueOn", [](MotorChain& p_o) { return p_o.enableTorque(true); }, 24, 1},
        ByteWriteCase{"TorqueOff", [](MotorChain& p_o) { return p_o.enableTorque(false); }, 24, 0}),
    [](const ::testing::TestParamInfo<ByteWriteCase>& p_oInfo) { return p_oInfo.param.sName; });

// ---------------------------------------------------------------------------------------------
// Result rule shared by every per-motor operation: all three motors are tried, in ID order, the
// result is true only when all three succeeded, and each failed exchange prints one line.

struct MotorOperation {
  const char* sName;
  // The fake's function behind the operation; the test scripts its replies and reads its record by
  // this name.
  const char* sFunction;
  const char* sReported;  // the operation named in its failure lines
  std::function<bool(MotorChain&)> fOperation;
};

// One set of replies, applied to each operation in turn: the outcome must not depend on whether
// the operation writes or reads.
struct OutcomeCase {
  const char* sName;
  std::array<fakebus::Reply, 3> aReplies;
  bool bResult;
  std::vector<std::pair<int, std::string>> vFailures;  // motor ID and cause, in ID order
};

// Raw and float overloads carry the same reported name, since a float call's failures are printed
// under the name of the shared operation.
const MotorOperation kMotorOperations[] = {
    {"EnableTorque", "write1ByteTxRx", "MotorChain::enableTorque",
     [](MotorChain& p_o) { return p_o.enableTorque(true); }},
    {"SendRawPosition", "write2ByteTxRx", "MotorChain::sendTargetJointPosition",
     [](MotorChain& p_o) {
       std::vector<unsigned short> l_v{100, 200, 300};
       return p_o.sendTargetJointPosition(l_v);
     }},
    {"SendPosition", "write2ByteTxRx", "MotorChain::sendTargetJointPosition",
     [](MotorChain& p_o) {
       // Finite and of the right size, or the send would be rejected before it reached the bus.
       std::vector<float> l_v{0.1f, 0.2f, 0.3f};
       return p_o.sendTargetJointPosition(l_v);
     }},
    {"ReadRaw", "read2ByteTxRx", "MotorChain::readCurrentJointPosition",
     [](MotorChain& p_o) {
       std::vector<unsigned short> l_v;
       return p_o.readCurrentJointPosition(l_v);
     }},
    {"ReadAngles", "read2ByteTxRx", "MotorChain::readCurrentJointPosition",
     [](MotorChain& p_o) {
       std::vector<float> l_v;
       return p_o.readCurrentJointPosition(l_v);
     }},
};

constexpr fakebus::Reply kOk{COMM_SUCCESS, 0, 400};
constexpr fakebus::Reply kTimeout{COMM_RX_TIMEOUT, 0, 0};
constexpr fakebus::Reply kCorrupt{COMM_RX_CORRUPT, 0, 0};

const std::string kNoReply = "no reply";
const std::string kCorruptReply = "corrupt reply";

// An exchange has two ways to fail: the communication result, and the error byte of a reply that
// arrived intact. In that byte 0x80 is the alert and the lower seven bits are the error number, so
// 0x87 is 135 and reads as error 7, access error, with the alert.
const OutcomeCase kOutcomeCases[] = {
    {"AllAnswer", {kOk, kOk, kOk}, true, {}},
    {"Motor1Silent", {kTimeout, kOk, kOk}, false, {{1, kNoReply}}},
    {"Motor1ErrorByte",
     {fakebus::Reply{COMM_SUCCESS, 1, 400}, kOk, kOk},
     false,
     {{1, "the servo answered with error byte 1 (result fail)"}}},
    {"Motor2Corrupt", {kOk, kCorrupt, kOk}, false, {{2, kCorruptReply}}},
    {"Motors1And2Fail", {kTimeout, kCorrupt, kOk}, false, {{1, kNoReply}, {2, kCorruptReply}}},
    {"Motor3Silent", {kOk, kOk, kTimeout}, false, {{3, kNoReply}}},
    {"Motor3RangeError",
     {kOk, kOk, fakebus::Reply{COMM_SUCCESS, 4, 400}},
     false,
     {{3, "the servo answered with error byte 4 (data range error)"}}},
    {"Motor3AlertBit",
     {kOk, kOk, fakebus::Reply{COMM_SUCCESS, 0x80, 400}},
     false,
     {{3, "the servo answered with error byte 128 (alert: hardware fault)"}}},
    {"Motor2AccessErrorWithAlert",
     {kOk, fakebus::Reply{COMM_SUCCESS, 0x87, 400}, kOk},
     false,
     {{2, "the servo answered with error byte 135 (access error, alert: hardware fault)"}}},
    {"Motor1DeviceGone",
     {fakebus::Reply{COMM_RX_FAIL, 0, 0}, kOk, kOk},
     false,
     {{1, "the device does not answer reads (unplugged?)"}}},
    {"AllFail",
     {kTimeout, kTimeout, kTimeout},
     false,
     {{1, kNoReply}, {2, kNoReply}, {3, kNoReply}}},
};

// The lines of the console that report a failed exchange.
std::vector<std::string> failureLines(const std::vector<std::string>& p_vLines) {
  std::vector<std::string> l_vFailures;
  for (const std::string& l_sLine : p_vLines) {
    // The spaces and the colon matter: "Failed to open the port!" is not an exchange failure and
    // is not picked up.
    if (l_sLine.find(" failed: ") != std::string::npos) {
      l_vFailures.push_back(l_sLine);
    }
  }
  return l_vFailures;
}

// Builds the line a failed exchange prints: MotorChain::enableTorque, 2 and "no reply" give
// "[ERROR] (MotorChain::enableTorque) Motor 2 failed: no reply!".
std::string failureLine(const std::string& p_sOperation, int p_iId, const std::string& p_sCause) {
  return "[ERROR] (" + p_sOperation + ") Motor " + std::to_string(p_iId) + " failed: " + p_sCause +
         "!";
}

class MotorChainOutcome
    : public MotorChainConnected,
      public ::testing::WithParamInterface<std::tuple<MotorOperation, OutcomeCase>> {};

// A failure must not end the pass: with motor 1 silent, motors 2 and 3 are still addressed. The
// IDs must be exactly 1, 2, 3, which also rules out a second try of the failed one.
TEST_P(MotorChainOutcome, TriesEveryMotorAndIsTrueOnlyWhenAllSucceed) {
  const MotorOperation& l_oOperation = std::get<0>(GetParam());
  const OutcomeCase& l_oCase = std::get<1>(GetParam());
  fakebus::scriptReplies(l_oOperation.sFunction,
                         {l_oCase.aReplies.begin(), l_oCase.aReplies.end()});
  ConsoleCapture l_oConsole;
  EXPECT_EQ(l_oOperation.fOperation(m_oChain), l_oCase.bResult);
  std::vector<int> l_vIds;
  for (const fakebus::Call& l_oCall : fakebus::callsOf(l_oOperation.sFunction)) {
    l_vIds.push_back(l_oCall.id);
  }
  EXPECT_THAT(l_vIds, ElementsAre(1, 2, 3));
  // The fixture's new chain has reported nothing yet, so each failing motor must produce its line,
  // in ID order.
  std::vector<std::string> l_vExpected;
  for (const auto& [l_iId, l_sCause] : l_oCase.vFailures) {
    l_vExpected.push_back(failureLine(l_oOperation.sReported, l_iId, l_sCause));
  }
  EXPECT_EQ(failureLines(l_oConsole.lines()), l_vExpected);
}

// Five operations by eleven outcomes make 55 tests, named like ReadRaw_Motor3Silent. GoogleTest
// takes only letters, digits and underscores in such names, hence the underscore between the
// parts.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainOutcome,
    ::testing::Combine(::testing::ValuesIn(kMotorOperations), ::testing::ValuesIn(kOutcomeCases)),
    [](const ::testing::TestParamInfo<std::tuple<MotorOperation, OutcomeCase>>& p_oInfo) {
      return std::string(std::get<0>(p_oInfo.param).sName) + "_" + std::get<1>(p_oInfo.param).sName;
    });

// A failing motor is reported when it starts failing in an operation, not again until it has
// succeeded in that operation once more; each operation and each motor keeps its own episode.
TEST_F(MotorChainConnected, FailureIsReportedOncePerEpisodeOfEachMotorAndOperation) {
  std::vector<unsigned short> l_vGoal{100, 200, 300};
  // Twelve replies, three for each of the four sends below.
  fakebus::scriptReplies("write2ByteTxRx", {kOk, kTimeout, kOk,    // motor 2 fails: a line
                                            kOk, kTimeout, kOk,    // fails again: no line
                                            kOk, kOk, kOk,         // succeeds: the episode ends
                                            kOk, kTimeout, kOk});  // fails: a line
  ConsoleCapture l_oConsole;
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vGoal));
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vGoal));
  EXPECT_TRUE(m_oChain.sendTargetJointPosition(l_vGoal));
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vGoal));
  // The same motor failing in another operation is a new report.
  fakebus::scriptReplies("read2ByteTxRx", {kOk, kTimeout, kOk});
  std::vector<unsigned short> l_vRaw;
  EXPECT_FALSE(m_oChain.readCurrentJointPosition(l_vRaw));
  // A failure of the other motors in the same operation is reported on its own.
  fakebus::scriptReplies("write2ByteTxRx", {kCorrupt, kTimeout, kOk});
  // Motor 2 is still in the episode begun by the fourth send, so its timeout stays silent; only
  // motor 1, newly failing, gets a line.
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vGoal));
  EXPECT_EQ(failureLines(l_oConsole.lines()),
            (std::vector<std::string>{
                failureLine("MotorChain::sendTargetJointPosition", 2, kNoReply),
                failureLine("MotorChain::sendTargetJointPosition", 2, kNoReply),
                failureLine("MotorChain::readCurrentJointPosition", 2, kNoReply),
                failureLine("MotorChain::sendTargetJointPosition", 1, kCorruptReply)}));
  // Four lines in all, so the calls printed nothing besides the failures.
  EXPECT_EQ(l_oConsole.lines().size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Missing handlers: every exchange fails as COMM_TX_FAIL, nothing is called through null.

struct MissingHandlerCase {
  const char* sName;
  // Runs after the fake is reset and before the test's own capture starts, so what it prints is
  // not compared.
  std::function<void(MotorChain&)> fSetup;
};

class MotorChainMissingHandler : public ::testing::TestWithParam<MissingHandlerCase> {};

TEST_P(MotorChainMissingHandler, EveryExchangeFailsAndNothingIsSent) {
  fakebus::reset();
  MotorChain l_oChain(kFakeBus);
  GetParam().fSetup(l_oChain);
  ConsoleCapture l_oConsole;
  EXPECT_FALSE(l_oChain.enableTorque(true));
  std::vector<unsigned short> l_vRawGoal{1, 2, 3};
  EXPECT_FALSE(l_oChain.sendTargetJointPosition(l_vRawGoal));
  std::vector<float> l_vGoal{0.5f, 0.0f, -0.5f};
  EXPECT_FALSE(l_oChain.sendTargetJointPosition(l_vGoal));
  // The raw read appends nothing for a motor without a value, so the 9 put in beforehand stays
  // alone; the float read below fills three places with zero.
  std::vector<unsigned short> l_vRaw{9};
  EXPECT_FALSE(l_oChain.readCurrentJointPosition(l_vRaw));
  EXPECT_THAT(l_vRaw, ElementsAre(9));
  std::vector<float> l_vAngles;
  EXPECT_FALSE(l_oChain.readCurrentJointPosition(l_vAngles));
  EXPECT_THAT(l_vAngles, ElementsAre(0.0f, 0.0f, 0.0f));

  // The false results must come from the chain itself: no exchange reached the fake.
  EXPECT_EQ(countOf("write1ByteTxRx"), 0);
  EXPECT_EQ(countOf("write2ByteTxRx"), 0);
  EXPECT_EQ(countOf("read2ByteTxRx"), 0);
  // Each operation reports its three motors once; the float overloads share their raw
  // overload's episode.
  std::vector<std::string> l_vExpected;
  // Lines come in the order in which the operations first failed: torque, send, read. The second
  // send and the second read add none.
  for (const char* l_sOperation :
       {"MotorChain::enableTorque", "MotorChain::sendTargetJointPosition"}) {
    for (int l_iId = 1; l_iId <= 3; ++l_iId) {
      l_vExpected.push_back(failureLine(l_sOperation, l_iId, "no port or packet handler"));
    }
  }
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    l_vExpected.push_back(
        failureLine("MotorChain::readCurrentJointPosition", l_iId, "no port or packet handler"));
  }
  EXPECT_EQ(l_oConsole.lines(), l_vExpected);
  EXPECT_THAT(l_oChain.unansweredMotors(), ElementsAre(1, 2, 3));
}

// Each row leaves at least one handler out. In FactoryGivesNoHandler the port is there and
// openPort has been called, so the missing packet handler alone must make each exchange fail.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainMissingHandler,
    ::testing::Values(MissingHandlerCase{"NothingSet", [](MotorChain&) {}},
                      MissingHandlerCase{"OnlyDeviceName",
                                         [](MotorChain& p_o) { p_o.setDeviceName(kDevice); }},
                      MissingHandlerCase{"OnlyProtocolVersion",
                                         [](MotorChain& p_o) { p_o.setProtocolVersion(2.0f); }},
                      MissingHandlerCase{"UnsupportedProtocolVersion",
                                         [](MotorChain& p_o) {
                                           p_o.setDeviceName(kDevice);
                                           p_o.setProtocolVersion(1.0f);
                                         }},
                      MissingHandlerCase{"FactoryGivesNoHandler",
                                         [](MotorChain& p_o) {
                                           fakebus::setPacketHandlerAvailable(2.0f, false);
                                           p_o.setDeviceName(kDevice);
                                           p_o.setProtocolVersion(2.0f);
                                           // Takes the line that openPort prints, which would
                                           // otherwise appear in the test output.
                                           ConsoleCapture l_oConsole;
                                           p_o.openPort();
                                         }}),
    [](const ::testing::TestParamInfo<MissingHandlerCase>& p_oInfo) {
      return p_oInfo.param.sName;
    });

// ---------------------------------------------------------------------------------------------
// Reads

struct ReadCase {
  const char* sName;
  std::array<fakebus::Reply, 3> aReplies;
  // Not simply the value in the reply: a motor that sends 999 with an error byte has none here.
  std::array<std::optional<int>, 3> aValues;  // the value each motor gave, if any
  bool bResult;
};

class MotorChainRead : public MotorChainConnected,
                       public ::testing::WithParamInterface<ReadCase> {};

// Each motor without a value is named by unansweredMotors() and by one failure line, and
// nothing else is printed.
void expectUnansweredReported(const MotorChain& p_oChain, const ReadCase& p_oCase,
                              const std::vector<std::string>& p_vLines) {
  std::vector<int> l_vUnanswered;
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    if (!p_oCase.aValues[l_iIndex]) {
      l_vUnanswered.push_back(static_cast<int>(l_iIndex) + 1);
    }
  }
  EXPECT_EQ(p_oChain.unansweredMotors(), l_vUnanswered);
  // The filtered and the full count must both match: the first shows a line for each motor without
  // a value, the second that there are no others. This needs a chain that has not yet reported
  // these failures.
  EXPECT_EQ(failureLines(p_vLines).size(), l_vUnanswered.size());
  EXPECT_EQ(p_vLines.size(), l_vUnanswered.size());
}

// A silent motor leaves no gap in the raw result, so the place of a value does not tell its motor:
// with motor 2 silent the vector ends in 706, 316. unansweredMotors() is what lets a caller match
// them up.
TEST_P(MotorChainRead, RawReadAppendsTheValuesOfMotorsThatAnswered) {
  const ReadCase& l_oCase = GetParam();
  fakebus::scriptReplies("read2ByteTxRx", {l_oCase.aReplies.begin(), l_oCase.aReplies.end()});
  // Filled beforehand to show that the read appends and keeps what is there.
  std::vector<unsigned short> l_vRaw{7, 8};
  ConsoleCapture l_oConsole;
  EXPECT_EQ(m_oChain.readCurrentJointPosition(l_vRaw), l_oCase.bResult);
  std::vector<unsigned short> l_vExpected{7, 8};
  for (const std::optional<int>& l_oValue : l_oCase.aValues) {
    if (l_oValue) {
      l_vExpected.push_back(static_cast<unsigned short>(*l_oValue));
    }
  }
  EXPECT_EQ(l_vRaw, l_vExpected);
  // The fake records -1 as the value of a read, which has nothing to write.
  EXPECT_EQ(exchangesOf("read2ByteTxRx"), toAllMotors(kPresentPosition, {-1, -1, -1}));
  expectUnansweredReported(m_oChain, l_oCase, l_oConsole.lines());
}

// Here the places are fixed: three angles are added whatever happens, so with motor 2 silent the
// additions are about 0.9955, 0 and 1.0006. The result and unansweredMotors() tell that the zero
// stands for a missing value.
TEST_P(MotorChainRead, FloatReadAppendsThreeAnglesEachInItsOwnSlot) {
  const ReadCase& l_oCase = GetParam();
  fakebus::scriptReplies("read2ByteTxRx", {l_oCase.aReplies.begin(), l_oCase.aReplies.end()});
  std::vector<float> l_vAngles{0.5f, -0.5f};
  ConsoleCapture l_oConsole;
  EXPECT_EQ(m_oChain.readCurrentJointPosition(l_vAngles), l_oCase.bResult);
  std::vector<float> l_vExpected{0.5f, -0.5f};
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    const std::optional<int>& l_oValue = l_oCase.aValues[l_iIndex];
    // A motor without a value reads as the centre of the range; the third joint is mirrored.
    const float l_fAngle = l_oValue ? angleOfRaw(*l_oValue) : 0.0f;
    // Mirroring changes the sign of the angle after the conversion: raw 316 is -1.0006 rad and
    // comes out as 1.0006.
    l_vExpected.push_back(l_iIndex == 2 && l_oValue ? -l_fAngle : l_fAngle);
  }
  EXPECT_EQ(l_vAngles, l_vExpected);
  EXPECT_EQ(exchangesOf("read2ByteTxRx"), toAllMotors(kPresentPosition, {-1, -1, -1}));
  expectUnansweredReported(m_oChain, l_oCase, l_oConsole.lines());
}

constexpr fakebus::Reply reply(uint16_t p_uiValue) { return {COMM_SUCCESS, 0, p_uiValue}; }

// Reading does not clamp: 65535 in the third slot becomes about 332.81 rad and, mirrored, -332.81.
// Taken as a signed number it would be -1 and give -2.623 before mirroring.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainRead,
    ::testing::Values(
        ReadCase{"AllAnswer", {reply(706), reply(511), reply(316)}, {706, 511, 316}, true},
        ReadCase{
            "Motor3Silent", {reply(706), reply(511), kTimeout}, {706, 511, std::nullopt}, false},
        ReadCase{
            "Motor2Silent", {reply(706), kTimeout, reply(316)}, {706, std::nullopt, 316}, false},
        ReadCase{
            "Motor1Silent", {kTimeout, reply(600), reply(316)}, {std::nullopt, 600, 316}, false},
        // The fake still stores the value with an error byte: it must not be taken.
        ReadCase{"Motor1ErrorByteWithValue",
                 {fakebus::Reply{COMM_SUCCESS, 2, 999}, reply(511), reply(316)},
                 {std::nullopt, 511, 316},
                 false},
        ReadCase{"AllSilent",
                 {kTimeout, kCorrupt, kTimeout},
                 {std::nullopt, std::nullopt, std::nullopt},
                 false},
        ReadCase{"RangeEnds", {reply(0), reply(1023), reply(0)}, {0, 1023, 0}, true},
        // Values beyond the table still convert, as unsigned: 65535 is not -1.
        ReadCase{"ValuesBeyondTheRange",
                 {reply(1024), reply(40000), reply(65535)},
                 {1024, 40000, 65535},
                 true}),
    [](const ::testing::TestParamInfo<ReadCase>& p_oInfo) { return p_oInfo.param.sName; });

// Checks the angles against literal figures, whereas the table above uses angleOfRaw and would
// share an error in it.
TEST_F(MotorChainConnected, FloatReadOfListedValuesGivesTheExpectedAngles) {
  fakebus::setReadValue(1, 706);
  fakebus::setReadValue(2, 511);
  fakebus::setReadValue(3, 316);
  std::vector<float> l_vAngles;
  EXPECT_TRUE(m_oChain.readCurrentJointPosition(l_vAngles));
  ASSERT_EQ(l_vAngles.size(), 3u);
  EXPECT_NEAR(l_vAngles[0], 0.996f, 0.0005f);
  // Raw 511 lies half a step below the centre 511.5, and a whole step is 2 * 2.618 / 1023, so the
  // half is 2.618 / 1023 = 0.00256 rad.
  const float l_fHalfStep = 2.6179938f / 1023.0f;
  EXPECT_LT(l_vAngles[1], 0.0f);
  EXPECT_NEAR(l_vAngles[1], -l_fHalfStep, 1e-6f);
  EXPECT_NEAR(l_vAngles[2], 1.001f, 0.0005f);
}

// ---------------------------------------------------------------------------------------------
// Float sends

struct FloatSendCase {
  const char* sName;
  std::vector<float> vInput;
  // Goals as written to the servos, the third already mirrored.
  std::array<int, 3> aRaw;
};

class MotorChainPositionSend : public MotorChainConnected,
                               public ::testing::WithParamInterface<FloatSendCase> {};

TEST_P(MotorChainPositionSend, WritesTheConvertedGoalsWithTheThirdMirrored) {
  const FloatSendCase& l_oCase = GetParam();
  // A copy, so that the comparison further down can show that the call leaves the caller's vector
  // alone, the mirrored third value included.
  std::vector<float> l_vInput = l_oCase.vInput;
  ConsoleCapture l_oConsole;
  EXPECT_TRUE(m_oChain.sendTargetJointPosition(l_vInput));
  EXPECT_EQ(exchangesOf("write2ByteTxRx"), toAllMotors(kGoalPosition, l_oCase.aRaw));
  EXPECT_EQ(fakebus::calls().size(), 3u);
  EXPECT_EQ(l_vInput, l_oCase.vInput);
  EXPECT_EQ(l_oConsole.text(), "");
}

// The third angle changes sign before it is converted: 1 rad becomes -1 rad and 511.5 - 195.4 =
// 316.1, cut to 316. Mirroring the raw value instead would give 1023 - 706 = 317, one step off,
// and the centre would turn from 511 into 512.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainPositionSend,
    ::testing::Values(
        FloatSendCase{"Centre", {0.0f, 0.0f, 0.0f}, {511, 511, 511}},
        FloatSendCase{"OneRadianEach", {1.0f, 0.0f, 1.0f}, {706, 511, 316}},
        FloatSendCase{"ThirdNegativeIsMirrored", {0.0f, 0.0f, -1.0f}, {511, 511, 706}},
        FloatSendCase{"QuarterTurns", {1.5707964f, -1.5707964f, 0.0f}, {818, 204, 511}},
        FloatSendCase{"RangeEnds", {2.6179938f, -2.6179938f, 2.6179938f}, {1023, 0, 0}},
        // held at the range ends, never wrapped into it
        FloatSendCase{"BeyondTheRange", {3.0f, -3.0f, 3.0f}, {1023, 0, 0}}),
    [](const ::testing::TestParamInfo<FloatSendCase>& p_oInfo) { return p_oInfo.param.sName; });

// The two sends that take angles share the checks but name themselves differently in the line, so
// each row says which one to call.
enum class FloatSend { Position, PositionSync };

const std::string kSyncSize =
    "[ERROR] (sendTargetJointPositionSync) Input vector has not the right size!";
const std::string kSyncNotFinite =
    "[ERROR] (sendTargetJointPositionSync) Input vector holds a value that is not finite!";

struct RejectCase {
  const char* sName;
  FloatSend eSend;
  std::vector<float> vInput;
  // The one line expected, whole; it tells which of the two checks rejected the input.
  std::string sLine;
};

class MotorChainFloatReject : public MotorChainConnected,
                              public ::testing::WithParamInterface<RejectCase> {};

TEST_P(MotorChainFloatReject, PrintsOneLineReturnsFalseAndSendsNothing) {
  const RejectCase& l_oCase = GetParam();
  std::vector<float> l_vInput = l_oCase.vInput;
  ConsoleCapture l_oConsole;
  const bool l_bResult = l_oCase.eSend == FloatSend::Position
                             ? m_oChain.sendTargetJointPosition(l_vInput)
                             : m_oChain.sendTargetJointPositionSync(l_vInput);
  EXPECT_FALSE(l_bResult);
  EXPECT_THAT(l_oConsole.lines(), ElementsAre(l_oCase.sLine));
  // One bad value holds back the whole command: no goal goes out for the good joints either.
  EXPECT_THAT(fakebus::calls(), IsEmpty());
  // Only the size, because a NaN is not equal to itself and the vectors would differ even when
  // untouched.
  EXPECT_EQ(l_vInput.size(), l_oCase.vInput.size());
}

// The check has to come before the conversion, which would hide such values: a NaN becomes raw 0
// and infinity raw 1023, both real goals at an end of the range. In the last two rows a vector
// that is both short and not finite must give the size line.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainFloatReject,
    ::testing::Values(
        RejectCase{"PositionEmpty", FloatSend::Position, {}, kPositionSize},
        RejectCase{"PositionTwoValues", FloatSend::Position, {0.0f, 0.0f}, kPositionSize},
        RejectCase{"PositionFourValues", FloatSend::Position, {0, 0, 0, 0}, kPositionSize},
        RejectCase{"SyncTwoValues", FloatSend::PositionSync, {1.0f, 1.0f}, kSyncSize},
        RejectCase{"SyncFourValues", FloatSend::PositionSync, {1, 1, 1, 1}, kSyncSize},
        RejectCase{"PositionNaNFirst", FloatSend::Position, {kNaN, 0, 0}, kPositionNotFinite},
        RejectCase{"PositionInfinityMiddle", FloatSend::Position, {0, kInf, 0}, kPositionNotFinite},
        RejectCase{
            "PositionMinusInfinityThird", FloatSend::Position, {0, 0, -kInf}, kPositionNotFinite},
        RejectCase{"SyncNaNThird", FloatSend::PositionSync, {0, 0, kNaN}, kSyncNotFinite},
        RejectCase{"SyncInfinityFirst", FloatSend::PositionSync, {kInf, 0, 0}, kSyncNotFinite},
        // The size is checked first.
        RejectCase{"PositionWrongSizeWithNaN", FloatSend::Position, {kNaN, 0}, kPositionSize},
        RejectCase{"SyncWrongSizeWithNaN", FloatSend::PositionSync, {kNaN}, kSyncSize}),
    [](const ::testing::TestParamInfo<RejectCase>& p_oInfo) { return p_oInfo.param.sName; });

// ---------------------------------------------------------------------------------------------
// Raw sends

struct RawSendCase {
  const char* sName;
  std::vector<unsigned short> vInput;
  // May hold a line even when the send goes out: extra values are reported and then ignored.
  std::vector<std::string> vLines;
  bool bWrites;  // the first three values reach motors 1, 2, 3
  bool bResult;
};

class MotorChainRawSend : public MotorChainConnected,
                          public ::testing::WithParamInterface<RawSendCase> {};

TEST_P(MotorChainRawSend, WritesThreeValuesOrReportsTheSize) {
  const RawSendCase& l_oCase = GetParam();
  std::vector<unsigned short> l_vInput = l_oCase.vInput;
  ConsoleCapture l_oConsole;
  EXPECT_EQ(m_oChain.sendTargetJointPosition(l_vInput), l_oCase.bResult);
  EXPECT_EQ(l_oConsole.lines(), l_oCase.vLines);
  // Guarded because the comparison reads three elements, which the short rows do not have.
  if (l_oCase.bWrites) {
    EXPECT_EQ(
        exchangesOf("write2ByteTxRx"),
        toAllMotors(kGoalPosition, {l_oCase.vInput[0], l_oCase.vInput[1], l_oCase.vInput[2]}));
  }
  // Too few values must send nothing, not even to the motors that have one.
  EXPECT_EQ(fakebus::calls().size(), l_oCase.bWrites ? 3u : 0u);
  EXPECT_EQ(l_vInput, l_oCase.vInput);
}

// Raw goals are not clamped: 65535 goes out as it stands, whereas an angle would be held at 1023.
// Too many values print a line but still count as success; too few print the same kind of line and
// fail. A true result alone thus does not show that the input had the right size.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, MotorChainRawSend,
    ::testing::Values(
        RawSendCase{"ThreeValues", {1, 512, 1023}, {}, true, true},
        RawSendCase{"ValuesPassUnchanged", {0, 65535, 65462}, {}, true, true},
        RawSendCase{"FourValuesSendsTheFirstThree",
                    {10, 20, 30, 40},
                    {kRawPositionSize + "4 instead of 3!"},
                    true,
                    true},
        RawSendCase{"TwoValuesSendsNothing",
                    {10, 20},
                    {kRawPositionSize + "2 instead of 3!"},
                    false,
                    false},
        RawSendCase{"EmptySendsNothing", {}, {kRawPositionSize + "0 instead of 3!"}, false, false}),
    [](const ::testing::TestParamInfo<RawSendCase>& p_oInfo) { return p_oInfo.param.sName; });

// Extra values do not by themselves make the result false, so here the false comes from motor 3's
// timeout.
TEST_F(MotorChainConnected, RawSendWithExtraValuesIsFalseWhenOneOfTheThreeFails) {
  fakebus::scriptReplies("write2ByteTxRx", {kOk, kOk, kTimeout});
  std::vector<unsigned short> l_vInput{10, 20, 30, 40};
  ConsoleCapture l_oConsole;
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vInput));
  EXPECT_EQ(countOf("write2ByteTxRx"), 3);
}

// A caller that takes the report lines gets every one of them, and standard output none.
TEST_F(MotorChainConnected, ReportLinesGoToTheChosenStreamAndNoneToStandardOutput) {
  // The stream is destroyed before the fixture's chain, which works because the chain's end prints
  // nothing.
  std::ostringstream l_oReport;
  m_oChain.setReportStream(l_oReport);
  fakebus::scriptReplies("write2ByteTxRx", {kOk, kTimeout, kOk});
  std::vector<unsigned short> l_vGoal{100, 200, 300};
  std::vector<float> l_vShort{0.0f};
  ConsoleCapture l_oConsole;
  // The fixture has opened the port already, so this gives the warning and true.
  EXPECT_TRUE(m_oChain.openPort());
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vGoal));
  EXPECT_FALSE(m_oChain.sendTargetJointPosition(l_vShort));
  m_oChain.closePort();
  // Lifecycle, failure and rejection lines arrive in one stream in call order, so none of these
  // kinds keeps a path of its own to standard output.
  EXPECT_EQ(splitLines(l_oReport.str()),
            (std::vector<std::string>{
                kOpenAgain, failureLine("MotorChain::sendTargetJointPosition", 2, kNoReply),
                kPositionSize, kCloseOk}));
  EXPECT_EQ(l_oConsole.text(), "");
}

}  // namespace
