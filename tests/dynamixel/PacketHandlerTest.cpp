/*
 * Tests the packet handler against peers under the test's full control, down to single bytes and
 * single read calls. In the fixture the port is opened on the slave side of a pseudo-terminal and
 * a scripted peer answers on the master side; a test first hands over its script of replies and
 * then makes its calls. Where time itself is under test, fake ports take over, giving a fixed rate
 * and latency or a scripted row of reads. Preset markers show whether a call wrote its outputs,
 * and the bytes the peer received show whether it sent anything.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PacketCodec.h"
#include "PacketHandler.h"
#include "PortHandler.h"
#include "Protocol2PacketHandler.h"
#include "PtyPair.h"
#include "ScriptedPeer.h"

namespace {

using dynamixel::PacketHandler;
using dynamixel::PortHandler;
using Bytes = std::vector<uint8_t>;
using Reply = ScriptedPeer::Reply;

// Neither 0x5A nor 0xBEEF is expected as a real error byte or value below, so a marker that
// survives proves that the call did not write there.
constexpr uint8_t kUnsetError = 0x5A;
constexpr uint16_t kUnsetData = 0xBEEF;

// Written out by hand, so that the handler's packets are not checked against its own encoder.
// After the header FF FF FD 00 come the ID, the length with its low byte first, the instruction,
// the parameters and two CRC bytes. The length counts what follows it: here 6, for one
// instruction, three parameters and the CRC. The parameters are address 0x18, 24, and the value 1.
const Bytes kWriteTorqueOn = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00,
                              0x03, 0x18, 0x00, 0x01, 0x38, 0xE2};
// Address 0x1E is 30 and the bytes 00 02 are 512, low byte first.
const Bytes kWriteGoal512 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00,
                             0x03, 0x1E, 0x00, 0x00, 0x02, 0x53, 0xC5};
// Asks for 2 bytes from address 0x25, which is 37.
const Bytes kReadPresent = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00,
                            0x02, 0x25, 0x00, 0x02, 0x00, 0x2D, 0x95};
// A status (0x55) with error 0 and the data FF 01, which is 511.
const Bytes kReply511 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00,
                         0x55, 0x00, 0xFF, 0x01, 0xCC, 0xD9};
// A status without data has length 4: instruction, error byte and CRC, 11 bytes in all.
const Bytes kOkStatusId1 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xA1, 0x0C};
const Bytes kOkStatusId2 = {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x04, 0x00, 0x55, 0x00, 0x29, 0x0C};
// The error byte sits just after 0x55, here 4; the packet is otherwise a plain status without
// data.
const Bytes kRangeErrorId1 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x04, 0xBA, 0x8C};
const Bytes kAccessErrorId1 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x07, 0xB0, 0x8C};

// The list holds copies of its parts, so a caller may assign the result back to one of them, as
// the Sync Read test does while it gathers replies.
Bytes concat(std::initializer_list<Bytes> p_vParts) {
  Bytes l_vOut;
  for (const Bytes& l_vPart : p_vParts) {
    l_vOut.insert(l_vOut.end(), l_vPart.begin(), l_vPart.end());
  }
  return l_vOut;
}

// Flips one bit of the last CRC byte: kReply511 then ends in D8 instead of D9. Header and length
// stay right, so the checksum is the only thing wrong. The packet must not be empty.
Bytes withBadCrc(Bytes p_vPacket) {
  p_vPacket.back() = static_cast<uint8_t>(p_vPacket.back() ^ 0x01);
  return p_vPacket;
}

// Drops the last three bytes, so kReply511 keeps 10 of its 13 while its length field still
// promises the rest. Needs a packet of at least three bytes.
Bytes truncated(const Bytes& p_vPacket) { return Bytes(p_vPacket.begin(), p_vPacket.end() - 3); }

class PacketHandlerPeer : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps GoogleTest from running the test body, so tests can use the port
  // and the handler without checking them again.
  void SetUp() override {
    ASSERT_TRUE(m_oPty.open());
    m_pPort.reset(PortHandler::getPortHandler(m_oPty.sSlaveName.c_str()));
    ASSERT_TRUE(m_pPort->openPort());
    m_pHandler = PacketHandler::getPacketHandler(2.0f);
    ASSERT_NE(m_pHandler, nullptr);
  }

  // Has to come before the first exchange, as m_pPeer is null until then. The entries answer the
  // requests in order, and an empty entry stands for a request that gets no reply.
  void serve(std::vector<Reply> p_vScript) {
    m_pPeer = std::make_unique<ScriptedPeer>(m_oPty.oMaster, std::move(p_vScript));
  }

  // A plain write the peer answers, so everything sent before it has arrived.
  void expectOnlyTheLastRequestArrives() {
    // Needs a script whose first entry is kOkStatusId1. Had an earlier call sent anything, that
    // request would have used up the entry, and both the count and the received bytes would be
    // off.
    uint8_t l_uiError = kUnsetError;
    EXPECT_EQ(m_pHandler->write1ByteTxRx(m_pPort.get(), 1, 24, 1, &l_uiError), COMM_SUCCESS);
    EXPECT_EQ(m_pPeer->requestCount(), 1u);
    EXPECT_EQ(m_pPeer->received(), kWriteTorqueOn);
  }

  // Members are destroyed in reverse order: the peer first, then the port, and last the
  // pseudo-terminal that both of them use.
  PtyPair m_oPty;
  std::unique_ptr<PortHandler> m_pPort;
  // Not owned: this is the one handler that getPacketHandler() shares among its callers.
  PacketHandler* m_pHandler = nullptr;
  std::unique_ptr<ScriptedPeer> m_pPeer;
};

TEST(PacketHandler, OneSharedHandlerForVersionTwo) {
  PacketHandler* const l_pHandler = PacketHandler::getPacketHandler(2.0f);
  ASSERT_NE(l_pHandler, nullptr);
  // Calling without a version means 2.0, and the same address shows that no second handler is
  // made.
  EXPECT_EQ(PacketHandler::getPacketHandler(), l_pHandler);
  EXPECT_EQ(l_pHandler->getProtocolVersion(), 2.0f);
}

class PacketHandlerOtherVersion : public ::testing::TestWithParam<float> {};

TEST_P(PacketHandlerOtherVersion, GivesNoHandler) {
  EXPECT_EQ(PacketHandler::getPacketHandler(GetParam()), nullptr);
}

// 2.0001f and 1.9999f demand an exact comparison instead of rounding. NAN compares unequal to
// everything, so it must end up among the unknown versions too.
INSTANTIATE_TEST_SUITE_P(Versions, PacketHandlerOtherVersion,
                         ::testing::Values(1.0f, 0.0f, -2.0f, 2.0001f, 1.9999f, NAN));

TEST(PacketHandler, NullPortFailsToSendAndClearsTheErrorByte) {
  PacketHandler* const l_pHandler = PacketHandler::getPacketHandler(2.0f);
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  // A well-formed group for servo 1 with goal 512, so the null port is the only reason left for
  // the Sync Write to fail.
  uint8_t l_vSync[] = {1, 0x00, 0x02};
  EXPECT_EQ(l_pHandler->write1ByteTxRx(nullptr, 1, 24, 1, &l_uiError), COMM_TX_FAIL);
  EXPECT_EQ(l_uiError, 0);
  // Preset again before each call, since the 0 left by the call before would hide one that does
  // not clear the byte.
  l_uiError = kUnsetError;
  EXPECT_EQ(l_pHandler->write2ByteTxRx(nullptr, 1, 30, 512, &l_uiError), COMM_TX_FAIL);
  EXPECT_EQ(l_uiError, 0);
  l_uiError = kUnsetError;
  EXPECT_EQ(l_pHandler->read2ByteTxRx(nullptr, 1, 37, &l_uiData, &l_uiError), COMM_TX_FAIL);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_uiData, kUnsetData);
  EXPECT_EQ(l_pHandler->ping(nullptr, 1, &l_uiData), COMM_TX_FAIL);
  EXPECT_EQ(l_pHandler->syncWriteTxOnly(nullptr, 30, 2, l_vSync, sizeof l_vSync), COMM_TX_FAIL);
}

TEST_F(PacketHandlerPeer, ClosedPortFailsToSendAndSendsNothing) {
  serve({{kOkStatusId1}});
  // The peer keeps its end while the port is closed, so bytes that got out in spite of it would
  // still be counted.
  m_pPort->closePort();
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(m_pHandler->write2ByteTxRx(m_pPort.get(), 1, 30, 512, &l_uiError), COMM_TX_FAIL);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, &l_uiData, &l_uiError), COMM_TX_FAIL);
  EXPECT_EQ(l_uiData, kUnsetData);
  // Reopening lets the answered write below prove that neither of the two failed calls reached the
  // peer.
  ASSERT_TRUE(m_pPort->openPort());
  expectOnlyTheLastRequestArrives();
}

// One handler call with the request bytes expected at the peer and the reply it gets. fCall is
// always given an error byte and a 16-bit value, so calls of every width fit one table; writes
// leave the value at kUnsetData.
struct ExchangeCase {
  const char* sName;
  std::function<int(PacketHandler&, PortHandler*, uint8_t*, uint16_t*)> fCall;
  Bytes vRequest;
  Bytes vReply;
  uint8_t uiError;
  uint16_t uiData;  // what the call leaves in its data
};

void PrintTo(const ExchangeCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

// WithParamInterface adds only the parameter. TestWithParam derives from ::testing::Test itself,
// which PacketHandlerPeer already does, and would bring that base in twice.
class PacketHandlerExchange : public PacketHandlerPeer,
                              public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(PacketHandlerExchange, SendsTheProtocolBytesAndTakesTheReply) {
  serve({{GetParam().vReply}});
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(GetParam().fCall(*m_pHandler, m_pPort.get(), &l_uiError, &l_uiData), COMM_SUCCESS);
  // Compares everything that arrived, so a request sent twice fails here as well as a wrong byte.
  EXPECT_EQ(m_pPeer->received(), GetParam().vRequest);
  EXPECT_EQ(l_uiError, GetParam().uiError);
  EXPECT_EQ(l_uiData, GetParam().uiData);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PacketHandlerExchange,
    ::testing::Values(
        ExchangeCase{"WriteOneByte",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t*) {
                       return p_oH.write1ByteTxRx(p_pP, 1, 24, 1, p_pE);
                     },
                     kWriteTorqueOn, kOkStatusId1, 0, kUnsetData},
        ExchangeCase{"WriteTwoBytes",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t*) {
                       return p_oH.write2ByteTxRx(p_pP, 1, 30, 512, p_pE);
                     },
                     kWriteGoal512, kOkStatusId1, 0, kUnsetData},
        ExchangeCase{"WriteFourBytes",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t*) {
                       // 512 as four bytes, low byte first; in the expected packet 0x74 is the
                       // address 116.
                       uint8_t l_vData[] = {0x00, 0x02, 0x00, 0x00};
                       return p_oH.writeTxRx(p_pP, 1, 116, 4, l_vData, p_pE);
                     },
                     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x09, 0x00, 0x03, 0x74, 0x00, 0x00, 0x02, 0x00,
                      0x00, 0xCA, 0x89},
                     kOkStatusId1,
                     0,
                     kUnsetData},
        ExchangeCase{"WriteAnsweredWithRangeError",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t*) {
                       // The same request as WriteTwoBytes, but the servo answers with error 4.
                       // The exchange still counts as COMM_SUCCESS.
                       return p_oH.write2ByteTxRx(p_pP, 1, 30, 512, p_pE);
                     },
                     kWriteGoal512, kRangeErrorId1, 4, kUnsetData},
        ExchangeCase{"ReadTwoBytes",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t* p_pD) {
                       return p_oH.read2ByteTxRx(p_pP, 1, 37, p_pD, p_pE);
                     },
                     kReadPresent, kReply511, 0, 511},
        ExchangeCase{"ReadOneByte",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t* p_pD) {
                       // The value has only eight bits, so it goes through a local variable and is
                       // widened afterwards. Starting at 0, it can only reach the expected 1
                       // through the reply.
                       uint8_t l_uiValue = 0;
                       const int l_iResult = p_oH.read1ByteTxRx(p_pP, 1, 24, &l_uiValue, p_pE);
                       *p_pD = l_uiValue;
                       return l_iResult;
                     },
                     dynamixel::encodeInstruction(1, dynamixel::kRead, {24, 0, 1, 0}),
                     dynamixel::encodeStatus(1, 0, {0x01}), 0, 1},
        ExchangeCase{
            "ReadFourBytes",
            [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t* p_pD) {
              // Only the two low bytes fit the case's 16-bit value: A6 00 gives 166. The upper two
              // are zero in the reply and are not compared.
              uint8_t l_vData[4] = {};
              const int l_iResult = p_oH.readTxRx(p_pP, 1, 132, 4, l_vData, p_pE);
              *p_pD = static_cast<uint16_t>(l_vData[0] | (l_vData[1] << 8));
              return l_iResult;
            },
            {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x84, 0x00, 0x04, 0x00, 0x1D, 0x15},
            {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x08, 0x00, 0x55, 0x00, 0xA6, 0x00, 0x00, 0x00, 0x8C,
             0xC0},
            0,
            166},
        // The servo refuses the read: its error byte, no data, data untouched.
        ExchangeCase{"ReadRefusedWithAccessError",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t* p_pD) {
                       return p_oH.read2ByteTxRx(p_pP, 1, 37, p_pD, p_pE);
                     },
                     kReadPresent, kAccessErrorId1, 7, kUnsetData},
        // The alert bit comes with the data.
        ExchangeCase{"ReadWithAlertBit",
                     [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE, uint16_t* p_pD) {
                       // Unlike the refusal above, error 0x80 comes with its two bytes, 2C 01, and
                       // these must be delivered as 300.
                       return p_oH.read2ByteTxRx(p_pP, 1, 37, p_pD, p_pE);
                     },
                     kReadPresent, dynamixel::encodeStatus(1, 0x80, {0x2C, 0x01}), 0x80, 300},
        ExchangeCase{
            "Ping",
            [](PacketHandler& p_oH, PortHandler* p_pP, uint8_t* p_pE,
               uint16_t* p_pD) { return p_oH.ping(p_pP, 1, p_pD, p_pE); },
            {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E},
            {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x55, 0x00, 0x06, 0x04, 0x26, 0x65, 0x5D},
            0,
            0x0406}),
    [](const ::testing::TestParamInfo<ExchangeCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

// Bytes that do not answer a read of two bytes from ID 1. Each case runs twice: ahead of the right
// reply, where they must be passed over, and alone, where no data may come of them.
struct DecoyCase {
  const char* sName;
  Bytes vDecoy;
  int iAlone;  // the result when only the decoy comes
};

void PrintTo(const DecoyCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class PacketHandlerDecoy : public PacketHandlerPeer,
                           public ::testing::WithParamInterface<DecoyCase> {};

TEST_P(PacketHandlerDecoy, IsSkippedAndTheFittingReplyTaken) {
  // Decoy and reply arrive as one run of bytes. The truncated decoy is the hard one: its 10 bytes
  // claim to be 13, so the first three bytes of kReply511 fall inside the claimed frame and must
  // not be lost with it.
  serve({{concat({GetParam().vDecoy, kReply511})}});
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, &l_uiData, &l_uiError), COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_uiData, 511);
}

TEST_P(PacketHandlerDecoy, AloneIsNoAnswer) {
  serve({{GetParam().vDecoy}});
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, &l_uiData, &l_uiError),
            GetParam().iAlone);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_uiData, kUnsetData);
}

// An intact packet that does not fit the request counts as nothing received and ends in a timeout;
// only a damaged frame turns the result into COMM_RX_CORRUPT. A status with error 0 and no data
// does not answer a read, whereas the same status with error 7 does, as ReadRefusedWithAccessError
// shows.
INSTANTIATE_TEST_SUITE_P(
    NotTheAnswer, PacketHandlerDecoy,
    ::testing::Values(
        DecoyCase{"Nothing", {}, COMM_RX_TIMEOUT},
        DecoyCase{"ReplyFromAnotherId", dynamixel::encodeStatus(2, 0, {0x2C, 0x01}),
                  COMM_RX_TIMEOUT},
        DecoyCase{"WriteStatusOfTheSameId", kOkStatusId1, COMM_RX_TIMEOUT},
        DecoyCase{"StatusWithTooMuchData", dynamixel::encodeStatus(1, 0, {1, 2, 3, 4}),
                  COMM_RX_TIMEOUT},
        DecoyCase{"EchoOfTheRequest", kReadPresent, COMM_RX_TIMEOUT},
        DecoyCase{"ErrorStatusFromAnotherId", dynamixel::encodeStatus(2, 7, {}), COMM_RX_TIMEOUT},
        DecoyCase{"NoiseWithoutHeader", {0x00, 0x12, 0xFF, 0xFD, 0x55}, COMM_RX_TIMEOUT},
        DecoyCase{"ReplyWithBadCrc", withBadCrc(kReply511), COMM_RX_CORRUPT},
        DecoyCase{"TruncatedReply", truncated(kReply511), COMM_RX_CORRUPT}),
    [](const ::testing::TestParamInfo<DecoyCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

// The waiting reply fits the request in ID and size and carries 511. Only its coming before the
// request tells it apart, so the handler has to drop waiting input first; the right answer is 300.
TEST_F(PacketHandlerPeer, InputWaitingBeforeTheRequestIsNeverTakenAsItsAnswer) {
  serve({{dynamixel::encodeStatus(1, 0, {0x2C, 0x01})}});
  // A reply to some earlier request, already waiting on the line.
  ASSERT_EQ(::write(m_oPty.oMaster.get(), kReply511.data(), kReply511.size()),
            static_cast<ssize_t>(kReply511.size()));
  pollfd l_oPoll{m_oPty.oSlave.get(), POLLIN, 0};
  // Waits until the early bytes can be read on the slave side. Otherwise they might land after the
  // handler had dropped its input, and the test would depend on timing.
  ASSERT_EQ(::poll(&l_oPoll, 1, 2000), 1);
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, &l_uiData), COMM_SUCCESS);
  EXPECT_EQ(l_uiData, 300);
}

TEST_F(PacketHandlerPeer, BroadcastWriteIsSentWithoutWaiting) {
  // The empty script leaves the peer without a reply, so a handler that waited for a status would
  // end in a timeout instead of success.
  serve({});
  uint8_t l_uiError = kUnsetError;
  EXPECT_EQ(m_pHandler->write1ByteTxRx(m_pPort.get(), dynamixel::kBroadcastId, 24, 0, &l_uiError),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiError, 0);
  const Bytes l_vExpected = dynamixel::encodeInstruction(0xFE, dynamixel::kWrite, {24, 0, 0});
  // The call returns without waiting for anyone, so the peer may not have read the packet yet:
  // look up to 200 times, 10 ms apart, which is 2 s at most.
  for (int l_i = 0; l_i < 200 && m_pPeer->requestCount() == 0; ++l_i) {
    ::usleep(10000);
  }
  EXPECT_EQ(m_pPeer->received(), l_vExpected);
}

TEST_F(PacketHandlerPeer, SyncWriteGoesToBroadcastAsOnePacket) {
  // The empty entry belongs to the Sync Write, which gets no answer; the status is for the write
  // after it.
  serve({{}, {kOkStatusId1}});
  uint8_t l_vParams[] = {0x01, 0x00, 0x02, 0x02, 0x2C, 0x01, 0x03, 0xBC, 0x02};
  EXPECT_EQ(m_pHandler->syncWriteTxOnly(m_pPort.get(), 30, 2, l_vParams, sizeof l_vParams),
            COMM_SUCCESS);
  // Once this write is answered, the peer has also taken all the bytes sent before it, so the
  // comparison below cannot come too early.
  EXPECT_EQ(m_pHandler->write1ByteTxRx(m_pPort.get(), 1, 24, 1), COMM_SUCCESS);
  // The length 0x10 is 16: one instruction, address and data size with 2 bytes each, three groups
  // of 3 bytes and the CRC.
  const Bytes l_vSync = {0xFF, 0xFF, 0xFD, 0x00, 0xFE, 0x10, 0x00, 0x83, 0x1E, 0x00, 0x02, 0x00,
                         0x01, 0x00, 0x02, 0x02, 0x2C, 0x01, 0x03, 0xBC, 0x02, 0x18, 0xF5};
  EXPECT_EQ(m_pPeer->received(), concat({l_vSync, kWriteTorqueOn}));
}

// Two kinds of refusal: COMM_NOT_AVAILABLE for an exchange that cannot be had, such as a read from
// the broadcast ID, and COMM_TX_ERROR for a write whose parameters do not make a valid packet.
TEST_F(PacketHandlerPeer, ImpossibleRequestsSendNothing) {
  serve({{kOkStatusId1}});
  uint8_t l_uiError = kUnsetError;
  uint16_t l_uiData = kUnsetData;
  // Each servo takes 3 bytes, its ID and two of data, so these 4 bytes end in an ID without a
  // value.
  uint8_t l_vSyncUneven[] = {0x01, 0x00, 0x02, 0x02};
  // As many data bytes as the length field may count, which leaves no room for the instruction,
  // the address and the CRC.
  const std::vector<uint8_t> l_vTooLong(dynamixel::kMaxLengthField, 0x00);
  EXPECT_EQ(
      m_pHandler->read2ByteTxRx(m_pPort.get(), dynamixel::kBroadcastId, 37, &l_uiData, &l_uiError),
      COMM_NOT_AVAILABLE);
  EXPECT_EQ(l_uiError, 0);
  EXPECT_EQ(l_uiData, kUnsetData);
  EXPECT_EQ(m_pHandler->ping(m_pPort.get(), dynamixel::kBroadcastId, &l_uiData),
            COMM_NOT_AVAILABLE);
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, nullptr), COMM_NOT_AVAILABLE);
  std::vector<uint8_t> l_vHuge(dynamixel::kMaxLengthField);
  // The request would be short whatever the count; it is the reply that could not hold this much
  // data besides its error byte and CRC.
  EXPECT_EQ(m_pHandler->readTxRx(m_pPort.get(), 1, 0, static_cast<uint16_t>(l_vHuge.size()),
                                 l_vHuge.data()),
            COMM_NOT_AVAILABLE);
  EXPECT_EQ(m_pHandler->write2ByteTxRx(m_pPort.get(), 253, 30, 512), COMM_NOT_AVAILABLE);
  EXPECT_EQ(m_pHandler->syncWriteTxOnly(m_pPort.get(), 30, 2, l_vSyncUneven, sizeof l_vSyncUneven),
            COMM_TX_ERROR);
  EXPECT_EQ(m_pHandler->writeTxRx(m_pPort.get(), 1, 0, static_cast<uint16_t>(l_vTooLong.size()),
                                  const_cast<uint8_t*>(l_vTooLong.data())),
            COMM_TX_ERROR);
  EXPECT_EQ(m_pPeer->requestCount(), 0u);
  // A count of 0 may only mean that bytes are still under way, so an answered write settles it.
  expectOnlyTheLastRequestArrives();
}

TEST_F(PacketHandlerPeer, LineHungUpWhileWaitingFailsAndLaterCallsFailToo) {
  // The second field makes the peer hang up instead of answering the first request.
  serve({{{}, true}});
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(m_pHandler->read2ByteTxRx(m_pPort.get(), 1, 37, &l_uiData), COMM_RX_FAIL);
  EXPECT_EQ(l_uiData, kUnsetData);
  const int l_iNext = m_pHandler->write1ByteTxRx(m_pPort.get(), 1, 24, 1);
  // The hang-up may be noticed while sending or while waiting, so either failure is accepted, but
  // not a timeout or a success.
  EXPECT_TRUE(l_iNext == COMM_TX_FAIL || l_iNext == COMM_RX_FAIL) << l_iNext;
}

// A port of fixed rate and latency, for the timeout rule alone.
class FixedPort : public PortHandler {
 public:
  // A latency of 0 stands for a pseudo-terminal, as in the timeout table below.
  FixedPort(int p_iBaud, int p_iLatencyUs) : m_iBaud(p_iBaud), m_iLatencyUs(p_iLatencyUs) {}
  bool openPort() override { return true; }
  void closePort() override {}
  void clearPort() override {}
  const char* getPortName() override { return "fixed"; }
  bool setBaudRate(const int) override { return false; }
  int getBaudRate() override { return m_iBaud; }
  // Claims to be open so that LatePort, which inherits this, is not turned down as a closed port.
  bool isPortOpen() override { return true; }
  int getRxLatencyUs() override { return m_iLatencyUs; }
  // Sending and receiving fail here, as the timeout rule needs only rate and latency; LatePort
  // overrides both calls.
  int writePort(const uint8_t*, int) override { return -1; }
  int readPort(uint8_t*, int, int) override { return -1; }

 private:
  int m_iBaud;
  int m_iLatencyUs;
};

// A port in a process that the host schedules late: each read call is played from a script.
// A late read returns only well after the timeout it was given, as when the process got the
// CPU back too late, with what had arrived by then.
class LatePort : public FixedPort {
 public:
  // The outcome of one read call. A late entry without bytes, {true, {}}, lets the deadline pass
  // and brings nothing.
  struct Read {
    bool bLate = false;
    Bytes vBytes;
  };
  explicit LatePort(std::vector<Read> p_vReads)
      : FixedPort(1000000, 0), m_vReads(std::move(p_vReads)) {}
  // Reports everything as sent and drops it, since only the reading side is scripted.
  int writePort(const uint8_t*, int p_iLength) override { return p_iLength; }
  int readPort(uint8_t* p_pBuffer, int p_iLength, int p_iTimeoutUs) override {
    // After the last entry the port acts like a silent line: it waits out the given timeout and
    // returns 0. Returning at once would make the caller spin until its deadline.
    if (m_iNext >= m_vReads.size()) {
      std::this_thread::sleep_for(std::chrono::microseconds(p_iTimeoutUs));
      return 0;
    }
    const Read& l_oRead = m_vReads[m_iNext++];
    if (l_oRead.bLate) {
      // Sleeps 3 ms beyond the timeout given, so the time allowed for this read is over when it
      // returns, whatever that timeout was.
      std::this_thread::sleep_for(std::chrono::microseconds(p_iTimeoutUs + kLateUs));
    }
    // An entry is used up by one call: bytes beyond p_iLength are not kept for the next read, so a
    // scripted piece has to fit the caller's buffer.
    const int l_iCount = std::min(p_iLength, static_cast<int>(l_oRead.vBytes.size()));
    std::copy(l_oRead.vBytes.begin(), l_oRead.vBytes.begin() + l_iCount, p_pBuffer);
    return l_iCount;
  }
  // 0 shows that the handler really made every scripted read, including those after its deadline.
  std::size_t readsLeft() const { return m_vReads.size() - m_iNext; }

 private:
  static constexpr int kLateUs = 3000;
  std::vector<LatePort::Read> m_vReads;
  std::size_t m_iNext = 0;
};

// p_iCount must not exceed the size. With the same number, firstBytes() and bytesFrom() split a
// packet without loss or overlap.
Bytes firstBytes(const Bytes& p_vBytes, std::size_t p_iCount) {
  return Bytes(p_vBytes.begin(), p_vBytes.begin() + static_cast<std::ptrdiff_t>(p_iCount));
}
Bytes bytesFrom(const Bytes& p_vBytes, std::size_t p_iFirst) {
  return Bytes(p_vBytes.begin() + static_cast<std::ptrdiff_t>(p_iFirst), p_vBytes.end());
}

// The read that brings the reply returns after the deadline: its bytes are decoded.
TEST(PacketHandlerLateProcess, ReplyReturnedPastTheDeadlineInTheSameReadIsTaken) {
  // The single read returns too late but holds the whole reply. A handler that looked at the clock
  // before decoding would report a timeout with the answer in hand.
  LatePort l_oPort({{true, kReply511}});
  uint16_t l_uiData = kUnsetData;
  uint8_t l_uiError = kUnsetError;
  EXPECT_EQ(
      PacketHandler::getPacketHandler()->read2ByteTxRx(&l_oPort, 1, 37, &l_uiData, &l_uiError),
      COMM_SUCCESS);
  EXPECT_EQ(l_uiData, 511);
  EXPECT_EQ(l_uiError, 0);
}

// Half the reply in time, then the process is late past the deadline before it reads again:
// the rest, waiting by then, is read without waiting and the whole reply decoded.
TEST(PacketHandlerLateProcess, ReplyInTwoPiecesWithTheProcessLateBetweenIsTaken) {
  // The first 5 bytes reach up to the ID, then a late read brings nothing, and the other 8 bytes
  // come with the read made after the deadline.
  LatePort l_oPort(
      {{false, firstBytes(kReply511, 5)}, {true, {}}, {false, bytesFrom(kReply511, 5)}});
  uint16_t l_uiData = kUnsetData;
  EXPECT_EQ(PacketHandler::getPacketHandler()->read2ByteTxRx(&l_oPort, 1, 37, &l_uiData),
            COMM_SUCCESS);
  EXPECT_EQ(l_uiData, 511);
  EXPECT_EQ(l_oPort.readsLeft(), 0u);
}

TEST(PacketHandlerLateProcess, SyncReadTakesTheStatusesWaitingPastTheDeadline) {
  const Bytes l_vFirst = dynamixel::encodeStatus(1, 0, {0x10, 0x01});
  const Bytes l_vSecond = dynamixel::encodeStatus(2, 0, {0x20, 0x02});
  // The second servo's status is handed out only by a read after the deadline, so stopping at the
  // clock would report servo 2 as silent.
  LatePort l_oPort({{false, l_vFirst}, {true, {}}, {false, l_vSecond}});
  std::vector<PacketHandler::SyncReadStatus> l_vStatuses;
  EXPECT_EQ(PacketHandler::getPacketHandler()->syncReadTxRx(&l_oPort, 37, 2, {1, 2}, l_vStatuses),
            COMM_SUCCESS);
  ASSERT_EQ(l_vStatuses.size(), 2u);
  EXPECT_EQ(l_vStatuses[0].data, (Bytes{0x10, 0x01}));
  EXPECT_EQ(l_vStatuses[1].data, (Bytes{0x20, 0x02}));
}

// The listening ping, which tells one servo from two and noise from a collision.
struct PingEchoCase {
  const char* sName;
  std::vector<LatePort::Read> vReads;
  int iResult;
  int iReplies;
  // Set for a frame that starts with a proper header but has a bad CRC or is cut short.
  bool bDamaged;
  // Set when bytes came in which no header could be found.
  bool bGarbled;
};

class PacketHandlerPingListening : public ::testing::TestWithParam<PingEchoCase> {};

// The data holds the model with its low byte first, 5E 01 for 350, and then the firmware version
// 3.
const Bytes kPingReply350 = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x03});

TEST_P(PacketHandlerPingListening, CountsTheRepliesAndNamesWhatCameInstead) {
  const PingEchoCase& l_oCase = GetParam();
  LatePort l_oPort(l_oCase.vReads);
  dynamixel::Protocol2PacketHandler l_oHandler;
  dynamixel::Protocol2PacketHandler::PingEcho l_oEcho;
  // Two replies still give COMM_SUCCESS, so only the count in the echo shows that two servos share
  // the ID.
  EXPECT_EQ(l_oHandler.pingListening(&l_oPort, 1, l_oEcho), l_oCase.iResult);
  EXPECT_EQ(l_oEcho.iReplies, l_oCase.iReplies);
  EXPECT_EQ(l_oEcho.bDamagedFrame, l_oCase.bDamaged);
  EXPECT_EQ(l_oEcho.bGarbled, l_oCase.bGarbled);
  // Model and firmware are compared only when a reply came; without one the test expects nothing
  // of them.
  if (l_oCase.iReplies > 0) {
    EXPECT_EQ(l_oEcho.uiModel, 350);
    EXPECT_EQ(l_oEcho.uiFirmware, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, PacketHandlerPingListening,
    ::testing::Values(
        PingEchoCase{"OneServo", {{false, kPingReply350}}, COMM_SUCCESS, 1, false, false},
        // The second servo's reply is listened for to the window's end, late process or not.
        PingEchoCase{"TwoServosOneLate",
                     {{false, kPingReply350}, {true, kPingReply350}},
                     COMM_SUCCESS,
                     2,
                     false,
                     false},
        PingEchoCase{"OneLateServo", {{true, kPingReply350}}, COMM_SUCCESS, 1, false, false},
        PingEchoCase{
            "BadCrc", {{false, withBadCrc(kPingReply350)}}, COMM_RX_CORRUPT, 0, true, false},
        PingEchoCase{
            "CutShort", {{false, truncated(kPingReply350)}}, COMM_RX_CORRUPT, 0, true, false},
        PingEchoCase{"Garbled",
                     {{false, {0xFB, 0xFF, 0x7D, 0x00, 0x01, 0x05}}},
                     COMM_RX_CORRUPT,
                     0,
                     false,
                     true},
        PingEchoCase{"Nothing", {}, COMM_RX_TIMEOUT, 0, false, false},
        // Another ID's reply that came too late for its own window: not a collision here.
        PingEchoCase{"OnlyAnotherIdsLateReply",
                     {{false, dynamixel::encodeStatus(2, 0, {0x5E, 0x01, 0x03})}},
                     COMM_RX_TIMEOUT,
                     0,
                     false,
                     false}),
    [](const ::testing::TestParamInfo<PingEchoCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

// iRequestBytes is the size of the whole request packet, while iReplyParams counts only the
// reply's data, to which the test adds the 11 bytes of a status without data.
struct TimeoutCase {
  int iBaud;
  int iLatencyUs;
  std::size_t iRequestBytes;
  std::size_t iReplyParams;
  int iMinMarginUs;  // bounds of the allowance on top of the bus time [us]
  int iMaxMarginUs;
};

class PacketHandlerTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PacketHandlerTimeout, CoversBothPacketsTheReturnDelayTwiceTheLatencyAndAMargin) {
  const TimeoutCase& l_oCase = GetParam();
  FixedPort l_oPort(l_oCase.iBaud, l_oCase.iLatencyUs);
  // Each byte takes 10 bits on the wire. At 1000000 baud, a request of 14 bytes and a reply of 11
  // + 2 make 27 bytes, which is 270 us.
  const double l_fWireUs = double(l_oCase.iRequestBytes + 11 + l_oCase.iReplyParams) * 10.0 * 1e6 /
                           double(l_oCase.iBaud);
  // The least a timeout must cover. For the first case that is 270 + 508 + 2 * 1000 = 2778 us, so
  // with its margins 3778 to 5778 us are accepted.
  const double l_fFloorUs = l_fWireUs + 508.0 + 2.0 * l_oCase.iLatencyUs;
  const int l_iTimeoutUs = dynamixel::Protocol2PacketHandler::replyTimeoutUs(
      l_oPort, l_oCase.iRequestBytes, l_oCase.iReplyParams);
  EXPECT_GE(l_iTimeoutUs, l_fFloorUs + l_oCase.iMinMarginUs);
  EXPECT_LE(l_iTimeoutUs, l_fFloorUs + l_oCase.iMaxMarginUs);
}

// The cases let a different part dominate each time: at 9600 baud, 2011 bytes alone take about
// 2.09 s, while for a latency of 0 nearly all of the timeout is the allowance of about 20 ms.
INSTANTIATE_TEST_SUITE_P(Ports, PacketHandlerTimeout,
                         ::testing::Values(TimeoutCase{1000000, 1000, 14, 2, 1000, 3000},
                                           TimeoutCase{1000000, 16000, 14, 2, 1000, 3000},
                                           TimeoutCase{57600, 16000, 14, 2, 1000, 3000},
                                           TimeoutCase{9600, 4000, 1000, 1000, 1000, 3000},
                                           // a pseudo-terminal: the peer is a process
                                           TimeoutCase{1000000, 0, 14, 0, 18000, 22000},
                                           TimeoutCase{9600, 0, 14, 2, 18000, 22000}));

// Each further servo of a Sync Read adds its status's wire time and its own return delay, since
// each waits its delay after the one before it.
TEST(PacketHandler, SyncReadTimeoutGrowsByAStatusAndAReturnDelayPerServo) {
  for (const int l_iLatencyUs : {0, 1000, 16000}) {
    FixedPort l_oPort(1000000, l_iLatencyUs);
    // 13 bytes of 10 bits at 1 bit per us: 130 us. With the 508 us delay, each further servo adds
    // 638 us.
    const double l_fStatusUs = (11.0 + 2.0) * 10.0;
    for (std::size_t l_iServos = 2; l_iServos <= 6; ++l_iServos) {
      SCOPED_TRACE(std::to_string(l_iServos) + " servos, latency " + std::to_string(l_iLatencyUs));
      // The request size is held at 17 bytes for both calls, so their difference comes from the
      // replies alone.
      const int l_iFewer =
          dynamixel::Protocol2PacketHandler::replyTimeoutUs(l_oPort, 17, 2, l_iServos - 1);
      const int l_iMore =
          dynamixel::Protocol2PacketHandler::replyTimeoutUs(l_oPort, 17, 2, l_iServos);
      EXPECT_GE(l_iMore - l_iFewer, l_fStatusUs + 508.0);
      // The 1 us leaves room for rounding to whole microseconds. It is too little for anything
      // else, so latency and margin may be counted only once per exchange, not per servo.
      EXPECT_LE(l_iMore - l_iFewer, l_fStatusUs + 508.0 + 1.0);
    }
  }
}

// The timeout follows the adapter in force instead of assuming the slowest.
TEST(PacketHandler, TimeoutIsShorterForKnownFastAdaptersThanForAnUnknownOne) {
  FixedPort l_oUnknown(1000000, 16000);
  FixedPort l_oLowLatency(1000000, 1000);
  FixedPort l_oPseudoTerminal(1000000, 0);
  const int l_iUnknown = dynamixel::Protocol2PacketHandler::replyTimeoutUs(l_oUnknown, 14, 2);
  EXPECT_LT(dynamixel::Protocol2PacketHandler::replyTimeoutUs(l_oLowLatency, 14, 2), l_iUnknown);
  // The pseudo-terminal gets the largest margin, yet its limit of 778 + 22000 us stays below the
  // 33778 us that the unknown adapter needs at least, most of it twice 16000 us of latency.
  EXPECT_LT(dynamixel::Protocol2PacketHandler::replyTimeoutUs(l_oPseudoTerminal, 14, 2),
            l_iUnknown);
}

}  // namespace

namespace {

// A Sync Read of the present positions (37, 2 bytes) of servos 1, 2, 3, and what each does.
enum class SyncAnswer { kValue, kSilent, kCorrupt, kCutShort, kErrorNoData };
struct SyncReadCase {
  const char* sName;
  std::vector<SyncAnswer> vAnswers;  // servos 1, 2, 3 in turn
};

class PacketHandlerSyncRead : public PacketHandlerPeer,
                              public ::testing::WithParamInterface<SyncReadCase> {};

constexpr uint8_t kAccessError = 7;

// Gives 111, 211 and 311: different for each ID, so that mixed-up statuses show, and with a high
// byte in use for 311, which is 0x0137.
uint16_t syncValue(uint8_t p_uiId) { return static_cast<uint16_t>(100 * p_uiId + 11); }

// Builds the row of replies that the case describes, makes one Sync Read and then works out from
// the same case what each status must hold.
TEST_P(PacketHandlerSyncRead, SendsOnePacketAndReportsEachIdInTurn) {
  const std::vector<uint8_t> l_vIds = {1, 2, 3};
  Bytes l_vReplies;
  for (std::size_t l_i = 0; l_i < l_vIds.size(); ++l_i) {
    const uint16_t l_uiValue = syncValue(l_vIds[l_i]);
    const Bytes l_vValue = dynamixel::encodeStatus(
        l_vIds[l_i], 0,
        {static_cast<uint8_t>(l_uiValue & 0xFF), static_cast<uint8_t>(l_uiValue >> 8)});
    switch (GetParam().vAnswers[l_i]) {
      case SyncAnswer::kValue:
        l_vReplies = concat({l_vReplies, l_vValue});
        break;
      case SyncAnswer::kSilent:
        // Adds nothing, so the next servo's status follows directly and the handler has to tell by
        // the ID that one was left out.
        break;
      case SyncAnswer::kCorrupt:
        l_vReplies = concat({l_vReplies, withBadCrc(l_vValue)});
        break;
      case SyncAnswer::kCutShort:
        // In the middle of the row the missing three bytes are followed by the next servo's
        // header, which must still be recognised.
        l_vReplies = concat({l_vReplies, truncated(l_vValue)});
        break;
      case SyncAnswer::kErrorNoData:
        l_vReplies = concat({l_vReplies, dynamixel::encodeStatus(l_vIds[l_i], kAccessError, {})});
        break;
    }
  }
  // All the statuses go out as one entry, because the servos answer a single request.
  serve({Reply{l_vReplies}});

  std::vector<PacketHandler::SyncReadStatus> l_vStatuses;
  const int l_iResult = m_pHandler->syncReadTxRx(m_pPort.get(), 37, 2, l_vIds, l_vStatuses);

  // The parameters are address and data size, two bytes each with the low one first, and then the
  // IDs in the order asked.
  EXPECT_EQ(m_pPeer->received(),
            dynamixel::encodeInstruction(dynamixel::kBroadcastId, dynamixel::kSyncRead,
                                         {37, 0, 2, 0, 1, 2, 3}));
  ASSERT_EQ(l_vStatuses.size(), l_vIds.size());
  // The call as a whole reports the first failure in the order of the IDs, or COMM_SUCCESS when
  // each of them answered.
  int l_iFirstFailure = COMM_SUCCESS;
  for (std::size_t l_i = 0; l_i < l_vIds.size(); ++l_i) {
    const PacketHandler::SyncReadStatus& l_oStatus = l_vStatuses[l_i];
    const uint16_t l_uiValue = syncValue(l_vIds[l_i]);
    SCOPED_TRACE("ID " + std::to_string(l_vIds[l_i]));
    EXPECT_EQ(l_oStatus.id, l_vIds[l_i]);
    int l_iExpected = COMM_SUCCESS;
    switch (GetParam().vAnswers[l_i]) {
      case SyncAnswer::kValue:
        EXPECT_EQ(l_oStatus.error, 0);
        EXPECT_EQ(l_oStatus.data, (Bytes{static_cast<uint8_t>(l_uiValue & 0xFF),
                                         static_cast<uint8_t>(l_uiValue >> 8)}));
        break;
      case SyncAnswer::kSilent:
        l_iExpected = COMM_RX_TIMEOUT;
        break;
      case SyncAnswer::kCorrupt:
      case SyncAnswer::kCutShort:
        l_iExpected = COMM_RX_CORRUPT;
        break;
      case SyncAnswer::kErrorNoData:
        // The servo did answer, so the expected result stays COMM_SUCCESS and the refusal shows
        // only in the error byte.
        EXPECT_EQ(l_oStatus.error, kAccessError);
        break;
    }
    EXPECT_EQ(l_oStatus.result, l_iExpected);
    // A failed entry must carry neither data nor an error byte, so nothing from a damaged frame
    // reaches the caller.
    if (l_iExpected != COMM_SUCCESS) {
      EXPECT_TRUE(l_oStatus.data.empty());
      EXPECT_EQ(l_oStatus.error, 0);
      if (l_iFirstFailure == COMM_SUCCESS) {
        l_iFirstFailure = l_iExpected;
      }
    }
  }
  EXPECT_EQ(l_iResult, l_iFirstFailure);
}

// Failures are placed first, in the middle and last, because a later status may reveal a gap in
// the row, whereas after the last servo only the deadline can.
INSTANTIATE_TEST_SUITE_P(
    Answers, PacketHandlerSyncRead,
    ::testing::Values(
        SyncReadCase{"AllAnswer", {SyncAnswer::kValue, SyncAnswer::kValue, SyncAnswer::kValue}},
        SyncReadCase{"FirstSilent", {SyncAnswer::kSilent, SyncAnswer::kValue, SyncAnswer::kValue}},
        SyncReadCase{"MiddleCorrupt",
                     {SyncAnswer::kValue, SyncAnswer::kCorrupt, SyncAnswer::kValue}},
        SyncReadCase{"LastSilent", {SyncAnswer::kValue, SyncAnswer::kValue, SyncAnswer::kSilent}},
        SyncReadCase{"LastCorrupt", {SyncAnswer::kValue, SyncAnswer::kValue, SyncAnswer::kCorrupt}},
        // Cut off: by the next status, or at the end by the deadline.
        SyncReadCase{"MiddleCutShort",
                     {SyncAnswer::kValue, SyncAnswer::kCutShort, SyncAnswer::kValue}},
        SyncReadCase{"LastCutShort",
                     {SyncAnswer::kValue, SyncAnswer::kValue, SyncAnswer::kCutShort}},
        SyncReadCase{"MiddleRefusesWithoutData",
                     {SyncAnswer::kValue, SyncAnswer::kErrorNoData, SyncAnswer::kValue}}),
    [](const ::testing::TestParamInfo<SyncReadCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

// Refused are an empty list of IDs, a data size of 0 and a list that holds the broadcast ID, even
// next to a valid one.
TEST_F(PacketHandlerPeer, ImpossibleSyncReadsSendNothing) {
  serve({{kOkStatusId1}});
  std::vector<PacketHandler::SyncReadStatus> l_vStatuses;
  EXPECT_EQ(m_pHandler->syncReadTxRx(m_pPort.get(), 37, 2, {}, l_vStatuses), COMM_NOT_AVAILABLE);
  EXPECT_EQ(m_pHandler->syncReadTxRx(m_pPort.get(), 37, 0, {1}, l_vStatuses), COMM_NOT_AVAILABLE);
  EXPECT_EQ(
      m_pHandler->syncReadTxRx(m_pPort.get(), 37, 2, {1, dynamixel::kBroadcastId}, l_vStatuses),
      COMM_NOT_AVAILABLE);
  // Even a refused call leaves one status per ID asked for. The vector is shared by the three
  // calls, so a size of 2 also shows that old entries are replaced: added up they would be 3.
  EXPECT_EQ(l_vStatuses.size(), 2u);
  expectOnlyTheLastRequestArrives();
}

}  // namespace
