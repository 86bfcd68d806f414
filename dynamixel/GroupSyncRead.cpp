/*
 * Gathers servo IDs, requests their data in one exchange through the packet handler, and decodes
 * the bytes of each status. The order is addParam per servo, then txRxPacket, then isAvailable and
 * getData. Adding a new ID, clearing the list or starting another exchange drops the earlier
 * statuses. The port and packet handler are plain pointers that are not owned here, so they must
 * outlive their use.
 */
#include "GroupSyncRead.h"

#include <algorithm>
#include <cstddef>

namespace dynamixel {

GroupSyncRead::GroupSyncRead(PortHandler* port, PacketHandler* ph, uint16_t start_address,
                             uint16_t data_length)
    : m_pPort(port),
      m_pPacketHandler(ph),
      m_uiStartAddress(start_address),
      m_uiDataLength(data_length) {}

bool GroupSyncRead::addParam(uint8_t id) {
  if (std::find(m_vIds.begin(), m_vIds.end(), id) != m_vIds.end()) {
    return false;
  }
  m_vIds.push_back(id);
  m_vStatuses.clear();
  return true;
}

void GroupSyncRead::clearParam() {
  m_vIds.clear();
  m_vStatuses.clear();
}

int GroupSyncRead::txRxPacket() {
  m_vStatuses.clear();
  if (m_vIds.empty() || m_pPacketHandler == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  const int l_iResult = m_pPacketHandler->syncReadTxRx(m_pPort, m_uiStartAddress, m_uiDataLength,
                                                       m_vIds, m_vStatuses);
  // A handler that listed fewer statuses than IDs settles nothing of the rest.
  m_vStatuses.resize(std::min(m_vStatuses.size(), m_vIds.size()));
  return l_iResult;
}

bool GroupSyncRead::isAvailable(uint8_t id, uint16_t address, uint16_t data_length) {
  // The sums are computed as int, so a range ending beyond 65535 does not wrap round to a low
  // address.
  if (address < m_uiStartAddress || data_length == 0 ||
      address + data_length > m_uiStartAddress + m_uiDataLength) {
    return false;
  }
  for (const PacketHandler::SyncReadStatus& l_oStatus : m_vStatuses) {
    if (l_oStatus.id == id) {
      return l_oStatus.result == COMM_SUCCESS && l_oStatus.error == 0 &&
             l_oStatus.data.size() == m_uiDataLength;
    }
  }
  return false;
}

uint32_t GroupSyncRead::getData(uint8_t id, uint16_t address, uint16_t data_length) {
  if ((data_length != 1 && data_length != 2 && data_length != 4) ||
      !isAvailable(id, address, data_length)) {
    return 0;
  }
  for (const PacketHandler::SyncReadStatus& l_oStatus : m_vStatuses) {
    if (l_oStatus.id == id) {
      uint32_t l_uiValue = 0;
      const std::size_t l_iFirst = address - m_uiStartAddress;
      // Goes from the last byte down, so the first ends up lowest: 0x34, 0x12 gives 0x12, then
      // 0x1234.
      for (std::size_t l_iByte = data_length; l_iByte-- > 0;) {
        l_uiValue = (l_uiValue << 8) | l_oStatus.data[l_iFirst + l_iByte];
      }
      return l_uiValue;
    }
  }
  return 0;
}

}  // namespace dynamixel
