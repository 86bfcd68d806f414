// cartReach L1 L2 x y: moves the end effector of the planar two-link arm in a
// straight line to (x, y) by resolved-rate control. Lengths in centimetres.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "Kinematics.h"
#include "MotorChain.h"
#include "RobotConnection.h"

#ifndef CARTREACH_DEVICE
#define CARTREACH_DEVICE "/dev/ttyUSB0"
#endif

// Configuration, fixed at build time.
float _fDistanceThreshold = 0.1f;  // stop distance [cm]
float _pController = 0.1f;         // proportional gain: fraction of the error commanded per period
float _fps = 20.0f;                // nominal control rate [periods/s]
float _robotDxlProtocol = 2.0f;
int _robotDxlBaudRate = 1000000;  // [baud]

// The driver is constructed before the port name and destroyed after it.
MotorChain _oMotorChain;
std::string _robotDxlPortName = CARTREACH_DEVICE;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cout << "[WARNING] Cartesian control" << std::endl;
    std::cout << ">> cartReach L1(cm) L2(cm) x(cm) y(cm)" << std::endl;
    return 0;
  }

  const float l_fL1 = static_cast<float>(std::atof(argv[1]));
  const float l_fL2 = static_cast<float>(std::atof(argv[2]));
  const float l_fTargetX = static_cast<float>(std::atof(argv[3]));
  const float l_fTargetY = static_cast<float>(std::atof(argv[4]));

  const float l_fMiddleJointAngle = deg2rad(-90);

  const int l_iBaudRate = _robotDxlBaudRate;
  const float l_fProtocol = _robotDxlProtocol;
  const std::string l_sPortName = _robotDxlPortName;
  initRobot(_oMotorChain, l_sPortName, l_fProtocol, l_iBaudRate);

  // The servos are read once; from then on the loop integrates its own commands.
  std::vector<float> l_vJointPosition;
  _oMotorChain.readCurrentJointPosition(l_vJointPosition);

  bool l_bRunning = true;
  while (l_bRunning) {
    const std::vector<float> l_vPosition =
        computeForwardKinematics(l_vJointPosition[0], l_vJointPosition[2], l_fL1, l_fL2);
    const float l_fErrorX = l_fTargetX - l_vPosition[0];
    const float l_fErrorY = l_fTargetY - l_vPosition[1];

    const std::vector<float> l_vJacobian =
        computeDifferentialKinematics(l_vJointPosition[0], l_vJointPosition[2], l_fL1, l_fL2);
    const cv::Mat l_oInverseJacobian = computeInverseJacobianMatrix(l_vJacobian);

    cv::Mat_<float> l_oCartesianStep(2, 1);
    l_oCartesianStep(0, 0) = _pController * l_fErrorX;
    l_oCartesianStep(1, 0) = _pController * l_fErrorY;
    const cv::Mat l_oJointStep = l_oInverseJacobian * l_oCartesianStep;
    const float l_fDeltaQ1 = l_oJointStep.at<float>(0, 0);
    const float l_fDeltaQ2 = l_oJointStep.at<float>(1, 0);

    l_vJointPosition[0] = l_vJointPosition[0] + l_fDeltaQ1;
    l_vJointPosition[2] = l_vJointPosition[2] + l_fDeltaQ2;
    const float l_fVelocityQ1 = l_fDeltaQ1 * _fps;
    const float l_fVelocityQ2 = l_fDeltaQ2 * _fps;

    std::vector<float> l_vCommand = {l_vJointPosition[0], l_fMiddleJointAngle, l_vJointPosition[2]};
    _oMotorChain.sendTargetJointPosition(l_vCommand);

    // Nominal period: the time already spent is not subtracted.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1000.0f / _fps)));

    const float l_fDifferenceY = l_fTargetY - l_vPosition[1];
    const float l_fDifferenceX = l_fTargetX - l_vPosition[0];
    const float l_fDistance =
        static_cast<float>(std::sqrt(std::pow(static_cast<double>(l_fDifferenceY), 2) +
                                     std::pow(static_cast<double>(l_fDifferenceX), 2)));

    std::cout << "====CARTREACH====" << std::endl;
    std::cout << "Current Joint Position in deg (q1, q2)= (" << rad2deg(l_vJointPosition[0]) << ", "
              << rad2deg(l_vJointPosition[2]) << ")" << std::endl;
    std::cout << "Current Joint Velocity in deg/s (q1, q2)= (" << rad2deg(l_fVelocityQ1) << ", "
              << rad2deg(l_fVelocityQ2) << ")" << std::endl;
    std::cout << "Current Cartesian Position (x, y)= (" << l_vPosition[0] << ", " << l_vPosition[1]
              << ")" << std::endl;
    std::cout << "Current Distance To Target= " << l_fDistance << std::endl;
    std::cout << "==================" << std::endl;

    // Strict: a distance equal to the threshold, or not a number, goes on.
    if (_fDistanceThreshold > l_fDistance) {
      l_bRunning = false;
    }
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  _oMotorChain.closePort();
  return 0;
}
