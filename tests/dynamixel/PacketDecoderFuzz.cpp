#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "PacketCodec.h"

namespace {

// Stops the run with a crash report when an invariant breaks.
void require(bool p_bHolds) {
  if (!p_bHolds) {
    std::abort();
  }
}

bool samePacket(const dynamixel::Packet& p_oA, const dynamixel::Packet& p_oB) {
  return p_oA.id == p_oB.id && p_oA.instruction == p_oB.instruction && p_oA.error == p_oB.error &&
         p_oA.params == p_oB.params;
}

std::vector<uint8_t> encode(const dynamixel::Packet& p_oPacket) {
  if (p_oPacket.instruction == dynamixel::kStatus) {
    return dynamixel::encodeStatus(p_oPacket.id, p_oPacket.error, p_oPacket.params);
  }
  return dynamixel::encodeInstruction(p_oPacket.id, p_oPacket.instruction, p_oPacket.params);
}

// Every packet decoded must re-encode to bytes that decode to it again, alone.
void checkRoundTrip(const dynamixel::Packet& p_oPacket) {
  const std::vector<uint8_t> l_vWire = encode(p_oPacket);
  require(!l_vWire.empty());
  dynamixel::PacketDecoder l_oDecoder;
  l_oDecoder.feed(l_vWire.data(), l_vWire.size());
  const std::optional<dynamixel::Packet> l_oAgain = l_oDecoder.next();
  require(l_oAgain.has_value() && samePacket(*l_oAgain, p_oPacket));
  require(!l_oDecoder.next().has_value());
  require(l_oDecoder.pendingBytes() == 0 && l_oDecoder.rejectedCount() == 0);
}

// Decodes p_pData in chunks of p_iChunk bytes, checking every packet and the
// bound on held bytes after each feed.
void decodeInChunks(const uint8_t* p_pData, std::size_t p_iSize, std::size_t p_iChunk) {
  dynamixel::PacketDecoder l_oDecoder;
  for (std::size_t l_iPos = 0; l_iPos < p_iSize; l_iPos += p_iChunk) {
    const std::size_t l_iCount = p_iSize - l_iPos < p_iChunk ? p_iSize - l_iPos : p_iChunk;
    // A copy of exactly this chunk, so a read past it is caught.
    const std::vector<uint8_t> l_vChunk(p_pData + l_iPos, p_pData + l_iPos + l_iCount);
    l_oDecoder.feed(l_vChunk.data(), l_vChunk.size());
    while (std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next()) {
      require(l_oPacket->params.size() + 3 <= dynamixel::kMaxLengthField);
      checkRoundTrip(*l_oPacket);
    }
    require(l_oDecoder.pendingBytes() < dynamixel::kHeaderSize + dynamixel::kMaxLengthField);
  }
}

}  // namespace

// The first byte chooses the split of the rest into feeds; the rest is also
// decoded whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* p_pData, std::size_t p_iSize) {
  if (p_iSize == 0) {
    return 0;
  }
  const std::size_t l_iChunk = static_cast<std::size_t>(p_pData[0] % 32) + 1;
  decodeInChunks(p_pData + 1, p_iSize - 1, l_iChunk);
  decodeInChunks(p_pData + 1, p_iSize - 1, p_iSize);
  return 0;
}
