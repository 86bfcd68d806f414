#pragma once

#include <string>

#include "MotorChain.h"

// Opening and closing of the robot connection, shared by every program that
// drives the arm. Neither looks at a result: each driver call reports its own
// outcome on the console.

// Prints the connection banner, then setDeviceName, setProtocolVersion,
// openPort, setBaudRate [baud], enableTorque(true), then an empty line.
void initRobot(MotorChain& p_oMotorChain, std::string p_sPortName, float p_fProtocolVersion,
               int p_iBaudRate);

// As initRobot, but when the port does not open, stops there (nothing more to report on a port
// that is not there) and ends the block with its empty line; true when the port opened.
bool openRobot(MotorChain& p_oMotorChain, std::string p_sPortName, float p_fProtocolVersion,
               int p_iBaudRate);

// The serial device of the servo bus: the environment variable CARTREACH_DEVICE when it is set
// and not empty, else p_sBuildDefault (the build's choice, /dev/ttyUSB0 unless configured).
std::string busDevice(const std::string& p_sBuildDefault);

// Torque off, then close the port. Prints nothing of its own.
void closeRobot(MotorChain& p_oMotorChain);

// Torque off and the port closed (closeRobot) however a scope that drives the arm ends.
class RobotRelease {
 public:
  explicit RobotRelease(MotorChain& p_oMotorChain) : m_oMotorChain(p_oMotorChain) {}
  ~RobotRelease() { closeRobot(m_oMotorChain); }
  RobotRelease(const RobotRelease&) = delete;
  RobotRelease& operator=(const RobotRelease&) = delete;

 private:
  MotorChain& m_oMotorChain;
};
