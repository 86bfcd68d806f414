#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dynamixel_sdk.h"

// Driver of the three-servo chain: bus IDs 1, 2, 3 in the motor order of the
// joint-angle vector [q1, middle joint, q2]. Motor 3 is mounted mirrored: the
// float I/O negates the third angle or velocity on the way out and in.
//
// Every exchange with a motor succeeds when the communication result is
// COMM_SUCCESS and the motor's error byte is 0. An operation that addresses all
// three motors always tries all three, in ID order, and its result is motor 3's
// outcome alone. Without a port handler or a packet handler an exchange fails
// with COMM_TX_FAIL and nothing is called.
//
// Joint position map (both ways, single precision, no clamping):
//   raw   = trunc(slope * angle + offset), slope = 1023 / (2 * 2.6179938), offset = 511.5
//   angle = slope' * raw + offset',         slope' = (2 * 2.6179938) / 1023, offset' = -2.6179938
// Joint velocity map, V = 42976.98828125, slope'' = 1023 / V:
//   velocity > 0:  raw = trunc(slope'' * velocity)         (0 .. 1023 for 0 .. V)
//   velocity < 0:  raw = trunc(slope'' * velocity + 2047)  (2047 .. 1023 for 0 .. -V)
//   velocity == 0: raw = 0
// A raw value is the low 16 bits of the truncated value. A product or sum
// beyond the int32 range saturates to INT32_MAX (raw 65535) or INT32_MIN (raw 0)
// first; NaN gives raw 0.
class MotorChain {
 public:
  // Joint angle at either end of the position range [rad], the float nearest 5*pi/6.
  static constexpr float kJointAngleLimit = 2.6179938316345215f;
  // Joint velocity that maps to full moving speed (raw 1023).
  static constexpr float kJointVelocityFullScale = 42976.98828125f;

  // No port open, no handlers; calls nothing.
  MotorChain();
  // Releases the port handler (closing its descriptor); sends nothing, prints nothing.
  ~MotorChain();
  MotorChain(const MotorChain&) = delete;
  MotorChain& operator=(const MotorChain&) = delete;

  // Stores the device path and obtains a new port handler for it, releasing the old one first.
  // The open flag is left as it was.
  void setDeviceName(std::string p_sDeviceName);
  // Stores the protocol version and obtains the shared packet handler for it (null if
  // unsupported). The handler replaced is let go, never deleted.
  void setProtocolVersion(float p_fProtocolVersion);

  // true when the port is open (also when it already was, with a warning). One console line always.
  bool openPort();
  // Closes an open port. One console line always.
  void closePort();
  // Stores the rate [baud] and applies it, open port or not. true when applied. One console line
  // always.
  bool setBaudRate(int p_iBaudRate);

  // Writes 1 (on) or 0 (off) to register 24 of motors 1, 2, 3. Result: motor 3's exchange.
  bool enableTorque(bool p_bEnable);
  // Writes the low 8 bits of p_iMode to register 11 of motors 1, 2, 3. Result: motor 3's exchange.
  bool setControlMode(int p_iMode);

  // [rad] -> raw goal position; 0 rad gives 511.
  uint16_t convertAngleToJointCmd(float p_fAngle);
  // raw position -> [rad]; 511 and 512 lie half a step either side of 0 rad.
  float convertJointCmdToAngle(int p_iJointCmd);
  // Joint velocity -> raw moving speed: 0..1023 one way, 2047 down to 1023 the other.
  uint16_t convertJointVelocityToJointCmd(float p_fVelocity);

  // Appends exactly three angles [rad], the third mirrored; 0 rad for a motor that
  // gave no value. Result: motor 3's read.
  bool readCurrentJointPosition(std::vector<float>& p_vJointPosition);
  // Appends the raw present position of each motor that answered, in ID order.
  // Result: motor 3's read.
  bool readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd);

  // Sends three goal angles [rad], the third mirrored. false, with one line and
  // nothing sent, on a size other than 3 or a value that is not finite; otherwise
  // motor 3's write.
  bool sendTargetJointPosition(std::vector<float>& p_vTargetJointPosition);
  // Sends raw goal positions to motors 1, 2, 3. A size other than 3 prints one
  // line; more than 3 still sends the first three, fewer sends nothing and gives
  // false. Otherwise motor 3's write.
  bool sendTargetJointPosition(std::vector<unsigned short>& p_vTargetJointCmd);
  // Sends three joint velocities, the third mirrored, and prints the raw speeds.
  // false, with one line and nothing sent, on a size other than 3 or a value that
  // is not finite; otherwise motor 3's write.
  bool sendTargetJointVelocity(std::vector<float>& p_vTargetJointVelocity);
  // As the raw sendTargetJointPosition, to the moving speed register.
  bool sendTargetJointVelocity(std::vector<unsigned short>& p_vTargetJointCmd);

 private:
  static constexpr std::size_t kMotorCount = 3;

  // The present position of each motor, in ID order; empty where the read failed.
  std::array<std::optional<uint16_t>, kMotorCount> readPresentPositions();
  bool writeByteToAllMotors(uint16_t p_uiAddress, uint8_t p_uiValue);
  bool writeWordToAllMotors(uint16_t p_uiAddress, const std::vector<unsigned short>& p_vValues,
                            const char* p_sSizeError);
  bool hasHandlers() const;

  std::string m_sDeviceName;
  float m_fProtocolVersion;
  int m_iBaudRate;
  std::unique_ptr<dynamixel::PortHandler> m_pPortHandler;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared by the SDK, never deleted
  bool m_bIsDeviceNameSet;
  bool m_bIsProtocolVersionSet;
  bool m_bIsPortOpened;
  bool m_bIsBaudRateSet;
  // Kept at their defaults: each exchange uses a result and error byte of its own.
  [[maybe_unused]] int m_iCommResult;
  [[maybe_unused]] uint8_t m_uiServoError;
  std::vector<unsigned short> m_vRawValues;  // reserved; no operation uses it
  float m_fJointCmdMin;
  float m_fJointCmdMax;
  float m_fJointAngleMin;
  float m_fJointAngleMax;
};
