#pragma once

#include <cstdint>

#include "CommResult.h"
#include "PortHandler.h"

namespace dynamixel {

// The protocol layer of the servo bus. getPacketHandler returns one shared
// instance per supported protocol version; the caller never deletes it.
//
// Every call returns a communication result (CommResult.h). When error is not
// null it receives the servo's error byte on COMM_SUCCESS and 0 otherwise. A
// read's data is written only on COMM_SUCCESS with a status that carries it:
// a servo that refuses a read answers with its error byte and no data, which
// gives COMM_SUCCESS, the error byte set and the data untouched, so a caller
// must check both. A null or closed port gives COMM_TX_FAIL and nothing is
// sent; a request that is not possible (a read or ping to the broadcast ID,
// null data) gives COMM_NOT_AVAILABLE and nothing is sent.
class PacketHandler {
 public:
  // The shared handler for protocol_version; null for any version but 2.0.
  static PacketHandler* getPacketHandler(float protocol_version = 2.0);

  virtual float getProtocolVersion() = 0;

  virtual int ping(PortHandler* port, uint8_t id, uint16_t* model_number,
                   uint8_t* error = nullptr) = 0;

  virtual int readTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
                       uint8_t* data, uint8_t* error = nullptr) = 0;
  virtual int read1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t* data,
                            uint8_t* error = nullptr) = 0;
  virtual int read2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t* data,
                            uint8_t* error = nullptr) = 0;

  // A write to the broadcast ID (254) is sent and not waited for.
  virtual int writeTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
                        uint8_t* data, uint8_t* error = nullptr) = 0;
  virtual int write1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t data,
                             uint8_t* error = nullptr) = 0;
  virtual int write2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t data,
                             uint8_t* error = nullptr) = 0;

  // Sync Write to the broadcast ID: param holds, per servo, its ID and
  // data_length bytes; param_length is the total. No servo replies.
  virtual int syncWriteTxOnly(PortHandler* port, uint16_t start_address, uint16_t data_length,
                              uint8_t* param, uint16_t param_length) = 0;

 protected:
  virtual ~PacketHandler() = default;
};

}  // namespace dynamixel
