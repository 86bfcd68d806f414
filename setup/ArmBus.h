#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Protocol2PacketHandler.h"
#include "dynamixel_sdk.h"

// armctl's view of the servo bus: one port, the packet handler for its reads and writes, and
// the project layer's listening ping (Protocol2PacketHandler::pingListening), which tells one
// servo from several answering on one ID, and one servo's damaged replies from a collision.
// Nothing here prints: each call returns what happened and the caller words it.

// What a ping of one ID found.
struct PingResult {
  enum Kind {
    kNobody,     // nothing came back
    kServo,      // exactly one servo answered
    kCollision,  // several servos answer on this ID: two replies, or replies that overlap
    kCorrupt,    // one servo's replies, damaged every time (bad CRC, cut short)
    kBusFailure  // the port could not send or read (adapter gone)
  };
  Kind eKind = kNobody;
  uint16_t uiModel = 0;
  int iFirmware = 0;
  uint8_t uiError = 0;  // the servo's error byte (a hardware alert sets bit 7)
};

class ArmBus {
 public:
  ArmBus() = default;
  ~ArmBus();
  ArmBus(const ArmBus&) = delete;
  ArmBus& operator=(const ArmBus&) = delete;

  // Opens p_sDevice at p_iBaudRate [baud]. false when it does not open; the port layer has
  // then said on standard error which device, why and what to do.
  bool open(const std::string& p_sDevice, int p_iBaudRate);
  // Changes the rate of the open line [baud]; false when the adapter refused it.
  bool setBaudRate(int p_iBaudRate);
  int baudRate() const;

  // Pings p_uiId through the packet layer's listening ping. Replies that arrive damaged or
  // garbled are asked for again a few times before the ID counts as corrupt or a collision, so
  // a burst of noise is not taken for one; an ID with no reply is asked once more.
  PingResult ping(uint8_t p_uiId);

  // The exchanges of the packet handler. Each returns nothing on success, else the cause in a
  // few words ("no reply", "corrupt reply", "the servo answered with error byte 7 (access
  // error)", ...).
  std::optional<std::string> write1(uint8_t p_uiId, uint16_t p_uiAddress, uint8_t p_uiValue);
  std::optional<std::string> write2(uint8_t p_uiId, uint16_t p_uiAddress, uint16_t p_uiValue);
  // p_uiValue is set on success only.
  std::optional<std::string> read2(uint8_t p_uiId, uint16_t p_uiAddress, uint16_t& p_uiValue);

 private:
  // One ping exchange.
  PingResult pingOnce(uint8_t p_uiId);

  std::unique_ptr<dynamixel::PortHandler> m_pPort;
  dynamixel::PacketHandler* m_pPacketHandler = nullptr;  // shared, never deleted
  dynamixel::Protocol2PacketHandler m_oProtocol;         // stateless: its listening ping
};

// The cause of a failed exchange in the driver's words (describeExchangeFailure), from its
// communication result and the servo's error byte; nothing when both say success.
std::optional<std::string> exchangeFailure(int p_iCommResult, uint8_t p_uiServoError);
