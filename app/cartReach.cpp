// cartReach L1 L2 x y: moves the end effector of the planar two-link arm in a
// straight line to (x, y) by resolved-rate control. Lengths in centimetres.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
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
// Top speed of the servos, 1023 units of 0.111 rpm [rad/s]: no period's joint step is larger
// than what it turns in one nominal period (about 34 degrees in 50 ms).
float _fJointSpeedLimit = static_cast<float>(1023 * 0.111 / 60.0 * 2.0 * 3.141592653589793);
// How far inside the reach boundary an unreachable target is replaced [cm], so that the arm
// does not end at the singular stretched or folded pose.
float _fReachMargin = 0.1f;
// Farthest the measured tip may end from the target for the run to count as done [cm].
float _fArrivalTolerance = 0.5f;

// The driver is constructed before the port name and destroyed after it.
MotorChain _oMotorChain;
std::string _robotDxlPortName = CARTREACH_DEVICE;

namespace {

// Joint range of the servos [rad]: the loop never commands an angle beyond it.
constexpr float kJointLimit = MotorChain::kJointAngleLimit;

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

// The point the loop steers to: the target itself when the arm can reach it, else the nearest
// reachable point on the line from the base through it, _fReachMargin inside the boundary.
// The inner radius counts the elbow's range: folded to 150 degrees, not 180.
std::array<float, 2> reachableGoal(float p_fL1, float p_fL2, float p_fX, float p_fY) {
  const std::array<float, 2> l_aTarget = {p_fX, p_fY};
  if (!std::isfinite(p_fX) || !std::isfinite(p_fY) || !std::isfinite(p_fL1) ||
      !std::isfinite(p_fL2) || p_fL1 <= 0.0f || p_fL2 <= 0.0f) {
    return l_aTarget;
  }
  const float l_fOuter = p_fL1 + p_fL2;
  const float l_fInner =
      std::sqrt(p_fL1 * p_fL1 + p_fL2 * p_fL2 + 2.0f * p_fL1 * p_fL2 * std::cos(kJointLimit));
  const float l_fRadius = std::hypot(p_fX, p_fY);
  if (l_fRadius <= l_fOuter && l_fRadius >= l_fInner) {
    return l_aTarget;
  }
  const float l_fGoalRadius =
      l_fRadius > l_fOuter ? l_fOuter - _fReachMargin : l_fInner + _fReachMargin;
  // The base itself has no direction: any point of the inner circle is as near.
  const float l_fDirX = l_fRadius > 0.0f ? p_fX / l_fRadius : 1.0f;
  const float l_fDirY = l_fRadius > 0.0f ? p_fY / l_fRadius : 0.0f;
  const std::array<float, 2> l_aGoal = {l_fDirX * l_fGoalRadius, l_fDirY * l_fGoalRadius};
  std::cout << "[WARNING] (cartReach) Target (" << p_fX << ", " << p_fY
            << ") is out of reach (the arm reaches from " << l_fInner << " to " << l_fOuter
            << " from the base): going to (" << l_aGoal[0] << ", " << l_aGoal[1] << ") instead!"
            << std::endl;
  return l_aGoal;
}

// Scales the joint step as a whole, its direction kept, so that no joint turns farther in one
// period than the servo can at top speed.
void boundStep(float& p_fDeltaQ1, float& p_fDeltaQ2) {
  const float l_fLimit = _fJointSpeedLimit / _fps;
  const float l_fLargest = std::max(std::fabs(p_fDeltaQ1), std::fabs(p_fDeltaQ2));
  if (l_fLargest > l_fLimit) {
    const float l_fScale = l_fLimit / l_fLargest;
    p_fDeltaQ1 = p_fDeltaQ1 * l_fScale;
    p_fDeltaQ2 = p_fDeltaQ2 * l_fScale;
  }
}

// Adds the step to the angle, held inside the joint range; the step becomes what was
// really added. Returns whether the range held the angle back.
bool addWithinRange(float& p_fAngle, float& p_fDelta) {
  const float l_fSum = p_fAngle + p_fDelta;
  if (l_fSum > kJointLimit || l_fSum < -kJointLimit) {
    const float l_fHeld = l_fSum > kJointLimit ? kJointLimit : -kJointLimit;
    p_fDelta = l_fHeld - p_fAngle;
    p_fAngle = l_fHeld;
    return true;
  }
  p_fAngle = l_fSum;
  return false;
}

void printStatus(const std::vector<float>& p_vJointPosition, float p_fVelocityQ1,
                 float p_fVelocityQ2, const std::vector<float>& p_vPosition, float p_fDistance) {
  std::cout << "====CARTREACH====" << std::endl;
  std::cout << "Current Joint Position in deg (q1, q2)= (" << rad2deg(p_vJointPosition[0]) << ", "
            << rad2deg(p_vJointPosition[2]) << ")" << std::endl;
  std::cout << "Current Joint Velocity in deg/s (q1, q2)= (" << rad2deg(p_fVelocityQ1) << ", "
            << rad2deg(p_fVelocityQ2) << ")" << std::endl;
  std::cout << "Current Cartesian Position (x, y)= (" << p_vPosition[0] << ", " << p_vPosition[1]
            << ")" << std::endl;
  std::cout << "Current Distance To Target= " << p_fDistance << std::endl;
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

  // The servos are read once; from then on the loop integrates its own commands. An arm whose
  // pose is unknown is never commanded: the motion is only computed and printed.
  std::vector<float> l_vJointPosition;
  const bool l_bPoseKnown = _oMotorChain.readCurrentJointPosition(l_vJointPosition);
  if (!l_bPoseKnown) {
    std::cout << "[ERROR] (cartReach) The arm's start position is unknown: no value from motor "
              << motorList(_oMotorChain.unansweredMotors()) << ", so no goal is sent!" << std::endl;
  }

  const std::array<float, 2> l_aGoal = reachableGoal(l_fL1, l_fL2, l_fTargetX, l_fTargetY);
  const float l_fGoalX = l_aGoal[0];
  const float l_fGoalY = l_aGoal[1];

  // A joint held at its limit with no progress for a second of periods ends the run there.
  const int l_iStallPeriods = static_cast<int>(_fps);
  int l_iStalled = 0;
  float l_fBestDistance = std::numeric_limits<float>::infinity();

  bool l_bRunning = true;
  while (l_bRunning) {
    const std::vector<float> l_vPosition =
        computeForwardKinematics(l_vJointPosition[0], l_vJointPosition[2], l_fL1, l_fL2);
    const float l_fErrorX = l_fGoalX - l_vPosition[0];
    const float l_fErrorY = l_fGoalY - l_vPosition[1];

    const std::vector<float> l_vJacobian =
        computeDifferentialKinematics(l_vJointPosition[0], l_vJointPosition[2], l_fL1, l_fL2);
    const cv::Mat l_oInverseJacobian = computeInverseJacobianMatrix(l_vJacobian);

    cv::Mat_<float> l_oCartesianStep(2, 1);
    l_oCartesianStep(0, 0) = _pController * l_fErrorX;
    l_oCartesianStep(1, 0) = _pController * l_fErrorY;
    const cv::Mat l_oJointStep = l_oInverseJacobian * l_oCartesianStep;
    float l_fDeltaQ1 = l_oJointStep.at<float>(0, 0);
    float l_fDeltaQ2 = l_oJointStep.at<float>(1, 0);
    boundStep(l_fDeltaQ1, l_fDeltaQ2);

    const bool l_bHeldQ1 = addWithinRange(l_vJointPosition[0], l_fDeltaQ1);
    const bool l_bHeldQ2 = addWithinRange(l_vJointPosition[2], l_fDeltaQ2);
    const float l_fVelocityQ1 = l_fDeltaQ1 * _fps;
    const float l_fVelocityQ2 = l_fDeltaQ2 * _fps;

    if (l_bPoseKnown) {
      std::vector<float> l_vCommand = {l_vJointPosition[0], l_fMiddleJointAngle,
                                       l_vJointPosition[2]};
      _oMotorChain.sendTargetJointPosition(l_vCommand);
    }

    // Nominal period: the time already spent is not subtracted.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1000.0f / _fps)));

    const float l_fDifferenceY = l_fGoalY - l_vPosition[1];
    const float l_fDifferenceX = l_fGoalX - l_vPosition[0];
    const float l_fDistance =
        static_cast<float>(std::sqrt(std::pow(static_cast<double>(l_fDifferenceY), 2) +
                                     std::pow(static_cast<double>(l_fDifferenceX), 2)));

    printStatus(l_vJointPosition, l_fVelocityQ1, l_fVelocityQ2, l_vPosition, l_fDistance);

    // Strict: a distance equal to the threshold, or not a number, goes on.
    if (_fDistanceThreshold > l_fDistance) {
      l_bRunning = false;
    }
    if ((l_bHeldQ1 || l_bHeldQ2) && !(l_fDistance < l_fBestDistance)) {
      ++l_iStalled;
    } else {
      l_iStalled = 0;
    }
    if (l_fDistance < l_fBestDistance) {
      l_fBestDistance = l_fDistance;
    }
    if (l_iStalled >= l_iStallPeriods) {
      l_bRunning = false;
    }
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const int l_iStatus = checkFinalPose(l_fL1, l_fL2, l_fTargetX, l_fTargetY);
  _oMotorChain.closePort();
  return l_iStatus;
}
