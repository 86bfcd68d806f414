#include "PacketCodec.h"

#include <algorithm>
#include <cstddef>

#include <boost/crc.hpp>

namespace dynamixel {

namespace {

constexpr uint8_t kHeader[] = {0xFF, 0xFF, 0xFD, 0x00};
constexpr std::size_t kHeaderMarkSize = sizeof(kHeader);
constexpr std::size_t kCrcSize = 2;
// Smallest length field: the instruction byte and the CRC.
constexpr std::size_t kMinLengthField = 1 + kCrcSize;
// Consumed bytes are dropped from the front of the buffer once this many gather.
constexpr std::size_t kCompactThreshold = 4096;

// The body is the instruction byte through the last parameter; returns an
// empty vector when its stuffed form does not fit the length field.
std::vector<uint8_t> frame(uint8_t p_uiId, const std::vector<uint8_t>& p_vBody) {
  const std::vector<uint8_t> l_vStuffed = stuff(p_vBody);
  const std::size_t l_iLength = l_vStuffed.size() + kCrcSize;
  if (l_iLength > kMaxLengthField) {
    return {};
  }
  std::vector<uint8_t> l_vPacket;
  l_vPacket.reserve(kHeaderSize + l_iLength);
  l_vPacket.insert(l_vPacket.end(), std::begin(kHeader), std::end(kHeader));
  l_vPacket.push_back(p_uiId);
  l_vPacket.push_back(static_cast<uint8_t>(l_iLength & 0xFF));
  l_vPacket.push_back(static_cast<uint8_t>(l_iLength >> 8));
  l_vPacket.insert(l_vPacket.end(), l_vStuffed.begin(), l_vStuffed.end());
  const uint16_t l_uiCrc = crc16(l_vPacket.data(), l_vPacket.size());
  l_vPacket.push_back(static_cast<uint8_t>(l_uiCrc & 0xFF));
  l_vPacket.push_back(static_cast<uint8_t>(l_uiCrc >> 8));
  return l_vPacket;
}

bool isHeaderAt(const std::vector<uint8_t>& p_vBuffer, std::size_t p_iPos) {
  return std::equal(std::begin(kHeader), std::end(kHeader),
                    p_vBuffer.begin() + static_cast<std::ptrdiff_t>(p_iPos));
}

}  // namespace

uint16_t crc16(const uint8_t* data, std::size_t size) {
  boost::crc_optimal<16, 0x8005, 0, 0, false, false> l_oCrc;
  l_oCrc.process_bytes(data, size);
  return l_oCrc.checksum();
}

std::vector<uint8_t> encodeInstruction(uint8_t id, uint8_t instruction,
                                       const std::vector<uint8_t>& params) {
  // Sized once and filled in place: gcc 12 at -O3 warns falsely on
  // reserve-then-push_back here.
  std::vector<uint8_t> l_vBody(params.size() + 1);
  l_vBody[0] = instruction;
  std::copy(params.begin(), params.end(), l_vBody.begin() + 1);
  return frame(id, l_vBody);
}

std::vector<uint8_t> encodeStatus(uint8_t id, uint8_t error, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> l_vBody(params.size() + 2);
  l_vBody[0] = kStatus;
  l_vBody[1] = error;
  std::copy(params.begin(), params.end(), l_vBody.begin() + 2);
  return frame(id, l_vBody);
}

std::vector<uint8_t> stuff(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> l_vOut;
  l_vOut.reserve(body.size() + body.size() / 3 + 1);
  for (std::size_t l_i = 0; l_i < body.size(); ++l_i) {
    l_vOut.push_back(body[l_i]);
    // The pattern cannot overlap itself, so checking the last three bytes
    // written from the input is enough.
    if (l_i >= 2 && body[l_i] == 0xFD && body[l_i - 1] == 0xFF && body[l_i - 2] == 0xFF) {
      l_vOut.push_back(0xFD);
    }
  }
  return l_vOut;
}

std::vector<uint8_t> unstuff(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> l_vOut;
  l_vOut.reserve(body.size());
  std::size_t l_i = 0;
  while (l_i < body.size()) {
    l_vOut.push_back(body[l_i]);
    if (l_i + 3 < body.size() && body[l_i] == 0xFF && body[l_i + 1] == 0xFF &&
        body[l_i + 2] == 0xFD && body[l_i + 3] == 0xFD) {
      l_vOut.push_back(0xFF);
      l_vOut.push_back(0xFD);
      l_i += 4;  // the fourth byte is the inserted one
    } else {
      ++l_i;
    }
  }
  return l_vOut;
}

void PacketDecoder::feed(const uint8_t* data, std::size_t size) {
  if (m_iStart == m_vBuffer.size()) {
    // Nothing held: no candidate is open and nothing is left to search.
    m_vBuffer.clear();
    m_iStart = 0;
    m_iScanned = 0;
  } else if (m_iStart >= kCompactThreshold) {
    m_vBuffer.erase(m_vBuffer.begin(), m_vBuffer.begin() + static_cast<std::ptrdiff_t>(m_iStart));
    for (std::size_t& l_iOpen : m_vOpen) {
      l_iOpen -= m_iStart;
    }
    m_iScanned -= m_iStart;
    m_iStart = 0;
  }
  if (size > 0) {
    m_vBuffer.insert(m_vBuffer.end(), data, data + size);
  }
}

void PacketDecoder::reset() {
  m_vBuffer.clear();
  m_vOpen.clear();
  m_iStart = 0;
  m_iScanned = 0;
  m_iRejected = 0;
}

std::size_t PacketDecoder::decisionByte(std::size_t p_iPos) const {
  if (m_vBuffer.size() - p_iPos < kHeaderSize) {
    return kNotFound;
  }
  const std::size_t l_iLength = static_cast<std::size_t>(m_vBuffer[p_iPos + 5]) |
                                (static_cast<std::size_t>(m_vBuffer[p_iPos + 6]) << 8);
  if (l_iLength < kMinLengthField || l_iLength > kMaxLengthField) {
    return p_iPos + kHeaderSize - 1;  // the length field alone settles it
  }
  return p_iPos + kHeaderSize + l_iLength - 1;
}

bool PacketDecoder::examine(std::size_t p_iPos, Packet& p_oPacket) const {
  const std::size_t l_iLength = static_cast<std::size_t>(m_vBuffer[p_iPos + 5]) |
                                (static_cast<std::size_t>(m_vBuffer[p_iPos + 6]) << 8);
  if (l_iLength < kMinLengthField || l_iLength > kMaxLengthField) {
    return false;
  }
  const std::size_t l_iTotal = kHeaderSize + l_iLength;
  const uint8_t* l_pPacket = m_vBuffer.data() + p_iPos;
  const uint16_t l_uiCrc = crc16(l_pPacket, l_iTotal - kCrcSize);
  const uint16_t l_uiSent =
      static_cast<uint16_t>(l_pPacket[l_iTotal - 2] | (l_pPacket[l_iTotal - 1] << 8));
  if (l_uiCrc != l_uiSent) {
    return false;
  }
  // CRC first, over the bytes as received; only then undo the stuffing.
  const std::vector<uint8_t> l_vBody =
      unstuff(std::vector<uint8_t>(l_pPacket + kHeaderSize, l_pPacket + l_iTotal - kCrcSize));
  const bool l_bStatus = l_vBody[0] == kStatus;
  if (l_bStatus && l_vBody.size() < 2) {
    return false;  // a status without its error byte
  }
  p_oPacket.id = l_pPacket[4];
  p_oPacket.instruction = l_vBody[0];
  const std::size_t l_iParamsStart = l_bStatus ? 2 : 1;
  p_oPacket.error = l_bStatus ? l_vBody[1] : 0;
  p_oPacket.params.assign(l_vBody.begin() + static_cast<std::ptrdiff_t>(l_iParamsStart),
                          l_vBody.end());
  return true;
}

void PacketDecoder::findHeaders() {
  const std::size_t l_iSize = m_vBuffer.size();
  std::size_t l_i = m_iScanned;
  for (; l_i + kHeaderMarkSize <= l_iSize; ++l_i) {
    if (m_vBuffer[l_i] == kHeader[0] && isHeaderAt(m_vBuffer, l_i)) {
      m_vOpen.push_back(l_i);
    }
  }
  // A position too close to the end is searched again later only if the bytes
  // there may still grow into a header.
  while (l_i < l_iSize && !std::equal(m_vBuffer.begin() + static_cast<std::ptrdiff_t>(l_i),
                                      m_vBuffer.end(), std::begin(kHeader))) {
    ++l_i;
  }
  m_iScanned = std::max(m_iScanned, l_i);
}

void PacketDecoder::updateStart() { m_iStart = m_vOpen.empty() ? m_iScanned : m_vOpen.front(); }

std::optional<Packet> PacketDecoder::next() {
  findHeaders();
  while (true) {
    // The candidate settled by the earliest byte that has arrived goes first;
    // m_vOpen is ascending, so on a tie the earlier header does.
    std::size_t l_iBest = kNotFound;
    std::size_t l_iBestByte = kNotFound;
    for (std::size_t l_i = 0; l_i < m_vOpen.size(); ++l_i) {
      const std::size_t l_iByte = decisionByte(m_vOpen[l_i]);
      if (l_iByte < m_vBuffer.size() && l_iByte < l_iBestByte) {
        l_iBest = l_i;
        l_iBestByte = l_iByte;
      }
    }
    if (l_iBest == kNotFound) {
      updateStart();
      return std::nullopt;
    }
    const auto l_itBest = m_vOpen.begin() + static_cast<std::ptrdiff_t>(l_iBest);
    Packet l_oPacket;
    if (!examine(*l_itBest, l_oPacket)) {
      ++m_iRejected;
      m_vOpen.erase(l_itBest);
      continue;
    }
    // Earlier headers are cut off; later ones up to the packet's end are its bytes.
    m_iRejected += l_iBest;
    const std::size_t l_iEnd = l_iBestByte + 1;
    m_vOpen.erase(m_vOpen.begin(), std::lower_bound(m_vOpen.begin(), m_vOpen.end(), l_iEnd));
    m_iScanned = std::max(m_iScanned, l_iEnd);
    updateStart();
    return l_oPacket;
  }
}

}  // namespace dynamixel
