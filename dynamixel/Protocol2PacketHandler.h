#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PacketCodec.h"
#include "PacketHandler.h"

namespace dynamixel {

// Protocol 2.0 over a PortHandler. Stateless: one instance serves every port,
// but one port must not carry two exchanges at once.
//
// Each exchange: a null or closed port gives COMM_TX_FAIL at once; stale input
// is discarded; the request is written (short write: COMM_TX_FAIL); then only
// a status packet whose ID is the request's and whose parameter count fits it
// is taken as the answer; any other packet is skipped. Waiting ends at a
// deadline on the monotonic clock (see replyTimeoutUs). Nothing fitting by
// then: COMM_RX_CORRUPT if damaged or cut-off packets came, else
// COMM_RX_TIMEOUT. A port read error or hang-up: COMM_RX_FAIL.
class Protocol2PacketHandler final : public PacketHandler {
 public:
  // Maximum return delay of a servo (register 5 at 254) [us].
  static constexpr int kMaxReturnDelayUs = 508;
  // Allowance on top of the bus time when the adapter's latency is known [us].
  static constexpr int kMarginUs = 2000;
  // Allowance on a pseudo-terminal (latency 0) [us]: the other end is a
  // process, answering within a few hundred microseconds on a quiet host but
  // waiting for a CPU on a busy one, and so does the kernel worker that moves
  // the bytes between the two ends (two busy loops per core were measured
  // delaying a reply by more than 10 ms). There is no adapter in the way, so
  // the margin is the scheduler's. A silent servo there costs about 21 ms, the
  // 34 ms of a timeout sized for the slowest adapter still being more.
  static constexpr int kPeerProcessMarginUs = 20000;

  ~Protocol2PacketHandler() override = default;

  float getProtocolVersion() override { return 2.0f; }

  // Broadcast ping is not available (several answers, one model number).
  int ping(PortHandler* port, uint8_t id, uint16_t* model_number,
           uint8_t* error = nullptr) override;

  // What one ping of an ID heard in its whole reply window.
  struct PingEcho {
    int iReplies = 0;            // well-formed statuses from the ID
    uint16_t uiModel = 0;        // model number of the first of them
    uint8_t uiFirmware = 0;      // its firmware version
    uint8_t uiError = 0;         // its error byte
    bool bDamagedFrame = false;  // no reply decoded, but bytes held a status header of the ID
    // No reply decoded, no such header, and bytes that formed no whole packet (another ID's
    // late reply is not garble).
    bool bGarbled = false;
  };
  // Pings p_uiId and listens to the end of the reply window, past a first good status, so that
  // a second servo of the ID is heard too (on one ID, each waits its own return delay). One
  // servo whose reply is damaged (bad CRC, cut short) leaves its header and ID intact, while
  // servos answering at once garble each other's header. COMM_SUCCESS when a status came,
  // COMM_RX_CORRUPT when only damaged or garbled bytes came, COMM_RX_TIMEOUT when nothing
  // came; broadcast or an ID above 252: COMM_NOT_AVAILABLE.
  int pingListening(PortHandler* port, uint8_t id, PingEcho& echo);

  // A read to the broadcast ID, of 0 bytes, of more than a status can carry
  // or into null data is not available (COMM_NOT_AVAILABLE, nothing sent). A status carrying the
  // servo's error and no data gives COMM_SUCCESS with the error byte set and data untouched: the
  // caller must look at the error byte.
  int readTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length, uint8_t* data,
               uint8_t* error = nullptr) override;
  int read1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t* data,
                    uint8_t* error = nullptr) override;
  int read2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t* data,
                    uint8_t* error = nullptr) override;

  int writeTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t length, uint8_t* data,
                uint8_t* error = nullptr) override;
  int write1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint8_t data,
                     uint8_t* error = nullptr) override;
  int write2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address, uint16_t data,
                     uint8_t* error = nullptr) override;

  // param_length must be a whole number of (1 + data_length) entries, else
  // COMM_TX_ERROR and nothing is sent.
  int syncWriteTxOnly(PortHandler* port, uint16_t start_address, uint16_t data_length,
                      uint8_t* param, uint16_t param_length) override;

  // Waits for all statuses until one deadline, sized as replyTimeoutUs for the request
  // and every listed status on the wire, each after the maximum return delay.
  int syncReadTxRx(PortHandler* port, uint16_t start_address, uint16_t data_length,
                   const std::vector<uint8_t>& ids, std::vector<SyncReadStatus>& statuses) override;

  // How long to wait for a reply of p_iReplyParams parameters to a request of
  // p_iRequestBytes bytes [us]: both packets' wire time at the port's rate (10
  // bits a byte), the maximum return delay, twice the adapter's latency, and
  // kMarginUs, or kPeerProcessMarginUs when the latency is 0.
  static int replyTimeoutUs(PortHandler& p_oPort, std::size_t p_iRequestBytes,
                            std::size_t p_iReplyParams);
  // The same for p_iReplies statuses of p_iReplyParams parameters each, one after the other.
  static int replyTimeoutUs(PortHandler& p_oPort, std::size_t p_iRequestBytes,
                            std::size_t p_iReplyParams, std::size_t p_iReplies);

 private:
  // Sends p_vRequest and, unless p_uiId is broadcast, waits for its status
  // with p_iReplyParams parameters (or none, carrying an error, when
  // p_bErrorMayOmitData). On COMM_SUCCESS p_oReply holds the status.
  int exchange(PortHandler* p_pPort, uint8_t p_uiId, const std::vector<uint8_t>& p_vRequest,
               std::size_t p_iReplyParams, bool p_bErrorMayOmitData, Packet& p_oReply);
};

}  // namespace dynamixel
