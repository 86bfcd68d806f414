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

// Incremental decoder: bytes go in as they arrive, in any split; whole checked
// packets come out. It skips garbage to the next header FF FF FD 00, rejects a
// bad CRC, an impossible length (below 3 or above kMaxLengthField) or a status
// without its error byte (and resynchronises one byte further on), and never
// treats FF FF FD FD as a header. A packet cut short is dropped as soon as a
// whole valid packet follows it. It reads only the bytes it was fed.
class PacketDecoder {
 public:
  // Appends size bytes at data (data may be null when size is 0).
  void feed(const uint8_t* data, std::size_t size);
  // The next whole packet, or nothing until more bytes arrive. After it
  // returns nothing, pendingBytes() is below kHeaderSize + kMaxLengthField.
  std::optional<Packet> next();
  // Packets dropped for a bad CRC or length since construction or reset.
  std::size_t rejectedCount() const { return m_iRejected; }
  // Bytes held that do not yet form a whole packet.
  std::size_t pendingBytes() const { return m_vBuffer.size() - m_iStart; }
  void reset();

 private:
  enum class Candidate { kValid, kInvalid, kIncomplete };
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // Judges the packet whose header starts at p_iPos; fills p_pPacket (may be
  // null) when it is valid.
  Candidate examine(std::size_t p_iPos, Packet* p_pPacket) const;
  // Position of the first header FF FF FD 00 at or after p_iFrom, or kNotFound.
  std::size_t findHeader(std::size_t p_iFrom) const;

  std::vector<uint8_t> m_vBuffer;
  std::size_t m_iStart = 0;
  std::size_t m_iRejected = 0;
};

}  // namespace dynamixel
