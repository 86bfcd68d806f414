#pragma once

#include <cstdint>
#include <vector>

#include "PacketHandler.h"
#include "PortHandler.h"

namespace dynamixel {

// One Sync Read: a request to the broadcast ID for data_length bytes from start_address of
// every servo added, which answer one after the other in the order they were added. The class
// of the maker's library of this name, for the calls the driver makes.
class GroupSyncRead {
 public:
  GroupSyncRead(PortHandler* port, PacketHandler* ph, uint16_t start_address, uint16_t data_length);

  // Adds servo id to the request. false (nothing added) for an ID already added.
  bool addParam(uint8_t id);
  // Forgets the servos and what they answered.
  void clearParam();

  // Sends the request and collects the statuses (PacketHandler::syncReadTxRx): COMM_SUCCESS
  // when every servo answered, else the result of the first that did not. COMM_NOT_AVAILABLE
  // with no servo added or no packet handler.
  int txRxPacket();

  // Whether the last txRxPacket brought servo id's bytes from address to address +
  // data_length, within the requested ones: its status came, carrying the data and an error
  // byte of 0 (a servo that reports an error is not taken at its word).
  bool isAvailable(uint8_t id, uint16_t address, uint16_t data_length);
  // Those bytes, low byte first, for a data_length of 1, 2 or 4; 0 when not available.
  uint32_t getData(uint8_t id, uint16_t address, uint16_t data_length);

 private:
  PortHandler* m_pPort;
  PacketHandler* m_pPacketHandler;
  uint16_t m_uiStartAddress;
  uint16_t m_uiDataLength;
  std::vector<uint8_t> m_vIds;
  // One per ID of m_vIds after a txRxPacket, in that order; empty before.
  std::vector<PacketHandler::SyncReadStatus> m_vStatuses;
};

}  // namespace dynamixel
