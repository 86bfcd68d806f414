#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "PacketCodec.h"

// Helpers shared by the codec's fuzz targets.
namespace fuzz {

// Stops the run with a crash report, which libFuzzer keeps as a finding.
inline void require(bool p_bHolds) {
  if (!p_bHolds) {
    std::abort();
  }
}

inline bool samePacket(const dynamixel::Packet& p_oA, const dynamixel::Packet& p_oB) {
  return p_oA.id == p_oB.id && p_oA.instruction == p_oB.instruction && p_oA.error == p_oB.error &&
         p_oA.params == p_oB.params;
}

inline bool samePackets(const std::vector<dynamixel::Packet>& p_vA,
                        const std::vector<dynamixel::Packet>& p_vB) {
  if (p_vA.size() != p_vB.size()) {
    return false;
  }
  for (std::size_t l_i = 0; l_i < p_vA.size(); ++l_i) {
    if (!samePacket(p_vA[l_i], p_vB[l_i])) {
      return false;
    }
  }
  return true;
}

// Empty when the packet does not fit a length field.
inline std::vector<uint8_t> encode(const dynamixel::Packet& p_oPacket) {
  if (p_oPacket.instruction == dynamixel::kStatus) {
    return dynamixel::encodeStatus(p_oPacket.id, p_oPacket.error, p_oPacket.params);
  }
  return dynamixel::encodeInstruction(p_oPacket.id, p_oPacket.instruction, p_oPacket.params);
}

// Whether the stuffed body of p_oPacket fits a length field, computed apart
// from the encoder so that a wrong refusal is caught.
inline bool fits(const dynamixel::Packet& p_oPacket) {
  std::vector<uint8_t> l_vBody = {p_oPacket.instruction};
  if (p_oPacket.instruction == dynamixel::kStatus) {
    l_vBody.push_back(p_oPacket.error);
  }
  l_vBody.insert(l_vBody.end(), p_oPacket.params.begin(), p_oPacket.params.end());
  return dynamixel::stuff(l_vBody).size() + 2 <= dynamixel::kMaxLengthField;
}

// What a decoder gives out and still holds after a whole stream.
struct Decoded {
  std::vector<dynamixel::Packet> vPackets;
  std::size_t iRejected = 0;
  std::size_t iPending = 0;
};

inline bool sameDecoded(const Decoded& p_oA, const Decoded& p_oB) {
  return samePackets(p_oA.vPackets, p_oB.vPackets) && p_oA.iRejected == p_oB.iRejected &&
         p_oA.iPending == p_oB.iPending;
}

// Decodes p_pData in pieces whose sizes come from p_vSizes in turn, over and
// over (each taken as 1 + its value); in one piece when p_vSizes is empty, byte
// by byte when it is {0}. Each piece is copied to a block of exactly its size
// so that a read past it is caught, and the bound on held bytes is checked
// after every feed.
inline Decoded decodeInPieces(const uint8_t* p_pData, std::size_t p_iSize,
                              const std::vector<std::size_t>& p_vSizes) {
  dynamixel::PacketDecoder l_oDecoder;
  Decoded l_oOut;
  std::size_t l_iPos = 0;
  std::size_t l_iPiece = 0;
  while (l_iPos < p_iSize) {
    std::size_t l_iCount = p_iSize - l_iPos;
    if (!p_vSizes.empty()) {
      l_iCount = std::min(l_iCount, p_vSizes[l_iPiece % p_vSizes.size()] + 1);
    }
    ++l_iPiece;
    const std::vector<uint8_t> l_vPiece(p_pData + l_iPos, p_pData + l_iPos + l_iCount);
    l_oDecoder.feed(l_vPiece.data(), l_vPiece.size());
    while (std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next()) {
      l_oOut.vPackets.push_back(std::move(*l_oPacket));
    }
    require(l_oDecoder.pendingBytes() < dynamixel::kHeaderSize + dynamixel::kMaxLengthField);
    l_iPos += l_iCount;
  }
  l_oOut.iRejected = l_oDecoder.rejectedCount();
  l_oOut.iPending = l_oDecoder.pendingBytes();
  return l_oOut;
}

}  // namespace fuzz
