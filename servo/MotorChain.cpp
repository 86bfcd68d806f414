#include "MotorChain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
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

using joint_range::mapInterval;

// Truncation toward zero of a value held inside [p_fLow, p_fHigh]. A goal outside the
// servo's range is refused by the servo, and a wrapped one can land back inside it far from
// the intended angle; NaN has no sensible raw value and gives 0.
uint16_t clampToRaw(float p_fValue, float p_fLow, float p_fHigh) {
  if (std::isnan(p_fValue)) {
    return 0;
  }
  const float l_fClamped = std::min(std::max(p_fValue, p_fLow), p_fHigh);
  return static_cast<uint16_t>(static_cast<int32_t>(l_fClamped));
}

// Names of the error numbers in bits 0..6 of a status's error byte.
const char* errorNumberName(int p_iNumber) {
  switch (p_iNumber) {
    case 1:
      return "result fail";
    case 2:
      return "instruction error";
    case 3:
      return "CRC error";
    case 4:
      return "data range error";
    case 5:
      return "data length error";
    case 6:
      return "data limit error";
    case 7:
      return "access error";
    default:
      return "unknown error";
  }
}

}  // namespace

std::string describeExchangeFailure(int p_iCommResult, uint8_t p_uiServoError) {
  switch (p_iCommResult) {
    case COMM_SUCCESS: {
      constexpr uint8_t l_uiAlertBit = 0x80;
      std::ostringstream l_oText;
      l_oText << "the servo answered with error byte " << static_cast<int>(p_uiServoError) << " (";
      const int l_iNumber = p_uiServoError & 0x7F;
      if (l_iNumber != 0) {
        l_oText << errorNumberName(l_iNumber);
      }
      if ((p_uiServoError & l_uiAlertBit) != 0) {
        l_oText << (l_iNumber != 0 ? ", " : "") << "alert: hardware fault";
      }
      l_oText << ")";
      return l_oText.str();
    }
    case COMM_RX_TIMEOUT:
      return "no reply";
    case COMM_RX_CORRUPT:
      return "corrupt reply";
    case COMM_RX_FAIL:
      return "the device does not answer reads (unplugged?)";
    case COMM_TX_FAIL:
      return "nothing could be sent (the port is closed or the device is gone)";
    case COMM_PORT_BUSY:
      return "the port is busy";
    case COMM_TX_ERROR:
      return "bad instruction packet";
    case COMM_NOT_AVAILABLE:
      return "request not available";
    default:
      return "communication result " + std::to_string(p_iCommResult);
  }
}

namespace {

const char* operationName(std::size_t p_iOperation) {
  static const char* const l_apNames[] = {"MotorChain::enableTorque",
                                          "MotorChain::setControlMode",
                                          "MotorChain::readCurrentJointPosition",
                                          "MotorChain::sendTargetJointPosition",
                                          "MotorChain::sendTargetJointVelocity",
                                          "MotorChain::sendTargetJointPositionSync",
                                          "MotorChain::readCurrentJointPositionSync",
                                          "MotorChain::sendTargetJointPositionAndSpeedSync"};
  return l_apNames[p_iOperation];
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
      m_bIsPortOpened(false),
      m_fJointCmdMin(joint_range::kRawMin),
      m_fJointCmdMax(joint_range::kRawMax),
      m_fJointAngleMin(-joint_range::kAngleLimit),
      m_fJointAngleMax(joint_range::kAngleLimit) {}

MotorChain::~MotorChain() = default;

void MotorChain::setDeviceName(std::string p_sDeviceName) {
  m_sDeviceName = std::move(p_sDeviceName);
  // The old handler goes first, so that two never hold the device at once.
  m_pPortHandler.reset();
  m_pPortHandler.reset(dynamixel::PortHandler::getPortHandler(m_sDeviceName.c_str()));
}

void MotorChain::setProtocolVersion(float p_fProtocolVersion) {
  m_fProtocolVersion = p_fProtocolVersion;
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
    return false;
  }
  if (m_pPortHandler->setBaudRate(m_iBaudRate)) {
    std::cout << "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!" << std::endl;
    return true;
  }
  std::cout << "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!" << std::endl;
  return false;
}

bool MotorChain::enableTorque(bool p_bEnable) {
  return writeByteToAllMotors(kOperationTorque, kAddressTorqueEnable, p_bEnable ? 1 : 0);
}

bool MotorChain::setControlMode(int p_iMode) {
  return writeByteToAllMotors(kOperationControlMode, kAddressControlMode,
                              static_cast<uint8_t>(p_iMode & 0xFF));
}

uint16_t MotorChain::convertAngleToJointCmd(float p_fAngle) {
  // The sends refuse a value that is not finite before converting; 0 only keeps this
  // interface's promise of a raw value.
  return joint_range::rawOfAngle(p_fAngle).value_or(0);
}

float MotorChain::convertJointCmdToAngle(int p_iJointCmd) {
  return mapInterval(static_cast<float>(p_iJointCmd), m_fJointCmdMin, m_fJointCmdMax,
                     m_fJointAngleMin, m_fJointAngleMax);
}

uint16_t MotorChain::convertJointVelocityToJointCmd(float p_fVelocity) {
  if (p_fVelocity > 0.0f) {
    return clampToRaw(
        mapInterval(p_fVelocity, 0.0f, kJointVelocityFullScale, kSpeedCmdMin, kSpeedCmdMax),
        kSpeedCmdMin, kSpeedCmdMax);
  }
  if (p_fVelocity < 0.0f) {
    return clampToRaw(mapInterval(p_fVelocity, -kJointVelocityFullScale, 0.0f, kReverseSpeedCmdMin,
                                  kReverseSpeedCmdMax),
                      kReverseSpeedCmdMin, kReverseSpeedCmdMax);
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
  return m_vUnansweredMotors.empty();
}

bool MotorChain::readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd) {
  const std::array<std::optional<uint16_t>, kMotorCount> l_aPositions = readPresentPositions();
  for (const std::optional<uint16_t>& l_oPosition : l_aPositions) {
    if (l_oPosition.has_value()) {
      p_vJointCmd.push_back(*l_oPosition);
    }
  }
  return m_vUnansweredMotors.empty();
}

std::vector<int> MotorChain::unansweredMotors() const { return m_vUnansweredMotors; }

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
      kOperationGoalPosition, kAddressGoalPosition, p_vTargetJointCmd,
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
      kOperationMovingSpeed, kAddressMovingSpeed, p_vTargetJointCmd,
      "[ERROR] (MotorChain::sendTargetJointVelocity): Size of command vector is not correct: ");
}

bool MotorChain::sendTargetJointPositionSync(const std::vector<float>& p_vTargetJointPosition) {
  if (p_vTargetJointPosition.size() != kMotorCount) {
    std::cout << "[ERROR] (sendTargetJointPositionSync) Input vector has not the right size!"
              << std::endl;
    return false;
  }
  if (!allFinite(p_vTargetJointPosition)) {
    std::cout
        << "[ERROR] (sendTargetJointPositionSync) Input vector holds a value that is not finite!"
        << std::endl;
    return false;
  }
  const uint16_t l_aGoals[kMotorCount] = {convertAngleToJointCmd(p_vTargetJointPosition[0]),
                                          convertAngleToJointCmd(p_vTargetJointPosition[1]),
                                          convertAngleToJointCmd(-p_vTargetJointPosition[2])};
  // Per motor: its ID and the goal, low byte first.
  uint8_t l_aParams[kMotorCount * 3];
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    l_aParams[3 * l_iIndex] = motorId(l_iIndex);
    l_aParams[3 * l_iIndex + 1] = static_cast<uint8_t>(l_aGoals[l_iIndex] & 0xFF);
    l_aParams[3 * l_iIndex + 2] = static_cast<uint8_t>(l_aGoals[l_iIndex] >> 8);
  }
  int l_iCommResult = COMM_TX_FAIL;
  if (hasHandlers()) {
    l_iCommResult = m_pPacketHandler->syncWriteTxOnly(m_pPortHandler.get(), kAddressGoalPosition, 2,
                                                      l_aParams, sizeof l_aParams);
  }
  // One packet for all three: its fate is each motor's.
  bool l_bResult = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    l_bResult = noteExchange(kOperationSyncGoalPosition, l_iIndex, l_iCommResult, 0) && l_bResult;
  }
  return l_bResult;
}

bool MotorChain::sendTargetJointPositionAndSpeedSync(const std::vector<unsigned short>& p_vGoals,
                                                     const std::vector<unsigned short>& p_vSpeeds) {
  if (p_vGoals.size() != kMotorCount || p_vSpeeds.size() != kMotorCount) {
    std::cout << "[ERROR] (sendTargetJointPositionAndSpeedSync) Input vectors have not the right "
                 "size!"
              << std::endl;
    return false;
  }
  constexpr uint16_t l_uiRawMax = 1023;
  constexpr uint16_t l_uiBytesPerMotor = 4;  // goal position, then moving speed, low byte first
  uint8_t l_aParams[kMotorCount * (1 + l_uiBytesPerMotor)];
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    const uint16_t l_uiGoal = std::min<uint16_t>(p_vGoals[l_iIndex], l_uiRawMax);
    const uint16_t l_uiSpeed = std::min<uint16_t>(p_vSpeeds[l_iIndex], l_uiRawMax);
    uint8_t* l_pMotor = l_aParams + (1 + l_uiBytesPerMotor) * l_iIndex;
    l_pMotor[0] = motorId(l_iIndex);
    l_pMotor[1] = static_cast<uint8_t>(l_uiGoal & 0xFF);
    l_pMotor[2] = static_cast<uint8_t>(l_uiGoal >> 8);
    l_pMotor[3] = static_cast<uint8_t>(l_uiSpeed & 0xFF);
    l_pMotor[4] = static_cast<uint8_t>(l_uiSpeed >> 8);
  }
  int l_iCommResult = COMM_TX_FAIL;
  if (hasHandlers()) {
    l_iCommResult = m_pPacketHandler->syncWriteTxOnly(
        m_pPortHandler.get(), kAddressGoalPosition, l_uiBytesPerMotor, l_aParams, sizeof l_aParams);
  }
  bool l_bResult = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    l_bResult = noteExchange(kOperationSyncGoalAndSpeed, l_iIndex, l_iCommResult, 0) && l_bResult;
  }
  return l_bResult;
}

bool MotorChain::readCurrentJointPositionSync(std::vector<unsigned short>& p_vJointCmd) {
  m_vUnansweredMotors.clear();
  std::vector<dynamixel::PacketHandler::SyncReadStatus> l_vStatuses;
  if (hasHandlers()) {
    m_pPacketHandler->syncReadTxRx(m_pPortHandler.get(), kAddressPresentPosition, 2,
                                   {motorId(0), motorId(1), motorId(2)}, l_vStatuses);
  }
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    const bool l_bListed = l_iIndex < l_vStatuses.size();
    if (l_bListed) {
      l_iCommResult = l_vStatuses[l_iIndex].result;
      l_uiServoError = l_vStatuses[l_iIndex].error;
    }
    const bool l_bAnswered =
        noteExchange(kOperationSyncReadPosition, l_iIndex, l_iCommResult, l_uiServoError) &&
        l_bListed && l_vStatuses[l_iIndex].data.size() == 2;
    if (l_bAnswered) {
      const std::vector<uint8_t>& l_vData = l_vStatuses[l_iIndex].data;
      p_vJointCmd.push_back(static_cast<unsigned short>(l_vData[0] | (l_vData[1] << 8)));
    } else {
      m_vUnansweredMotors.push_back(motorId(l_iIndex));
    }
  }
  return m_vUnansweredMotors.empty();
}

std::array<std::optional<uint16_t>, MotorChain::kMotorCount> MotorChain::readPresentPositions() {
  std::array<std::optional<uint16_t>, kMotorCount> l_aPositions;
  m_vUnansweredMotors.clear();
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    uint16_t l_uiValue = 0;
    if (hasHandlers()) {
      l_iCommResult =
          m_pPacketHandler->read2ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                          kAddressPresentPosition, &l_uiValue, &l_uiServoError);
    }
    if (noteExchange(kOperationReadPosition, l_iIndex, l_iCommResult, l_uiServoError)) {
      l_aPositions[l_iIndex] = l_uiValue;
    } else {
      m_vUnansweredMotors.push_back(motorId(l_iIndex));
    }
  }
  return l_aPositions;
}

bool MotorChain::writeByteToAllMotors(Operation p_eOperation, uint16_t p_uiAddress,
                                      uint8_t p_uiValue) {
  bool l_bResult = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    if (hasHandlers()) {
      l_iCommResult = m_pPacketHandler->write1ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                                       p_uiAddress, p_uiValue, &l_uiServoError);
    }
    l_bResult = noteExchange(p_eOperation, l_iIndex, l_iCommResult, l_uiServoError) && l_bResult;
  }
  return l_bResult;
}

bool MotorChain::writeWordToAllMotors(Operation p_eOperation, uint16_t p_uiAddress,
                                      const std::vector<unsigned short>& p_vValues,
                                      const char* p_sSizeError) {
  if (p_vValues.size() != kMotorCount) {
    std::cout << p_sSizeError << p_vValues.size() << " instead of " << kMotorCount << "!"
              << std::endl;
    // Too few values: there is no goal for every motor, so none is sent.
    if (p_vValues.size() < kMotorCount) {
      return false;
    }
  }
  bool l_bResult = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    if (hasHandlers()) {
      l_iCommResult =
          m_pPacketHandler->write2ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex), p_uiAddress,
                                           p_vValues[l_iIndex], &l_uiServoError);
    }
    l_bResult = noteExchange(p_eOperation, l_iIndex, l_iCommResult, l_uiServoError) && l_bResult;
  }
  return l_bResult;
}

bool MotorChain::hasHandlers() const { return m_pPortHandler && m_pPacketHandler != nullptr; }

bool MotorChain::noteExchange(Operation p_eOperation, std::size_t p_iIndex, int p_iCommResult,
                              uint8_t p_uiServoError) {
  const bool l_bSuccess = p_iCommResult == COMM_SUCCESS && p_uiServoError == 0;
  bool& l_bFailing = m_aFailing[p_eOperation][p_iIndex];
  if (!l_bSuccess && !l_bFailing) {
    const std::string l_sCause = hasHandlers()
                                     ? describeExchangeFailure(p_iCommResult, p_uiServoError)
                                     : "no port or packet handler";
    std::cout << "[ERROR] (" << operationName(p_eOperation) << ") Motor "
              << static_cast<int>(motorId(p_iIndex)) << " failed: " << l_sCause << "!" << std::endl;
  }
  l_bFailing = !l_bSuccess;
  return l_bSuccess;
}
