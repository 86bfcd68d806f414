#pragma once

#include <stdint.h>

#include <vector>

#include "packet_handler.h"
#include "port_handler.h"

namespace dynamixel {

// One Sync Write, as the maker's SDK declares it (the calls the project makes).
class GroupSyncWrite {
 public:
  GroupSyncWrite(PortHandler* port, PacketHandler* ph, uint16_t start_address,
                 uint16_t data_length);
  ~GroupSyncWrite() { clearParam(); }

  bool addParam(uint8_t id, uint8_t* data);
  void clearParam();

  int txPacket();

 private:
  PortHandler* port_;
  PacketHandler* ph_;
  uint16_t start_address_;
  uint16_t data_length_;
  std::vector<uint8_t> params_;
};

}  // namespace dynamixel
