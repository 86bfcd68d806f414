#include "MotorChain.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <utility>

namespace {

// Control table of the servos (address of each register the driver uses).
constexpr uint16_t kAddressControlMode = 11;
constexpr uint16_t kAddressTorqueEnable = 24;
constexpr uint16_t kAddressGoalPosition = 30;
constexpr uint16_t kAddressMovingSpeed = 32;
constexpr uint16_t kAddressPresentPosition = 37;

// Moving speed bands: the first for positive velocities, the second for negative ones.
constexpr float kSpeedCmdMin = 0.0f;
constexpr float kSpeedCmdMax = 1023.0f;
constexpr float kReverseSpeedCmdMin = 1024.0f;
constexpr float kReverseSpeedCmdMax = 2047.0f;

// Linear map of [p_fInLo, p_fInHi] onto [p_fOutLo, p_fOutHi], in single precision and in this
// order of operations, so the raw values match the servo convention bit for bit.
float mapInterval(float p_fIn, float p_fInLo, float p_fInHi, float p_fOutLo, float p_fOutHi) {
  const float l_fSlope = (p_fOutHi - p_fOutLo) / (p_fInHi - p_fInLo);
  const float l_fOffset = p_fOutLo - p_fInLo * l_fSlope;
  return l_fSlope * p_fIn + l_fOffset;
}

// Truncation toward zero to int32, then the low 16 bits. Converting a float outside the int32
// range is undefined, so it saturates first; NaN has no sensible raw value and gives 0.
uint16_t truncateToRaw(float p_fValue) {
  constexpr float l_fTwoPow31 = 2147483648.0f;
  int32_t l_iValue = 0;
  if (std::isnan(p_fValue)) {
    l_iValue = 0;
  } else if (p_fValue >= l_fTwoPow31) {
    l_iValue = std::numeric_limits<int32_t>::max();
  } else if (p_fValue < -l_fTwoPow31) {
    l_iValue = std::numeric_limits<int32_t>::min();
  } else {
    l_iValue = static_cast<int32_t>(p_fValue);
  }
  return static_cast<uint16_t>(static_cast<uint32_t>(l_iValue) & 0xFFFFu);
}

bool allFinite(const std::vector<float>& p_vValues) {
  for (const float l_fValue : p_vValues) {
    if (!std::isfinite(l_fValue)) {
      return false;
    }
  }
  return true;
}

uint8_t motorId(std::size_t p_iIndex) { return static_cast<uint8_t>(p_iIndex + 1); }

}  // namespace

MotorChain::MotorChain()
    : m_sDeviceName(),
      m_fProtocolVersion(0.0f),
      m_iBaudRate(0),
      m_pPortHandler(),
      m_pPacketHandler(nullptr),
      m_bIsDeviceNameSet(false),
      m_bIsProtocolVersionSet(false),
      m_bIsPortOpened(false),
      m_bIsBaudRateSet(false),
      m_iCommResult(COMM_TX_FAIL),
      m_uiServoError(0),
      m_vRawValues(),
      m_fJointCmdMin(0.0f),
      m_fJointCmdMax(1023.0f),
      m_fJointAngleMin(-kJointAngleLimit),
      m_fJointAngleMax(kJointAngleLimit) {}

MotorChain::~MotorChain() = default;

void MotorChain::setDeviceName(std::string p_sDeviceName) {
  m_sDeviceName = std::move(p_sDeviceName);
  m_bIsDeviceNameSet = true;
  // The old handler goes first, so that two never hold the device at once.
  m_pPortHandler.reset();
  m_pPortHandler.reset(dynamixel::PortHandler::getPortHandler(m_sDeviceName.c_str()));
}

void MotorChain::setProtocolVersion(float p_fProtocolVersion) {
  m_fProtocolVersion = p_fProtocolVersion;
  m_bIsProtocolVersionSet = true;
  // Packet handlers are shared instances of the SDK: let go, never deleted.
  m_pPacketHandler = nullptr;
  m_pPacketHandler = dynamixel::PacketHandler::getPacketHandler(m_fProtocolVersion);
}

bool MotorChain::openPort() {
  if (!m_pPortHandler) {
    std::cout << "[ERROR](MotorChain::openPort) m_pPortHandler is null!" << std::endl;
    m_bIsPortOpened = false;
    return false;
  }
  if (!m_bIsDeviceNameSet) {
    std::cout << "[ERROR](MotorChain::openPort) m_sDeviceName is not set!" << std::endl;
    m_bIsPortOpened = false;
    return false;
  }
  if (m_bIsPortOpened) {
    std::cout << "[WARNING](MotorChain::openPort) port is already opened!" << std::endl;
    return true;
  }
  if (m_pPortHandler->openPort()) {
    std::cout << "[INFO](MotorChain::openPort) Succeeded to open the port!" << std::endl;
    m_bIsPortOpened = true;
    return true;
  }
  std::cout << "[ERROR](MotorChain::openPort) Failed to open the port!" << std::endl;
  m_bIsPortOpened = false;
  return false;
}

void MotorChain::closePort() {
  if (!m_pPortHandler) {
    std::cout << "[ERROR](MotorChain::closePort) m_pPortHandler is null!" << std::endl;
    m_bIsPortOpened = false;
    return;
  }
  if (!m_bIsPortOpened) {
    std::cout << "[WARNING](MotorChain::closePort) port is already closed!" << std::endl;
    return;
  }
  m_pPortHandler->closePort();
  std::cout << "[INFO](MotorChain::closePort) Succeeded to close the port!" << std::endl;
  m_bIsPortOpened = false;
}

bool MotorChain::setBaudRate(int p_iBaudRate) {
  m_iBaudRate = p_iBaudRate;
  if (!m_pPortHandler) {
    std::cout << "[ERROR](MotorChain::setBaudRate) m_pPortHandler is null!" << std::endl;
    m_bIsBaudRateSet = false;
  } else if (m_pPortHandler->setBaudRate(m_iBaudRate)) {
    std::cout << "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!" << std::endl;
    m_bIsBaudRateSet = true;
  } else {
    std::cout << "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!" << std::endl;
    m_bIsBaudRateSet = false;
  }
  return m_bIsBaudRateSet;
}

bool MotorChain::enableTorque(bool p_bEnable) {
  return writeByteToAllMotors(kAddressTorqueEnable, p_bEnable ? 1 : 0);
}

bool MotorChain::setControlMode(int p_iMode) {
  return writeByteToAllMotors(kAddressControlMode, static_cast<uint8_t>(p_iMode & 0xFF));
}

uint16_t MotorChain::convertAngleToJointCmd(float p_fAngle) {
  return truncateToRaw(
      mapInterval(p_fAngle, m_fJointAngleMin, m_fJointAngleMax, m_fJointCmdMin, m_fJointCmdMax));
}

float MotorChain::convertJointCmdToAngle(int p_iJointCmd) {
  return mapInterval(static_cast<float>(p_iJointCmd), m_fJointCmdMin, m_fJointCmdMax,
                     m_fJointAngleMin, m_fJointAngleMax);
}

uint16_t MotorChain::convertJointVelocityToJointCmd(float p_fVelocity) {
  if (p_fVelocity > 0.0f) {
    return truncateToRaw(
        mapInterval(p_fVelocity, 0.0f, kJointVelocityFullScale, kSpeedCmdMin, kSpeedCmdMax));
  }
  if (p_fVelocity < 0.0f) {
    return truncateToRaw(mapInterval(p_fVelocity, -kJointVelocityFullScale, 0.0f,
                                     kReverseSpeedCmdMin, kReverseSpeedCmdMax));
  }
  // Zero of either sign, and NaN.
  return 0;
}

bool MotorChain::readCurrentJointPosition(std::vector<float>& p_vJointPosition) {
  const std::array<std::optional<uint16_t>, kMotorCount> l_aPositions = readPresentPositions();
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    // A motor that gave no value reads as the centre of its range, in its own slot.
    float l_fAngle = 0.0f;
    if (l_aPositions[l_iIndex].has_value()) {
      l_fAngle = convertJointCmdToAngle(static_cast<int>(*l_aPositions[l_iIndex]));
      if (l_iIndex == kMotorCount - 1) {
        l_fAngle = -l_fAngle;
      }
    }
    p_vJointPosition.push_back(l_fAngle);
  }
  return l_aPositions[kMotorCount - 1].has_value();
}

bool MotorChain::readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd) {
  const std::array<std::optional<uint16_t>, kMotorCount> l_aPositions = readPresentPositions();
  for (const std::optional<uint16_t>& l_oPosition : l_aPositions) {
    if (l_oPosition.has_value()) {
      p_vJointCmd.push_back(*l_oPosition);
    }
  }
  return l_aPositions[kMotorCount - 1].has_value();
}

bool MotorChain::sendTargetJointPosition(std::vector<float>& p_vTargetJointPosition) {
  if (p_vTargetJointPosition.size() != kMotorCount) {
    std::cout << "[ERROR] (sendTargetJointPosition) Input vector has not the right size!"
              << std::endl;
    return false;
  }
  // A NaN or infinity has no raw goal: converting it would drive the joint to a random end.
  if (!allFinite(p_vTargetJointPosition)) {
    std::cout << "[ERROR] (sendTargetJointPosition) Input vector holds a value that is not finite!"
              << std::endl;
    return false;
  }
  std::vector<unsigned short> l_vTargetJointCmd{convertAngleToJointCmd(p_vTargetJointPosition[0]),
                                                convertAngleToJointCmd(p_vTargetJointPosition[1]),
                                                convertAngleToJointCmd(-p_vTargetJointPosition[2])};
  return sendTargetJointPosition(l_vTargetJointCmd);
}

bool MotorChain::sendTargetJointPosition(std::vector<unsigned short>& p_vTargetJointCmd) {
  return writeWordToAllMotors(
      kAddressGoalPosition, p_vTargetJointCmd,
      "[ERROR] (MotorChain::sendTargetJointPosition): Size of command vector is not correct: ");
}

bool MotorChain::sendTargetJointVelocity(std::vector<float>& p_vTargetJointVelocity) {
  if (p_vTargetJointVelocity.size() != kMotorCount) {
    std::cout << "[ERROR] (sendTargetJointVelocity) Input vector has not the right size!"
              << std::endl;
    return false;
  }
  if (!allFinite(p_vTargetJointVelocity)) {
    std::cout << "[ERROR] (sendTargetJointVelocity) Input vector holds a value that is not finite!"
              << std::endl;
    return false;
  }
  std::vector<unsigned short> l_vTargetJointVelocity{
      convertJointVelocityToJointCmd(p_vTargetJointVelocity[0]),
      convertJointVelocityToJointCmd(p_vTargetJointVelocity[1]),
      convertJointVelocityToJointCmd(-p_vTargetJointVelocity[2])};
  std::cout << "l_vTargetJointVelocity= " << l_vTargetJointVelocity[0] << ", "
            << l_vTargetJointVelocity[1] << ", " << l_vTargetJointVelocity[2] << std::endl;
  return sendTargetJointVelocity(l_vTargetJointVelocity);
}

bool MotorChain::sendTargetJointVelocity(std::vector<unsigned short>& p_vTargetJointCmd) {
  return writeWordToAllMotors(
      kAddressMovingSpeed, p_vTargetJointCmd,
      "[ERROR] (MotorChain::sendTargetJointVelocity): Size of command vector is not correct: ");
}

std::array<std::optional<uint16_t>, MotorChain::kMotorCount> MotorChain::readPresentPositions() {
  std::array<std::optional<uint16_t>, kMotorCount> l_aPositions;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    uint16_t l_uiValue = 0;
    if (hasHandlers()) {
      l_iCommResult =
          m_pPacketHandler->read2ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                          kAddressPresentPosition, &l_uiValue, &l_uiServoError);
    }
    if (l_iCommResult == COMM_SUCCESS && l_uiServoError == 0) {
      l_aPositions[l_iIndex] = l_uiValue;
    }
  }
  return l_aPositions;
}

bool MotorChain::writeByteToAllMotors(uint16_t p_uiAddress, uint8_t p_uiValue) {
  bool l_bResult = false;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    if (hasHandlers()) {
      l_iCommResult = m_pPacketHandler->write1ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                                       p_uiAddress, p_uiValue, &l_uiServoError);
    }
    l_bResult = l_iCommResult == COMM_SUCCESS && l_uiServoError == 0;
  }
  return l_bResult;
}

bool MotorChain::writeWordToAllMotors(uint16_t p_uiAddress,
                                      const std::vector<unsigned short>& p_vValues,
                                      const char* p_sSizeError) {
  bool l_bResult = false;
  if (p_vValues.size() != kMotorCount) {
    std::cout << p_sSizeError << p_vValues.size() << " instead of " << kMotorCount << "!"
              << std::endl;
    // Too few values: there is no goal for every motor, so none is sent.
    if (p_vValues.size() < kMotorCount) {
      return false;
    }
  }
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    if (hasHandlers()) {
      l_iCommResult =
          m_pPacketHandler->write2ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex), p_uiAddress,
                                           p_vValues[l_iIndex], &l_uiServoError);
    }
    l_bResult = l_iCommResult == COMM_SUCCESS && l_uiServoError == 0;
  }
  return l_bResult;
}

bool MotorChain::hasHandlers() const { return m_pPortHandler && m_pPacketHandler != nullptr; }
