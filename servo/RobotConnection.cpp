/*
 * Brings a MotorChain up for use and shuts it down again. Both opening functions run one shared
 * block and differ only in a flag: after a port that did not open, initRobot still goes on to the
 * rate and the torque, while openRobot skips both. Only the result of openPort is kept.
 */
#include "RobotConnection.h"

#include <cstdlib>
#include <iostream>

namespace {

// The connection block; p_bStopWhenNotOpened ends it after a port that did not open.
bool connectRobot(MotorChain& p_oMotorChain, const std::string& p_sPortName,
                  float p_fProtocolVersion, int p_iBaudRate, bool p_bStopWhenNotOpened) {
  std::cout << "===Initialization of the Dynamixel Motor communication====" << std::endl;
  p_oMotorChain.setDeviceName(p_sPortName);
  p_oMotorChain.setProtocolVersion(p_fProtocolVersion);
  const bool l_bOpened = p_oMotorChain.openPort();
  if (l_bOpened || !p_bStopWhenNotOpened) {
    // The rate comes before the torque, whose writes already travel over the bus at that rate.
    p_oMotorChain.setBaudRate(p_iBaudRate);
    p_oMotorChain.enableTorque(true);
  }
  std::cout << std::endl;
  return l_bOpened;
}

}  // namespace

void initRobot(MotorChain& p_oMotorChain, std::string p_sPortName, float p_fProtocolVersion,
               int p_iBaudRate) {
  connectRobot(p_oMotorChain, p_sPortName, p_fProtocolVersion, p_iBaudRate, false);
}

bool openRobot(MotorChain& p_oMotorChain, std::string p_sPortName, float p_fProtocolVersion,
               int p_iBaudRate) {
  return connectRobot(p_oMotorChain, p_sPortName, p_fProtocolVersion, p_iBaudRate, true);
}

void closeRobot(MotorChain& p_oMotorChain) {
  // Torque goes first because its writes need the port still open.
  p_oMotorChain.enableTorque(false);
  p_oMotorChain.closePort();
}

std::string busDevice(const std::string& p_sBuildDefault) {
  const char* l_sDevice = std::getenv("CARTREACH_DEVICE");
  return l_sDevice != nullptr && *l_sDevice != '\0' ? std::string(l_sDevice) : p_sBuildDefault;
}
