#pragma once

#include <cstdint>
#include <vector>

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

  // What one servo of a Sync Read gave: its own communication result, its error byte (0
  // unless result is COMM_SUCCESS) and, when it sent them, its data_length bytes.
  struct SyncReadStatus {
    uint8_t id = 0;
    int result = COMM_TX_FAIL;
    uint8_t error = 0;
    std::vector<uint8_t> data;  // empty unless the status carried the data
  };
  // Sync Read to the broadcast ID: one request for data_length bytes from start_address of
  // every servo in ids, which answer one after the other in that order. statuses receives
  // one entry per ID, in the order of ids, each status checked as the reply to a plain read
  // from that ID; a missing one is COMM_RX_TIMEOUT (COMM_RX_CORRUPT where damaged bytes came
  // in its place). Returns COMM_SUCCESS when every ID answered (error bytes may be set), else
  // the result of the first ID that did not. No IDs, an ID above 252, 0 bytes or a status
  // too long for a packet: COMM_NOT_AVAILABLE, nothing sent.
  virtual int syncReadTxRx(PortHandler* port, uint16_t start_address, uint16_t data_length,
                           const std::vector<uint8_t>& ids,
                           std::vector<SyncReadStatus>& statuses) = 0;

 protected:
  virtual ~PacketHandler() = default;
};

}  // namespace dynamixel
