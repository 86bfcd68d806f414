// moveToPoint: moves the tip of the arm (links of 10 and 5 cm) to one point with the
// installed cartReach libraries, and says where it stands.
//
//   moveToPoint DEVICE [X Y]     (X, Y in cm, default 8 6)
//
// Exit status 0 when the tip ends within 0.5 cm of the point, 1 when it does not or the
// bus fails, 2 on a bad command line.

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <cartreach/ArmDescription.h>
#include <cartreach/CartReachVersion.h>
#include <cartreach/Kinematics.h>
#include <cartreach/MotorChain.h>

namespace {

constexpr float kL1 = 10.0f;        // [cm]
constexpr float kL2 = 5.0f;         // [cm]
constexpr float kTolerance = 0.5f;  // [cm]
constexpr float kSettled = 0.01f;   // [rad], each joint from its goal
constexpr int kWaitStepMs = 50;     // [ms]
constexpr int kWaitSteps = 100;     // 5 s in all

bool settled(const std::vector<float>& p_vJoints, const std::vector<float>& p_vGoal) {
  for (std::size_t l_iIndex = 0; l_iIndex < p_vGoal.size(); ++l_iIndex) {
    if (std::fabs(p_vJoints[l_iIndex] - p_vGoal[l_iIndex]) > kSettled) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: moveToPoint DEVICE [X Y]   (cartReach " << CARTREACH_VERSION << ")\n";
    return 2;
  }
  const float l_fX = argc == 4 ? std::strtof(argv[2], nullptr) : 8.0f;
  const float l_fY = argc == 4 ? std::strtof(argv[3], nullptr) : 6.0f;

  MotorChain l_oChain;
  l_oChain.setDeviceName(argv[1]);
  l_oChain.setProtocolVersion(arm::kProtocolVersion);
  if (!l_oChain.openPort() || !l_oChain.setBaudRate(arm::kBaudRate) ||
      !l_oChain.enableTorque(true)) {
    std::cerr << "moveToPoint: the arm on " << argv[1] << " cannot be driven\n";
    return 1;
  }
  std::vector<float> l_vJoints;
  if (!l_oChain.readCurrentJointPosition(l_vJoints)) {
    std::cerr << "moveToPoint: the arm's pose is unknown\n";
    return 1;
  }

  const InverseKinematicsResult l_oSolution = solveInverseKinematics(l_fX, l_fY, kL1, kL2);
  if (l_oSolution.vSolutions.empty()) {
    std::cerr << "moveToPoint: (" << l_fX << ", " << l_fY << ") is out of reach\n";
    return 1;
  }
  // The first solution (elbow q2 >= 0); the middle joint (the pen lift) stays where it is.
  const JointPair l_oPose = l_oSolution.vSolutions.front();
  std::vector<float> l_vGoal = {l_oPose.fQ1, l_vJoints[1], l_oPose.fQ2};
  if (!l_oChain.sendTargetJointPosition(l_vGoal)) {
    std::cerr << "moveToPoint: the goal did not reach the arm\n";
    return 1;
  }

  bool l_bRead = false;
  for (int l_iStep = 0; l_iStep < kWaitSteps; ++l_iStep) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    l_vJoints.clear();
    l_bRead = l_oChain.readCurrentJointPosition(l_vJoints);
    if (l_bRead && settled(l_vJoints, l_vGoal)) {
      break;
    }
  }
  if (!l_bRead) {
    std::cerr << "moveToPoint: the arm's final pose is unknown\n";
    return 1;
  }
  const std::array<float, 2> l_aTip = forwardPosition(l_vJoints[0], l_vJoints[2], kL1, kL2);
  const float l_fDistance = std::hypot(l_aTip[0] - l_fX, l_aTip[1] - l_fY);
  std::cout << "moveToPoint: the tip stands at (" << l_aTip[0] << ", " << l_aTip[1] << "), "
            << l_fDistance << " cm from (" << l_fX << ", " << l_fY << ")\n";
  return l_fDistance <= kTolerance ? 0 : 1;
}
