#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One simulated 0.29-degree Protocol 2.0 servo (model number 350): its register table, its
// instructions and its motion. Time enters every call as seconds since the simulation began
// [s], so the model holds no clock of its own and tests can drive it with any timeline.
namespace servosim {

// Error numbers of the status packet's error byte (an error number, not a mask).
constexpr uint8_t kErrorNone = 0;
constexpr uint8_t kErrorInstruction = 2;
constexpr uint8_t kErrorRange = 4;
constexpr uint8_t kErrorLength = 5;
constexpr uint8_t kErrorLimit = 6;
constexpr uint8_t kErrorAccess = 7;
// The bit beside the error number: the servo has a hardware alert (register 50 tells which).
constexpr uint8_t kErrorAlert = 0x80;

// Register addresses.
enum Register : uint16_t {
  kModelNumber = 0,
  kFirmwareVersion = 2,
  kId = 3,
  kBaudRate = 4,
  kReturnDelayTime = 5,
  kCwAngleLimit = 6,
  kCcwAngleLimit = 8,
  kControlMode = 11,
  kTemperatureLimit = 12,
  kMinVoltageLimit = 13,
  kMaxVoltageLimit = 14,
  kMaxTorque = 15,
  kStatusReturnLevel = 17,
  kShutdown = 18,
  kTorqueEnable = 24,
  kLed = 25,
  kDGain = 27,
  kIGain = 28,
  kPGain = 29,
  kGoalPosition = 30,
  kMovingSpeed = 32,
  kTorqueLimit = 35,
  kPresentPosition = 37,
  kPresentSpeed = 39,
  kPresentLoad = 41,
  kPresentVoltage = 45,
  kPresentTemperature = 46,
  kRegisteredInstruction = 47,
  kMoving = 49,
  kHardwareErrorStatus = 50,
  kPunch = 51,
};

// One past the last byte of the table: reads must end at or before it.
constexpr uint16_t kTableEnd = 53;

constexpr int kModelNumberValue = 350;
// A servo at rest in a cool room: its present temperature [deg C] and load (none).
constexpr int kPresentTemperatureValue = 30;
constexpr int kPresentLoadValue = 0;
constexpr int kControlModeWheel = 1;
constexpr int kControlModeJoint = 2;
constexpr int kPositionMax = 1023;
// Raw position units per second for one unit of moving speed (0.111 rpm), 300 degrees in
// 1024 units.
constexpr double kUnitsPerSecondPerSpeedUnit = 0.111 * 360.0 / 60.0 * 1024.0 / 300.0;
// Top moving speed [speed units]; joint mode's "no speed control" (0) runs at it too.
constexpr int kTopSpeedUnits = 1023;
// Raw position units per second at full speed (about 113.6 rpm).
constexpr double kFullSpeedUnitsPerSecond = kTopSpeedUnits * kUnitsPerSecondPerSpeedUnit;

// Line rate [baud] of a baud rate register value (0 9600, 1 57600, 2 115200, 3 1,000,000), or -1
// for a value the model does not have.
int baudRateOfRegisterValue(int p_iValue);
// Baud rate register value of a line rate [baud], or -1 for a rate the model does not support.
int baudRegisterValueOfRate(long p_iRate);

struct RegisterInfo {
  uint16_t address = 0;
  uint8_t size = 1;  // [bytes]
  bool writable = false;
  bool eeprom = false;  // written only while torque is off
  int defaultValue = 0;
  int minimum = 0;
  int maximum = 0;
  const char* name = "";
};

// The whole table in address order.
const std::vector<RegisterInfo>& registerTable();
// The register that starts at this address, or null (gap, unknown or mid-register address).
const RegisterInfo* findRegister(uint16_t p_uiAddress);

// Where a servo is headed, from a known position at a known time. Motion is linear in time,
// so any position of the past can be recomputed from the segments a servo went through.
struct MotionSegment {
  double fStartTime = 0.0;      // [s]
  double fStartPosition = 0.0;  // [raw units]
  double fTarget = 0.0;         // joint mode: the goal [raw units]
  double fVelocity = 0.0;       // [raw units/s]: joint mode magnitude; wheel mode signed
  bool bHeld = true;            // torque off: the servo stays where it is
  bool bWheel = false;

  // Position at time p_fTime [s] (not before fStartTime) [raw units, fractional].
  double positionAt(double p_fTime) const;
  // True while the servo still travels at p_fTime.
  bool isMovingAt(double p_fTime) const;
};

struct ServoConfig {
  uint8_t uiId = 1;
  int iStartPosition = 512;  // present and goal position [raw units]
  int iReturnDelay = 250;    // [2 us units]
  int iModelNumber = kModelNumberValue;
  int iFirmwareVersion = 1;
  int iBaudRegister = 3;  // baud rate register value: 1,000,000 baud, as shipped
  int iTemperature = kPresentTemperatureValue;  // present temperature [deg C]
  int iLoad = kPresentLoadValue;                // present load register: 0..1023, bit 10 clockwise
};

class ServoModel {
 public:
  explicit ServoModel(const ServoConfig& p_oConfig);

  struct ReadResult {
    uint8_t uiError = kErrorNone;
    std::vector<uint8_t> vData;  // empty on error
  };

  // Read of p_iCount bytes from p_uiAddress. Bytes in gaps between registers read 0; a read
  // that ends beyond the table, or of no bytes, gives an error and no data.
  ReadResult read(uint16_t p_uiAddress, std::size_t p_iCount, double p_fTime);
  // Write of whole registers starting at p_uiAddress, several consecutive ones allowed.
  // Returns the error number; on any error nothing is stored. 7 for a read-only, unknown or
  // mid-register address or an EEPROM register while torque is on; 5 when the data ends
  // inside a register; 4 for a value outside a register's range; 6 for a goal outside the
  // angle limits.
  uint8_t write(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData, double p_fTime);
  // Checks the write as write() would and holds it until action(). Returns the error number.
  uint8_t regWrite(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData, double p_fTime);
  // Carries out the held write: 2 when none is held, else the write's error number.
  uint8_t action(double p_fTime);
  // Power cycle: RAM registers back to their defaults, the goal to where the servo stands.
  void reboot(double p_fTime);
  // A hand turns the servo's horn to p_fPosition [raw units, fractional] at p_fTime [s]; only
  // a servo with its torque off gives way (false otherwise, and nothing changes). The goal
  // register stays as it was, as on the servo itself.
  bool moveByHand(double p_fPosition, double p_fTime);

  uint8_t id() const;
  // Value of the register starting at p_uiAddress at time p_fTime, or -1 if there is none.
  int registerValue(uint16_t p_uiAddress, double p_fTime) const;
  int presentPosition(double p_fTime) const;  // [raw units]
  int goalPosition() const;                   // [raw units]
  int movingSpeed() const;
  bool torqueEnabled() const;
  int controlMode() const;
  int statusReturnLevel() const;  // 0 ping only, 1 ping and read, 2 every instruction
  int returnDelayMicros() const;  // [us]
  int baudRate() const;           // [bit/s] of the baud register
  int led() const;                // LED register value
  int goalWrites() const;         // goal position writes carried out
  bool isMoving(double p_fTime) const;

  const MotionSegment& motion() const;
  // Every motion segment since construction, oldest first.
  const std::vector<MotionSegment>& motionHistory() const;

 private:
  int load(uint16_t p_uiAddress, uint8_t p_uiSize) const;
  void store(uint16_t p_uiAddress, uint8_t p_uiSize, int p_iValue);
  uint8_t check(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData) const;
  void apply(uint16_t p_uiAddress, const std::vector<uint8_t>& p_vData, double p_fTime);
  void resetRam(int p_iPosition);
  void replan(double p_fTime);

  std::array<uint8_t, kTableEnd> m_aMemory{};
  int m_iTemperature = kPresentTemperatureValue;  // what the servo reads, reboots included
  int m_iLoad = kPresentLoadValue;
  MotionSegment m_oMotion;
  std::vector<MotionSegment> m_vHistory;
  int m_iGoalWrites = 0;
  bool m_bRegistered = false;
  uint16_t m_uiRegisteredAddress = 0;
  std::vector<uint8_t> m_vRegisteredData;
};

}  // namespace servosim
