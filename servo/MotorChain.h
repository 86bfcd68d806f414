#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JointRange.h"
#include "dynamixel_sdk.h"

// Driver of the three-servo chain: bus IDs 1, 2, 3 in the motor order of the
// joint-angle vector [q1, middle joint, q2]. Motor 3 is mounted mirrored: the
// float I/O negates the third angle or velocity on the way out and in.
//
// Every exchange with a motor succeeds when the communication result is
// COMM_SUCCESS and the motor's error byte is 0. An operation that addresses all
// three motors always tries all three, in ID order, and its result is true only
// when all three succeeded. Without a port handler or a packet handler an
// exchange fails and nothing is called.
//
// A failed exchange prints one line, "[ERROR] (MotorChain::OPERATION) Motor ID
// failed: CAUSE!", with the cause: no reply, a corrupt reply, the servo's error
// byte with its meaning, or the port's state. It is printed once per motor and
// operation until that motor's next success in that operation, so a dead servo
// is reported once rather than every period.
//
// Joint position map (both ways, single precision, JointRange.h):
//   raw   = trunc(clamp(slope * angle + offset, 0, 1023)),
//           slope = 1023 / (2 * 2.6179938), offset = 511.5
//   angle = slope' * raw + offset',  slope' = (2 * 2.6179938) / 1023, offset' = -2.6179938
// Joint velocity map, V = 42976.98828125, slope'' = 1023 / V:
//   velocity > 0:  raw = trunc(min(slope'' * velocity, 1023))                 (0 .. 1023)
//   velocity < 0:  raw = trunc(clamp(slope'' * velocity + 2047, 1024, 2047))  (2047 .. 1024)
//   velocity == 0: raw = 0
// A goal is never outside the servo's range: a wrapped one that lands back inside
// it would whip the arm across its workspace. NaN gives raw 0.
// Why one exchange failed, in words: "no reply", "corrupt reply", the servo's error byte with
// the meaning of its error number and alert bit, or the port's state. For a result that is
// COMM_SUCCESS with an error byte of 0 it says nothing useful; callers ask only on failure.
std::string describeExchangeFailure(int p_iCommResult, uint8_t p_uiServoError);

class MotorChain {
 public:
  // Joint angle at either end of the position range [rad], the float nearest 5*pi/6.
  static constexpr float kJointAngleLimit = joint_range::kAngleLimit;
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

  // Writes 1 (on) or 0 (off) to register 24 of motors 1, 2, 3. true when all three succeeded.
  bool enableTorque(bool p_bEnable);
  // Writes the low 8 bits of p_iMode to register 11 of motors 1, 2, 3. true when all three
  // succeeded.
  bool setControlMode(int p_iMode);

  // [rad] -> raw goal position in 0..1023; 0 rad gives 511. joint_range::rawOfAngle, with 0
  // for the NaN it refuses: callers that may hold one call that instead.
  uint16_t convertAngleToJointCmd(float p_fAngle);
  // raw position -> [rad]; 511 and 512 lie half a step either side of 0 rad.
  float convertJointCmdToAngle(int p_iJointCmd);
  // Joint velocity -> raw moving speed: 0..1023 one way, 2047 down to 1024 the other.
  uint16_t convertJointVelocityToJointCmd(float p_fVelocity);

  // Appends exactly three angles [rad], the third mirrored; 0 rad for a motor that
  // gave no value. true when all three answered.
  bool readCurrentJointPosition(std::vector<float>& p_vJointPosition);
  // Appends the raw present position of each motor that answered, in ID order.
  // true when all three answered.
  bool readCurrentJointPosition(std::vector<unsigned short>& p_vJointCmd);
  // IDs of the motors that gave no value in the last read of present positions, ascending;
  // empty before any read.
  std::vector<int> unansweredMotors() const;

  // Sends three goal angles [rad], the third mirrored. false, with one line and
  // nothing sent, on a size other than 3 or a value that is not finite; otherwise
  // true when all three writes succeeded.
  bool sendTargetJointPosition(std::vector<float>& p_vTargetJointPosition);
  // Sends raw goal positions to motors 1, 2, 3. A size other than 3 prints one
  // line; more than 3 still sends the first three, fewer sends nothing and gives
  // false. Otherwise true when all three writes succeeded.
  bool sendTargetJointPosition(std::vector<unsigned short>& p_vTargetJointCmd);
  // Sends three joint velocities, the third mirrored, and prints the raw speeds.
  // false, with one line and nothing sent, on a size other than 3 or a value that
  // is not finite; otherwise true when all three writes succeeded.
  bool sendTargetJointVelocity(std::vector<float>& p_vTargetJointVelocity);
  // As the raw sendTargetJointPosition, to the moving speed register.
  bool sendTargetJointVelocity(std::vector<unsigned short>& p_vTargetJointCmd);

  // Streaming calls, one packet each way instead of three exchanges.
  // Sends three goal angles [rad], the third mirrored, clamped as sendTargetJointPosition does,
  // in one Sync Write, which no servo answers. false, with one line and nothing sent, on a size
  // other than 3 or a value that is not finite; otherwise true when the packet went out (a
  // failure is reported for each motor).
  bool sendTargetJointPositionSync(const std::vector<float>& p_vTargetJointPosition);
  // Sends raw goal positions and moving speeds to motors 1, 2, 3 (motor order, the third's
  // goal already mirrored) in one Sync Write of registers 30 to 33, which no servo answers:
  // each servo then reaches its goal at its own speed, so goals and speeds chosen together
  // make the joints arrive together. Goals above 1023 are sent as 1023, speeds above 1023 as
  // 1023 (0 is the servo's full speed). false, with one line and nothing sent, unless both
  // vectors hold three values; otherwise true when the packet went out.
  bool sendTargetJointPositionAndSpeedSync(const std::vector<unsigned short>& p_vGoals,
                                           const std::vector<unsigned short>& p_vSpeeds);
  // Reads the raw present positions of motors 1, 2, 3 with one Sync Read and appends those
  // that answered, in ID order, as the raw readCurrentJointPosition does (unansweredMotors()
  // names the others). true when all three answered.
  bool readCurrentJointPositionSync(std::vector<unsigned short>& p_vJointCmd);

 private:
  static constexpr std::size_t kMotorCount = 3;

  // The operations over the three motors, each with its own failure reports.
  enum Operation : std::size_t {
    kOperationTorque,
    kOperationControlMode,
    kOperationReadPosition,
    kOperationGoalPosition,
    kOperationMovingSpeed,
    kOperationSyncGoalPosition,
    kOperationSyncReadPosition,
    kOperationSyncGoalAndSpeed,
    kOperationCount
  };

  // The present position of each motor, in ID order; empty where the read failed.
  std::array<std::optional<uint16_t>, kMotorCount> readPresentPositions();
  bool writeByteToAllMotors(Operation p_eOperation, uint16_t p_uiAddress, uint8_t p_uiValue);
  bool writeWordToAllMotors(Operation p_eOperation, uint16_t p_uiAddress,
                            const std::vector<unsigned short>& p_vValues, const char* p_sSizeError);
  bool hasHandlers() const;
  // Records the outcome of one exchange; prints the failure line when a motor starts failing
  // in this operation. Returns whether the exchange succeeded.
  bool noteExchange(Operation p_eOperation, std::size_t p_iIndex, int p_iCommResult,
                    uint8_t p_uiServoError);

  std::string m_sDeviceName;
  float m_fProtocolVersion;
  int m_iBaudRate;
  std::unique_ptr<dynamixel::PortHandler> m_pPortHandler;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared by the SDK, never deleted
  bool m_bIsPortOpened;
  float m_fJointCmdMin;
  float m_fJointCmdMax;
  float m_fJointAngleMin;
  float m_fJointAngleMax;
  // Per operation and motor: whether its last exchange failed (and so was reported).
  std::array<std::array<bool, kMotorCount>, kOperationCount> m_aFailing{};
  std::vector<int> m_vUnansweredMotors;
};
