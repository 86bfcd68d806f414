/*
 * Simulates one servo as a byte array of registers plus one current motion segment: a start time
 * and position, a velocity and a target. A write passes check(), which changes nothing, and then
 * apply(), which copies the bytes and, if they touch a register that steers motion, has replan()
 * start a new segment from the position reached so far. Nothing advances the servo between calls:
 * position, speed and the moving flag are worked out from the segment and the time passed in, so
 * writes have to come in time order. Each replanned segment is also kept in a history.
 */
#include "ServoModel.h"

#include <algorithm>
#include <cmath>

namespace servosim {

namespace {

// Moving speed and present speed share this layout: bits 0 to 9 hold the magnitude, bit 10 the
// direction. 1124 is thus magnitude 100 with the direction bit set.
constexpr int kSpeedMagnitudeMask = 0x3FF;
constexpr int kSpeedDirectionBit = 0x400;
constexpr int kPresentVoltageValue = 74;  // [0.1 V]
// Motion closer to the goal than this counts as arrived [raw units].
constexpr double kArrivedTolerance = 1e-9;
// The line rates of the baud rate register's values 0 to 3 [baud].
constexpr std::array<int, 4> kBaudRates = {9600, 57600, 115200, 1000000};

// Tests only the first byte of the register. That is enough for data that passed check(), which
// admits whole registers only: 4 bytes at 30 cover 30 and 32, but not 35.
bool covers(uint16_t p_uiAddress, std::size_t p_iCount, uint16_t p_uiRegister) {
  return p_uiRegister >= p_uiAddress && p_uiRegister < p_uiAddress + p_iCount;
}

// Reads a value out of packet data that is not in the table yet, lowest byte first: 0x2C, 0x01
// gives 0x2C + 0x100 = 300. The caller must make sure that p_iOffset + p_uiSize stays within the
// data.
int littleEndian(const std::vector<uint8_t>& p_vData, std::size_t p_iOffset, uint8_t p_uiSize) {
  int l_iValue = 0;
  for (uint8_t l_uiByte = 0; l_uiByte < p_uiSize; ++l_uiByte) {
    l_iValue |= p_vData[p_iOffset + l_uiByte] << (8 * l_uiByte);
  }
  return l_iValue;
}

}  // namespace

const std::vector<RegisterInfo>& registerTable() {
  // Built once on the first call, so the pointers findRegister() hands out stay valid. The columns
  // follow RegisterInfo: address, size, writable, EEPROM, default, minimum, maximum, name. The
  // EEPROM flag also decides what resetRam() leaves alone, which is why the read-only model number
  // and firmware version carry it.
  static const std::vector<RegisterInfo> l_vTable = {
      {kModelNumber, 2, false, true, kModelNumberValue, 0, 0xFFFF, "model number"},
      {kFirmwareVersion, 1, false, true, 1, 0, 0xFF, "firmware version"},
      {kId, 1, true, true, 1, 0, 252, "ID"},
      {kBaudRate, 1, true, true, 3, 0, 3, "baud rate"},
      {kReturnDelayTime, 1, true, true, 250, 0, 254, "return delay time"},
      {kCwAngleLimit, 2, true, true, 0, 0, 1023, "CW angle limit"},
      {kCcwAngleLimit, 2, true, true, 1023, 0, 1023, "CCW angle limit"},
      {kControlMode, 1, true, true, kControlModeJoint, 1, 2, "control mode"},
      {kTemperatureLimit, 1, true, true, 65, 0, 150, "temperature limit"},
      {kMinVoltageLimit, 1, true, true, 60, 50, 250, "min voltage limit"},
      {kMaxVoltageLimit, 1, true, true, 90, 50, 250, "max voltage limit"},
      {kMaxTorque, 2, true, true, 1023, 0, 1023, "max torque"},
      {kStatusReturnLevel, 1, true, true, 2, 0, 2, "status return level"},
      {kShutdown, 1, true, true, 3, 0, 7, "shutdown"},
      {kTorqueEnable, 1, true, false, 0, 0, 1, "torque enable"},
      {kLed, 1, true, false, 0, 0, 7, "LED"},
      {kDGain, 1, true, false, 0, 0, 254, "D gain"},
      {kIGain, 1, true, false, 0, 0, 254, "I gain"},
      {kPGain, 1, true, false, 32, 0, 254, "P gain"},
      {kGoalPosition, 2, true, false, 512, 0, 1023, "goal position"},
      {kMovingSpeed, 2, true, false, 0, 0, 2047, "moving speed"},
      {kTorqueLimit, 2, true, false, 1023, 0, 1023, "torque limit"},
      {kPresentPosition, 2, false, false, 512, 0, 1023, "present position"},
      {kPresentSpeed, 2, false, false, 0, 0, 2047, "present speed"},
      {kPresentLoad, 2, false, false, 0, 0, 2047, "present load"},
      {kPresentVoltage, 1, false, false, kPresentVoltageValue, 0, 0xFF, "present voltage"},
      {kPresentTemperature, 1, false, false, kPresentTemperatureValue, 0, 0xFF,
       "present temperature"},
      {kRegisteredInstruction, 1, false, false, 0, 0, 1, "registered instruction"},
      {kMoving, 1, false, false, 0, 0, 1, "moving"},
      {kHardwareErrorStatus, 1, false, false, 0, 0, 0xFF, "hardware error status"},
      {kPunch, 2, true, false, 32, 0, 1023, "punch"},
  };
  return l_vTable;
}

int baudRateOfRegisterValue(int p_iValue) {
  if (p_iValue < 0 || p_iValue >= static_cast<int>(kBaudRates.size())) {
    return -1;
  }
  return kBaudRates[static_cast<std::size_t>(p_iValue)];
}

int baudRegisterValueOfRate(long p_iRate) {
  for (std::size_t l_iValue = 0; l_iValue < kBaudRates.size(); ++l_iValue) {
    if (kBaudRates[l_iValue] == p_iRate) {
      return static_cast<int>(l_iValue);
    }
  }
  return -1;
}

const RegisterInfo* findRegister(uint16_t p_uiAddress) {
  for (const RegisterInfo& l_oInfo : registerTable()) {
    if (l_oInfo.address == p_uiAddress) {
      return &l_oInfo;
    }
  }
  return nullptr;
}

double MotionSegment::positionAt(double p_fTime) const {
  // A time before the segment's start counts as its start, so the servo never runs backwards along
  // its path.
  const double l_fElapsed = std::max(0.0, p_fTime - fStartTime);
  if (bHeld) {
    return fStartPosition;
  }
  if (bWheel) {
    // Endless rotation: the position register wraps around the full turn.
    const double l_fTurn = kPositionMax + 1.0;
    // fmod keeps the sign of its first argument, hence the correction below. From 100 at -227.3
    // units/s, one second gives -127.3, which becomes 896.7.
    const double l_fPosition = std::fmod(fStartPosition + fVelocity * l_fElapsed, l_fTurn);
    return l_fPosition < 0.0 ? l_fPosition + l_fTurn : l_fPosition;
  }
  const double l_fDistance = fTarget - fStartPosition;
  const double l_fTravel = fVelocity * l_fElapsed;
  // Ends exactly on the target, never past it, which lets isMovingAt() see a difference of 0. From
  // 512 to 612 at 227.3 units/s the servo stands at about 557.5 after 0.2 s and arrives after
  // about 0.44 s.
  if (std::fabs(l_fDistance) <= l_fTravel) {
    return fTarget;
  }
  return fStartPosition + std::copysign(l_fTravel, l_fDistance);
}

bool MotionSegment::isMovingAt(double p_fTime) const {
  if (bHeld) {
    return false;
  }
  if (bWheel) {
    return fVelocity != 0.0;
  }
  return std::fabs(fTarget - positionAt(p_fTime)) > kArrivedTolerance;
}

ServoModel::ServoModel(const ServoConfig& p_oConfig)
    : m_iTemperature(p_oConfig.iTemperature), m_iLoad(p_oConfig.iLoad) {
  // Fill the whole table first, then put the configuration over it. These values do not pass
  // check(), so the caller must keep them in range: store() keeps only the low bytes.
  for (const RegisterInfo& l_oInfo : registerTable()) {
    store(l_oInfo.address, l_oInfo.size, l_oInfo.defaultValue);
  }
  store(kModelNumber, 2, p_oConfig.iModelNumber);
  store(kFirmwareVersion, 1, p_oConfig.iFirmwareVersion);
  store(kId, 1, p_oConfig.uiId);
  store(kReturnDelayTime, 1, p_oConfig.iReturnDelay);
  store(kBaudRate, 1, p_oConfig.iBaudRegister);
  // Comes after the stores above because it derives the torque limit from the max torque register.
  // It leaves torque off, which matches the held first segment below.
  resetRam(p_oConfig.iStartPosition);
  m_oMotion.fStartTime = 0.0;
  m_oMotion.fStartPosition = p_oConfig.iStartPosition;
  m_oMotion.fTarget = p_oConfig.iStartPosition;
  m_oMotion.bHeld = true;
  m_vHistory.push_back(m_oMotion);
}

ServoModel::ReadResult ServoModel::read(uint16_t p_uiAddress, std::size_t p_iCount,
                                        double p_fTime) {
  ReadResult l_oResult;
  if (p_iCount == 0) {
    l_oResult.uiError = kErrorLength;
    return l_oResult;
  }
  if (p_uiAddress + p_iCount > kTableEnd) {
    l_oResult.uiError = kErrorAccess;
    return l_oResult;
  }
  // The registers that depend on time are never kept up to date in m_aMemory. They are laid over a
  // copy, so a read that starts or ends in the middle of one still gets the right bytes.
  std::array<uint8_t, kTableEnd> l_aView = m_aMemory;
  for (const uint16_t l_uiDynamic :
       {kPresentPosition, kPresentSpeed, kMoving, kRegisteredInstruction}) {
    const RegisterInfo* l_pInfo = findRegister(l_uiDynamic);
    const int l_iValue = registerValue(l_uiDynamic, p_fTime);
    for (uint8_t l_uiByte = 0; l_uiByte < l_pInfo->size; ++l_uiByte) {
      l_aView[l_uiDynamic + l_uiByte] = static_cast<uint8_t>(l_iValue >> (8 * l_uiByte));
    }
  }
  l_oResult.vData.assign(l_aView.begin() + p_uiAddress, l_aView.begin() + p_uiAddress + p_iCount);
  return l_oResult;
}

uint8_t ServoModel::write(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData,
                          double p_fTime) {
  const uint8_t l_uiError = check(p_uiAddress, p_vData);
  if (l_uiError == kErrorNone) {
    apply(p_uiAddress, p_vData, p_fTime);
  }
  return l_uiError;
}

// The time goes unused because nothing moves before action(). A valid write replaces one already
// held; a rejected one leaves the held write in place.
uint8_t ServoModel::regWrite(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData, double) {
  const uint8_t l_uiError = check(p_uiAddress, p_vData);
  if (l_uiError == kErrorNone) {
    m_bRegistered = true;
    m_uiRegisteredAddress = p_uiAddress;
    m_vRegisteredData = p_vData;
  }
  return l_uiError;
}

uint8_t ServoModel::action(double p_fTime) {
  if (!m_bRegistered) {
    return kErrorInstruction;
  }
  // Cleared before the write, so a held write is used up even if it now fails. For example, an
  // EEPROM write held while torque was off gives kErrorAccess once torque is on, and a second
  // action() gives kErrorInstruction.
  m_bRegistered = false;
  // Torque may have changed since the write was held: check it again.
  return write(m_uiRegisteredAddress, m_vRegisteredData, p_fTime);
}

void ServoModel::reboot(double p_fTime) {
  // The segment survives resetRam(), so the servo stays where it stood, rounded to a whole unit.
  // With torque back at 0, replan() then holds it there.
  const int l_iPosition = presentPosition(p_fTime);
  resetRam(l_iPosition);
  m_oMotion.fStartTime = p_fTime;
  m_oMotion.fStartPosition = l_iPosition;
  replan(p_fTime);
}

uint8_t ServoModel::id() const { return m_aMemory[kId]; }

int ServoModel::registerValue(uint16_t p_uiAddress, double p_fTime) const {
  const RegisterInfo* l_pInfo = findRegister(p_uiAddress);
  if (l_pInfo == nullptr) {
    return -1;
  }
  switch (p_uiAddress) {
    case kPresentPosition:
      return presentPosition(p_fTime);
    case kPresentSpeed: {
      if (!m_oMotion.isMovingAt(p_fTime)) {
        return 0;
      }
      // A joint segment stores only a magnitude, so the sign comes from the direction of travel; a
      // wheel segment's velocity is signed already. At -227.3 units/s the register reads 100 |
      // 0x400 = 1124.
      const double l_fVelocity =
          m_oMotion.bWheel
              ? m_oMotion.fVelocity
              : std::copysign(m_oMotion.fVelocity, m_oMotion.fTarget - m_oMotion.fStartPosition);
      const int l_iMagnitude = std::min(
          kSpeedMagnitudeMask,
          static_cast<int>(std::lround(std::fabs(l_fVelocity) / kUnitsPerSecondPerSpeedUnit)));
      return l_fVelocity < 0.0 ? l_iMagnitude | kSpeedDirectionBit : l_iMagnitude;
    }
    case kMoving:
      return isMoving(p_fTime) ? 1 : 0;
    case kRegisteredInstruction:
      return m_bRegistered ? 1 : 0;
    default:
      return load(p_uiAddress, l_pInfo->size);
  }
}

int ServoModel::presentPosition(double p_fTime) const {
  const double l_fPosition = m_oMotion.positionAt(p_fTime);
  if (m_oMotion.bWheel) {
    // Rounding 1023.6 would give 1024, which the register cannot show, so wheel mode rounds down.
    // The modulo catches a tiny negative position that became exactly 1024.0 when the turn was
    // added.
    return static_cast<int>(std::floor(l_fPosition)) % (kPositionMax + 1);
  }
  return std::clamp(static_cast<int>(std::lround(l_fPosition)), 0, kPositionMax);
}

int ServoModel::goalPosition() const { return load(kGoalPosition, 2); }

int ServoModel::movingSpeed() const { return load(kMovingSpeed, 2); }

bool ServoModel::torqueEnabled() const { return m_aMemory[kTorqueEnable] != 0; }

int ServoModel::controlMode() const { return m_aMemory[kControlMode]; }

int ServoModel::statusReturnLevel() const { return m_aMemory[kStatusReturnLevel]; }

int ServoModel::returnDelayMicros() const { return 2 * m_aMemory[kReturnDelayTime]; }

int ServoModel::baudRate() const { return baudRateOfRegisterValue(m_aMemory[kBaudRate]); }

int ServoModel::led() const { return m_aMemory[kLed]; }

int ServoModel::goalWrites() const { return m_iGoalWrites; }

bool ServoModel::isMoving(double p_fTime) const { return m_oMotion.isMovingAt(p_fTime); }

const MotionSegment& ServoModel::motion() const { return m_oMotion; }

const std::vector<MotionSegment>& ServoModel::motionHistory() const { return m_vHistory; }

int ServoModel::load(uint16_t p_uiAddress, uint8_t p_uiSize) const {
  int l_iValue = 0;
  for (uint8_t l_uiByte = 0; l_uiByte < p_uiSize; ++l_uiByte) {
    l_iValue |= m_aMemory[p_uiAddress + l_uiByte] << (8 * l_uiByte);
  }
  return l_iValue;
}

void ServoModel::store(uint16_t p_uiAddress, uint8_t p_uiSize, int p_iValue) {
  for (uint8_t l_uiByte = 0; l_uiByte < p_uiSize; ++l_uiByte) {
    m_aMemory[p_uiAddress + l_uiByte] = static_cast<uint8_t>(p_iValue >> (8 * l_uiByte));
  }
}

uint8_t ServoModel::check(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData) const {
  if (p_vData.empty()) {
    return kErrorLength;
  }
  // Layout first (every byte must belong to a whole writable register), then the values.
  const std::size_t l_iEnd = p_uiAddress + p_vData.size();
  std::size_t l_iAddress = p_uiAddress;
  while (l_iAddress < l_iEnd) {
    const RegisterInfo* l_pInfo = findRegister(static_cast<uint16_t>(l_iAddress));
    if (l_pInfo == nullptr) {
      return kErrorAccess;
    }
    // Three bytes at 30 fail here: the goal takes 30 and 31, but the speed at 32 needs a byte the
    // data does not have.
    if (l_iAddress + l_pInfo->size > l_iEnd) {
      return kErrorLength;
    }
    // Judged by the torque stored now. The gap at 26 keeps one write from setting both torque and
    // goal.
    if (!l_pInfo->writable || (l_pInfo->eeprom && torqueEnabled())) {
      return kErrorAccess;
    }
    l_iAddress += l_pInfo->size;
  }
  for (l_iAddress = p_uiAddress; l_iAddress < l_iEnd;) {
    const RegisterInfo* l_pInfo = findRegister(static_cast<uint16_t>(l_iAddress));
    // The first pass has shown that each register lies wholly within the data, so this read cannot
    // run past its end.
    const int l_iValue = littleEndian(p_vData, l_iAddress - p_uiAddress, l_pInfo->size);
    if (l_iValue < l_pInfo->minimum || l_iValue > l_pInfo->maximum) {
      return kErrorRange;
    }
    if (l_pInfo->address == kGoalPosition && controlMode() == kControlModeJoint &&
        (l_iValue < load(kCwAngleLimit, 2) || l_iValue > load(kCcwAngleLimit, 2))) {
      return kErrorLimit;
    }
    l_iAddress += l_pInfo->size;
  }
  return kErrorNone;
}

void ServoModel::apply(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData, double p_fTime) {
  // Taken from the old segment before its start time changes. Taken afterwards, the elapsed time
  // would be 0 and the servo would jump back to where that segment began.
  const double l_fPosition = m_oMotion.positionAt(p_fTime);
  std::copy(p_vData.begin(), p_vData.end(), m_aMemory.begin() + p_uiAddress);
  const std::size_t l_iCount = p_vData.size();
  if (covers(p_uiAddress, l_iCount, kGoalPosition)) {
    ++m_iGoalWrites;
  }
  if (covers(p_uiAddress, l_iCount, kGoalPosition) || covers(p_uiAddress, l_iCount, kMovingSpeed) ||
      covers(p_uiAddress, l_iCount, kTorqueEnable) || covers(p_uiAddress, l_iCount, kControlMode)) {
    m_oMotion.fStartTime = p_fTime;
    m_oMotion.fStartPosition = l_fPosition;
    replan(p_fTime);
  }
}

bool ServoModel::moveByHand(double p_fPosition, double p_fTime) {
  if (torqueEnabled()) {
    return false;
  }
  // Only the start moves. In joint mode the servo therefore travels back to the old goal when
  // torque comes on again.
  m_oMotion.fStartPosition = std::clamp(p_fPosition, 0.0, static_cast<double>(kPositionMax));
  replan(p_fTime);
  return true;
}

void ServoModel::resetRam(int p_iPosition) {
  for (const RegisterInfo& l_oInfo : registerTable()) {
    if (!l_oInfo.eeprom) {
      store(l_oInfo.address, l_oInfo.size, l_oInfo.defaultValue);
    }
  }
  store(kGoalPosition, 2, p_iPosition);
  // These three depend on the servo rather than on fixed defaults, so they must follow the loop,
  // which would overwrite them.
  store(kTorqueLimit, 2, load(kMaxTorque, 2));
  store(kPresentTemperature, 1, m_iTemperature);
  store(kPresentLoad, 2, m_iLoad);
  m_bRegistered = false;
  m_vRegisteredData.clear();
}

void ServoModel::replan(double p_fTime) {
  // The caller has set the segment's start; the rest follows from the registers.
  m_oMotion.fStartTime = p_fTime;
  m_oMotion.bHeld = !torqueEnabled();
  m_oMotion.bWheel = controlMode() == kControlModeWheel;
  const int l_iSpeed = movingSpeed() & kSpeedMagnitudeMask;
  if (m_oMotion.bWheel) {
    const double l_fMagnitude = l_iSpeed * kUnitsPerSecondPerSpeedUnit;
    // Wheel mode takes 0 as standstill, unlike joint mode. The target is not used for wheel motion
    // and is simply set to the start.
    m_oMotion.fVelocity = (movingSpeed() & kSpeedDirectionBit) != 0 ? -l_fMagnitude : l_fMagnitude;
    m_oMotion.fTarget = m_oMotion.fStartPosition;
  } else {
    // Joint mode: 0 means no speed control, that is full speed; the direction bit is unused.
    m_oMotion.fVelocity =
        l_iSpeed == 0 ? kFullSpeedUnitsPerSecond : l_iSpeed * kUnitsPerSecondPerSpeedUnit;
    m_oMotion.fTarget = goalPosition();
  }
  m_vHistory.push_back(m_oMotion);
}

}  // namespace servosim
