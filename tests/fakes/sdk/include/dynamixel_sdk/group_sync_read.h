#pragma once

#include <stdint.h>

#include <vector>

#include "packet_handler.h"
#include "port_handler.h"

namespace dynamixel {

// One Sync Read, as the maker's SDK declares it (the calls the project makes).
class GroupSyncRead {
 public:
  GroupSyncRead(PortHandler* port, PacketHandler* ph, uint16_t start_address, uint16_t data_length);
  ~GroupSyncRead() { clearParam(); }

  bool addParam(uint8_t id);
  void clearParam();

  int txRxPacket();

  bool isAvailable(uint8_t id, uint16_t address, uint16_t data_length);
  uint32_t getData(uint8_t id, uint16_t address, uint16_t data_length);

 private:
  PacketHandler* ph_;
  std::vector<uint8_t> ids_;
};

}  // namespace dynamixel
