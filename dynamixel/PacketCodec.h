#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Protocol 2.0 framing, shared by the host side (PacketHandler) and the servo
// simulator, so both ends speak one definition.
//
// Packet on the wire: FF FF FD 00 | ID | LEN_L LEN_H | INST | [ERR] PARAMS | CRC_L CRC_H
// LEN counts INST, ERR (status only), the stuffed parameters and the CRC.
namespace dynamixel {

constexpr uint8_t kBroadcastId = 0xFE;
constexpr std::size_t kHeaderSize = 7;      // FF FF FD 00 ID LEN_L LEN_H
constexpr std::size_t kMinPacketSize = 10;  // header + instruction + CRC
constexpr std::size_t kMinStatusSize = 11;  // header + 0x55 + error + CRC
// The largest length field the decoder accepts; a longer one is taken as noise.
constexpr std::size_t kMaxLengthField = 1024;

enum Instruction : uint8_t {
  kPing = 0x01,
  kRead = 0x02,
  kWrite = 0x03,
  kRegWrite = 0x04,
  kAction = 0x05,
  kReboot = 0x08,
  kStatus = 0x55,
  kSyncRead = 0x82,
  kSyncWrite = 0x83,
};

// A decoded packet, unstuffed. For a status packet (instruction 0x55) error
// holds the servo's error byte and params what follows it; for an instruction
// packet error is 0.
struct Packet {
  uint8_t id = 0;
  uint8_t instruction = 0;
  uint8_t error = 0;
  std::vector<uint8_t> params;
};

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR.
uint16_t crc16(const uint8_t* data, std::size_t size);

// Complete instruction packet, stuffed and with its CRC. Empty when the
// stuffed length field would exceed kMaxLengthField.
std::vector<uint8_t> encodeInstruction(uint8_t id, uint8_t instruction,
                                       const std::vector<uint8_t>& params);
// Complete status packet (instruction 0x55), stuffed and with its CRC. Empty
// when the stuffed length field would exceed kMaxLengthField.
std::vector<uint8_t> encodeStatus(uint8_t id, uint8_t error, const std::vector<uint8_t>& params);

// Inserts an FD after every FF FF FD in body (instruction through last parameter).
std::vector<uint8_t> stuff(const std::vector<uint8_t>& body);
// Removes the FD after every FF FF FD FD.
std::vector<uint8_t> unstuff(const std::vector<uint8_t>& body);

// Incremental decoder: bytes go in as they arrive, whole checked packets come
// out, and which packets come out never depends on how the bytes were split
// into feeds. It reads only the bytes it was fed.
//
// Framing rule. Every header FF FF FD 00 starts a candidate, wherever it lies,
// also inside another candidate. A candidate is judged once the last byte its
// length field claims has arrived, or as soon as the length field arrives when
// that length is impossible (below 3 or above kMaxLengthField). It is a packet
// when its CRC, computed over the bytes as received, checks and it is not a
// status without its error byte; only then is its body unstuffed.
// - Overlap: where candidates overlap, the one whose last byte comes first in
//   the stream wins (on a tie, the one with the earlier header). Its bytes are
//   consumed; candidates that began before it are dropped as cut off, and
//   headers inside it are taken as its own bytes.
// - Resynchronisation: a bad candidate (bad CRC, impossible length, status
//   without error byte) drops only its own header. The headers after its first
//   byte are candidates already, so nothing is waited for or rescanned.
// - Stuffing: the sender puts an FD after every FF FF FD of the body, so FF FF
//   FD FD is never a header and a well-formed body holds none. A header can
//   then start only in a well-formed packet's last four bytes, and its
//   candidate ends later: a well-formed packet always wins against what lies
//   inside it, and a packet cut short holds back no whole one after it. A body
//   that breaks the stuffing rule and holds a whole packet loses to that packet.
// Every decision depends only on the bytes up to the one that settles it.
class PacketDecoder {
 public:
  // Appends size bytes at data (data may be null when size is 0).
  void feed(const uint8_t* data, std::size_t size);
  // The next whole packet, or nothing until more bytes arrive. After it
  // returns nothing, pendingBytes() is below kHeaderSize + kMaxLengthField.
  std::optional<Packet> next();
  // Candidates dropped since construction or reset: bad CRC, impossible
  // length, status without error byte, or cut off by a packet that ended first.
  std::size_t rejectedCount() const { return m_iRejected; }
  // Bytes held that do not yet form a whole packet: from the first candidate
  // still undecided, or from a partial header at the end.
  std::size_t pendingBytes() const { return m_vBuffer.size() - m_iStart; }
  void reset();

 private:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // Fills p_oPacket when the complete candidate whose header starts at p_iPos
  // is a packet; false when it is bad.
  bool examine(std::size_t p_iPos, Packet& p_oPacket) const;
  // Index in m_vBuffer of the byte that settles the candidate at p_iPos, or
  // kNotFound while its length field has not arrived.
  std::size_t decisionByte(std::size_t p_iPos) const;
  // Records the headers that start in the bytes not yet searched.
  void findHeaders();
  void updateStart();

  std::vector<uint8_t> m_vBuffer;
  std::size_t m_iStart = 0;          // first byte held
  std::size_t m_iScanned = 0;        // first position not yet searched for a header
  std::vector<std::size_t> m_vOpen;  // headers of undecided candidates, ascending
  std::size_t m_iRejected = 0;
};

}  // namespace dynamixel
