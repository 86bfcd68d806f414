#include "ArmBus.h"

#include <chrono>
#include <vector>

#include "MotorChain.h"
#include "PacketCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// A garbled answer is asked for this many times in all before it counts as a collision.
constexpr int kPingTries = 3;
constexpr std::size_t kPingReplyParams = 3;  // model low, model high, firmware
constexpr std::size_t kReadChunk = 256;
constexpr int kBitsPerByte = 10;
// The longest return delay (254 units of 2 us) [us].
constexpr int kMaxReturnDelayUs = 508;
// For a process on a pseudo-terminal, or the USB round trip, to answer [us].
constexpr int kReplyMarginUs = 3500;
// After a good reply, how long a second servo of the ID is listened for [us]: its reply
// would follow at once on the half-duplex line.
constexpr int kSecondReplyWaitUs = 2000;

}  // namespace

std::optional<std::string> exchangeFailure(int p_iCommResult, uint8_t p_uiServoError) {
  if (p_iCommResult == COMM_SUCCESS && p_uiServoError == 0) {
    return std::nullopt;
  }
  return describeExchangeFailure(p_iCommResult, p_uiServoError);
}

ArmBus::~ArmBus() = default;

bool ArmBus::open(const std::string& p_sDevice, int p_iBaudRate) {
  m_pPort.reset(dynamixel::PortHandler::getPortHandler(p_sDevice.c_str()));
  m_pPacketHandler = dynamixel::PacketHandler::getPacketHandler(2.0f);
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

int ArmBus::baudRate() const { return m_pPort ? m_pPort->getBaudRate() : 0; }

int ArmBus::replyWaitUs() const {
  const int l_iBaud = baudRate() > 0 ? baudRate() : 1;
  const long long l_iBytes = static_cast<long long>(dynamixel::kMinPacketSize) +
                             static_cast<long long>(dynamixel::kMinStatusSize) +
                             static_cast<long long>(kPingReplyParams);
  const long long l_iWireUs = (l_iBytes * kBitsPerByte * 1000000LL + l_iBaud - 1) / l_iBaud;
  const long long l_iLatencyUs = m_pPort->getRxLatencyUs();
  return static_cast<int>(l_iWireUs + kMaxReturnDelayUs + 2 * l_iLatencyUs + kReplyMarginUs);
}

PingResult ArmBus::pingOnce(uint8_t p_uiId, bool& p_bGarbled) {
  PingResult l_oResult;
  p_bGarbled = false;
  m_pPort->clearPort();
  const std::vector<uint8_t> l_vRequest =
      dynamixel::encodeInstruction(p_uiId, dynamixel::kPing, {});
  const int l_iSize = static_cast<int>(l_vRequest.size());
  if (m_pPort->writePort(l_vRequest.data(), l_iSize) != l_iSize) {
    l_oResult.eKind = PingResult::kBusFailure;
    return l_oResult;
  }
  dynamixel::PacketDecoder l_oDecoder;
  int l_iReplies = 0;
  bool l_bAnyBytes = false;
  Clock::time_point l_oDeadline = Clock::now() + std::chrono::microseconds(replyWaitUs());
  uint8_t l_aChunk[kReadChunk];
  while (true) {
    const long long l_iLeftUs =
        std::chrono::duration_cast<std::chrono::microseconds>(l_oDeadline - Clock::now()).count();
    if (l_iLeftUs <= 0) {
      break;
    }
    const int l_iRead =
        m_pPort->readPort(l_aChunk, static_cast<int>(kReadChunk), static_cast<int>(l_iLeftUs));
    if (l_iRead < 0) {
      l_oResult.eKind = PingResult::kBusFailure;
      return l_oResult;
    }
    // The decoder drops bytes that hold no header at all; a collision's garble often does.
    l_bAnyBytes = l_bAnyBytes || l_iRead > 0;
    l_oDecoder.feed(l_aChunk, static_cast<std::size_t>(l_iRead));
    while (std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next()) {
      if (l_oPacket->id == p_uiId && l_oPacket->instruction == dynamixel::kStatus &&
          l_oPacket->params.size() == kPingReplyParams) {
        if (l_iReplies++ == 0) {
          l_oResult.uiModel =
              static_cast<uint16_t>(l_oPacket->params[0] | (l_oPacket->params[1] << 8));
          l_oResult.iFirmware = l_oPacket->params[2];
          // One reply is in: a second servo of the ID would follow right behind it.
          l_oDeadline = Clock::now() + std::chrono::microseconds(kSecondReplyWaitUs);
        }
      }
    }
  }
  if (l_iReplies >= 2) {
    l_oResult.eKind = PingResult::kCollision;
  } else if (l_iReplies == 1) {
    l_oResult.eKind = PingResult::kServo;
  } else {
    p_bGarbled = l_bAnyBytes;
  }
  return l_oResult;
}

PingResult ArmBus::ping(uint8_t p_uiId) {
  PingResult l_oResult;
  if (!m_pPort || !m_pPort->isPortOpen()) {
    l_oResult.eKind = PingResult::kBusFailure;
    return l_oResult;
  }
  for (int l_iTry = 0; l_iTry < kPingTries; ++l_iTry) {
    bool l_bGarbled = false;
    l_oResult = pingOnce(p_uiId, l_bGarbled);
    if (l_oResult.eKind != PingResult::kNobody || !l_bGarbled) {
      return l_oResult;
    }
  }
  // Only garbage, every time: servos talking over each other.
  l_oResult.eKind = PingResult::kCollision;
  return l_oResult;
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
  uint8_t l_uiValue = 0;
  const int l_iResult =
      m_pPacketHandler->read1ByteTxRx(m_pPort.get(), p_uiId, p_uiAddress, &l_uiValue, &l_uiError);
  std::optional<std::string> l_oFailure = exchangeFailure(l_iResult, l_uiError);
  if (!l_oFailure) {
    p_uiValue = l_uiValue;
  }
  return l_oFailure;
}
