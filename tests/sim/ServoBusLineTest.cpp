// The bus as a new arm meets it: IDs and baud rates written, servos that share an ID, the
// line's rate, servos plugged in one at a time.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "PacketCodec.h"
#include "ServoBus.h"
#include "ServoModel.h"
#include "WireCollision.h"

namespace {

using servosim::ServoBus;
using servosim::ServoConfig;
using servosim::ServoModel;

constexpr double kLater = 100.0;  // [s] a time by which every reply is due

ServoBus busOf(const std::vector<int>& p_vIds) {
  std::vector<ServoModel> l_vServos;
  for (const int l_iId : p_vIds) {
    ServoConfig l_oConfig;
    l_oConfig.uiId = static_cast<uint8_t>(l_iId);
    l_vServos.emplace_back(l_oConfig);
  }
  return ServoBus(std::move(l_vServos), {}, false);
}

// Sends one instruction and returns what came back on the line.
std::vector<uint8_t> exchange(ServoBus& p_oBus, uint8_t p_uiId, uint8_t p_uiInstruction,
                              const std::vector<uint8_t>& p_vParams) {
  const std::vector<uint8_t> l_vBytes =
      dynamixel::encodeInstruction(p_uiId, p_uiInstruction, p_vParams);
  p_oBus.receive(l_vBytes.data(), l_vBytes.size(), 0.0);
  return p_oBus.takeDueReplies(kLater);
}

std::vector<dynamixel::Packet> packetsIn(const std::vector<uint8_t>& p_vBytes) {
  dynamixel::PacketDecoder l_oDecoder;
  l_oDecoder.feed(p_vBytes.data(), p_vBytes.size());
  std::vector<dynamixel::Packet> l_vPackets;
  while (std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next()) {
    l_vPackets.push_back(*l_oPacket);
  }
  return l_vPackets;
}

bool answersPing(ServoBus& p_oBus, uint8_t p_uiId) {
  const std::vector<dynamixel::Packet> l_vReplies =
      packetsIn(exchange(p_oBus, p_uiId, dynamixel::kPing, {}));
  return l_vReplies.size() == 1 && l_vReplies[0].id == p_uiId;
}

TEST(WireCollision, OneFrameOrFramesInStepComeThroughUnchanged) {
  const std::vector<uint8_t> l_vFrame = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  EXPECT_EQ(servosim::collideOnWire({l_vFrame}, 3), l_vFrame);
  EXPECT_EQ(servosim::collideOnWire({l_vFrame, l_vFrame}, 0), l_vFrame);
}

TEST(WireCollision, SkewedBytesCombineLowDominant) {
  // 0xFF twice, the second one bit later: its start bit lands on data bit 0 of the first,
  // which reads 0 (0xFE); the rest of the second hides under the first's ones and stop bit.
  EXPECT_EQ(servosim::collideOnWire({{0xFF}, {0xFF}}, 1), (std::vector<uint8_t>{0xFE}));
  // 0x0F, then 0x00 three bits later: bit times 3 to 11 are low. The first byte reads 0x03
  // with its stop bit low (a framing error, delivered as 0x00); bit 10 starts another byte
  // whose bit 0 is the last low bit: 0xFE.
  EXPECT_EQ(servosim::collideOnWire({{0x0F}, {0x00}}, 3), (std::vector<uint8_t>{0x00, 0xFE}));
}

TEST(ServoBus, ServosSharingAnIdAllActAndTheirRepliesGarble) {
  ServoBus l_oBus = busOf({1, 1, 2});
  const std::vector<uint8_t> l_vPing = exchange(l_oBus, 1, dynamixel::kPing, {});
  EXPECT_FALSE(l_vPing.empty());
  EXPECT_TRUE(packetsIn(l_vPing).empty());
  // A write reaches both: they take the new ID together, and still collide there.
  exchange(l_oBus, 1, dynamixel::kWrite, {servosim::kId, 0x00, 7});
  EXPECT_EQ(l_oBus.servos()[0].id(), 7);
  EXPECT_EQ(l_oBus.servos()[1].id(), 7);
  EXPECT_TRUE(packetsIn(exchange(l_oBus, 7, dynamixel::kPing, {})).empty());
  EXPECT_TRUE(answersPing(l_oBus, 2));
}

TEST(ServoBus, WrittenIdIsAnsweredFromTheOldIdThenOnlyTheNewOne) {
  ServoBus l_oBus = busOf({1});
  const std::vector<dynamixel::Packet> l_vReply =
      packetsIn(exchange(l_oBus, 1, dynamixel::kWrite, {servosim::kId, 0x00, 9}));
  ASSERT_EQ(l_vReply.size(), 1u);
  EXPECT_EQ(l_vReply[0].id, 1);
  EXPECT_FALSE(answersPing(l_oBus, 1));
  EXPECT_TRUE(answersPing(l_oBus, 9));
  // The EEPROM is locked while torque is on.
  exchange(l_oBus, 9, dynamixel::kWrite, {servosim::kTorqueEnable, 0x00, 1});
  const std::vector<dynamixel::Packet> l_vLocked =
      packetsIn(exchange(l_oBus, 9, dynamixel::kWrite, {servosim::kId, 0x00, 4}));
  ASSERT_EQ(l_vLocked.size(), 1u);
  EXPECT_EQ(l_vLocked[0].error, servosim::kErrorAccess);
  EXPECT_TRUE(answersPing(l_oBus, 9));
}

TEST(ServoBus, ServoAtAnotherBaudHearsNothingUntilTheLineMatches) {
  ServoBus l_oBus = busOf({1, 2});
  l_oBus.setLineRate(1000000);
  // Servo 2 goes to 57600 (register value 1): it answers that write, then falls silent.
  EXPECT_EQ(
      packetsIn(exchange(l_oBus, 2, dynamixel::kWrite, {servosim::kBaudRate, 0x00, 1})).size(), 1u);
  EXPECT_FALSE(answersPing(l_oBus, 2));
  EXPECT_TRUE(answersPing(l_oBus, 1));
  // Nor does it act: a broadcast write at the wrong rate leaves its LED off.
  exchange(l_oBus, dynamixel::kBroadcastId, dynamixel::kWrite, {servosim::kLed, 0x00, 7});
  EXPECT_EQ(l_oBus.servos()[1].led(), 0);
  EXPECT_EQ(l_oBus.servos()[0].led(), 7);
  l_oBus.setLineRate(57600);
  EXPECT_TRUE(answersPing(l_oBus, 2));
  EXPECT_FALSE(answersPing(l_oBus, 1));
}

TEST(ServoBus, HotPlugServesOneServoAtATimeThenAll) {
  ServoBus l_oBus = busOf({1, 1, 1});
  l_oBus.plugOneAtATime();
  for (std::size_t l_iSlot = 0; l_iSlot < 3; ++l_iSlot) {
    ASSERT_TRUE(answersPing(l_oBus, 1)) << "slot " << l_iSlot;
    exchange(l_oBus, 1, dynamixel::kWrite,
             {servosim::kId, 0x00, static_cast<uint8_t>(11 + l_iSlot)});
    l_oBus.plugNext();
  }
  EXPECT_EQ(l_oBus.servos()[0].id(), 11);
  EXPECT_EQ(l_oBus.servos()[1].id(), 12);
  EXPECT_EQ(l_oBus.servos()[2].id(), 13);
  for (const uint8_t l_uiId : {11, 12, 13}) {
    EXPECT_TRUE(answersPing(l_oBus, l_uiId));
  }
}

}  // namespace
