/*
 * Sends Protocol 2.0 requests through a PortHandler and matches the status packets that come back.
 * Calls with one target, and broadcast writes, build a request with encodeInstruction and pass it
 * to exchange; pingListening and syncReadTxRx run the same steps themselves because they take in
 * several replies. The order matters: clear waiting input, write, set the deadline, then let
 * receiveUntil feed a fresh PacketDecoder until a callback accepts a packet or time runs out.
 * Decoder, deadline and reply are locals of one call, so calls that overlap on one port would
 * discard or take each other's replies.
 */
#include "PacketHandler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "Protocol2PacketHandler.h"

namespace dynamixel {

namespace {

using Clock = std::chrono::steady_clock;

// Also serves as a signal in receiveUntil: a read shorter than this means the port had nothing
// more to give at that moment.
constexpr std::size_t kReadChunk = 256;
constexpr int kBitsPerByte = 10;  // 8N1: start, 8 data, stop
// Two bytes of model number, low byte first, then one of firmware version.
constexpr std::size_t kPingReplyParams = 3;
constexpr uint8_t kLastServoId = 252;
// Length field of a status beside its data: instruction, error byte, CRC.
constexpr std::size_t kStatusOverhead = 4;

// Multi-byte values travel low byte first: address 0x0184 goes out as 84 01.
uint8_t lowByte(unsigned p_uiValue) { return static_cast<uint8_t>(p_uiValue & 0xFF); }
uint8_t highByte(unsigned p_uiValue) { return static_cast<uint8_t>((p_uiValue >> 8) & 0xFF); }

// Accepts 0 to 252 and the broadcast ID 254, and refuses 253 and 255. Calls that need an answer
// rule out broadcast on top of this.
bool isUsableId(uint8_t p_uiId) { return p_uiId <= kLastServoId || p_uiId == kBroadcastId; }

void setError(uint8_t* p_pError, uint8_t p_uiValue) {
  if (p_pError != nullptr) {
    *p_pError = p_uiValue;
  }
}

// kTaken means the callback returned true, and later packets may then still sit undecoded in the
// decoder. kPortFailed means a read returned a negative count.
enum class ReceiveEnd { kTaken, kDeadline, kPortFailed };

// Reads from p_oPort into p_oDecoder until p_oDeadline (which p_fnTake may move), handing each
// whole packet to p_fnTake until it returns true. Once the deadline has passed, one more read
// that does not wait takes in what has arrived meanwhile: a process woken late by a busy host
// must not report as missing a reply that came in time. Every byte read is appended to p_pRaw
// when it is not null.
template <typename Take>
ReceiveEnd receiveUntil(PortHandler& p_oPort, Clock::time_point& p_oDeadline,
                        PacketDecoder& p_oDecoder, Take&& p_fnTake,
                        std::vector<uint8_t>* p_pRaw = nullptr) {
  uint8_t l_vChunk[kReadChunk];
  while (true) {
    // Computed anew on each pass, so the time already spent on earlier reads is taken off the next
    // wait. The cast to int below holds because replyTimeoutUs caps the wait at 60 seconds, which
    // is 60,000,000 microseconds.
    const long long l_iLeftUs =
        std::chrono::duration_cast<std::chrono::microseconds>(p_oDeadline - Clock::now()).count();
    const bool l_bLast = l_iLeftUs <= 0;
    const int l_iRead = p_oPort.readPort(l_vChunk, static_cast<int>(kReadChunk),
                                         l_bLast ? 0 : static_cast<int>(l_iLeftUs));
    if (l_iRead < 0) {
      return ReceiveEnd::kPortFailed;
    }
    // Done before decoding, so the raw record also keeps the bytes that the decoder drops as
    // noise.
    if (p_pRaw != nullptr) {
      p_pRaw->insert(p_pRaw->end(), l_vChunk, l_vChunk + l_iRead);
    }
    p_oDecoder.feed(l_vChunk, static_cast<std::size_t>(l_iRead));
    // One read can complete several packets, so the decoder is emptied before the port is read
    // again. This also brings rejectedCount() and pendingBytes() up to date before the deadline is
    // judged.
    while (std::optional<Packet> l_oPacket = p_oDecoder.next()) {
      if (p_fnTake(*l_oPacket)) {
        return ReceiveEnd::kTaken;
      }
    }
    // A full chunk at the last read: more may be waiting behind it.
    if (l_bLast && l_iRead < static_cast<int>(kReadChunk) && Clock::now() >= p_oDeadline) {
      // The clock is asked again because the time left is cut down to whole microseconds: with 0.4
      // left it reads 0 and l_bLast is set although the deadline is still ahead. The callback may
      // also have moved the deadline during this pass.
      return ReceiveEnd::kDeadline;
    }
  }
}

// Whether p_vBytes hold the start of a status from p_uiId: its header and ID.
bool holdsFrameOf(const std::vector<uint8_t>& p_vBytes, uint8_t p_uiId) {
  static constexpr uint8_t kMark[] = {0xFF, 0xFF, 0xFD, 0x00};
  // The strict bound keeps the ID byte after the four mark bytes inside the vector. Five bytes
  // give one position to test, four or fewer give none. Length and CRC are not looked at, so a
  // frame cut off right after its ID is found too.
  for (std::size_t l_i = 0; l_i + sizeof kMark < p_vBytes.size(); ++l_i) {
    if (std::equal(std::begin(kMark), std::end(kMark), p_vBytes.begin() + l_i) &&
        p_vBytes[l_i + sizeof kMark] == p_uiId) {
      return true;
    }
  }
  return false;
}

}  // namespace

PacketHandler* PacketHandler::getPacketHandler(float protocol_version) {
  // Built on the first call, which C++ makes thread-safe for a local static, and shared by all
  // callers until the program ends.
  static Protocol2PacketHandler s_oProtocol2;
  if (protocol_version == 2.0f) {
    return &s_oProtocol2;
  }
  return nullptr;
}

int Protocol2PacketHandler::replyTimeoutUs(PortHandler& p_oPort, std::size_t p_iRequestBytes,
                                           std::size_t p_iReplyParams) {
  return replyTimeoutUs(p_oPort, p_iRequestBytes, p_iReplyParams, 1);
}

// Adds up the longest plausible wait: wire time of request and replies, one return delay per
// reply, twice the receive latency and a margin. The request counts because the deadline starts
// when writePort returns, which may be before its bytes have left. A 2-byte read is 14 bytes out
// and 13 back, 270 bits, so 270 us at 1,000,000 baud and 4,688 us (4,687.5 rounded up) at 57,600.
int Protocol2PacketHandler::replyTimeoutUs(PortHandler& p_oPort, std::size_t p_iRequestBytes,
                                           std::size_t p_iReplyParams, std::size_t p_iReplies) {
  // A rate of zero or less becomes 1, which avoids a division by zero and leads to a very long
  // wait that the cap below cuts to 60 seconds.
  const long long l_iBaud = p_oPort.getBaudRate() > 0 ? p_oPort.getBaudRate() : 1;
  const long long l_iReplies = static_cast<long long>(p_iReplies);
  const long long l_iBytes = static_cast<long long>(p_iRequestBytes) +
                             l_iReplies * (static_cast<long long>(kMinStatusSize) +
                                           static_cast<long long>(p_iReplyParams));
  // Rounded up: a slow line must never get less than its wire time.
  const long long l_iWireUs = (l_iBytes * kBitsPerByte * 1000000LL + l_iBaud - 1) / l_iBaud;
  // Zero or a negative latency counts as none and selects the other margin, kPeerProcessMarginUs.
  const long long l_iLatencyUs = p_oPort.getRxLatencyUs() > 0 ? p_oPort.getRxLatencyUs() : 0;
  const long long l_iMarginUs = l_iLatencyUs == 0 ? kPeerProcessMarginUs : kMarginUs;
  // Each servo of a Sync Read waits its own return delay after the one before it.
  const long long l_iTotal =
      l_iWireUs + l_iReplies * kMaxReturnDelayUs + 2 * l_iLatencyUs + l_iMarginUs;
  constexpr long long kMaxTimeoutUs = 60LL * 1000 * 1000;
  return static_cast<int>(l_iTotal < kMaxTimeoutUs ? l_iTotal : kMaxTimeoutUs);
}

// One request and at most one reply. p_oReply is filled only when a matching status arrives; after
// a broadcast or a failure it stays as the caller passed it.
int Protocol2PacketHandler::exchange(PortHandler* p_pPort, uint8_t p_uiId,
                                     const std::vector<uint8_t>& p_vRequest,
                                     std::size_t p_iReplyParams, bool p_bErrorMayOmitData,
                                     Packet& p_oReply) {
  if (p_pPort == nullptr || !p_pPort->isPortOpen()) {
    return COMM_TX_FAIL;
  }
  if (p_vRequest.empty()) {
    return COMM_TX_ERROR;  // did not fit a packet
  }
  // Whatever is waiting now answers an earlier request.
  p_pPort->clearPort();
  const int l_iSize = static_cast<int>(p_vRequest.size());
  // A partial write counts as a failure: no servo can answer half a packet, so waiting would only
  // use up the timeout.
  if (p_pPort->writePort(p_vRequest.data(), l_iSize) != l_iSize) {
    return COMM_TX_FAIL;
  }
  // Nobody answers a broadcast sent through here, so success means only that the bytes were handed
  // to the port.
  if (p_uiId == kBroadcastId) {
    return COMM_SUCCESS;
  }

  Clock::time_point l_oDeadline = Clock::now() + std::chrono::microseconds(replyTimeoutUs(
                                                     *p_pPort, p_vRequest.size(), p_iReplyParams));
  PacketDecoder l_oDecoder;
  const ReceiveEnd l_eEnd = receiveUntil(*p_pPort, l_oDeadline, l_oDecoder, [&](Packet& p_oPacket) {
    // Returning false drops the packet and keeps listening under the same deadline, so a stray
    // status from another servo does not end the wait.
    if (p_oPacket.id != p_uiId || p_oPacket.instruction != kStatus) {
      return false;
    }
    // For a 2-byte read, a status with 2 parameters fits, and so does an empty one with a nonzero
    // error byte, the form of a refusal. An empty status with error 0 does not, nor does one with
    // 3 parameters; either is taken as the answer to something else.
    const bool l_bFits = p_oPacket.params.size() == p_iReplyParams ||
                         (p_bErrorMayOmitData && p_oPacket.params.empty() && p_oPacket.error != 0);
    if (l_bFits) {
      p_oReply = std::move(p_oPacket);
    }
    return l_bFits;
  });
  if (l_eEnd == ReceiveEnd::kTaken) {
    return COMM_SUCCESS;
  }
  if (l_eEnd == ReceiveEnd::kPortFailed) {
    return COMM_RX_FAIL;
  }
  // Silence leaves both counts at 0 and gives a timeout. A failed CRC or a frame still incomplete
  // at the deadline shows that something was sent but damaged. A whole packet that did not fit has
  // been consumed and counts as neither.
  const bool l_bCorrupt = l_oDecoder.rejectedCount() > 0 || l_oDecoder.pendingBytes() > 0;
  return l_bCorrupt ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
}

int Protocol2PacketHandler::ping(PortHandler* port, uint8_t id, uint16_t* model_number,
                                 uint8_t* error) {
  // Cleared before any check, so each early return leaves the error byte at 0.
  setError(error, 0);
  if (id == kBroadcastId || !isUsableId(id)) {
    return COMM_NOT_AVAILABLE;
  }
  Packet l_oReply;
  const int l_iResult =
      exchange(port, id, encodeInstruction(id, kPing, {}), kPingReplyParams, true, l_oReply);
  if (l_iResult != COMM_SUCCESS) {
    return l_iResult;
  }
  setError(error, l_oReply.error);
  // A status that reports an error may come without data, and model_number then keeps its old
  // value. Otherwise parameters 24 04 give 0x0424, which is 1060.
  if (model_number != nullptr && l_oReply.params.size() == kPingReplyParams) {
    *model_number = static_cast<uint16_t>(l_oReply.params[0] | (l_oReply.params[1] << 8));
  }
  return COMM_SUCCESS;
}

// Unlike ping, does not stop at the first answer: it listens for the whole reply time and counts
// the matching replies, so that two servos set to one ID can show up as a count above 1 or as
// damaged bytes.
int Protocol2PacketHandler::pingListening(PortHandler* port, uint8_t id, PingEcho& echo) {
  echo = PingEcho{};
  if (id == kBroadcastId || !isUsableId(id)) {
    return COMM_NOT_AVAILABLE;
  }
  if (port == nullptr || !port->isPortOpen()) {
    return COMM_TX_FAIL;
  }
  const std::vector<uint8_t> l_vRequest = encodeInstruction(id, kPing, {});
  port->clearPort();
  const int l_iSize = static_cast<int>(l_vRequest.size());
  if (port->writePort(l_vRequest.data(), l_iSize) != l_iSize) {
    return COMM_TX_FAIL;
  }
  Clock::time_point l_oDeadline = Clock::now() + std::chrono::microseconds(replyTimeoutUs(
                                                     *port, l_vRequest.size(), kPingReplyParams));
  PacketDecoder l_oDecoder;
  std::vector<uint8_t> l_vRaw;
  // Bytes that formed whole packets of any kind: a late reply to an earlier request is no
  // sign of a collision.
  std::size_t l_iWholeBytes = 0;
  const ReceiveEnd l_eEnd = receiveUntil(
      *port, l_oDeadline, l_oDecoder,
      [&](const Packet& p_oPacket) {
        // The decoder hands out unstuffed packets, so each is encoded again to learn how many
        // bytes it took on the wire. A ping status without stuffing counts 14.
        l_iWholeBytes +=
            p_oPacket.instruction == kStatus
                ? encodeStatus(p_oPacket.id, p_oPacket.error, p_oPacket.params).size()
                : encodeInstruction(p_oPacket.id, p_oPacket.instruction, p_oPacket.params).size();
        // The increment comes last in the condition, so only full ping replies from this ID are
        // counted, and only the first of them fills in model, firmware and error.
        if (p_oPacket.id == id && p_oPacket.instruction == kStatus &&
            p_oPacket.params.size() == kPingReplyParams && echo.iReplies++ == 0) {
          echo.uiModel = static_cast<uint16_t>(p_oPacket.params[0] | (p_oPacket.params[1] << 8));
          echo.uiFirmware = p_oPacket.params[2];
          echo.uiError = p_oPacket.error;
        }
        return false;  // the window is listened to its end
      },
      &l_vRaw);
  if (l_eEnd == ReceiveEnd::kPortFailed) {
    return COMM_RX_FAIL;
  }
  if (echo.iReplies > 0) {
    return COMM_SUCCESS;
  }
  // Reached only without a counted reply. A frame start with this ID takes precedence; bytes are
  // called garbled only when more arrived than whole packets account for, for example 20 received
  // against 14 in packets.
  echo.bDamagedFrame = holdsFrameOf(l_vRaw, id);
  echo.bGarbled = !echo.bDamagedFrame && l_vRaw.size() > l_iWholeBytes;
  return echo.bDamagedFrame || echo.bGarbled ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
}

int Protocol2PacketHandler::readTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                     uint16_t length, uint8_t* data, uint8_t* error) {
  setError(error, 0);
  // The longest read is 1020 bytes: with the 4 bytes of overhead the status reaches the decoder's
  // limit of 1024, and a longer one would be rejected as noise.
  if (id == kBroadcastId || !isUsableId(id) || length == 0 || data == nullptr ||
      length + kStatusOverhead > kMaxLengthField) {
    return COMM_NOT_AVAILABLE;
  }
  const std::vector<uint8_t> l_vRequest = encodeInstruction(
      id, kRead, {lowByte(address), highByte(address), lowByte(length), highByte(length)});
  Packet l_oReply;
  const int l_iResult = exchange(port, id, l_vRequest, length, true, l_oReply);
  if (l_iResult != COMM_SUCCESS) {
    return l_iResult;
  }
  setError(error, l_oReply.error);
  // Guards the copy: a refusal is accepted with no parameters, and the caller's buffer must then
  // stay untouched.
  if (l_oReply.params.size() == length) {
    std::memcpy(data, l_oReply.params.data(), length);
  }
  return COMM_SUCCESS;
}

int Protocol2PacketHandler::read1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                          uint8_t* data, uint8_t* error) {
  if (data == nullptr) {
    setError(error, 0);
    return COMM_NOT_AVAILABLE;
  }
  return readTxRx(port, id, address, 1, data, error);
}

int Protocol2PacketHandler::read2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                          uint16_t* data, uint8_t* error) {
  if (data == nullptr) {
    setError(error, 0);
    return COMM_NOT_AVAILABLE;
  }
  // Starts from the caller's current value, so that putting the bytes together again after a
  // refused read gives that same value back.
  uint8_t l_vBytes[2] = {lowByte(*data), highByte(*data)};
  const int l_iResult = readTxRx(port, id, address, 2, l_vBytes, error);
  if (l_iResult == COMM_SUCCESS) {
    // Unchanged bytes when the status carried no data.
    *data = static_cast<uint16_t>(l_vBytes[0] | (l_vBytes[1] << 8));
  }
  return l_iResult;
}

// The broadcast ID is allowed here; exchange then returns without a reply and error stays 0. Data
// too long for a packet, above 1019 bytes even without stuffing, makes encodeInstruction return
// nothing, which exchange reports as COMM_TX_ERROR.
int Protocol2PacketHandler::writeTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                      uint16_t length, uint8_t* data, uint8_t* error) {
  setError(error, 0);
  if (!isUsableId(id) || length == 0 || data == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  std::vector<uint8_t> l_vParams = {lowByte(address), highByte(address)};
  l_vParams.insert(l_vParams.end(), data, data + length);
  Packet l_oReply;
  const int l_iResult =
      exchange(port, id, encodeInstruction(id, kWrite, l_vParams), 0, false, l_oReply);
  if (l_iResult == COMM_SUCCESS) {
    setError(error, l_oReply.error);
  }
  return l_iResult;
}

int Protocol2PacketHandler::write1ByteTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                           uint8_t data, uint8_t* error) {
  // The address of the by-value parameter is enough, since writeTxRx copies the byte into its own
  // vector before sending.
  return writeTxRx(port, id, address, 1, &data, error);
}

int Protocol2PacketHandler::write2ByteTxRx(PortHandler* port, uint8_t id, uint16_t address,
                                           uint16_t data, uint8_t* error) {
  uint8_t l_vBytes[2] = {lowByte(data), highByte(data)};
  return writeTxRx(port, id, address, 2, l_vBytes, error);
}

int Protocol2PacketHandler::syncWriteTxOnly(PortHandler* port, uint16_t start_address,
                                            uint16_t data_length, uint8_t* param,
                                            uint16_t param_length) {
  if (data_length == 0 || param_length == 0 || param == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  // Each servo takes its ID plus data_length bytes. With 4 data bytes, three servos need 15; a
  // total of 14 would shift the IDs against the data, so it is refused.
  if (param_length % (data_length + 1u) != 0) {
    return COMM_TX_ERROR;
  }
  std::vector<uint8_t> l_vParams = {lowByte(start_address), highByte(start_address),
                                    lowByte(data_length), highByte(data_length)};
  l_vParams.insert(l_vParams.end(), param, param + param_length);
  Packet l_oUnused;
  return exchange(port, kBroadcastId, encodeInstruction(kBroadcastId, kSyncWrite, l_vParams), 0,
                  false, l_oUnused);
}

int Protocol2PacketHandler::syncReadTxRx(PortHandler* port, uint16_t start_address,
                                         uint16_t data_length, const std::vector<uint8_t>& ids,
                                         std::vector<SyncReadStatus>& statuses) {
  statuses.clear();
  for (const uint8_t l_uiId : ids) {
    // Filled before any check, so the caller finds one entry per ID even when nothing is sent. On
    // each return ahead of the receive step the entries still hold COMM_TX_FAIL, whatever the call
    // itself returns.
    statuses.push_back(SyncReadStatus{l_uiId, COMM_TX_FAIL, 0, {}});
  }
  if (ids.empty() || data_length == 0 || data_length + kStatusOverhead > kMaxLengthField) {
    return COMM_NOT_AVAILABLE;
  }
  for (const uint8_t l_uiId : ids) {
    // Also refuses the broadcast ID, which could not be matched to one place in the reply order.
    if (l_uiId > kLastServoId) {
      return COMM_NOT_AVAILABLE;
    }
  }
  if (port == nullptr || !port->isPortOpen()) {
    return COMM_TX_FAIL;
  }
  std::vector<uint8_t> l_vParams;
  l_vParams.reserve(4 + ids.size());
  for (const uint8_t l_uiByte : {lowByte(start_address), highByte(start_address),
                                 lowByte(data_length), highByte(data_length)}) {
    l_vParams.push_back(l_uiByte);
  }
  for (const uint8_t l_uiId : ids) {
    l_vParams.push_back(l_uiId);
  }
  const std::vector<uint8_t> l_vRequest = encodeInstruction(kBroadcastId, kSyncRead, l_vParams);
  if (l_vRequest.empty()) {
    return COMM_TX_ERROR;
  }
  port->clearPort();
  const int l_iSize = static_cast<int>(l_vRequest.size());
  if (port->writePort(l_vRequest.data(), l_iSize) != l_iSize) {
    return COMM_TX_FAIL;
  }

  // The wait covers all replies at once. Three servos with 4 bytes each make 17 bytes out and 3
  // times 15 back, 620 us at 1,000,000 baud, plus three return delays.
  Clock::time_point l_oDeadline =
      Clock::now() +
      std::chrono::microseconds(replyTimeoutUs(*port, l_vRequest.size(), data_length, ids.size()));
  // The servos answer in list order, so a status settles every ID listed before it: those
  // that sent nothing in its place, or damaged bytes (a corrupt reply).
  std::size_t l_iNext = 0;
  // Rejections counted up to the last accepted status. A higher count later means the damage lies
  // in the gap after it.
  std::size_t l_iRejectedBefore = 0;
  PacketDecoder l_oDecoder;
  const auto l_fnSettleMissing = [&](std::size_t p_iUpTo, bool p_bDamaged) {
    for (; l_iNext < p_iUpTo; ++l_iNext) {
      statuses[l_iNext].result = p_bDamaged ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
    }
  };
  const ReceiveEnd l_eEnd = receiveUntil(*port, l_oDeadline, l_oDecoder, [&](Packet& p_oPacket) {
    if (p_oPacket.instruction != kStatus) {
      return false;
    }
    // The search begins at the first unsettled ID, so a second status from a servo already settled
    // is ignored. An ID listed twice takes two statuses, one for each place.
    std::size_t l_iIndex = l_iNext;
    while (l_iIndex < ids.size() && ids[l_iIndex] != p_oPacket.id) {
      ++l_iIndex;
    }
    const bool l_bFits = p_oPacket.params.size() == data_length ||
                         (p_oPacket.params.empty() && p_oPacket.error != 0);
    if (l_iIndex == ids.size() || !l_bFits) {
      return false;  // stale, foreign, or not an answer to this request
    }
    // With IDs 1, 2, 3 and a status from 1 followed by one from 3, this settles 2: corrupt if a
    // candidate was rejected in between, otherwise timed out. When several IDs are skipped they
    // share the same result.
    l_fnSettleMissing(l_iIndex, l_oDecoder.rejectedCount() > l_iRejectedBefore);
    SyncReadStatus& l_oStatus = statuses[l_iIndex];
    l_oStatus.result = COMM_SUCCESS;
    l_oStatus.error = p_oPacket.error;
    if (p_oPacket.params.size() == data_length) {
      l_oStatus.data = std::move(p_oPacket.params);
    }
    l_iNext = l_iIndex + 1;
    l_iRejectedBefore = l_oDecoder.rejectedCount();
    // Ends the wait as soon as the last ID has answered, even if earlier ones are missing, because
    // a servo whose turn has passed is not expected any more.
    return l_iNext == ids.size();
  });
  const bool l_bDeviceLost = l_eEnd == ReceiveEnd::kPortFailed;
  // Marks the open entries first and moves l_iNext to the end, so the settling call below finds
  // nothing left to overwrite. Replies taken before the failure keep their success.
  if (l_bDeviceLost) {
    for (; l_iNext < ids.size(); ++l_iNext) {
      statuses[l_iNext].result = COMM_RX_FAIL;
    }
  }
  // Covers the IDs after the last accepted status. Here unfinished bytes also count as damage,
  // since a reply cut off at the deadline was never rejected.
  l_fnSettleMissing(
      ids.size(), l_oDecoder.rejectedCount() > l_iRejectedBefore || l_oDecoder.pendingBytes() > 0);
  for (const SyncReadStatus& l_oStatus : statuses) {
    if (l_oStatus.result != COMM_SUCCESS) {
      return l_oStatus.result;
    }
  }
  return COMM_SUCCESS;
}

}  // namespace dynamixel
