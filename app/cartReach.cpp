// cartReach L1 L2 x y: moves the end effector of the planar two-link arm in a
// straight line to (x, y) by resolved-rate control. Lengths in centimetres.

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ArgumentChecks.h"
#include "ControlLaw.h"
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
// Top speed of the servos, 1023 units of 0.111 rpm [rad/s]: no period's joint step is larger
// than what it turns in one nominal period (about 34 degrees in 50 ms).
float _fJointSpeedLimit = joint_range::kTopSpeedRadPerS;
// How far inside the reach boundary an unreachable target is replaced [cm], so that the arm
// does not end at the singular stretched or folded pose.
float _fReachMargin = 0.1f;
// Farthest the measured tip may end from the target for the run to count as done [cm].
float _fArrivalTolerance = 0.5f;
// Longest link length the command line takes [cm].
float _fMaxLinkLength = static_cast<float>(kMaxLinkCm);

// The driver is constructed before the port name and destroyed after it.
MotorChain _oMotorChain;
std::string _robotDxlPortName = CARTREACH_DEVICE;

namespace {

constexpr int kExitUsage = 2;

void printUsage() {
  std::cout << "[WARNING] Cartesian control" << std::endl;
  std::cout << ">> cartReach L1(cm) L2(cm) x(cm) y(cm)" << std::endl;
}

// The four values of the command line, narrowed to float as atof's result was, or why one of
// them cannot be taken: a text that is not all number, a value that is not finite as a float,
// a link length outside (0, _fMaxLinkLength]. The first such argument is named.
struct Arguments {
  std::array<float, 4> aValues{};
  std::string sProblem;  // empty when all four are taken
};

Arguments parseArguments(char** p_pArgs) {
  static const std::array<const char*, 4> kNames = {"L1(cm)", "L2(cm)", "x(cm)", "y(cm)"};
  Arguments l_oArguments;
  for (std::size_t l_iIndex = 0; l_iIndex < kNames.size(); ++l_iIndex) {
    const std::string l_sText = p_pArgs[l_iIndex];
    const std::string l_sArgument = std::string(kNames[l_iIndex]) + " \"" + l_sText + "\"";
    const std::optional<double> l_oNumber = wholeNumber(l_sText);
    if (!l_oNumber) {
      l_oArguments.sProblem = l_sArgument + " is not a number";
      return l_oArguments;
    }
    const float l_fValue = static_cast<float>(*l_oNumber);
    std::ostringstream l_oRead;
    l_oRead << l_fValue;
    if (!std::isfinite(l_fValue)) {
      l_oArguments.sProblem = l_sArgument + " is not finite (it reads as " + l_oRead.str() + ")";
      return l_oArguments;
    }
    const bool l_bLink = l_iIndex < 2;
    if (l_bLink && !(l_fValue > 0.0f && l_fValue <= _fMaxLinkLength)) {
      std::ostringstream l_oLimit;
      l_oLimit << _fMaxLinkLength;
      l_oArguments.sProblem = l_sArgument + " is not a link length: it must lie in (0, " +
                              l_oLimit.str() + "], not " + l_oRead.str();
      return l_oArguments;
    }
    l_oArguments.aValues[l_iIndex] = l_fValue;
  }
  return l_oArguments;
}

ControlSettings controlSettings() {
  ControlSettings l_oSettings;
  l_oSettings.fGain = _pController;
  l_oSettings.fRate = _fps;
  l_oSettings.fJointSpeedLimit = _fJointSpeedLimit;
  l_oSettings.fJointLimit = MotorChain::kJointAngleLimit;
  l_oSettings.fReachMargin = _fReachMargin;
  l_oSettings.fDistanceThreshold = _fDistanceThreshold;
  return l_oSettings;
}

// "1", "1 and 3", "1, 2 and 3".
std::string motorList(const std::vector<int>& p_vIds) {
  std::ostringstream l_oText;
  for (std::size_t l_iIndex = 0; l_iIndex < p_vIds.size(); ++l_iIndex) {
    if (l_iIndex > 0) {
      l_oText << (l_iIndex + 1 == p_vIds.size() ? " and " : ", ");
    }
    l_oText << p_vIds[l_iIndex];
  }
  return l_oText.str();
}

void printUnreachable(float p_fX, float p_fY, const ReachableGoal& p_oGoal) {
  std::cout << "[WARNING] (cartReach) Target (" << p_fX << ", " << p_fY
            << ") is out of reach (the arm reaches from " << p_oGoal.fInnerRadius << " to "
            << p_oGoal.fOuterRadius << " from the base): going to (" << p_oGoal.aGoal[0] << ", "
            << p_oGoal.aGoal[1] << ") instead!" << std::endl;
}

void printStatus(const ControlStep& p_oStep) {
  const float l_fVelocityQ1 = p_oStep.fDeltaQ1 * _fps;
  const float l_fVelocityQ2 = p_oStep.fDeltaQ2 * _fps;
  std::cout << "====CARTREACH====" << std::endl;
  std::cout << "Current Joint Position in deg (q1, q2)= (" << rad2deg(p_oStep.fQ1) << ", "
            << rad2deg(p_oStep.fQ2) << ")" << std::endl;
  std::cout << "Current Joint Velocity in deg/s (q1, q2)= (" << rad2deg(l_fVelocityQ1) << ", "
            << rad2deg(l_fVelocityQ2) << ")" << std::endl;
  std::cout << "Current Cartesian Position (x, y)= (" << p_oStep.aPosition[0] << ", "
            << p_oStep.aPosition[1] << ")" << std::endl;
  std::cout << "Current Distance To Target= " << p_oStep.fDistance << std::endl;
  std::cout << "==================" << std::endl;
}

// Reads the arm once more and says when it is not where the run meant it to be. Returns the
// exit status: 0 when the measured tip lies within _fArrivalTolerance of the target.
int checkFinalPose(float p_fL1, float p_fL2, float p_fTargetX, float p_fTargetY) {
  std::vector<float> l_vJointPosition;
  if (!_oMotorChain.readCurrentJointPosition(l_vJointPosition)) {
    std::cout << "[WARNING] (cartReach) The arm's final position is unknown: no value from motor "
              << motorList(_oMotorChain.unansweredMotors()) << "!" << std::endl;
    return 1;
  }
  const std::array<float, 2> l_aTip =
      forwardPosition(l_vJointPosition[0], l_vJointPosition[2], p_fL1, p_fL2);
  const float l_fDistance = std::hypot(p_fTargetX - l_aTip[0], p_fTargetY - l_aTip[1]);
  // Also a distance that is not a number fails the check.
  if (!(l_fDistance <= _fArrivalTolerance)) {
    std::cout << "[WARNING] (cartReach) The arm stands at (" << l_aTip[0] << ", " << l_aTip[1]
              << "), " << l_fDistance << " from the target (" << p_fTargetX << ", " << p_fTargetY
              << ")!" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asking for the usage is not a failure; a wrong command line is, and nothing is opened.
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printUsage();
    return 0;
  }
  if (argc != 5) {
    printUsage();
    return kExitUsage;
  }
  const Arguments l_oArguments = parseArguments(argv + 1);
  if (!l_oArguments.sProblem.empty()) {
    printUsage();
    std::cout << "[ERROR] (cartReach) " << l_oArguments.sProblem << "!" << std::endl;
    return kExitUsage;
  }

  const float l_fL1 = l_oArguments.aValues[0];
  const float l_fL2 = l_oArguments.aValues[1];
  const float l_fTargetX = l_oArguments.aValues[2];
  const float l_fTargetY = l_oArguments.aValues[3];

  const float l_fMiddleJointAngle = deg2rad(-90);

  const int l_iBaudRate = _robotDxlBaudRate;
  const float l_fProtocol = _robotDxlProtocol;
  // The device may be chosen at run time (the simulator's link, another adapter).
  _robotDxlPortName = busDevice(_robotDxlPortName);
  const std::string l_sPortName = _robotDxlPortName;
  initRobot(_oMotorChain, l_sPortName, l_fProtocol, l_iBaudRate);

  // The servos are read once; from then on the loop integrates its own commands. An arm whose
  // pose is unknown is never commanded: the motion is only computed and printed.
  std::vector<float> l_vJointPosition;
  const bool l_bPoseKnown = _oMotorChain.readCurrentJointPosition(l_vJointPosition);
  if (!l_bPoseKnown) {
    std::cout << "[ERROR] (cartReach) The arm's start position is unknown: no value from motor "
              << motorList(_oMotorChain.unansweredMotors()) << ", so no goal is sent!" << std::endl;
  }

  const ControlSettings l_oSettings = controlSettings();
  const ReachableGoal l_oGoal = reachableGoal(l_fL1, l_fL2, l_fTargetX, l_fTargetY, l_oSettings);
  if (l_oGoal.bReplaced) {
    printUnreachable(l_fTargetX, l_fTargetY, l_oGoal);
  }

  // A second of periods without the distance falling below its best ends the run there: a
  // joint held at its limit, or a pose where the law's step no longer shrinks the distance.
  StallWatch l_oStallWatch(static_cast<int>(_fps));
  bool l_bRunning = true;
  while (l_bRunning) {
    const ControlStep l_oStep = controlStep(l_vJointPosition[0], l_vJointPosition[2], l_fL1, l_fL2,
                                            l_oGoal.aGoal[0], l_oGoal.aGoal[1], l_oSettings);
    printForwardKinematics(l_vJointPosition[0], l_vJointPosition[2], l_oStep.aPosition[0],
                           l_oStep.aPosition[1]);
    printJacobianAndInverse(l_oStep.vJacobian, l_oStep.oInverseJacobian);
    l_vJointPosition[0] = l_oStep.fQ1;
    l_vJointPosition[2] = l_oStep.fQ2;

    if (l_bPoseKnown) {
      std::vector<float> l_vCommand = {l_oStep.fQ1, l_fMiddleJointAngle, l_oStep.fQ2};
      _oMotorChain.sendTargetJointPosition(l_vCommand);
    }

    // Nominal period: the time already spent is not subtracted.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1000.0f / _fps)));

    printStatus(l_oStep);

    // Strict: a distance equal to the threshold, or not a number, goes on.
    if (_fDistanceThreshold > l_oStep.fDistance) {
      l_bRunning = false;
    }
    if (l_oStallWatch.stalled(l_oStep.fDistance)) {
      l_bRunning = false;
    }
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const int l_iStatus = checkFinalPose(l_fL1, l_fL2, l_fTargetX, l_fTargetY);
  _oMotorChain.closePort();
  return l_iStatus;
}
