#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dynamixel_sdk.h"

// Driver of the three-servo chain: bus IDs 1, 2, 3 in the motor order of the
// joint-angle vector [q1, middle joint, q2]. Motor 3 is mounted mirrored: the
// float I/O negates the third angle or velocity on the way out and in.
//
// Joint position map (both ways, single precision, no clamping):
//   raw   = trunc(slope * angle + offset), slope = 1023 / (2 * 2.6179938), offset = 511.5
//   angle = slope' * raw + offset',         slope' = (2 * 2.6179938) / 1023, offset' = -2.6179938
// Raw values are the low 16 bits of the truncated value.
class MotorChain {
 public:
  MotorChain();
  // Releases the port handler (closing its descriptor); sends nothing.
  ~MotorChain();
  MotorChain(const MotorChain&) = delete;
  MotorChain& operator=(const MotorChain&) = delete;

  // Stores the device path and obtains a new port handler for it, releasing the old one first.
  void setDeviceName(std::string p_sDeviceName);
  // Stores the protocol version and obtains the shared packet handler for it (null if unsupported).
  void setProtocolVersion(float p_fProtocolVersion);

  // true when the port is open. One console line always.
  bool openPort();
  // One console line always.
  void closePort();
  // Stores the rate [baud] and applies it. true when applied. One console line always.
  bool setBaudRate(int p_iBaudRate);

  // Writes 1 (on) or 0 (off) to register 24 of motors 1, 2, 3. Result: motor 3's exchange.
  bool enableTorque(bool p_bEnable);
  // Writes the low 8 bits of p_iMode to register 11 of motors 1, 2, 3. Result: motor 3's exchange.
  bool setControlMode(int p_iMode);

  // [rad] -> raw goal position.
  uint16_t convertAngleToJointCmd(float p_fAngle);
  // raw position -> [rad].
  float convertJointCmdToAngle(int p_iJointCmd);
  // Joint velocity -> raw moving speed: 0..1023 one way, 2047 down to 1024 the other.
  uint16_t convertJointVelocityToJointCmd(float p_fVelocity);

  // Appends three angles [rad], the third mirrored; 0 rad for a motor that gave
  // no value. Result: motor 3's read.
  bool readCurrentJointPosition(std::vector<float>& p_vJointPosition);
  // Appends the raw present position of each motor that answered. Result: motor 3's read.
  bool readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd);

  // Sends three goal angles [rad]. false, with one line, on a wrong size or a
  // value that is not finite; otherwise motor 3's write.
  bool sendTargetJointPosition(std::vector<float>& p_vTargetJointPosition);
  bool sendTargetJointPosition(std::vector<unsigned short>& p_vTargetJointCmd);
  // Sends three joint velocities; prints the raw speeds. false on a wrong size or non-finite value.
  bool sendTargetJointVelocity(std::vector<float>& p_vTargetJointVelocity);
  bool sendTargetJointVelocity(std::vector<unsigned short>& p_vTargetJointCmd);

 private:
  bool writeByteToAllMotors(uint16_t p_uiAddress, uint8_t p_uiValue);
  bool writeWordToAllMotors(uint16_t p_uiAddress, const std::vector<unsigned short>& p_vValues,
                            const char* p_sOperation);

  std::string m_sDeviceName;
  float m_fProtocolVersion;
  int m_iBaudRate;
  std::unique_ptr<dynamixel::PortHandler> m_pPortHandler;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared by the SDK, never deleted
  bool m_bIsDeviceNameSet;
  bool m_bIsProtocolVersionSet;
  bool m_bIsPortOpened;
  bool m_bIsBaudRateSet;
  int m_iCommResult;
  uint8_t m_uiServoError;
  std::vector<unsigned short> m_vRawValues;
  float m_fJointCmdMin;
  float m_fJointCmdMax;
  float m_fJointAngleMin;
  float m_fJointAngleMax;
};
