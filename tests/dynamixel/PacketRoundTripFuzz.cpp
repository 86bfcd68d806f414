#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzPacket.h"
#include "PacketCodec.h"

// Packets built from the input, encoded and stuffed back to back, must decode
// to exactly themselves, whole, byte by byte and split where the input says,
// with nothing rejected and nothing held.
//
// Input: byte 0 gives the number of packets (1 + value % 4). Each packet is
// four bytes, kind, ID, code, count, then its parameters: bit 0 of kind makes
// it a status whose error byte is the code (else the code is the instruction;
// instruction 55 is a status by definition, so it becomes one with error 0),
// bits 1 and 2 of kind add 256 or 512 to the count. The bytes after the last
// packet are piece sizes (1 + value each, used in turn).
namespace {

constexpr std::size_t kMaxPackets = 4;
constexpr std::size_t kDescriptionSize = 4;

class Reader {
 public:
  Reader(const uint8_t* p_pData, std::size_t p_iSize) : m_pData(p_pData), m_iSize(p_iSize) {}
  std::size_t left() const { return m_iSize - m_iPos; }
  uint8_t byte() { return m_pData[m_iPos++]; }
  // Up to p_iCount bytes, fewer where the input ends.
  std::vector<uint8_t> bytes(std::size_t p_iCount) {
    const std::size_t l_iCount = std::min(p_iCount, left());
    std::vector<uint8_t> l_vOut(m_pData + m_iPos, m_pData + m_iPos + l_iCount);
    m_iPos += l_iCount;
    return l_vOut;
  }

 private:
  const uint8_t* m_pData;
  std::size_t m_iSize;
  std::size_t m_iPos = 0;
};

dynamixel::Packet readPacket(Reader& p_oReader) {
  const uint8_t l_uiKind = p_oReader.byte();
  dynamixel::Packet l_oPacket;
  l_oPacket.id = p_oReader.byte();
  const uint8_t l_uiCode = p_oReader.byte();
  const std::size_t l_iCount =
      static_cast<std::size_t>(p_oReader.byte()) + 256 * ((l_uiKind >> 1) & 3u);
  if ((l_uiKind & 1u) != 0 || l_uiCode == dynamixel::kStatus) {
    l_oPacket.instruction = dynamixel::kStatus;
    l_oPacket.error = (l_uiKind & 1u) != 0 ? l_uiCode : 0;
  } else {
    l_oPacket.instruction = l_uiCode;
  }
  l_oPacket.params = p_oReader.bytes(l_iCount);
  return l_oPacket;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* p_pData, std::size_t p_iSize) {
  Reader l_oReader(p_pData, p_iSize);
  if (l_oReader.left() == 0) {
    return 0;
  }
  const std::size_t l_iPackets = 1 + l_oReader.byte() % kMaxPackets;
  std::vector<dynamixel::Packet> l_vPackets;
  std::vector<uint8_t> l_vStream;
  for (std::size_t l_i = 0; l_i < l_iPackets && l_oReader.left() >= kDescriptionSize; ++l_i) {
    const dynamixel::Packet l_oPacket = readPacket(l_oReader);
    const std::vector<uint8_t> l_vWire = fuzz::encode(l_oPacket);
    fuzz::require(l_vWire.empty() != fuzz::fits(l_oPacket));
    if (l_vWire.empty()) {
      continue;
    }
    l_vPackets.push_back(l_oPacket);
    l_vStream.insert(l_vStream.end(), l_vWire.begin(), l_vWire.end());
  }
  std::vector<std::size_t> l_vSizes;
  for (const uint8_t l_uiSize : l_oReader.bytes(l_oReader.left())) {
    l_vSizes.push_back(l_uiSize);
  }

  const fuzz::Decoded l_oExpected{l_vPackets, 0, 0};
  for (const std::vector<std::size_t>& l_vSplit :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{0}, l_vSizes}) {
    fuzz::require(fuzz::sameDecoded(
        fuzz::decodeInPieces(l_vStream.data(), l_vStream.size(), l_vSplit), l_oExpected));
  }
  return 0;
}
