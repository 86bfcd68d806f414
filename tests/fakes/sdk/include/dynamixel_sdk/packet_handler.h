/*
 * Defines the result codes and the abstract interface through which callers exchange packets with
 * servos. Each transaction takes the port as an argument, so the port is chosen per call. The int
 * result reports the communication, while the servo's own error byte comes back through a separate
 * pointer.
 */
#pragma once

#include <stdint.h>

#include "port_handler.h"

// Communication results, as the maker's SDK defines them.
#define COMM_SUCCESS 0
// The codes below are negative and success is zero, so a result used as a plain condition reads
// success as false.
#define COMM_PORT_BUSY -1000
#define COMM_TX_FAIL -1001
#define COMM_RX_FAIL -1002
#define COMM_TX_ERROR -2000
#define COMM_RX_WAITING -3000
#define COMM_RX_TIMEOUT -3001
#define COMM_RX_CORRUPT -3002
#define COMM_NOT_AVAILABLE -9000

namespace dynamixel {

// The protocol layer, as the maker's SDK declares it (the calls the project makes):
// getPacketHandler hands out a shared instance per protocol version.
class PacketHandler {
 public:
  // The instance is shared, so the caller must not delete it.
  static PacketHandler* getPacketHandler(float protocol_version = 2.0);

  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  // Leaving out error passes null, and the caller then learns nothing of the servo's error byte.
  virtual int ping(PortHandler* port, uint8_t id, uint16_t* model_number, uint8_t* error = 0) = 0;

  virtual int readTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
                       uint8_t* data, uint8_t* error = 0) = 0;
  virtual int read1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t* data,
                            uint8_t* error = 0) = 0;
  virtual int read2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t* data,
                            uint8_t* error = 0) = 0;

  virtual int writeTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
                        uint8_t* data, uint8_t* error = 0) = 0;
  virtual int write1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t data,
                             uint8_t* error = 0) = 0;
  virtual int write2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t data,
                             uint8_t* error = 0) = 0;

  // There is no error argument because servos send no status reply to a Sync Write.
  virtual int syncWriteTxOnly(PortHandler* port, uint16_t start_address, uint16_t data_length,
                              uint8_t* param, uint16_t param_length) = 0;
};

}  // namespace dynamixel
