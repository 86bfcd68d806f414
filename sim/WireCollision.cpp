/*
 * Rebuilds the shared line bit by bit from the overlapping frames, then decodes it as one receiver
 * would. levelOf gives a single transmitter's level, and the lambda in collideOnWire combines them
 * so that one 0 pulls the line down. The loop steps over idle bits singly and takes ten bits for
 * each byte it finds.
 */
#include "WireCollision.h"

#include <algorithm>

namespace servosim {

namespace {

constexpr std::size_t kBitsPerByte = 10;  // start, 8 data, stop
constexpr std::size_t kDataBits = 8;

// Level of bit p_iBit of one transmitter's 8N1 stream (1 beyond its end: idle).
bool levelOf(const std::vector<uint8_t>& p_vFrame, std::size_t p_iBit) {
  const std::size_t l_iByte = p_iBit / kBitsPerByte;
  if (l_iByte >= p_vFrame.size()) {
    return true;
  }
  const std::size_t l_iSlot = p_iBit % kBitsPerByte;
  if (l_iSlot == 0) {
    return false;  // start bit
  }
  if (l_iSlot > kDataBits) {
    return true;  // stop bit
  }
  // Slots 1 to 8 hold data bits 0 to 7: stream bit 13 is slot 3 of byte 1, so its data bit 2.
  return ((p_vFrame[l_iByte] >> (l_iSlot - 1)) & 1U) != 0;
}

}  // namespace

std::vector<uint8_t> collideOnWire(const std::vector<std::vector<uint8_t>>& p_vFrames,
                                   int p_iSkewBits) {
  const std::size_t l_iSkew = static_cast<std::size_t>(std::max(0, p_iSkewBits));
  std::size_t l_iLength = 0;
  for (std::size_t l_iIndex = 0; l_iIndex < p_vFrames.size(); ++l_iIndex) {
    // The maximum is needed because an early long frame can outlast a later short one. With a skew
    // of 3, frames of 6 and 2 bytes end at bits 60 and 23, giving 60.
    l_iLength = std::max(l_iLength, l_iIndex * l_iSkew + p_vFrames[l_iIndex].size() * kBitsPerByte);
  }
  const auto l_fLine = [&](std::size_t p_iBit) {
    for (std::size_t l_iIndex = 0; l_iIndex < p_vFrames.size(); ++l_iIndex) {
      const std::size_t l_iStart = l_iIndex * l_iSkew;
      if (p_iBit >= l_iStart && !levelOf(p_vFrames[l_iIndex], p_iBit - l_iStart)) {
        return false;
      }
    }
    return true;
  };
  std::vector<uint8_t> l_vReceived;
  std::size_t l_iBit = 0;
  while (l_iBit < l_iLength) {
    if (l_fLine(l_iBit)) {
      ++l_iBit;
      continue;
    }
    unsigned l_uiByte = 0;
    for (std::size_t l_iData = 0; l_iData < kDataBits; ++l_iData) {
      if (l_fLine(l_iBit + 1 + l_iData)) {
        l_uiByte |= 1U << l_iData;
      }
    }
    // Samples past l_iLength read as idle 1, so a byte begun near the end still completes.
    const bool l_bStop = l_fLine(l_iBit + kBitsPerByte - 1);
    l_vReceived.push_back(l_bStop ? static_cast<uint8_t>(l_uiByte) : uint8_t{0});
    l_iBit += kBitsPerByte;
  }
  return l_vReceived;
}

}  // namespace servosim
