/*
 * Runs group writes and reads against a fake bus and checks two things: what the group objects
 * return, and which calls reach the packet handler. The fixture gives each test a port, a handler
 * and a cleared record. Replies for a read must be scripted before txRxPacket, and its data is
 * asked for afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "FakeBus.h"
#include "dynamixel_sdk.h"

// The project's GroupSyncWrite and GroupSyncRead over the fake packet handler, which records
// the syncWriteTxOnly and syncReadTxRx they come down to.
namespace {

class GroupSync : public ::testing::Test {
 protected:
  void SetUp() override {
    fakebus::reset();
    m_pPort.reset(fakebus::getPortHandler("/dev/ttyFAKE0"));
    m_pHandler = fakebus::getPacketHandler(2.0f);
    // Resets again once both handlers exist, so that fetching them leaves nothing in the record a
    // test counts.
    fakebus::reset();
  }

  std::unique_ptr<dynamixel::PortHandler> m_pPort;
  dynamixel::PacketHandler* m_pHandler = nullptr;
};

TEST_F(GroupSync, WriteSendsEveryAddedServoOnceAndNothingWhenEmpty) {
  dynamixel::GroupSyncWrite l_oWrite(m_pPort.get(), m_pHandler, 30, 2);
  EXPECT_EQ(l_oWrite.txPacket(), COMM_NOT_AVAILABLE);
  uint8_t l_aGoal[2] = {0x00, 0x02};
  EXPECT_TRUE(l_oWrite.addParam(1, l_aGoal));
  // A repeated ID and null data are refused without disturbing the list: the later send still
  // carries servos 1 and 3, 2 * (1 + 2) = 6 bytes.
  EXPECT_FALSE(l_oWrite.addParam(1, l_aGoal));
  EXPECT_FALSE(l_oWrite.addParam(2, nullptr));
  EXPECT_TRUE(l_oWrite.addParam(3, l_aGoal));
  EXPECT_EQ(l_oWrite.txPacket(), COMM_SUCCESS);
  l_oWrite.clearParam();
  EXPECT_EQ(l_oWrite.txPacket(), COMM_NOT_AVAILABLE);
  const std::vector<fakebus::Call> l_vCalls = fakebus::calls();
  // Three sends were tried but one call is recorded, because a send with an empty list returns
  // before it reaches the handler.
  ASSERT_EQ(l_vCalls.size(), 1u);
  EXPECT_EQ(l_vCalls[0].function, "syncWriteTxOnly");
  EXPECT_EQ(l_vCalls[0].address, 30);
  EXPECT_EQ(l_vCalls[0].value, 6);  // two servos: ID and two bytes each
}

TEST_F(GroupSync, ReadGivesEachAnsweredServosBytesWithinTheRequestOnly) {
  dynamixel::GroupSyncRead l_oRead(m_pPort.get(), m_pHandler, 37, 2);
  EXPECT_EQ(l_oRead.txRxPacket(), COMM_NOT_AVAILABLE);
  EXPECT_TRUE(fakebus::calls().empty());
  EXPECT_TRUE(l_oRead.addParam(1));
  EXPECT_FALSE(l_oRead.addParam(1));
  EXPECT_TRUE(l_oRead.addParam(2));
  EXPECT_TRUE(l_oRead.addParam(3));
  EXPECT_FALSE(l_oRead.isAvailable(1, 37, 2));  // nothing read yet
  // The replies are matched to the servos in the order they were added: 1 answers 0x0302, 2 stays
  // silent, 3 answers with error 4.
  fakebus::scriptReplies(
      "syncReadTxRx",
      {{COMM_SUCCESS, 0, 0x0302}, {COMM_RX_TIMEOUT, 0, 0}, {COMM_SUCCESS, 4, 0x0105}});
  // One silent servo decides the overall result, yet the bytes of servo 1 stay readable.
  EXPECT_EQ(l_oRead.txRxPacket(), COMM_RX_TIMEOUT);
  EXPECT_TRUE(l_oRead.isAvailable(1, 37, 2));
  EXPECT_EQ(l_oRead.getData(1, 37, 2), 0x0302u);
  // The low byte lies at the lower address: 0x0302 is 0x02 at 37 and 0x03 at 38.
  EXPECT_EQ(l_oRead.getData(1, 37, 1), 0x02u);
  EXPECT_EQ(l_oRead.getData(1, 38, 1), 0x03u);
  // Outside the requested bytes, a silent servo, one that reported an error, one not added.
  EXPECT_FALSE(l_oRead.isAvailable(1, 36, 2));
  // Two bytes from 38 would end at 39, one past the requested 37 and 38.
  EXPECT_FALSE(l_oRead.isAvailable(1, 38, 2));
  EXPECT_FALSE(l_oRead.isAvailable(2, 37, 2));
  EXPECT_FALSE(l_oRead.isAvailable(3, 37, 2));
  EXPECT_FALSE(l_oRead.isAvailable(4, 37, 2));
  EXPECT_EQ(l_oRead.getData(2, 37, 2), 0u);
  const std::vector<fakebus::Call> l_vCalls = fakebus::callsOf("syncReadTxRx");
  ASSERT_EQ(l_vCalls.size(), 1u);
  EXPECT_EQ(l_vCalls[0].address, 37);
  EXPECT_EQ(l_vCalls[0].value, 2);
  l_oRead.clearParam();
  EXPECT_FALSE(l_oRead.isAvailable(1, 37, 2));
  EXPECT_EQ(l_oRead.txRxPacket(), COMM_NOT_AVAILABLE);
}

}  // namespace
