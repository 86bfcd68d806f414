#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ArmDescription.h"
#include "ChainCalibration.h"
#include "JointRange.h"

// The bus library's handlers, which the driver holds; its users need not see that library.
namespace dynamixel {
class PacketHandler;
class PortHandler;
}  // namespace dynamixel

// Driver of the three-servo chain: bus IDs 1, 2, 3 (or the calibration's) in the motor order
// of the joint-angle vector [q1, middle joint, q2] (ArmDescription.h). Motor 3 is mounted
// mirrored: the float I/O negates the third angle on the way out and in (JointRange.h), and
// applies the calibration's offsets and reversals (none by default). It reaches the bus only
// through the interface that the project's dynamixel layer and the maker's library both
// provide, the streaming calls through their GroupSyncWrite and GroupSyncRead.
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

// Where the driver obtains its handlers: the bus library's factories (getPortHandler and
// getPacketHandler) wherever whoever constructs it hands in none (a test hands in its fake
// bus's). The port factory hands out a new handler owned by the caller (null on failure); the
// packet factory a shared one, never deleted (null for an unsupported protocol version).
struct MotorChainBus {
  dynamixel::PortHandler* (*pfnPortHandler)(const char*) = nullptr;
  dynamixel::PacketHandler* (*pfnPacketHandler)(float) = nullptr;
};

// What a servo tells of itself: whether it answered, its temperature [deg C] and its load, in
// percent of its full torque (the register's 0..1023), negative while it pushes clockwise (the
// register's bit 10).
struct ServoHealth {
  int iId = 0;
  bool bAnswers = false;
  int iTemperatureC = 0;
  int iLoadPercent = 0;
};

class MotorChain {
 public:
  // Joint angle at either end of the position range [rad], the float nearest 5*pi/6.
  static constexpr float kJointAngleLimit = joint_range::kAngleLimit;
  // Joint velocity that maps to full moving speed (raw 1023).
  static constexpr float kJointVelocityFullScale = 42976.98828125f;

  using BusFactories = MotorChainBus;

  // No port open, no handlers; calls nothing.
  explicit MotorChain(BusFactories p_oFactories = BusFactories());
  // Releases the port handler (closing its descriptor); sends nothing, prints nothing.
  ~MotorChain();
  MotorChain(const MotorChain&) = delete;
  MotorChain& operator=(const MotorChain&) = delete;

  // The arm's measured zero offsets, directions and bus IDs (ChainCalibration.h), applied by
  // the float I/O between joint angles and servo angles both ways, and the IDs by every
  // exchange. The default is identity: IDs 1, 2, 3, the third joint mirrored, no offset.
  void setCalibration(const ChainCalibration& p_oCalibration);
  const ChainCalibration& calibration() const;

  // Stores the device path and obtains a new port handler for it, releasing the old one first.
  // The open flag is left as it was.
  void setDeviceName(std::string p_sDeviceName);
  // Stores the protocol version and obtains the shared packet handler for it (null if
  // unsupported). The handler replaced is let go, never deleted.
  void setProtocolVersion(float p_fProtocolVersion);
  // Where the report lines (the console lines named below) go from now on: standard output
  // until a caller chooses another stream, which must outlive its use here.
  void setReportStream(std::ostream& p_oReport);

  // true when the port is open (also when it already was, with a warning). One console line always.
  bool openPort();
  // Closes an open port. One console line always.
  void closePort();
  // Stores the rate [baud] and applies it, open port or not. true when applied. One console line
  // always.
  bool setBaudRate(int p_iBaudRate);

  // Writes 1 (on) or 0 (off) to register 24 of motors 1, 2, 3. true when all three succeeded.
  bool enableTorque(bool p_bEnable);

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
  // Sends raw moving speeds (register 32: 1..1023 in joint mode, 0 the servo's full speed) to
  // motors 1, 2, 3, with the size rule of the raw goal send. True when all three writes
  // succeeded.
  bool sendMovingSpeed(std::vector<unsigned short>& p_vSpeedCmd);

  // Streaming calls, one packet each way instead of three exchanges.
  // Sends three goal angles [rad], the third mirrored, clamped as sendTargetJointPosition does,
  // in one Sync Write, which no servo answers. false, with one line and nothing sent, on a size
  // other than 3 or a value that is not finite; otherwise true when the packet went out (a
  // failure is reported for each motor).
  bool sendTargetJointPositionSync(const std::vector<float>& p_vTargetJointPosition);
  // Sends three goal angles [rad] as sendTargetJointPositionSync does (through the calibration,
  // clamped) and raw moving speeds, in motor order, in one Sync Write of registers 30 to 33
  // (goal position, then moving speed), which no servo answers: each servo then reaches its
  // goal at its own speed, so goals and speeds chosen together make the joints arrive together.
  // Speeds above 1023 are sent as 1023 (0 is the servo's full speed). false, with one line and
  // nothing sent, unless both vectors hold three values and every angle is finite; otherwise
  // true when the packet went out.
  bool sendTargetJointPositionAndSpeedSync(const std::vector<float>& p_vTargetJointPosition,
                                           const std::vector<unsigned short>& p_vSpeeds);
  // Reads the raw present positions of motors 1, 2, 3 with one Sync Read and appends those
  // that answered, in ID order, as the raw readCurrentJointPosition does (unansweredMotors()
  // names the others). true when all three answered. A motor without a value fails with the
  // Sync Read's result (that of the first motor that did not answer); where every status came
  // but one carried no value, a plain read of that motor tells the cause (and, answered,
  // gives the value).
  bool readCurrentJointPositionSync(std::vector<unsigned short>& p_vJointCmd);

  // Reads each motor's present temperature (register 46) and present load (register 41) with
  // plain reads, in ID order, and appends one ServoHealth per motor (bAnswers false, the
  // figures 0, for a motor whose reads failed, each failure reported as the other reads are).
  // true when all three answered both. Slow (six exchanges): not for a streaming period.
  bool readServoHealth(std::vector<ServoHealth>& p_vHealth);

 private:
  static constexpr std::size_t kMotorCount = arm::kMotorCount;

  // The operations over the three motors, each with its own failure reports.
  enum Operation : std::size_t {
    kOperationTorque,
    kOperationReadPosition,
    kOperationGoalPosition,
    kOperationSyncGoalPosition,
    kOperationSyncReadPosition,
    kOperationMovingSpeed,
    kOperationSyncGoalAndSpeed,
    kOperationReadHealth,
    kOperationCount
  };

  // The present position of each motor, in ID order; empty where the read failed.
  std::array<std::optional<uint16_t>, kMotorCount> readPresentPositions();
  bool writeByteToAllMotors(Operation p_eOperation, uint16_t p_uiAddress, uint8_t p_uiValue);
  bool writeWordToAllMotors(Operation p_eOperation, uint16_t p_uiAddress,
                            const std::vector<unsigned short>& p_vValues, const char* p_sSizeError);
  bool hasHandlers() const;
  // One Sync Write of the goals of joints p_vJoints [rad] through the calibration, each followed
  // by its moving speed when p_pSpeeds is given; its outcome noted for each motor.
  bool syncWriteGoals(Operation p_eOperation, const std::vector<float>& p_vJoints,
                      const std::vector<unsigned short>* p_pSpeeds);
  // Raw goal of joint p_iIndex at p_fJoint [rad], through the calibration.
  uint16_t goalOfJoint(std::size_t p_iIndex, float p_fJoint);
  // Bus ID of motor p_iIndex.
  uint8_t motorId(std::size_t p_iIndex) const;
  std::ostream& report() const { return *m_pReport; }
  // Records the outcome of one exchange; prints the failure line when a motor starts failing
  // in this operation. Returns whether the exchange succeeded.
  bool noteExchange(Operation p_eOperation, std::size_t p_iIndex, int p_iCommResult,
                    uint8_t p_uiServoError);

  BusFactories m_oFactories;
  std::unique_ptr<dynamixel::PortHandler> m_pPortHandler;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared by the SDK, never deleted
  bool m_bIsPortOpened;
  // Per operation and motor: whether its last exchange failed (and so was reported).
  std::array<std::array<bool, kMotorCount>, kOperationCount> m_aFailing{};
  std::vector<int> m_vUnansweredMotors;
  ChainCalibration m_oCalibration;
  std::ostream* m_pReport = &std::cout;
};
