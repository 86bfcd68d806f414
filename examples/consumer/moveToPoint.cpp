// moveToPoint: moves the tip of the arm to one point with the installed cartReach libraries,
// and says where it stands. The arm file (its device, rate, IDs, links, zero offsets and
// directions) is honoured as the programs honour it; a DEVICE given wins over it.
//
//   moveToPoint [DEVICE [X Y]]     (X, Y in cm, default 8 6)
//
// Exit status 0 when the tip ends within 0.5 cm of the point, 1 when it does not or the
// bus fails, 2 on a bad command line or a bad arm file.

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
#include <cartreach/ArmFile.h>
#include <cartreach/CartReachVersion.h>
#include <cartreach/Kinematics.h>
#include <cartreach/MotorChain.h>

namespace {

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
  if (argc != 1 && argc != 2 && argc != 4) {
    std::cerr << "usage: moveToPoint [DEVICE [X Y]]   (cartReach " << CARTREACH_VERSION << ")\n";
    return 2;
  }
  const float l_fX = argc == 4 ? std::strtof(argv[2], nullptr) : 8.0f;
  const float l_fY = argc == 4 ? std::strtof(argv[3], nullptr) : 6.0f;

  // The defaults, then the arm file ($CARTREACH_ARM or ~/.config/cartreach/arm.toml), then
  // CARTREACH_DEVICE.
  const armfile::LoadResult l_oLoad = armfile::loadArmSettings("/dev/ttyUSB0");
  if (!l_oLoad.oSettings) {
    std::cerr << l_oLoad.sError << "\n";
    return l_oLoad.iExitStatus;
  }
  const armfile::ArmSettings& l_oArm = *l_oLoad.oSettings;
  const std::string l_sDevice = argc >= 2 ? std::string(argv[1]) : l_oArm.oDevice.value;
  const float l_fL1 = l_oArm.oLinksCm.value[0];
  const float l_fL2 = l_oArm.oLinksCm.value[1];

  MotorChain l_oChain;
  l_oChain.setDeviceName(l_sDevice);
  l_oChain.setProtocolVersion(arm::kProtocolVersion);
  // The IDs, zero offsets and directions: the driver maps joint angles to raw goals with them.
  l_oChain.setCalibration(armfile::calibrationOf(l_oArm));
  if (!l_oChain.openPort() || !l_oChain.setBaudRate(l_oArm.oBaud.value) ||
      !l_oChain.enableTorque(true)) {
    std::cerr << "moveToPoint: the arm on " << l_sDevice << " cannot be driven\n";
    return 1;
  }
  std::vector<float> l_vJoints;
  if (!l_oChain.readCurrentJointPosition(l_vJoints)) {
    std::cerr << "moveToPoint: the arm's pose is unknown\n";
    return 1;
  }

  const InverseKinematicsResult l_oSolution = solveInverseKinematics(l_fX, l_fY, l_fL1, l_fL2);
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
  const std::array<float, 2> l_aTip = forwardPosition(l_vJoints[0], l_vJoints[2], l_fL1, l_fL2);
  const float l_fDistance = std::hypot(l_aTip[0] - l_fX, l_aTip[1] - l_fY);
  std::cout << "moveToPoint: the tip stands at (" << l_aTip[0] << ", " << l_aTip[1] << "), "
            << l_fDistance << " cm from (" << l_fX << ", " << l_fY << ")\n";
  return l_fDistance <= kTolerance ? 0 : 1;
}
