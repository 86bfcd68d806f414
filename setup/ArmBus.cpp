/*
 * Runs single exchanges on the servo bus and turns each outcome into a value. The register calls
 * need an earlier open() that obtained both handlers; ping() and setBaudRate() test the port
 * themselves. Register reads and writes make one attempt and pass the communication result and the
 * servo's error byte through exchangeFailure(). Pings use a separate protocol object on the same
 * port, and ping() repeats pingOnce() until the answer is settled.
 */
#include "ArmBus.h"

#include "ArmDescription.h"
#include "MotorChain.h"

namespace {

// A damaged or garbled answer is asked for this many times in all before it counts as one; an
// ID that gives no reply at all is asked once more, so that one late reply does not hide a servo.
constexpr int kPingTries = 3;
constexpr int kSilentTries = 2;

}  // namespace

std::optional<std::string> exchangeFailure(int p_iCommResult, uint8_t p_uiServoError) {
  // Both must be good: a servo can reply properly and still refuse, as with COMM_SUCCESS and error
  // byte 7.
  if (p_iCommResult == COMM_SUCCESS && p_uiServoError == 0) {
    return std::nullopt;
  }
  return describeExchangeFailure(p_iCommResult, p_uiServoError);
}

ArmBus::~ArmBus() = default;

bool ArmBus::open(const std::string& p_sDevice, int p_iBaudRate) {
  m_pPort.reset(dynamixel::PortHandler::getPortHandler(p_sDevice.c_str()));
  m_pPacketHandler = dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion);
  if (!m_pPort || m_pPacketHandler == nullptr) {
    return false;
  }
  // Remembered for the open, so the line never runs at another rate.
  m_pPort->setBaudRate(p_iBaudRate);
  return m_pPort->openPort();
}

bool ArmBus::setBaudRate(int p_iBaudRate) {
  return m_pPort && m_pPort->isPortOpen() && m_pPort->setBaudRate(p_iBaudRate);
}

// 0 means no handler yet; when only openPort() failed, the handler remains and is still asked.
int ArmBus::baudRate() const { return m_pPort ? m_pPort->getBaudRate() : 0; }

PingResult ArmBus::pingOnce(uint8_t p_uiId) {
  PingResult l_oResult;
  dynamixel::Protocol2PacketHandler::PingEcho l_oEcho;
  const int l_iComm = m_oProtocol.pingListening(m_pPort.get(), p_uiId, l_oEcho);
  // Tested first, so that a failed port is not taken for a silent ID.
  if (l_iComm == COMM_TX_FAIL || l_iComm == COMM_RX_FAIL || l_iComm == COMM_NOT_AVAILABLE) {
    l_oResult.eKind = PingResult::kBusFailure;
  } else if (l_oEcho.iReplies >= 2 || (l_oEcho.iReplies == 0 && l_oEcho.bGarbled)) {
    // Two replies, or replies that overlapped so that no header came through.
    l_oResult.eKind = PingResult::kCollision;
  } else if (l_oEcho.iReplies == 1) {
    // One counted reply wins over a damaged frame in the same listen, as bDamagedFrame is looked
    // at only after this.
    l_oResult.eKind = PingResult::kServo;
    l_oResult.uiModel = l_oEcho.uiModel;
    l_oResult.iFirmware = l_oEcho.uiFirmware;
    l_oResult.uiError = l_oEcho.uiError;
  } else if (l_oEcho.bDamagedFrame) {
    l_oResult.eKind = PingResult::kCorrupt;
  }
  return l_oResult;
}

PingResult ArmBus::ping(uint8_t p_uiId) {
  PingResult l_oResult;
  if (!m_pPort || !m_pPort->isPortOpen()) {
    l_oResult.eKind = PingResult::kBusFailure;
    return l_oResult;
  }
  int l_iSilent = 0;
  int l_iDamaged = 0;
  while (true) {
    l_oResult = pingOnce(p_uiId);
    if (l_oResult.eKind == PingResult::kServo || l_oResult.eKind == PingResult::kBusFailure) {
      return l_oResult;
    }
    // Silent and damaged answers have separate counters, and only the matching one moves. Silent,
    // corrupt, silent ends at the third ping with kNobody; corrupt, silent, corrupt, corrupt ends
    // at the fourth, the longest run possible. The last ping alone gives the kind: two collisions,
    // then a corrupt answer, return kCorrupt.
    if (l_oResult.eKind == PingResult::kNobody ? ++l_iSilent >= kSilentTries
                                               : ++l_iDamaged >= kPingTries) {
      return l_oResult;
    }
  }
}

std::optional<std::string> ArmBus::write1(uint8_t p_uiId, uint16_t p_uiAddress, uint8_t p_uiValue) {
  uint8_t l_uiError = 0;
  const int l_iResult =
      m_pPacketHandler->write1ByteTxRx(m_pPort.get(), p_uiId, p_uiAddress, p_uiValue, &l_uiError);
  return exchangeFailure(l_iResult, l_uiError);
}

std::optional<std::string> ArmBus::write2(uint8_t p_uiId, uint16_t p_uiAddress,
                                          uint16_t p_uiValue) {
  uint8_t l_uiError = 0;
  const int l_iResult =
      m_pPacketHandler->write2ByteTxRx(m_pPort.get(), p_uiId, p_uiAddress, p_uiValue, &l_uiError);
  return exchangeFailure(l_iResult, l_uiError);
}

std::optional<std::string> ArmBus::read2(uint8_t p_uiId, uint16_t p_uiAddress,
                                         uint16_t& p_uiValue) {
  uint8_t l_uiError = 0;
  uint16_t l_uiValue = 0;
  const int l_iResult =
      m_pPacketHandler->read2ByteTxRx(m_pPort.get(), p_uiId, p_uiAddress, &l_uiValue, &l_uiError);
  std::optional<std::string> l_oFailure = exchangeFailure(l_iResult, l_uiError);
  if (!l_oFailure) {
    p_uiValue = l_uiValue;
  }
  return l_oFailure;
}

std::optional<std::string> ArmBus::read1(uint8_t p_uiId, uint16_t p_uiAddress, uint8_t& p_uiValue) {
  uint8_t l_uiError = 0;
  // Read into a local first, so a failed exchange leaves the caller's variable as it was.
  uint8_t l_uiValue = 0;
  const int l_iResult =
      m_pPacketHandler->read1ByteTxRx(m_pPort.get(), p_uiId, p_uiAddress, &l_uiValue, &l_uiError);
  std::optional<std::string> l_oFailure = exchangeFailure(l_iResult, l_uiError);
  if (!l_oFailure) {
    p_uiValue = l_uiValue;
  }
  return l_oFailure;
}
