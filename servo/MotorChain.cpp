/*
 * Talks to the arm's three servos over the Dynamixel bus, turning joint angles into raw register
 * values and raw positions back into joint angles. A port handler and a packet handler must be
 * supplied first, through setDeviceName and setProtocolVersion; until then each exchange counts as
 * failed. Writes go out motor by motor or as one group packet for the three motors, with the
 * calibration supplying the bus IDs and the angle offsets. The outcome for each motor ends in
 * noteExchange, which decides success and keeps a repeated failure from being reported again. The
 * position reads also share a list of the motors that gave no value, rebuilt at the start of each
 * read.
 */
#include "MotorChain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "ArmDescription.h"
#include "ControlTable.h"
#include "dynamixel_sdk.h"

namespace {

using control_table::kAddressGoalPosition;
using control_table::kAddressMovingSpeed;
using control_table::kAddressPresentLoad;
using control_table::kAddressPresentPosition;
using control_table::kAddressPresentTemperature;
using control_table::kAddressTorqueEnable;
using control_table::kSizePosition;

// Moving speed bands: the first for positive velocities, the second for negative ones.
constexpr float kSpeedCmdMin = 0.0f;
constexpr float kSpeedCmdMax = 1023.0f;
constexpr float kReverseSpeedCmdMin = 1024.0f;
constexpr float kReverseSpeedCmdMax = 2047.0f;

using joint_range::mapInterval;

// Truncation toward zero of a value held inside [p_fLow, p_fHigh]; NaN gives 0 (as
// joint_range::rawOfAngle does for positions).
uint16_t clampToRaw(float p_fValue, float p_fLow, float p_fHigh) {
  // NaN would pass through std::max and std::min below, because its comparisons are false, and
  // converting it to an integer is undefined in C++.
  if (std::isnan(p_fValue)) {
    return 0;
  }
  const float l_fClamped = std::min(std::max(p_fValue, p_fLow), p_fHigh);
  // The clamp has to come before this cast: converting a float outside the integer's range is
  // undefined, while a held value fits and merely loses its fraction, 511.5 becoming 511.
  return static_cast<uint16_t>(static_cast<int32_t>(l_fClamped));
}

// Names of the error numbers in bits 0..6 of a status's error byte.
const char* errorNumberName(int p_iNumber) {
  // Zero does not reach this switch: describeExchangeFailure asks for a name only when the low
  // seven bits are set.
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

// Splits failures in two: with COMM_SUCCESS a status arrived and the cause lies in the servo's
// error byte, while any other result means the exchange itself failed and the error byte is
// ignored. Callers should come here only after a failure, since success with error byte 0 would
// give an empty pair of brackets.
std::string describeExchangeFailure(int p_iCommResult, uint8_t p_uiServoError) {
  switch (p_iCommResult) {
    case COMM_SUCCESS: {
      constexpr uint8_t l_uiAlertBit = 0x80;
      std::ostringstream l_oText;
      // The byte holds a number in bits 0..6 and the alert flag in bit 7, so both can appear
      // together: 0x84 reads "error byte 132 (data range error, alert: hardware fault)", and 0x80
      // names the alert alone. The cast to int makes the stream print a number instead of a
      // character.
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

// The index is the numeric value of an Operation, as noteExchange passes it, so this table must
// keep the order of that enumeration. A new operation needs its name at the matching place; an
// index past the end is not caught here.
const char* operationName(std::size_t p_iOperation) {
  static const char* const l_apNames[] = {"MotorChain::enableTorque",
                                          "MotorChain::readCurrentJointPosition",
                                          "MotorChain::sendTargetJointPosition",
                                          "MotorChain::sendTargetJointPositionSync",
                                          "MotorChain::readCurrentJointPositionSync",
                                          "MotorChain::sendMovingSpeed",
                                          "MotorChain::sendTargetJointPositionAndSpeedSync",
                                          "MotorChain::readServoHealth"};
  return l_apNames[p_iOperation];
}

// An empty vector counts as finite, which is why the callers check the size before calling this.
bool allFinite(const std::vector<float>& p_vValues) {
  for (const float l_fValue : p_vValues) {
    if (!std::isfinite(l_fValue)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A null factory falls back to the SDK's own, so a caller may replace either one alone. No handler
// is made here: both stay null until setDeviceName and setProtocolVersion are called.
MotorChain::MotorChain(BusFactories p_oFactories)
    : m_oFactories{p_oFactories.pfnPortHandler != nullptr ? p_oFactories.pfnPortHandler
                                                          : &dynamixel::PortHandler::getPortHandler,
                   p_oFactories.pfnPacketHandler != nullptr
                       ? p_oFactories.pfnPacketHandler
                       : &dynamixel::PacketHandler::getPacketHandler},
      m_pPortHandler(),
      m_pPacketHandler(nullptr),
      m_bIsPortOpened(false) {}

MotorChain::~MotorChain() = default;

// Takes effect with the next exchange, for the bus IDs as well as the angles. Nothing is checked
// here, and the failure flags stay as they are because they belong to motor slots, not to IDs. IDs
// already listed by unansweredMotors remain those of the earlier calibration.
void MotorChain::setCalibration(const ChainCalibration& p_oCalibration) {
  m_oCalibration = p_oCalibration;
}

const ChainCalibration& MotorChain::calibration() const { return m_oCalibration; }

void MotorChain::setDeviceName(std::string p_sDeviceName) {
  // The old handler goes first, so that two never hold the device at once.
  m_pPortHandler.reset();
  // The handler made by the factory belongs to this object from here on, so the factory must
  // return one that nobody else deletes.
  m_pPortHandler.reset(m_oFactories.pfnPortHandler(p_sDeviceName.c_str()));
}

void MotorChain::setProtocolVersion(float p_fProtocolVersion) {
  // Packet handlers are shared instances of the bus library: let go, never deleted.
  m_pPacketHandler = nullptr;
  m_pPacketHandler = m_oFactories.pfnPacketHandler(p_fProtocolVersion);
}

// Only the address is kept, so the stream must outlive this object or be replaced before it goes
// away.
void MotorChain::setReportStream(std::ostream& p_oReport) { m_pReport = &p_oReport; }

// Needs setDeviceName first. Opening an already opened port is a success with a warning, and the
// handler is not asked again.
bool MotorChain::openPort() {
  if (!m_pPortHandler) {
    report() << "[ERROR](MotorChain::openPort) m_pPortHandler is null!" << std::endl;
    m_bIsPortOpened = false;
    return false;
  }
  if (m_bIsPortOpened) {
    report() << "[WARNING](MotorChain::openPort) port is already opened!" << std::endl;
    return true;
  }
  if (m_pPortHandler->openPort()) {
    report() << "[INFO](MotorChain::openPort) Succeeded to open the port!" << std::endl;
    m_bIsPortOpened = true;
    return true;
  }
  report() << "[ERROR](MotorChain::openPort) Failed to open the port!" << std::endl;
  m_bIsPortOpened = false;
  return false;
}

void MotorChain::closePort() {
  if (!m_pPortHandler) {
    report() << "[ERROR](MotorChain::closePort) m_pPortHandler is null!" << std::endl;
    m_bIsPortOpened = false;
    return;
  }
  if (!m_bIsPortOpened) {
    report() << "[WARNING](MotorChain::closePort) port is already closed!" << std::endl;
    return;
  }
  // Reached only with a handler present and the port marked as open, so a second closePort ends in
  // the warning above and does not touch the device.
  m_pPortHandler->closePort();
  report() << "[INFO](MotorChain::closePort) Succeeded to close the port!" << std::endl;
  m_bIsPortOpened = false;
}

bool MotorChain::setBaudRate(int p_iBaudRate) {
  if (!m_pPortHandler) {
    report() << "[ERROR](MotorChain::setBaudRate) m_pPortHandler is null!" << std::endl;
    return false;
  }
  if (m_pPortHandler->setBaudRate(p_iBaudRate)) {
    report() << "[INFO](MotorChain::setBaudRate) Succeeded to change the baudrate!" << std::endl;
    return true;
  }
  report() << "[ERROR](MotorChain::setBaudRate) Failed to change the baudrate!" << std::endl;
  return false;
}

// Torque also governs configuration: with torque on, the servo locks its EEPROM registers, so code
// that changes those has to pass false first. A failure at one motor does not keep the others from
// being switched.
bool MotorChain::enableTorque(bool p_bEnable) {
  return writeByteToAllMotors(kOperationTorque, kAddressTorqueEnable, p_bEnable ? 1 : 0);
}

// Works on the servo's angle, without calibration or mirroring; the joint sends go through
// goalOfJoint instead. The fraction is cut off, so 0 rad maps to 511.5 and gives 511, which
// convertJointCmdToAngle turns back into about -0.0026 rad.
uint16_t MotorChain::convertAngleToJointCmd(float p_fAngle) {
  // The sends refuse a value that is not finite before converting; 0 only keeps this
  // interface's promise of a raw value.
  return joint_range::rawOfAngle(p_fAngle).value_or(0);
}

float MotorChain::convertJointCmdToAngle(int p_iJointCmd) {
  return joint_range::angleOfRaw(p_iJointCmd);
}

uint16_t MotorChain::convertJointVelocityToJointCmd(float p_fVelocity) {
  if (p_fVelocity > 0.0f) {
    // Half of kJointVelocityFullScale maps to 511.5 and is sent as 511; anything above the full
    // scale, infinity included, is held at 1023.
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

// Appends one angle for each motor without clearing the vector, so pass an empty one if index and
// motor are to agree. A false return means that at least one entry is a placeholder;
// unansweredMotors tells which.
bool MotorChain::readCurrentJointPosition(std::vector<float>& p_vJointPosition) {
  const std::array<std::optional<uint16_t>, kMotorCount> l_aPositions = readPresentPositions();
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    // A motor that gave no value reads as the centre of its range, in its own slot.
    float l_fAngle = 0.0f;
    if (l_aPositions[l_iIndex].has_value()) {
      l_fAngle =
          jointAngleOfRaw(m_oCalibration, l_iIndex, static_cast<int>(*l_aPositions[l_iIndex]));
    }
    p_vJointPosition.push_back(l_fAngle);
  }
  return m_vUnansweredMotors.empty();
}

// Unlike the overload for angles, this one leaves a silent motor out. If the middle motor fails,
// the third motor's value becomes the second one appended, so after a false return positions in
// the vector no longer identify motors.
bool MotorChain::readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd) {
  const std::array<std::optional<uint16_t>, kMotorCount> l_aPositions = readPresentPositions();
  for (const std::optional<uint16_t>& l_oPosition : l_aPositions) {
    if (l_oPosition.has_value()) {
      p_vJointCmd.push_back(*l_oPosition);
    }
  }
  return m_vUnansweredMotors.empty();
}

// Holds bus IDs in motor order from the latest position read, whether single or sync. Writes and
// readServoHealth leave the list alone.
std::vector<int> MotorChain::unansweredMotors() const { return m_vUnansweredMotors; }

bool MotorChain::sendTargetJointPosition(std::vector<float>& p_vTargetJointPosition) {
  // The size is checked before anything is indexed, and a refusal here or below sends nothing and
  // leaves the failure flags untouched.
  if (p_vTargetJointPosition.size() != kMotorCount) {
    report() << "[ERROR] (sendTargetJointPosition) Input vector has not the right size!"
             << std::endl;
    return false;
  }
  // A NaN or infinity has no raw goal: converting it would drive the joint to a random end.
  if (!allFinite(p_vTargetJointPosition)) {
    report() << "[ERROR] (sendTargetJointPosition) Input vector holds a value that is not finite!"
             << std::endl;
    return false;
  }
  std::vector<unsigned short> l_vTargetJointCmd{goalOfJoint(0, p_vTargetJointPosition[0]),
                                                goalOfJoint(1, p_vTargetJointPosition[1]),
                                                goalOfJoint(2, p_vTargetJointPosition[2])};
  return sendTargetJointPosition(l_vTargetJointCmd);
}

// Takes raw servo positions as they are: neither the calibration nor the limit of 1023 is applied,
// so the caller must supply values inside 0..1023 with the mirroring already done.
bool MotorChain::sendTargetJointPosition(std::vector<unsigned short>& p_vTargetJointCmd) {
  return writeWordToAllMotors(
      kOperationGoalPosition, kAddressGoalPosition, p_vTargetJointCmd,
      "[ERROR] (MotorChain::sendTargetJointPosition): Size of command vector is not correct: ");
}

// The values reach the register unchanged; the limit of 1023 that syncWriteGoals puts on speeds
// does not apply here.
bool MotorChain::sendMovingSpeed(std::vector<unsigned short>& p_vSpeedCmd) {
  return writeWordToAllMotors(
      kOperationMovingSpeed, kAddressMovingSpeed, p_vSpeedCmd,
      "[ERROR] (MotorChain::sendMovingSpeed): Size of command vector is not correct: ");
}

bool MotorChain::sendTargetJointPositionSync(const std::vector<float>& p_vTargetJointPosition) {
  if (p_vTargetJointPosition.size() != kMotorCount) {
    report() << "[ERROR] (sendTargetJointPositionSync) Input vector has not the right size!"
             << std::endl;
    return false;
  }
  if (!allFinite(p_vTargetJointPosition)) {
    report()
        << "[ERROR] (sendTargetJointPositionSync) Input vector holds a value that is not finite!"
        << std::endl;
    return false;
  }
  return syncWriteGoals(kOperationSyncGoalPosition, p_vTargetJointPosition, nullptr);
}

bool MotorChain::sendTargetJointPositionAndSpeedSync(
    const std::vector<float>& p_vTargetJointPosition,
    const std::vector<unsigned short>& p_vSpeeds) {
  if (p_vTargetJointPosition.size() != kMotorCount || p_vSpeeds.size() != kMotorCount) {
    std::cout << "[ERROR] (sendTargetJointPositionAndSpeedSync) Input vectors have not the right "
                 "size!"
              << std::endl;
    return false;
  }
  if (!allFinite(p_vTargetJointPosition)) {
    std::cout << "[ERROR] (sendTargetJointPositionAndSpeedSync) Input vector holds a value that "
                 "is not finite!"
              << std::endl;
    return false;
  }
  return syncWriteGoals(kOperationSyncGoalAndSpeed, p_vTargetJointPosition, &p_vSpeeds);
}

// Sends the goals, and the speeds if given, in a single packet, so the servos get their commands
// together instead of one after another. The joint values must be finite and both vectors must
// hold one value per motor; the public senders check this before calling.
bool MotorChain::syncWriteGoals(Operation p_eOperation, const std::vector<float>& p_vJoints,
                                const std::vector<unsigned short>* p_pSpeeds) {
  // The packet is one block of bytes starting at the goal position, registers 30 to 33 with
  // speeds. If the two registers were not neighbours, the speed bytes would land in some other
  // register.
  static_assert(kAddressMovingSpeed == kAddressGoalPosition + kSizePosition,
                "the moving speed follows the goal position");
  constexpr uint16_t l_uiRawMax = 1023;
  // Goal position, then moving speed where given, each low byte first: neighbouring registers.
  const uint16_t l_uiBytes = p_pSpeeds != nullptr ? 2 * kSizePosition : kSizePosition;
  // This result stands when there are no handlers, so that case runs through noteExchange like any
  // other failure.
  int l_iCommResult = COMM_TX_FAIL;
  if (hasHandlers()) {
    dynamixel::GroupSyncWrite l_oWrite(m_pPortHandler.get(), m_pPacketHandler, kAddressGoalPosition,
                                       l_uiBytes);
    for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
      const uint16_t l_uiGoal = goalOfJoint(l_iIndex, p_vJoints[l_iIndex]);
      // Speeds above 1023 are cut to 1023. A speed of 0 goes out as it is, and in joint mode the
      // servo takes it as full speed, not as a stop.
      const uint16_t l_uiSpeed =
          p_pSpeeds != nullptr ? std::min<uint16_t>((*p_pSpeeds)[l_iIndex], l_uiRawMax) : 0;
      // Goal 512 with speed 1023 becomes the bytes 0x00, 0x02, 0xFF, 0x03. Without speeds the last
      // two bytes are zero and lie beyond the length given to the group write.
      uint8_t l_aData[2 * kSizePosition] = {
          static_cast<uint8_t>(l_uiGoal & 0xFF), static_cast<uint8_t>(l_uiGoal >> 8),
          static_cast<uint8_t>(l_uiSpeed & 0xFF), static_cast<uint8_t>(l_uiSpeed >> 8)};
      l_oWrite.addParam(motorId(l_iIndex), l_aData);
    }
    l_iCommResult = l_oWrite.txPacket();
  }
  // One packet for all three: its fate is each motor's.
  bool l_bResult = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    // A sync write gets no status reply, so the servo error is passed as 0 and success means that
    // the packet was sent, not that a servo accepted its goal. The call stands left of && so that
    // each motor's flag is updated even after an earlier failure.
    l_bResult = noteExchange(p_eOperation, l_iIndex, l_iCommResult, 0) && l_bResult;
  }
  return l_bResult;
}

// Asks for the three positions with one request, which needs Protocol 2.0. Like the single read of
// raw values, it appends to the vector and leaves out motors without a value.
bool MotorChain::readCurrentJointPositionSync(std::vector<unsigned short>& p_vJointCmd) {
  m_vUnansweredMotors.clear();
  if (!hasHandlers()) {
    for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
      noteExchange(kOperationSyncReadPosition, l_iIndex, COMM_TX_FAIL, 0);
      m_vUnansweredMotors.push_back(motorId(l_iIndex));
    }
    return false;
  }
  dynamixel::GroupSyncRead l_oRead(m_pPortHandler.get(), m_pPacketHandler, kAddressPresentPosition,
                                   kSizePosition);
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    l_oRead.addParam(motorId(l_iIndex));
  }
  const int l_iGroupResult = l_oRead.txRxPacket();
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    const uint8_t l_uiId = motorId(l_iIndex);
    // The group's result is the starting verdict for each motor; a value available for this ID
    // overrides it with success.
    int l_iCommResult = l_iGroupResult;
    uint8_t l_uiServoError = 0;
    std::optional<uint16_t> l_oValue;
    if (l_oRead.isAvailable(l_uiId, kAddressPresentPosition, kSizePosition)) {
      l_iCommResult = COMM_SUCCESS;
      l_oValue =
          static_cast<uint16_t>(l_oRead.getData(l_uiId, kAddressPresentPosition, kSizePosition));
    } else if (l_iGroupResult == COMM_SUCCESS) {
      // Every status came, but this one without a value (the servo reported an error): a plain
      // read of the register tells why, in the words of every other exchange.
      uint16_t l_uiValue = 0;
      l_iCommResult = m_pPacketHandler->read2ByteTxRx(
          m_pPortHandler.get(), l_uiId, kAddressPresentPosition, &l_uiValue, &l_uiServoError);
      // Set even if the plain read failed, when it may still be 0; the noteExchange check below
      // decides whether the value is used.
      l_oValue = l_uiValue;
    }
    if (noteExchange(kOperationSyncReadPosition, l_iIndex, l_iCommResult, l_uiServoError) &&
        l_oValue.has_value()) {
      p_vJointCmd.push_back(*l_oValue);
    } else {
      m_vUnansweredMotors.push_back(l_uiId);
    }
  }
  return m_vUnansweredMotors.empty();
}

// Reads motor by motor, so one silent servo does not cost the values of the others. A reply with a
// nonzero error byte counts as no value: its slot stays empty and its ID goes into the list, which
// keeps the two in step.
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

// Appends one entry for each motor, also for one that fails, so the entries keep motor order and
// carry the bus ID. The position reads' list of unanswered motors is not changed; look at bAnswers
// instead.
bool MotorChain::readServoHealth(std::vector<ServoHealth>& p_vHealth) {
  // The present load's magnitude (bits 0..9, of 1023 at full torque) and its direction bit.
  constexpr uint16_t l_uiLoadMagnitude = 0x3FF;
  constexpr uint16_t l_uiLoadClockwise = 0x400;
  bool l_bAll = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotorCount; ++l_iIndex) {
    ServoHealth l_oHealth;
    l_oHealth.iId = motorId(l_iIndex);
    int l_iCommResult = COMM_TX_FAIL;
    uint8_t l_uiServoError = 0;
    uint8_t l_uiTemperature = 0;
    uint16_t l_uiLoad = 0;
    if (hasHandlers()) {
      l_iCommResult = m_pPacketHandler->read1ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                                      kAddressPresentTemperature, &l_uiTemperature,
                                                      &l_uiServoError);
      // The load is asked for only after a clean temperature read. Otherwise the second exchange
      // would overwrite the first one's result and hide the cause that noteExchange reports.
      if (l_iCommResult == COMM_SUCCESS && l_uiServoError == 0) {
        l_iCommResult =
            m_pPacketHandler->read2ByteTxRx(m_pPortHandler.get(), motorId(l_iIndex),
                                            kAddressPresentLoad, &l_uiLoad, &l_uiServoError);
      }
    }
    if (noteExchange(kOperationReadHealth, l_iIndex, l_iCommResult, l_uiServoError)) {
      // Adding 511, about half the divisor, rounds to the nearest percent: a magnitude of 518
      // gives 52311 / 1023 = 51, where plain division would give 50. With the direction bit set,
      // the register holds 1542 and the result is -51.
      const int l_iPercent = ((l_uiLoad & l_uiLoadMagnitude) * 100 + 511) / 1023;
      l_oHealth.bAnswers = true;
      l_oHealth.iTemperatureC = l_uiTemperature;
      l_oHealth.iLoadPercent = (l_uiLoad & l_uiLoadClockwise) != 0 ? -l_iPercent : l_iPercent;
    } else {
      l_bAll = false;
    }
    p_vHealth.push_back(l_oHealth);
  }
  return l_bAll;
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
    // noteExchange is called before l_bResult is looked at; the other way round, && would skip it
    // after the first failure and leave the later motors' flags stale.
    l_bResult = noteExchange(p_eOperation, l_iIndex, l_iCommResult, l_uiServoError) && l_bResult;
  }
  return l_bResult;
}

// Too many values are reported, yet the first three are still sent, and the return value then
// reflects those exchanges alone. Values are written as given, one acknowledged write per motor.
bool MotorChain::writeWordToAllMotors(Operation p_eOperation, uint16_t p_uiAddress,
                                      const std::vector<unsigned short>& p_vValues,
                                      const char* p_sSizeError) {
  if (p_vValues.size() != kMotorCount) {
    report() << p_sSizeError << p_vValues.size() << " instead of " << kMotorCount << "!"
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

// With the default calibration the pen joint at -90 degrees gives 204.6, so goal 204. The second
// link at +30 degrees is negated first and gives goal 409, not 613. The fallback 0 is a real
// position at the end of the range, so callers must refuse NaN beforehand.
uint16_t MotorChain::goalOfJoint(std::size_t p_iIndex, float p_fJoint) {
  return rawOfJointAngle(m_oCalibration, p_iIndex, p_fJoint).value_or(0);
}

uint8_t MotorChain::motorId(std::size_t p_iIndex) const {
  // The cast keeps the low eight bits, so the calibration's IDs must already lie in 0..252: an ID
  // of 258 would address servo 2.
  return static_cast<uint8_t>(m_oCalibration.aIds[p_iIndex]);
}

// Tells that both handlers exist, not that the port is open; exchanges do not consult
// m_bIsPortOpened.
bool MotorChain::hasHandlers() const { return m_pPortHandler && m_pPacketHandler != nullptr; }

// Success needs both a completed exchange and an error byte of 0. The message appears when an
// operation starts failing for a motor and not again until it has succeeded once: the results
// fail, fail, success, fail give two messages.
bool MotorChain::noteExchange(Operation p_eOperation, std::size_t p_iIndex, int p_iCommResult,
                              uint8_t p_uiServoError) {
  const bool l_bSuccess = p_iCommResult == COMM_SUCCESS && p_uiServoError == 0;
  // The flag is kept per operation and motor, so a failing read does not silence the first message
  // of a failing write to the same servo.
  bool& l_bFailing = m_aFailing[p_eOperation][p_iIndex];
  if (!l_bSuccess && !l_bFailing) {
    // Without handlers the callers pass COMM_TX_FAIL, whose text would blame the port or device;
    // this check names the missing setup instead.
    const std::string l_sCause = hasHandlers()
                                     ? describeExchangeFailure(p_iCommResult, p_uiServoError)
                                     : "no port or packet handler";
    report() << "[ERROR] (" << operationName(p_eOperation) << ") Motor "
             << static_cast<int>(motorId(p_iIndex)) << " failed: " << l_sCause << "!" << std::endl;
  }
  l_bFailing = !l_bSuccess;
  return l_bSuccess;
}
