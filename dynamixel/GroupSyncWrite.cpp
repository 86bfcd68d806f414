/*
 * Gathers servo entries into one parameter block and sends it as a single packet. Data is copied
 * by addParam, so the caller's buffer is free afterwards. Sending keeps the entries, so clearParam
 * must come before new values for the same servos.
 */
#include "GroupSyncWrite.h"

#include <algorithm>

namespace dynamixel {

GroupSyncWrite::GroupSyncWrite(PortHandler* port, PacketHandler* ph, uint16_t start_address,
                               uint16_t data_length)
    : m_pPort(port),
      m_pPacketHandler(ph),
      m_uiStartAddress(start_address),
      m_uiDataLength(data_length) {}

bool GroupSyncWrite::addParam(uint8_t id, uint8_t* data) {
  if (data == nullptr || std::find(m_vIds.begin(), m_vIds.end(), id) != m_vIds.end()) {
    return false;
  }
  m_vIds.push_back(id);
  m_vParams.push_back(id);
  // The buffer must hold m_uiDataLength bytes; with 4, an entry takes 5.
  m_vParams.insert(m_vParams.end(), data, data + m_uiDataLength);
  return true;
}

void GroupSyncWrite::clearParam() {
  m_vIds.clear();
  m_vParams.clear();
}

int GroupSyncWrite::txPacket() {
  if (m_vIds.empty() || m_pPacketHandler == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  return m_pPacketHandler->syncWriteTxOnly(m_pPort, m_uiStartAddress, m_uiDataLength,
                                           m_vParams.data(),
                                           static_cast<uint16_t>(m_vParams.size()));
}

}  // namespace dynamixel
