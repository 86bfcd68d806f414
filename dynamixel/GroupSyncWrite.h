#pragma once

#include <cstdint>
#include <vector>

#include "PacketHandler.h"
#include "PortHandler.h"

namespace dynamixel {

// One Sync Write: the same data_length bytes from start_address written to several servos in
// one packet to the broadcast ID, which no servo answers. The class of the maker's library of
// this name, for the calls the driver makes: the servos' entries go out in the order they were
// added.
class GroupSyncWrite {
 public:
  GroupSyncWrite(PortHandler* port, PacketHandler* ph, uint16_t start_address,
                 uint16_t data_length);

  // Adds servo id with data_length bytes from data. false (nothing added) for an ID already
  // added or null data.
  bool addParam(uint8_t id, uint8_t* data);
  void clearParam();

  // Sends the packet: the packet handler's syncWriteTxOnly result; COMM_NOT_AVAILABLE with no
  // servo added or no packet handler.
  int txPacket();

 private:
  PortHandler* m_pPort;
  PacketHandler* m_pPacketHandler;
  uint16_t m_uiStartAddress;
  uint16_t m_uiDataLength;
  std::vector<uint8_t> m_vIds;
  // Per servo in m_vIds: its ID, then its data_length bytes.
  std::vector<uint8_t> m_vParams;
};

}  // namespace dynamixel
