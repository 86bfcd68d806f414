#include "RobotConnection.h"

#include <cstdlib>
#include <iostream>

void initRobot(MotorChain& p_oMotorChain, std::string p_sPortName, float p_fProtocolVersion,
               int p_iBaudRate) {
  std::cout << "===Initialization of the Dynamixel Motor communication====" << std::endl;
  p_oMotorChain.setDeviceName(p_sPortName);
  p_oMotorChain.setProtocolVersion(p_fProtocolVersion);
  p_oMotorChain.openPort();
  p_oMotorChain.setBaudRate(p_iBaudRate);
  p_oMotorChain.enableTorque(true);
  std::cout << std::endl;
}

void closeRobot(MotorChain& p_oMotorChain) {
  p_oMotorChain.enableTorque(false);
  p_oMotorChain.closePort();
}

std::string busDevice(const std::string& p_sBuildDefault) {
  const char* l_sDevice = std::getenv("CARTREACH_DEVICE");
  return l_sDevice != nullptr && *l_sDevice != '\0' ? std::string(l_sDevice) : p_sBuildDefault;
}
