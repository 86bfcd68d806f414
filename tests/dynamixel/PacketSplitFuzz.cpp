#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzPacket.h"
#include "PacketCodec.h"

// Any bytes, decoded whole, byte by byte and in pieces the input chooses, must
// give the same packets, rejections and held bytes; every packet must come back
// from its own encoding.
//
// Input: the low four bits of byte 0 give the number n of piece sizes that
// follow, then n bytes of piece sizes (1 + value each, used in turn), then the
// stream. When bit 4 of byte 0 is set, every header in the stream first gets a
// correct CRC at the end its length field claims (the last header first, so an
// earlier one wins where they overwrite each other): packets nested in packets
// are then within the fuzzer's reach, which a CRC left to chance never is.
namespace {

constexpr uint8_t kSizeCountMask = 0x0F;
constexpr uint8_t kFixCrcFlag = 0x10;

void fixCrcs(std::vector<uint8_t>& p_vStream) {
  for (std::size_t l_i = p_vStream.size(); l_i-- > 0;) {
    if (l_i + dynamixel::kHeaderSize > p_vStream.size() || p_vStream[l_i] != 0xFF ||
        p_vStream[l_i + 1] != 0xFF || p_vStream[l_i + 2] != 0xFD || p_vStream[l_i + 3] != 0x00) {
      continue;
    }
    const std::size_t l_iLength = static_cast<std::size_t>(p_vStream[l_i + 5]) |
                                  (static_cast<std::size_t>(p_vStream[l_i + 6]) << 8);
    const std::size_t l_iTotal = dynamixel::kHeaderSize + l_iLength;
    if (l_iLength < 2 || l_iTotal > p_vStream.size() - l_i) {
      continue;
    }
    const uint16_t l_uiCrc = dynamixel::crc16(p_vStream.data() + l_i, l_iTotal - 2);
    p_vStream[l_i + l_iTotal - 2] = static_cast<uint8_t>(l_uiCrc & 0xFF);
    p_vStream[l_i + l_iTotal - 1] = static_cast<uint8_t>(l_uiCrc >> 8);
  }
}

void checkReencodes(const dynamixel::Packet& p_oPacket) {
  const std::vector<uint8_t> l_vWire = fuzz::encode(p_oPacket);
  // A body decoded without its stuffing may grow past the length field when
  // stuffed again; the encoder must refuse exactly those.
  fuzz::require(l_vWire.empty() != fuzz::fits(p_oPacket));
  if (l_vWire.empty()) {
    return;
  }
  const fuzz::Decoded l_oAgain = fuzz::decodeInPieces(l_vWire.data(), l_vWire.size(), {});
  fuzz::require(l_oAgain.vPackets.size() == 1 && fuzz::samePacket(l_oAgain.vPackets[0], p_oPacket));
  fuzz::require(l_oAgain.iRejected == 0 && l_oAgain.iPending == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* p_pData, std::size_t p_iSize) {
  if (p_iSize == 0) {
    return 0;
  }
  const std::size_t l_iSizes = std::min<std::size_t>(p_pData[0] & kSizeCountMask, p_iSize - 1);
  const std::vector<std::size_t> l_vSizes(p_pData + 1, p_pData + 1 + l_iSizes);
  std::vector<uint8_t> l_vStream(p_pData + 1 + l_iSizes, p_pData + p_iSize);
  if ((p_pData[0] & kFixCrcFlag) != 0) {
    fixCrcs(l_vStream);
  }

  const fuzz::Decoded l_oWhole = fuzz::decodeInPieces(l_vStream.data(), l_vStream.size(), {});
  for (const std::vector<std::size_t>& l_vSplit : {std::vector<std::size_t>{0}, l_vSizes}) {
    fuzz::require(fuzz::sameDecoded(
        fuzz::decodeInPieces(l_vStream.data(), l_vStream.size(), l_vSplit), l_oWhole));
  }
  for (const dynamixel::Packet& l_oPacket : l_oWhole.vPackets) {
    checkReencodes(l_oPacket);
  }
  return 0;
}
