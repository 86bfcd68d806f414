/*
 * Drives a simulated servo bus with instruction packets and checks the bytes it sends back and the
 * state its servos are left in. A test passes bytes and a time to receive(), which queues replies
 * with a due time; nextReplyTime() looks at the earliest one and takeDueReplies() removes those
 * that are due. Time is an argument throughout, so nothing waits and delays can be checked to the
 * microsecond. Replies stay queued until taken, so a test that looks at one particular reply first
 * has to drain the earlier ones. The later tests switch on faults through FaultOptions, and the
 * bus's last argument decides whether bytes take time on the wire.
 */
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PacketCodec.h"
#include "ServoBus.h"
#include "ServoModel.h"
#include "TestText.h"

namespace {

using servosim::FaultOptions;
using servosim::ServoBus;
using servosim::ServoConfig;
using servosim::ServoModel;

constexpr double kLater = 100.0;  // [s] a time by which every reply is due

// Servos are created in the order of the listed IDs, which lets a test tell list order from ID
// order. They share start position, model number and firmware version.
std::vector<ServoModel> servos(const std::vector<int>& p_vIds, int p_iStart = 512,
                               int p_iModel = servosim::kModelNumberValue, int p_iFirmware = 1) {
  std::vector<ServoModel> l_vServos;
  for (const int l_iId : p_vIds) {
    ServoConfig l_oConfig;
    l_oConfig.uiId = static_cast<uint8_t>(l_iId);
    l_oConfig.iStartPosition = p_iStart;
    l_oConfig.iModelNumber = p_iModel;
    l_oConfig.iFirmwareVersion = p_iFirmware;
    l_vServos.emplace_back(l_oConfig);
  }
  return l_vServos;
}

// Takes the bytes as they are, so it also serves for reference vectors and damaged packets.
void send(ServoBus& p_oBus, const std::vector<uint8_t>& p_vBytes, double p_fTime = 0.0) {
  p_oBus.receive(p_vBytes.data(), p_vBytes.size(), p_fTime);
}

// Builds a well-formed packet around the parameters. Tests of malformed requests use it too: there
// the packet is valid and only its parameters are wrong.
void send(ServoBus& p_oBus, uint8_t p_uiId, uint8_t p_uiInstruction,
          const std::vector<uint8_t>& p_vParams, double p_fTime = 0.0) {
  send(p_oBus, dynamixel::encodeInstruction(p_uiId, p_uiInstruction, p_vParams), p_fTime);
}

// Runs the bytes through a fresh decoder until it yields nothing more. Packets that fail to decode
// are missing from the result, so an empty vector can mean silence or only bad packets;
// p_pRejected, which may be null, tells these apart. It is filled after the loop, when the decoder
// has worked through the bytes.
std::vector<dynamixel::Packet> decodeAll(const std::vector<uint8_t>& p_vBytes,
                                         std::size_t* p_pRejected = nullptr) {
  dynamixel::PacketDecoder l_oDecoder;
  l_oDecoder.feed(p_vBytes.data(), p_vBytes.size());
  std::vector<dynamixel::Packet> l_vPackets;
  while (std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next()) {
    l_vPackets.push_back(*l_oPacket);
  }
  if (p_pRejected != nullptr) {
    *p_pRejected = l_oDecoder.rejectedCount();
  }
  return l_vPackets;
}

// Exact bytes against the protocol's reference vectors.
struct VectorCase {
  std::string sName;
  std::string sRequest;
  std::string sReply;
  int iStart;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct.
void PrintTo(const VectorCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ServoBusVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ServoBusVectors, ReplyMatchesReferenceBytes) {
  // The model number and firmware version are those in the reference ping reply, where they appear
  // as 06 04 26, low byte first. Three servos are on the bus, so an answer from one not addressed
  // would show up as extra bytes.
  ServoBus l_oBus(servos({1, 2, 3}, GetParam().iStart, 0x0406, 0x26), {}, false);
  send(l_oBus, hexBytes(GetParam().sRequest));
  EXPECT_EQ(l_oBus.takeDueReplies(kLater), hexBytes(GetParam().sReply));
}

// Position 511 is 0x01FF and travels as FF 01. That case needs its own start position, because the
// servo has not moved when it is read. The names become part of the test names and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ServoBusVectors,
    ::testing::Values(VectorCase{"Ping", "FF FF FD 00 01 03 00 01 19 4E",
                                 "FF FF FD 00 01 07 00 55 00 06 04 26 65 5D", 512},
                      VectorCase{"ReadPresentPosition", "FF FF FD 00 01 07 00 02 25 00 02 00 2D 95",
                                 "FF FF FD 00 01 06 00 55 00 FF 01 CC D9", 511},
                      VectorCase{"WriteTorqueEnable", "FF FF FD 00 01 06 00 03 18 00 01 38 E2",
                                 "FF FF FD 00 01 04 00 55 00 A1 0C", 512},
                      VectorCase{"WriteGoal", "FF FF FD 00 01 07 00 03 1E 00 00 02 53 C5",
                                 "FF FF FD 00 01 04 00 55 00 A1 0C", 512}),
    [](const ::testing::TestParamInfo<VectorCase>& p_oInfo) { return p_oInfo.param.sName; });

// Requests without a reference vector get their bytes from the codec; the replies are fixed.
TEST(ServoBus, RequestsBuiltByTheCodecGetTheReferenceReplies) {
  struct Case {
    uint8_t uiId;
    std::vector<uint8_t> vParams;
    std::string sReply;
  };
  // Each write goes to a two-byte register, low byte first. Goal 0x0200 is 512 and is accepted
  // with error 0; goal 0x0400 is 1024, one above the highest raw position, and gives error 4;
  // writing the present position at 0x25 gives error 7. The error is the byte after 55.
  const std::vector<Case> l_vCases = {
      {2, {0x1E, 0x00, 0x00, 0x02}, "FF FF FD 00 02 04 00 55 00 29 0C"},
      {1, {0x1E, 0x00, 0x00, 0x04}, "FF FF FD 00 01 04 00 55 04 BA 8C"},
      {1, {0x25, 0x00, 0x00, 0x02}, "FF FF FD 00 01 04 00 55 07 B0 8C"},
  };
  for (const Case& l_oCase : l_vCases) {
    ServoBus l_oBus(servos({1, 2, 3}), {}, false);
    send(l_oBus, l_oCase.uiId, dynamixel::kWrite, l_oCase.vParams);
    EXPECT_EQ(l_oBus.takeDueReplies(kLater), hexBytes(l_oCase.sReply)) << l_oCase.sReply;
  }
}

TEST(ServoBus, ReplyHoldingAHeaderPatternGoesOutStuffed) {
  // Model number FFFF and firmware FD, then the ID: the data read is FF FF FD 01.
  ServoBus l_oBus(servos({1}, 512, 0xFFFF, 0xFD), {}, false);
  send(l_oBus, 1, dynamixel::kRead, {0x00, 0x00, 0x04, 0x00});
  const std::vector<uint8_t> l_vBytes = l_oBus.takeDueReplies(kLater);
  // The length of 9 includes the stuffed FD: instruction, error, four data bytes, the extra byte
  // and two for the CRC. Without stuffing, FF FF FD inside the data could be taken for the start
  // of a packet.
  EXPECT_EQ(l_vBytes, hexBytes("FF FF FD 00 01 09 00 55 00 FF FF FD FD 01 DD 1C"));
  const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_vBytes);
  ASSERT_EQ(l_vReplies.size(), 1u);
  EXPECT_EQ(l_vReplies[0].params, (std::vector<uint8_t>{0xFF, 0xFF, 0xFD, 0x01}));
}

TEST(ServoBus, BroadcastPingIsAnsweredByEveryServoInIdOrder) {
  // The servos are listed out of order, so the replies below come out as 1, 2, 3 only if they are
  // sorted by ID.
  ServoBus l_oBus(servos({3, 1, 2}), {}, true);
  send(l_oBus, hexBytes("FF FF FD 00 FE 03 00 01 31 42"));
  const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
  ASSERT_EQ(l_vReplies.size(), 3u);
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    EXPECT_EQ(l_vReplies[l_iIndex].id, l_iIndex + 1);
    EXPECT_EQ(l_vReplies[l_iIndex].params, (std::vector<uint8_t>{0x5E, 0x01, 0x01}));
  }
}

TEST(ServoBus, SyncWriteSetsEveryListedGoalAndIsNotAnswered) {
  ServoBus l_oBus(servos({1, 2, 3}), {}, false);
  // After the address 0x001E and the length 2 come blocks of an ID and two data bytes: 00 02 is
  // 512, 2C 01 is 300 and BC 02 is 700.
  send(l_oBus, hexBytes("FF FF FD 00 FE 10 00 83 1E 00 02 00 01 00 02 02 2C 01 03 BC 02 18 F5"));
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
  EXPECT_EQ(l_oBus.servo(1)->goalPosition(), 512);
  EXPECT_EQ(l_oBus.servo(2)->goalPosition(), 300);
  EXPECT_EQ(l_oBus.servo(3)->goalPosition(), 700);
  for (const int l_iId : {1, 2, 3}) {
    // Goal 512 is also the position servo 1 starts from, so the write count is the clearer proof
    // that its block was carried out.
    EXPECT_EQ(l_oBus.servo(l_iId)->goalWrites(), 1);
  }
}

TEST(ServoBus, MalformedSyncWriteChangesNothing) {
  ServoBus l_oBus(servos({1, 2}), {}, false);
  // Two bytes per servo announced, the second block one byte short.
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kSyncWrite,
       {0x1E, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x02, 0x2C});
  // Servo 1's block is complete, yet it is not written either: the packet is taken as a whole or
  // not at all.
  EXPECT_EQ(l_oBus.servo(1)->goalWrites(), 0);
  EXPECT_EQ(l_oBus.servo(2)->goalWrites(), 0);
}

TEST(ServoBus, BroadcastWriteIsCarriedOutByAllWithoutReply) {
  ServoBus l_oBus(servos({1, 2, 3}), {}, false);
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kWrite, {0x18, 0x00, 0x01});
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
  for (const int l_iId : {1, 2, 3}) {
    EXPECT_TRUE(l_oBus.servo(l_iId)->torqueEnabled());
  }
}

TEST(ServoBus, BroadcastReadIsNeitherAnsweredNorCarriedOut) {
  ServoBus l_oBus(servos({1, 2}), {}, false);
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kRead, {0x25, 0x00, 0x02, 0x00});
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
  // The packet still counts as received, so the count says nothing about whether a servo acted on
  // it.
  EXPECT_EQ(l_oBus.packetCount(), 1);
}

// The list names 3, 1 and the absent 9. The order is the request's own, unlike a broadcast ping,
// and a missing servo leaves no reply. Position 400 is 0x0190, sent as 90 01.
TEST(ServoBus, SyncReadIsAnsweredInTheListedOrder) {
  ServoBus l_oBus(servos({1, 2, 3}, 400), {}, false);
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kSyncRead,
       {0x25, 0x00, 0x02, 0x00, 0x03, 0x01, 0x09});
  const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
  ASSERT_EQ(l_vReplies.size(), 2u);
  EXPECT_EQ(l_vReplies[0].id, 3);
  EXPECT_EQ(l_vReplies[1].id, 1);
  EXPECT_EQ(l_vReplies[0].params, (std::vector<uint8_t>{0x90, 0x01}));
}

TEST(ServoBus, PacketsForUnknownIdsAreCountedButUnanswered) {
  ServoBus l_oBus(servos({1}), {}, false);
  send(l_oBus, 9, dynamixel::kPing, {});
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
  EXPECT_EQ(l_oBus.packetCount(), 1);
}

// The first packet differs from a valid ping only in its last CRC byte and is rejected. The second
// is a valid status packet, as other devices on a shared line would send; it is neither counted
// nor rejected, hence one rejection for two packets.
TEST(ServoBus, CorruptRequestsAndStatusPacketsAreNotCounted) {
  ServoBus l_oBus(servos({1}), {}, false);
  std::vector<uint8_t> l_vBad = hexBytes("FF FF FD 00 01 03 00 01 19 4F");
  send(l_oBus, l_vBad);
  send(l_oBus, hexBytes("FF FF FD 00 01 04 00 55 00 A1 0C"));
  EXPECT_EQ(l_oBus.packetCount(), 0);
  EXPECT_EQ(l_oBus.rejectedCount(), 1);
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
}

// 0x07 stands for an unknown instruction. The sync instructions are known but addressed here to a
// single servo, which answers with an error instead of staying silent.
TEST(ServoBus, InstructionErrorForUnknownOrMisaddressedInstructions) {
  for (const uint8_t l_uiInstruction :
       {uint8_t{0x07}, uint8_t{dynamixel::kSyncWrite}, uint8_t{dynamixel::kSyncRead},
        uint8_t{dynamixel::kAction}}) {
    ServoBus l_oBus(servos({1}), {}, false);
    send(l_oBus, 1, l_uiInstruction, {});
    const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
    ASSERT_EQ(l_vReplies.size(), 1u) << static_cast<int>(l_uiInstruction);
    EXPECT_EQ(l_vReplies[0].error, servosim::kErrorInstruction);
  }
}

// A read takes exactly four parameter bytes, address and length, so three and five both fail. A
// write needs its two address bytes and at least one data byte, so an address alone is too short.
TEST(ServoBus, MalformedReadOrWriteGivesLengthError) {
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> l_vCases = {
      {dynamixel::kRead, {0x25, 0x00, 0x02}},
      {dynamixel::kRead, {0x25, 0x00, 0x02, 0x00, 0x00}},
      {dynamixel::kWrite, {0x1E}},
      {dynamixel::kWrite, {0x1E, 0x00}},
  };
  for (const auto& [l_uiInstruction, l_vParams] : l_vCases) {
    ServoBus l_oBus(servos({1}), {}, false);
    send(l_oBus, 1, l_uiInstruction, l_vParams);
    const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
    ASSERT_EQ(l_vReplies.size(), 1u);
    EXPECT_EQ(l_vReplies[0].error, servosim::kErrorLength);
    EXPECT_TRUE(l_vReplies[0].params.empty());
  }
}

struct LevelCase {
  int iLevel;
  uint8_t uiInstruction;
  std::vector<uint8_t> vParams;
  bool bAnswered;
};

class ServoBusStatusLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ServoBusStatusLevel, AnswersOnlyWhatTheStatusReturnLevelAllows) {
  ServoBus l_oBus(servos({1}), {}, false);
  send(l_oBus, 1, dynamixel::kWrite, {0x11, 0x00, static_cast<uint8_t>(GetParam().iLevel)});
  // Drops whatever the setup write left queued; otherwise its reply could pass for an answer to
  // the request under test.
  l_oBus.takeDueReplies(kLater);
  send(l_oBus, 1, GetParam().uiInstruction, GetParam().vParams);
  // Any bytes count as an answer, even an error reply, because only the decision to answer is
  // tested.
  EXPECT_EQ(!l_oBus.takeDueReplies(kLater).empty(), GetParam().bAnswered);
}

// Each level adds to the one below: 0 answers pings only, 1 reads as well, 2 writes too.
INSTANTIATE_TEST_SUITE_P(
    Table, ServoBusStatusLevel,
    ::testing::Values(LevelCase{0, dynamixel::kPing, {}, true},
                      LevelCase{0, dynamixel::kRead, {0x25, 0x00, 0x02, 0x00}, false},
                      LevelCase{0, dynamixel::kWrite, {0x19, 0x00, 0x01}, false},
                      LevelCase{1, dynamixel::kPing, {}, true},
                      LevelCase{1, dynamixel::kRead, {0x25, 0x00, 0x02, 0x00}, true},
                      LevelCase{1, dynamixel::kWrite, {0x19, 0x00, 0x01}, false},
                      LevelCase{2, dynamixel::kRead, {0x25, 0x00, 0x02, 0x00}, true},
                      LevelCase{2, dynamixel::kWrite, {0x19, 0x00, 0x01}, true}));

// A reply is released at its due time, not just after it: 400 us is too early, 500 us is enough.
// Taking it empties the queue, while asking for the next time leaves it there.
TEST(ServoBus, ReplyIsDueAfterTheReturnDelay) {
  std::vector<ServoModel> l_vServos = servos({1});
  ServoBus l_oBus(std::move(l_vServos), {}, false);
  send(l_oBus, 1, dynamixel::kPing, {}, 2.0);
  ASSERT_TRUE(l_oBus.nextReplyTime().has_value());
  EXPECT_DOUBLE_EQ(*l_oBus.nextReplyTime(), 2.0 + 500e-6);
  EXPECT_TRUE(l_oBus.takeDueReplies(2.0 + 400e-6).empty());
  EXPECT_EQ(l_oBus.takeDueReplies(2.0 + 500e-6).size(), 14u);
  EXPECT_FALSE(l_oBus.nextReplyTime().has_value());
  // Return delay 0: due at once.
  send(l_oBus, 1, dynamixel::kWrite, {0x05, 0x00, 0x00}, 3.0);
  // The write's own reply has to go first, or nextReplyTime() would report that one instead of the
  // ping's.
  l_oBus.takeDueReplies(kLater);
  send(l_oBus, 1, dynamixel::kPing, {}, 4.0);
  EXPECT_DOUBLE_EQ(*l_oBus.nextReplyTime(), 4.0);
}

TEST(ServoBus, WireTimeAddsRequestAndReplyBytesAtTheServoBaud) {
  ServoBus l_oBus(servos({1, 2}), {}, true);
  // Ping: 10 bytes out, 500 us delay, 14 bytes back, 10 us a byte at 1 Mbps.
  send(l_oBus, 1, dynamixel::kPing, {}, 1.0);
  EXPECT_NEAR(*l_oBus.nextReplyTime(), 1.0 + 100e-6 + 500e-6 + 140e-6, 1e-12);
  l_oBus.takeDueReplies(kLater);
  // At 57600 baud the reply's bytes take 10/57600 s each.
  send(l_oBus, 2, dynamixel::kWrite, {0x04, 0x00, 0x01}, 2.0);
  l_oBus.takeDueReplies(kLater);
  send(l_oBus, 2, dynamixel::kPing, {}, 3.0);
  // Only the reply slows down; the request still counts 10 us a byte. Fourteen bytes at 57600 baud
  // take about 2.43 ms, so the reply is due about 3.03 ms after the ping.
  EXPECT_NEAR(*l_oBus.nextReplyTime(), 3.0 + 100e-6 + 500e-6 + 14 * 10.0 / 57600, 1e-12);
}

TEST(ServoBus, BroadcastPingRepliesDoNotOverlapOnTheWire) {
  ServoBus l_oBus(servos({1, 2, 3}), {}, true);
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kPing, {}, 0.0);
  // The first reply is complete after 740 us and the others follow at 880 and 1020 us, one reply
  // length of 140 us apart.
  const double l_fFirst = 100e-6 + 500e-6 + 140e-6;
  std::vector<std::size_t> l_vSizes;
  for (int l_iReply = 0; l_iReply < 3; ++l_iReply) {
    ASSERT_TRUE(l_oBus.nextReplyTime().has_value());
    EXPECT_NEAR(*l_oBus.nextReplyTime(), l_fFirst + l_iReply * 140e-6, 1e-12);
    // Taking replies at exactly the next due time must release one packet. Two replies due
    // together would come out as 28 bytes.
    l_vSizes.push_back(l_oBus.takeDueReplies(*l_oBus.nextReplyTime()).size());
  }
  EXPECT_EQ(l_vSizes, (std::vector<std::size_t>{14, 14, 14}));
}

TEST(ServoBus, SilentServoCarriesOutButNeverAnswers) {
  FaultOptions l_oFaults;
  l_oFaults.oSilent = {2};
  ServoBus l_oBus(servos({1, 2, 3}), l_oFaults, false);
  // Goal 00 01 is 256, away from the start position of 512, so the check below can see that the
  // write took effect.
  send(l_oBus, 2, dynamixel::kWrite, {0x1E, 0x00, 0x00, 0x01});
  send(l_oBus, 2, dynamixel::kPing, {});
  EXPECT_TRUE(l_oBus.takeDueReplies(kLater).empty());
  EXPECT_EQ(l_oBus.servo(2)->goalPosition(), 256);
  // The silent servo must not hold up the others: servo 3 still answers after servo 1.
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kPing, {});
  const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
  ASSERT_EQ(l_vReplies.size(), 2u);
  EXPECT_EQ(l_vReplies[0].id, 1);
  EXPECT_EQ(l_vReplies[1].id, 3);
}

TEST(ServoBus, ServoFallsSilentAfterItsCountOfRepliesAndStillCarriesOut) {
  FaultOptions l_oFaults;
  // The pair is the servo's ID and the number of replies it still gives. Each round takes its
  // reply before the next ping, so the list shows that the third request is the first left
  // unanswered.
  l_oFaults.oSilentAfter = {{2, 2}};
  ServoBus l_oBus(servos({1, 2}), l_oFaults, false);
  std::vector<std::size_t> l_vAnswers;
  for (int l_iRequest = 0; l_iRequest < 4; ++l_iRequest) {
    send(l_oBus, 2, dynamixel::kPing, {});
    l_vAnswers.push_back(decodeAll(l_oBus.takeDueReplies(kLater)).size());
  }
  EXPECT_EQ(l_vAnswers, (std::vector<std::size_t>{1, 1, 0, 0}));
  send(l_oBus, 2, dynamixel::kWrite, {0x1E, 0x00, 0x00, 0x01});
  EXPECT_TRUE(l_oBus.takeDueReplies(kLater).empty());
  EXPECT_EQ(l_oBus.servo(2)->goalPosition(), 256);
  // The others go on answering.
  send(l_oBus, 1, dynamixel::kPing, {});
  EXPECT_EQ(decodeAll(l_oBus.takeDueReplies(kLater)).size(), 1u);
}

// As after an overload: the torque goes off its time after it was turned on, the goal is
// still taken but the servo stays where it is, and it goes on answering.
TEST(ServoBus, TorqueGoesOffItsTimeAfterItWasTurnedOn) {
  FaultOptions l_oFaults;
  // Servo 2 loses its torque 100 ms after it is enabled, that is at 1.1 s.
  l_oFaults.oTorqueOffAfterMs = {{2, 100}};
  ServoBus l_oBus(servos({1, 2}), l_oFaults, false);
  send(l_oBus, dynamixel::kBroadcastId, dynamixel::kWrite, {0x18, 0x00, 0x01}, 1.0);
  // torqueEnabled() takes no time, so it is the ping's timestamp that brings the bus to 1.05 s,
  // before the torque goes off.
  send(l_oBus, 2, dynamixel::kPing, {}, 1.05);
  EXPECT_TRUE(l_oBus.servo(2)->torqueEnabled());
  // This write arrives just as the time is up and already finds the torque off: its goal is
  // stored, but the position is still 512 long afterwards.
  send(l_oBus, 2, dynamixel::kWrite, {0x1E, 0x00, 0x00, 0x01}, 1.1);
  EXPECT_FALSE(l_oBus.servo(2)->torqueEnabled());
  EXPECT_TRUE(l_oBus.servo(1)->torqueEnabled());
  EXPECT_EQ(l_oBus.servo(2)->goalPosition(), 256);
  EXPECT_EQ(l_oBus.servo(2)->presentPosition(kLater), 512);
  // Clears the replies to the earlier ping and writes, so that the count below covers the next
  // ping alone.
  l_oBus.takeDueReplies(kLater);
  send(l_oBus, 2, dynamixel::kPing, {}, 2.0);
  EXPECT_EQ(decodeAll(l_oBus.takeDueReplies(kLater)).size(), 1u);
  // Once: turned on again, it keeps its torque.
  send(l_oBus, 2, dynamixel::kWrite, {0x18, 0x00, 0x01}, 3.0);
  // A full second after the second enable, ten times the delay, the torque must still be on.
  send(l_oBus, 2, dynamixel::kPing, {}, 4.0);
  EXPECT_TRUE(l_oBus.servo(2)->torqueEnabled());
}

TEST(ServoBus, CorruptCrcChangesOnlyTheCrcOfThatServosReplies) {
  FaultOptions l_oFaults;
  l_oFaults.oCorruptCrc = {1};
  ServoBus l_oBus(servos({1, 2}), l_oFaults, false);
  send(l_oBus, 1, dynamixel::kPing, {});
  const std::vector<uint8_t> l_vBytes = l_oBus.takeDueReplies(kLater);
  const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  ASSERT_EQ(l_vBytes.size(), l_vGood.size());
  // All bytes but the last two, the CRC, must match the good reply. The sizes are asserted equal
  // first because std::equal reads as many bytes from the second range as from the first.
  EXPECT_TRUE(std::equal(l_vGood.begin(), l_vGood.end() - 2, l_vBytes.begin()));
  EXPECT_NE(l_vBytes, l_vGood);
  std::size_t l_iRejected = 0;
  EXPECT_TRUE(decodeAll(l_vBytes, &l_iRejected).empty());
  // The damaged reply counts as rejected, which shows that it did arrive and was not merely
  // missing.
  EXPECT_EQ(l_iRejected, 1u);
  send(l_oBus, 2, dynamixel::kPing, {});
  EXPECT_EQ(decodeAll(l_oBus.takeDueReplies(kLater)).size(), 1u);
}

TEST(ServoBus, TruncatedReplyIsAPrefixOfTheGoodOne) {
  FaultOptions l_oFaults;
  l_oFaults.oTruncate = {1};
  ServoBus l_oBus(servos({1}), l_oFaults, false);
  send(l_oBus, 1, dynamixel::kPing, {});
  const std::vector<uint8_t> l_vBytes = l_oBus.takeDueReplies(kLater);
  const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  // The reply must be shorter than the good one but still contain the header, so a receiver sees a
  // packet begin and never finish. The upper bound also keeps std::equal below from reading past
  // the good bytes.
  ASSERT_LT(l_vBytes.size(), l_vGood.size());
  ASSERT_GE(l_vBytes.size(), dynamixel::kHeaderSize);
  EXPECT_TRUE(std::equal(l_vBytes.begin(), l_vBytes.end(), l_vGood.begin()));
  EXPECT_TRUE(decodeAll(l_vBytes).empty());
}

// Servo 1 is asked first but answers 40 ms late, at 40.5 ms; servo 2 is asked at 10 ms and answers
// at 10.5 ms. The queue therefore has to go by due time, not by order of request, and a late reply
// is delayed but not lost.
TEST(ServoBus, LateReplyIsStillSentAfterItsDelayBehindLaterOnes) {
  FaultOptions l_oFaults;
  l_oFaults.oLateMs = {{1, 40}};
  ServoBus l_oBus(servos({1, 2}), l_oFaults, false);
  send(l_oBus, 1, dynamixel::kRead, {0x25, 0x00, 0x02, 0x00}, 0.0);
  send(l_oBus, 2, dynamixel::kPing, {}, 0.010);
  EXPECT_DOUBLE_EQ(*l_oBus.nextReplyTime(), 0.010 + 500e-6);
  const std::vector<dynamixel::Packet> l_vFirst = decodeAll(l_oBus.takeDueReplies(0.020));
  ASSERT_EQ(l_vFirst.size(), 1u);
  EXPECT_EQ(l_vFirst[0].id, 2);
  EXPECT_DOUBLE_EQ(*l_oBus.nextReplyTime(), 0.040 + 500e-6);
  const std::vector<dynamixel::Packet> l_vLate = decodeAll(l_oBus.takeDueReplies(kLater));
  ASSERT_EQ(l_vLate.size(), 1u);
  EXPECT_EQ(l_vLate[0].id, 1);
  EXPECT_EQ(l_vLate[0].params, (std::vector<uint8_t>{0x00, 0x02}));
}

// The good reply follows the garbage unchanged, and the decoder must find it whether one stray
// byte comes first or more than a whole reply's worth.
TEST(ServoBus, GarbageBytesPrecedeEveryReply) {
  for (const int l_iGarbage : {1, 4, 25}) {
    FaultOptions l_oFaults;
    l_oFaults.iGarbageBytes = l_iGarbage;
    ServoBus l_oBus(servos({1}), l_oFaults, false);
    send(l_oBus, 1, dynamixel::kPing, {});
    const std::vector<uint8_t> l_vBytes = l_oBus.takeDueReplies(kLater);
    const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
    ASSERT_EQ(l_vBytes.size(), l_vGood.size() + static_cast<std::size_t>(l_iGarbage));
    EXPECT_TRUE(std::equal(l_vGood.begin(), l_vGood.end(), l_vBytes.begin() + l_iGarbage));
    EXPECT_EQ(decodeAll(l_vBytes).size(), 1u) << l_iGarbage;
  }
}

// Two 10-byte pings arrive one byte per call, 1 ms apart. The bus has to keep a partial packet
// between calls; the first ping is complete at 9 ms and the second at 19 ms, so the replies come
// in that order.
TEST(ServoBus, RepliesArriveInDueOrderWhenSplitAcrossReceives) {
  ServoBus l_oBus(servos({1, 2}), {}, false);
  std::vector<uint8_t> l_vBytes = dynamixel::encodeInstruction(1, dynamixel::kPing, {});
  const std::vector<uint8_t> l_vSecond = dynamixel::encodeInstruction(2, dynamixel::kPing, {});
  l_vBytes.insert(l_vBytes.end(), l_vSecond.begin(), l_vSecond.end());
  for (std::size_t l_iByte = 0; l_iByte < l_vBytes.size(); ++l_iByte) {
    l_oBus.receive(&l_vBytes[l_iByte], 1, 0.001 * static_cast<double>(l_iByte));
  }
  const std::vector<dynamixel::Packet> l_vReplies = decodeAll(l_oBus.takeDueReplies(kLater));
  ASSERT_EQ(l_vReplies.size(), 2u);
  EXPECT_EQ(l_vReplies[0].id, 1);
  EXPECT_EQ(l_vReplies[1].id, 2);
  EXPECT_EQ(l_oBus.packetCount(), 2);
}

}  // namespace
