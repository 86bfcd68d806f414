#include "ArmCalibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

#include "ArmBus.h"
#include "ChainCalibration.h"
#include "ControlTable.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "ServoCatalog.h"

namespace armctl {

namespace {

using Clock = std::chrono::steady_clock;
using armfile::ArmSettings;
using armfile::Source;

constexpr std::size_t kMotors = arm::kMotorCount;
// The moves of calibrate and goto: a fifth of top speed [speed units].
constexpr uint16_t kMoveSpeed = 200;
constexpr double kMoveSlackSeconds = 2.0;  // beyond twice a move's nominal time [s]
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
constexpr int kExchangeTries = 3;
// The second pose turns each joint +90 deg; a reading within this of +-90 tells the direction.
constexpr float kQuarterTurnDeg = 90.0f;
constexpr float kPoseToleranceDeg = 30.0f;
// Pen-up above pen-down when not given, and the step of the pen's descent [deg].
constexpr float kPenLiftDeg = 20.0f;
constexpr float kPenStepDeg = 1.0f;
constexpr float kServoLimitDeg = static_cast<float>(joint_range::kAngleLimitDeg);
constexpr float kMaxLinkCm = 100.0f;
// goto's straight line is followed in steps of at most this [cm].
constexpr float kLineStepCm = 0.1f;
// The measured link lengths need two poses that tell L1 from L2: below this the equations are
// too close to dependent.
constexpr float kMinDeterminant = 1e-3f;

const char* const kInputEnded = "armctl: calibration stopped: standard input ended";

std::string fixed(float p_fValue, int p_iDecimals) {
  std::ostringstream l_oText;
  l_oText << std::fixed << std::setprecision(p_iDecimals) << p_fValue;
  return l_oText.str();
}

// Servo angle of a raw position [deg].
float servoDegreesOfRaw(int p_iRaw) { return rad2deg(joint_range::angleOfRaw(p_iRaw)); }

// The angles here come from readings, measured steps and reachable points, never a NaN; one
// would hold the servo at its centre.
uint16_t goalOfJoint(const ChainCalibration& p_oCalibration, std::size_t p_iIndex, float p_fJoint) {
  constexpr uint16_t kCentre = 511;
  return rawOfJointAngle(p_oCalibration, p_iIndex, p_fJoint).value_or(kCentre);
}

// An exchange tried again after a lost or garbled reply: the reads and writes here ask for or
// set a value, so a second one does no harm, and a move of many short steps should not end on
// one lost reply.
template <typename Exchange>
std::optional<std::string> retried(const Exchange& p_fnExchange) {
  std::optional<std::string> l_oFailure;
  for (int l_iTry = 0; l_iTry < kExchangeTries; ++l_iTry) {
    l_oFailure = p_fnExchange();
    if (!l_oFailure) {
      break;
    }
  }
  return l_oFailure;
}

bool setTorque(ArmBus& p_oBus, int p_iId, bool p_bOn, std::ostream& p_oErr) {
  if (std::optional<std::string> l_oFailure = p_oBus.write1(
          static_cast<uint8_t>(p_iId), control_table::kAddressTorqueEnable, p_bOn ? 1 : 0)) {
    p_oErr << "armctl: ID " << p_iId << ": torque " << (p_bOn ? "on" : "off")
           << " failed: " << *l_oFailure << std::endl;
    return false;
  }
  return true;
}

// Sends the goals p_aRaw to the servos p_vIndices at the move speed, torque on, and waits
// until each stands within the arrival tolerance of its goal.
bool moveTo(ArmBus& p_oBus, const std::array<int, kMotors>& p_aIds,
            const std::vector<std::size_t>& p_vIndices, const std::array<int, kMotors>& p_aRaw,
            std::ostream& p_oErr) {
  const std::optional<std::array<int, kMotors>> l_oStart = readArmPositions(p_oBus, p_aIds, p_oErr);
  if (!l_oStart) {
    return false;
  }
  int l_iLongest = 0;
  for (const std::size_t l_iIndex : p_vIndices) {
    l_iLongest = std::max(l_iLongest, std::abs(p_aRaw[l_iIndex] - (*l_oStart)[l_iIndex]));
  }
  // The speeds first, then the goals back to back, then the torque: each servo starts when its
  // goal lands, so the goals go out together for the tip's short step to stay on its line (a
  // goal before the torque, so a servo turned on holds no stale goal).
  const auto l_fnSend = [&](std::size_t p_iIndex, const auto& p_fnWrite) {
    const std::optional<std::string> l_oFailure = retried(p_fnWrite);
    if (l_oFailure) {
      p_oErr << "armctl: ID " << p_aIds[p_iIndex] << ": sending the goal failed: " << *l_oFailure
             << std::endl;
      return false;
    }
    return true;
  };
  for (const std::size_t l_iIndex : p_vIndices) {
    const uint8_t l_uiId = static_cast<uint8_t>(p_aIds[l_iIndex]);
    // Each servo at the speed that has them all arrive together.
    const int l_iTravel = std::abs(p_aRaw[l_iIndex] - (*l_oStart)[l_iIndex]);
    const uint16_t l_uiSpeed = static_cast<uint16_t>(
        std::max(1L, l_iLongest == 0
                         ? static_cast<long>(kMoveSpeed)
                         : std::lround(static_cast<double>(kMoveSpeed) * l_iTravel / l_iLongest)));
    if (!l_fnSend(l_iIndex, [&]() {
          return p_oBus.write2(l_uiId, control_table::kAddressMovingSpeed, l_uiSpeed);
        })) {
      return false;
    }
  }
  for (const std::size_t l_iIndex : p_vIndices) {
    const uint8_t l_uiId = static_cast<uint8_t>(p_aIds[l_iIndex]);
    if (!l_fnSend(l_iIndex, [&]() {
          return p_oBus.write2(l_uiId, control_table::kAddressGoalPosition,
                               static_cast<uint16_t>(p_aRaw[l_iIndex]));
        })) {
      return false;
    }
  }
  for (const std::size_t l_iIndex : p_vIndices) {
    const uint8_t l_uiId = static_cast<uint8_t>(p_aIds[l_iIndex]);
    if (!l_fnSend(l_iIndex, [&]() {
          return p_oBus.write1(l_uiId, control_table::kAddressTorqueEnable, 1);
        })) {
      return false;
    }
  }
  const double l_fLimit =
      2.0 * l_iLongest / (kMoveSpeed * joint_range::kRawPerSecondPerSpeedUnit) + kMoveSlackSeconds;
  const Clock::time_point l_oDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(l_fLimit));
  while (true) {
    std::ostringstream l_oReadErrors;
    const std::optional<std::array<int, kMotors>> l_oNow =
        readArmPositions(p_oBus, p_aIds, l_oReadErrors);
    bool l_bArrived = l_oNow.has_value();
    for (const std::size_t l_iIndex : p_vIndices) {
      l_bArrived =
          l_bArrived && std::abs((*l_oNow)[l_iIndex] - p_aRaw[l_iIndex]) <= arm::kArrivalUnits;
    }
    if (l_bArrived) {
      return true;
    }
    if (Clock::now() >= l_oDeadline) {
      p_oErr << l_oReadErrors.str() << "armctl: the arm did not reach its goal within "
             << fixed(static_cast<float>(l_fLimit), 1)
             << " s (blocked, overloaded, or a servo without power)" << std::endl;
      return false;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

// Prints the prompt and reads one line into p_sLine; false when the input has ended.
bool ask(const std::string& p_sPrompt, std::istream& p_oIn, std::ostream& p_oOut,
         std::ostream& p_oErr, std::string& p_sLine) {
  p_oOut << p_sPrompt << std::endl;
  if (!std::getline(p_oIn, p_sLine)) {
    p_oErr << kInputEnded << std::endl;
    return false;
  }
  // Blanks around an answer do not count.
  const std::size_t l_iFirst = p_sLine.find_first_not_of(" \t\r");
  const std::size_t l_iLast = p_sLine.find_last_not_of(" \t\r");
  p_sLine = l_iFirst == std::string::npos ? "" : p_sLine.substr(l_iFirst, l_iLast - l_iFirst + 1);
  return true;
}

// Numbers of a line, each finite; nothing if any word is not one.
std::optional<std::vector<float>> numbersOf(const std::string& p_sLine) {
  std::istringstream l_oWords(p_sLine);
  std::vector<float> l_vNumbers;
  std::string l_sWord;
  while (l_oWords >> l_sWord) {
    std::size_t l_iUsed = 0;
    char* l_pEnd = nullptr;
    const float l_fValue = std::strtof(l_sWord.c_str(), &l_pEnd);
    l_iUsed = static_cast<std::size_t>(l_pEnd - l_sWord.c_str());
    if (l_iUsed != l_sWord.size() || !std::isfinite(l_fValue)) {
      return std::nullopt;
    }
    l_vNumbers.push_back(l_fValue);
  }
  return l_vNumbers;
}

// The servo of joint p_iIndex turns against its joint by design (the mirrored one).
float designSign(std::size_t p_iIndex) { return servoSign(ChainCalibration(), p_iIndex); }

// Steps 1 and 2: the zero offsets and directions of the two links' servos into p_oNew.
bool measureZeroAndDirections(ArmBus& p_oBus, const std::array<int, kMotors>& p_aIds,
                              ArmSettings& p_oNew, std::istream& p_oIn, std::ostream& p_oOut,
                              std::ostream& p_oErr) {
  std::string l_sLine;
  if (!ask("Step 1 of 4, the zero: hold the arm straight along the base's x axis, both links in "
           "line pointing along +x, then press Enter.",
           p_oIn, p_oOut, p_oErr, l_sLine)) {
    return false;
  }
  const std::optional<std::array<int, kMotors>> l_oZero = readArmPositions(p_oBus, p_aIds, p_oErr);
  if (!l_oZero) {
    return false;
  }
  for (const std::size_t l_iIndex : {arm::kFirstLink, arm::kSecondLink}) {
    p_oNew.oZeroDeg.value[l_iIndex] = servoDegreesOfRaw((*l_oZero)[l_iIndex]);
    p_oOut << "Servo " << p_aIds[l_iIndex] << " reads " << fixed(p_oNew.oZeroDeg.value[l_iIndex], 2)
           << " deg with its joint at zero." << std::endl;
  }
  p_oNew.oZeroDeg.eSource = Source::kFile;
  while (true) {
    if (!ask("Step 2 of 4, the directions: turn the first link a quarter turn counter-clockwise "
             "(along +y) and, with a square, bend the elbow a right angle counter-clockwise "
             "(the second link along -x), then press Enter.",
             p_oIn, p_oOut, p_oErr, l_sLine)) {
      return false;
    }
    const std::optional<std::array<int, kMotors>> l_oTurned =
        readArmPositions(p_oBus, p_aIds, p_oErr);
    if (!l_oTurned) {
      return false;
    }
    bool l_bPoseHeld = true;
    std::array<bool, kMotors> l_aReversed = p_oNew.oReversed.value;
    for (const std::size_t l_iIndex : {arm::kFirstLink, arm::kSecondLink}) {
      const float l_fServoTurn =
          servoDegreesOfRaw((*l_oTurned)[l_iIndex]) - p_oNew.oZeroDeg.value[l_iIndex];
      const float l_fJointTurn = designSign(l_iIndex) * l_fServoTurn;
      if (std::fabs(l_fJointTurn - kQuarterTurnDeg) <= kPoseToleranceDeg) {
        l_aReversed[l_iIndex] = false;
      } else if (std::fabs(l_fJointTurn + kQuarterTurnDeg) <= kPoseToleranceDeg) {
        l_aReversed[l_iIndex] = true;
        p_oOut << "Servo " << p_aIds[l_iIndex] << " reads backwards: its joint turned +90 deg, "
               << "the servo " << fixed(l_fServoTurn, 1)
               << " deg. It is mounted the other way round: marked reversed." << std::endl;
      } else {
        p_oOut << "Servo " << p_aIds[l_iIndex] << " turned " << fixed(l_fServoTurn, 1)
               << " deg, not about 90: set the second pose again." << std::endl;
        l_bPoseHeld = false;
      }
    }
    if (l_bPoseHeld) {
      p_oNew.oReversed.set(l_aReversed, Source::kFile);
      return true;
    }
  }
}

// Step 3: the pen joint steps down from pen-up until the pen touches.
bool measurePen(ArmBus& p_oBus, const std::array<int, kMotors>& p_aIds,
                const CalibrateOptions& p_oOptions, ArmSettings& p_oNew, std::istream& p_oIn,
                std::ostream& p_oOut, std::ostream& p_oErr) {
  const ChainCalibration l_oCalibration = armfile::calibrationOf(p_oNew);
  float l_fAngle = p_oNew.oPenUpDeg.value;
  std::array<int, kMotors> l_aGoal{};
  l_aGoal[arm::kPenJoint] = goalOfJoint(l_oCalibration, arm::kPenJoint, deg2rad(l_fAngle));
  if (!moveTo(p_oBus, p_aIds, {arm::kPenJoint}, l_aGoal, p_oErr)) {
    return false;
  }
  while (true) {
    std::string l_sLine;
    if (!ask("Step 3 of 4, the pen: at " + fixed(l_fAngle, 1) +
                 " deg. Press Enter to lower it a degree; type d and Enter once it touches the "
                 "paper.",
             p_oIn, p_oOut, p_oErr, l_sLine)) {
      return false;
    }
    if (l_sLine == "d") {
      break;
    }
    if (!l_sLine.empty()) {
      p_oOut << "Press Enter alone to lower the pen, or type d once it touches." << std::endl;
      continue;
    }
    if (l_fAngle - kPenStepDeg < -kServoLimitDeg) {
      p_oOut << "The pen joint is at the end of its travel." << std::endl;
      continue;
    }
    l_fAngle -= kPenStepDeg;
    l_aGoal[arm::kPenJoint] = goalOfJoint(l_oCalibration, arm::kPenJoint, deg2rad(l_fAngle));
    if (!moveTo(p_oBus, p_aIds, {arm::kPenJoint}, l_aGoal, p_oErr)) {
      return false;
    }
  }
  p_oNew.oPenDownDeg.set(l_fAngle, Source::kFile);
  p_oNew.oPenUpDeg.set(
      p_oOptions.oPenUpDeg.value_or(std::min(l_fAngle + kPenLiftDeg, kServoLimitDeg)),
      Source::kFile);
  l_aGoal[arm::kPenJoint] =
      goalOfJoint(l_oCalibration, arm::kPenJoint, deg2rad(p_oNew.oPenUpDeg.value));
  p_oOut << "Pen down at " << fixed(p_oNew.oPenDownDeg.value, 1) << " deg, up at "
         << fixed(p_oNew.oPenUpDeg.value, 1) << " deg." << std::endl;
  return moveTo(p_oBus, p_aIds, {arm::kPenJoint}, l_aGoal, p_oErr);
}

// The link lengths [cm] that put both tips on the x axis, p_fDistance apart (B beyond A), by
// least squares over the three equations, linear in L1 and L2:
//   L1 sin q1A + L2 sin sA = 0,  L1 sin q1B + L2 sin sB = 0,
//   L1 (cos q1B - cos q1A) + L2 (cos sB - cos sA) = distance,    s = q1 + q2.
std::optional<std::array<float, 2>> linksOfTwoMarks(const JointPair& p_oA, const JointPair& p_oB,
                                                    float p_fDistance) {
  const float l_fSumA = p_oA.fQ1 + p_oA.fQ2;
  const float l_fSumB = p_oB.fQ1 + p_oB.fQ2;
  const std::array<std::array<float, 2>, 3> l_aRows = {
      {{std::sin(p_oA.fQ1), std::sin(l_fSumA)},
       {std::sin(p_oB.fQ1), std::sin(l_fSumB)},
       {std::cos(p_oB.fQ1) - std::cos(p_oA.fQ1), std::cos(l_fSumB) - std::cos(l_fSumA)}}};
  const std::array<float, 3> l_aRight = {0.0f, 0.0f, p_fDistance};
  // Normal equations N x = r.
  float l_fN11 = 0.0f;
  float l_fN12 = 0.0f;
  float l_fN22 = 0.0f;
  float l_fR1 = 0.0f;
  float l_fR2 = 0.0f;
  for (std::size_t l_iRow = 0; l_iRow < l_aRows.size(); ++l_iRow) {
    l_fN11 += l_aRows[l_iRow][0] * l_aRows[l_iRow][0];
    l_fN12 += l_aRows[l_iRow][0] * l_aRows[l_iRow][1];
    l_fN22 += l_aRows[l_iRow][1] * l_aRows[l_iRow][1];
    l_fR1 += l_aRows[l_iRow][0] * l_aRight[l_iRow];
    l_fR2 += l_aRows[l_iRow][1] * l_aRight[l_iRow];
  }
  const float l_fDeterminant = l_fN11 * l_fN22 - l_fN12 * l_fN12;
  if (!(l_fDeterminant > kMinDeterminant)) {
    return std::nullopt;
  }
  const std::array<float, 2> l_aLinks = {(l_fN22 * l_fR1 - l_fN12 * l_fR2) / l_fDeterminant,
                                         (l_fN11 * l_fR2 - l_fN12 * l_fR1) / l_fDeterminant};
  if (!(l_aLinks[0] > 0.0f && l_aLinks[0] <= kMaxLinkCm && l_aLinks[1] > 0.0f &&
        l_aLinks[1] <= kMaxLinkCm)) {
    return std::nullopt;
  }
  return l_aLinks;
}

// The joint angles of the two links when the servos read p_aRaw [rad].
JointPair jointsOf(const ChainCalibration& p_oCalibration, const std::array<int, kMotors>& p_aRaw) {
  return JointPair{jointAngleOfRaw(p_oCalibration, arm::kFirstLink, p_aRaw[arm::kFirstLink]),
                   jointAngleOfRaw(p_oCalibration, arm::kSecondLink, p_aRaw[arm::kSecondLink])};
}

// The tip on two marks of the x axis; nothing (after saying why) when the poses do not fit.
std::optional<std::array<float, 2>> measureLinks(ArmBus& p_oBus,
                                                 const std::array<int, kMotors>& p_aIds,
                                                 const ArmSettings& p_oNew, std::istream& p_oIn,
                                                 std::ostream& p_oOut, std::ostream& p_oErr,
                                                 bool& p_bFailed) {
  p_bFailed = true;
  std::string l_sLine;
  std::optional<std::vector<float>> l_oDistance;
  while (!l_oDistance) {
    if (!ask("Mark two points on the base's x axis (y = 0, in front of the base), a known distance "
             "apart, and type that distance [cm].",
             p_oIn, p_oOut, p_oErr, l_sLine)) {
      return std::nullopt;
    }
    l_oDistance = numbersOf(l_sLine);
    if (!l_oDistance || l_oDistance->size() != 1 || !((*l_oDistance)[0] > 0.0f)) {
      l_oDistance.reset();
    }
  }
  const ChainCalibration l_oCalibration = armfile::calibrationOf(p_oNew);
  std::array<JointPair, 2> l_aPoses{};
  const std::array<const char*, 2> l_aMarks = {"nearer", "farther"};
  for (std::size_t l_iMark = 0; l_iMark < 2; ++l_iMark) {
    if (!ask(std::string("Put the tip on the ") + l_aMarks[l_iMark] +
                 " mark (the links' torque is off), then press Enter.",
             p_oIn, p_oOut, p_oErr, l_sLine)) {
      return std::nullopt;
    }
    const std::optional<std::array<int, kMotors>> l_oRaw = readArmPositions(p_oBus, p_aIds, p_oErr);
    if (!l_oRaw) {
      return std::nullopt;
    }
    l_aPoses[l_iMark] = jointsOf(l_oCalibration, *l_oRaw);
  }
  p_bFailed = false;
  const std::optional<std::array<float, 2>> l_oLinks =
      linksOfTwoMarks(l_aPoses[0], l_aPoses[1], (*l_oDistance)[0]);
  if (!l_oLinks) {
    p_oOut << "These two poses do not fit two marks on the x axis: the lengths are kept."
           << std::endl;
  }
  return l_oLinks;
}

// Step 4: the link lengths, typed, kept or measured.
bool askLinks(ArmBus& p_oBus, const std::array<int, kMotors>& p_aIds, ArmSettings& p_oNew,
              std::istream& p_oIn, std::ostream& p_oOut, std::ostream& p_oErr) {
  const std::array<float, 2>& l_aLinks = p_oNew.oLinksCm.value;
  while (true) {
    std::string l_sLine;
    if (!ask("Step 4 of 4, the links: type L1 L2 [cm], press Enter to keep " +
                 armfile::describeLinks(l_aLinks) + ", or type m to measure them on two marks.",
             p_oIn, p_oOut, p_oErr, l_sLine)) {
      return false;
    }
    if (l_sLine.empty()) {
      return true;
    }
    if (l_sLine == "m") {
      bool l_bFailed = false;
      const std::optional<std::array<float, 2>> l_oMeasured =
          measureLinks(p_oBus, p_aIds, p_oNew, p_oIn, p_oOut, p_oErr, l_bFailed);
      if (l_bFailed) {
        return false;
      }
      if (!l_oMeasured) {
        continue;
      }
      if (!ask("The lengths that fit both poses: L1 " + fixed((*l_oMeasured)[0], 2) + " cm, L2 " +
                   fixed((*l_oMeasured)[1], 2) +
                   " cm. Press Enter to take them, or type n to keep the old ones.",
               p_oIn, p_oOut, p_oErr, l_sLine)) {
        return false;
      }
      if (l_sLine != "n") {
        p_oNew.oLinksCm.set(*l_oMeasured, Source::kFile);
      }
      return true;
    }
    const std::optional<std::vector<float>> l_oTyped = numbersOf(l_sLine);
    if (l_oTyped && l_oTyped->size() == 2 && (*l_oTyped)[0] > 0.0f &&
        (*l_oTyped)[0] <= kMaxLinkCm && (*l_oTyped)[1] > 0.0f && (*l_oTyped)[1] <= kMaxLinkCm) {
      p_oNew.oLinksCm.set({(*l_oTyped)[0], (*l_oTyped)[1]}, Source::kFile);
      return true;
    }
    p_oOut << "Two lengths above 0 and up to 100 cm, Enter, or m." << std::endl;
  }
}

// The goals of the links' servos become where they stand, so that torque coming on later
// does not swing the arm back to an old goal.
void holdWhereTheyStand(ArmBus& p_oBus, const std::array<int, kMotors>& p_aIds,
                        std::ostream& p_oErr) {
  const std::optional<std::array<int, kMotors>> l_oRaw = readArmPositions(p_oBus, p_aIds, p_oErr);
  if (!l_oRaw) {
    return;
  }
  for (const std::size_t l_iIndex : {arm::kFirstLink, arm::kSecondLink}) {
    p_oBus.write2(static_cast<uint8_t>(p_aIds[l_iIndex]), control_table::kAddressGoalPosition,
                  static_cast<uint16_t>((*l_oRaw)[l_iIndex]));
  }
}

// The joint pair of the inverse map nearest p_oNear, within the servos' travel; nothing when
// the point is out of reach.
std::optional<JointPair> nearestSolution(float p_fX, float p_fY,
                                         const std::array<float, 2>& p_aLinks,
                                         const JointPair& p_oNear) {
  const InverseKinematicsResult l_oResult =
      solveInverseKinematics(p_fX, p_fY, p_aLinks[0], p_aLinks[1]);
  std::optional<JointPair> l_oBest;
  float l_fBest = 0.0f;
  for (const JointPair& l_oPair : l_oResult.vSolutions) {
    if (std::fabs(l_oPair.fQ1) > joint_range::kAngleLimit ||
        std::fabs(l_oPair.fQ2) > joint_range::kAngleLimit) {
      continue;
    }
    const float l_fDistance =
        std::fabs(l_oPair.fQ1 - p_oNear.fQ1) + std::fabs(l_oPair.fQ2 - p_oNear.fQ2);
    if (!l_oBest || l_fDistance < l_fBest) {
      l_oBest = l_oPair;
      l_fBest = l_fDistance;
    }
  }
  return l_oBest;
}

}  // namespace

std::optional<std::array<int, kMotors>> readArmPositions(ArmBus& p_oBus,
                                                         const std::array<int, kMotors>& p_aIds,
                                                         std::ostream& p_oErr) {
  std::array<int, kMotors> l_aRaw{};
  bool l_bAll = true;
  for (std::size_t l_iIndex = 0; l_iIndex < kMotors; ++l_iIndex) {
    uint16_t l_uiRaw = 0;
    // A read is asked again after a lost reply: one on a busy line should not end a run.
    if (std::optional<std::string> l_oFailure = retried([&]() {
          return p_oBus.read2(static_cast<uint8_t>(p_aIds[l_iIndex]),
                              control_table::kAddressPresentPosition, l_uiRaw);
        })) {
      p_oErr << "armctl: ID " << p_aIds[l_iIndex]
             << ": reading the position failed: " << *l_oFailure << std::endl;
      l_bAll = false;
    }
    l_aRaw[l_iIndex] = l_uiRaw;
  }
  if (!l_bAll) {
    return std::nullopt;
  }
  return l_aRaw;
}

int runConfig(const ArmSettings& p_oSettings, std::ostream& p_oOut) {
  if (p_oSettings.bFileRead) {
    p_oOut << "arm file: " << p_oSettings.sPath << std::endl;
  } else if (p_oSettings.sPath.empty()) {
    p_oOut << "arm file: none (CARTREACH_ARM is empty): the defaults" << std::endl;
  } else {
    p_oOut << "arm file: none at " << p_oSettings.sPath << ": the defaults" << std::endl;
  }
  for (const std::string& l_sLine : armfile::describeSettings(p_oSettings)) {
    p_oOut << l_sLine << std::endl;
  }
  return kExitOk;
}

int runCalibrate(const Connection& p_oConnection, const ArmSettings& p_oSettings,
                 const ArmSettings& p_oFileSettings, const CalibrateOptions& p_oOptions,
                 std::istream& p_oIn, std::ostream& p_oOut, std::ostream& p_oErr) {
  ArmBus l_oBus;
  if (!l_oBus.open(p_oConnection.sDevice, p_oConnection.iBaudRate)) {
    return kExitFailure;
  }
  const std::array<int, kMotors>& l_aIds = p_oSettings.oIds.value;
  if (!readArmPositions(l_oBus, l_aIds, p_oErr)) {
    return kExitFailure;
  }
  for (const int l_iId : l_aIds) {
    if (!setTorque(l_oBus, l_iId, false, p_oErr)) {
      return kExitFailure;
    }
  }
  p_oOut << "Calibrating the arm of servos " << l_aIds[0] << ", " << l_aIds[1] << " and "
         << l_aIds[2] << ": torque is off, move the arm by hand." << std::endl;
  // What is measured replaces the file's values; the rest of the file stays as it was.
  ArmSettings l_oNew = p_oFileSettings;
  l_oNew.oZeroDeg.value[arm::kPenJoint] = p_oSettings.oZeroDeg.value[arm::kPenJoint];
  const bool l_bMeasured =
      measureZeroAndDirections(l_oBus, l_aIds, l_oNew, p_oIn, p_oOut, p_oErr) &&
      measurePen(l_oBus, l_aIds, p_oOptions, l_oNew, p_oIn, p_oOut, p_oErr) &&
      askLinks(l_oBus, l_aIds, l_oNew, p_oIn, p_oOut, p_oErr);
  holdWhereTheyStand(l_oBus, l_aIds, p_oErr);
  if (!l_bMeasured) {
    return kExitFailure;
  }
  const std::vector<std::string> l_vChanges = armfile::changedKeys(p_oFileSettings, l_oNew);
  std::string l_sError;
  if (!armfile::writeArmFile(l_oNew, l_sError)) {
    p_oErr << "armctl: " << l_sError << std::endl;
    return kExitFailure;
  }
  p_oOut << "Wrote " << l_oNew.sPath
         << (p_oFileSettings.bFileRead ? " (the old file is kept as " + l_oNew.sPath + ".bak)" : "")
         << (l_vChanges.empty() ? ": nothing changed." : ":") << std::endl;
  for (const std::string& l_sChange : l_vChanges) {
    p_oOut << "  " << l_sChange << std::endl;
  }
  return kExitOk;
}

int runGoto(const Connection& p_oConnection, const ArmSettings& p_oSettings, float p_fX, float p_fY,
            bool p_bPenDown, std::ostream& p_oOut, std::ostream& p_oErr) {
  const std::array<float, 2>& l_aLinks = p_oSettings.oLinksCm.value;
  const ChainCalibration l_oCalibration = armfile::calibrationOf(p_oSettings);
  const std::array<int, kMotors>& l_aIds = p_oSettings.oIds.value;
  ArmBus l_oBus;
  if (!l_oBus.open(p_oConnection.sDevice, p_oConnection.iBaudRate)) {
    return kExitFailure;
  }
  const std::optional<std::array<int, kMotors>> l_oStart = readArmPositions(l_oBus, l_aIds, p_oErr);
  if (!l_oStart) {
    return kExitFailure;
  }
  JointPair l_oJoints = jointsOf(l_oCalibration, *l_oStart);
  const std::array<float, 2> l_aFrom =
      forwardPosition(l_oJoints.fQ1, l_oJoints.fQ2, l_aLinks[0], l_aLinks[1]);
  // The whole line is planned before anything moves.
  if (!nearestSolution(p_fX, p_fY, l_aLinks, l_oJoints)) {
    p_oErr << "armctl: (" << p_fX << ", " << p_fY << ") is out of the arm's reach with links "
           << armfile::describeLinks(l_aLinks) << " cm: nothing moved" << std::endl;
    return kExitFailure;
  }
  const float l_fLength = std::hypot(p_fX - l_aFrom[0], p_fY - l_aFrom[1]);
  const int l_iSteps = std::max(1, static_cast<int>(std::ceil(l_fLength / kLineStepCm)));
  std::vector<std::array<int, kMotors>> l_vGoals;
  for (int l_iStep = 1; l_iStep <= l_iSteps; ++l_iStep) {
    const float l_fShare = static_cast<float>(l_iStep) / static_cast<float>(l_iSteps);
    const float l_fX = l_aFrom[0] + (p_fX - l_aFrom[0]) * l_fShare;
    const float l_fY = l_aFrom[1] + (p_fY - l_aFrom[1]) * l_fShare;
    const std::optional<JointPair> l_oNext = nearestSolution(l_fX, l_fY, l_aLinks, l_oJoints);
    if (!l_oNext) {
      p_oErr << "armctl: the straight line to (" << p_fX << ", " << p_fY << ") leaves the arm's "
             << "reach at (" << fixed(l_fX, 2) << ", " << fixed(l_fY, 2) << ") with links "
             << armfile::describeLinks(l_aLinks) << " cm: nothing moved" << std::endl;
      return kExitFailure;
    }
    l_oJoints = *l_oNext;
    std::array<int, kMotors> l_aGoal{};
    l_aGoal[arm::kFirstLink] = goalOfJoint(l_oCalibration, arm::kFirstLink, l_oJoints.fQ1);
    l_aGoal[arm::kSecondLink] = goalOfJoint(l_oCalibration, arm::kSecondLink, l_oJoints.fQ2);
    l_vGoals.push_back(l_aGoal);
  }
  // The pen first, then the links from where they stand along the line.
  const float l_fPenDeg = p_bPenDown ? p_oSettings.oPenDownDeg.value : p_oSettings.oPenUpDeg.value;
  std::array<int, kMotors> l_aPen = *l_oStart;
  l_aPen[arm::kPenJoint] = goalOfJoint(l_oCalibration, arm::kPenJoint, deg2rad(l_fPenDeg));
  if (!moveTo(l_oBus, l_aIds, {arm::kFirstLink, arm::kPenJoint, arm::kSecondLink}, l_aPen,
              p_oErr)) {
    return kExitFailure;
  }
  for (const std::array<int, kMotors>& l_aGoal : l_vGoals) {
    if (!moveTo(l_oBus, l_aIds, {arm::kFirstLink, arm::kSecondLink}, l_aGoal, p_oErr)) {
      return kExitFailure;
    }
  }
  const std::optional<std::array<int, kMotors>> l_oEnd = readArmPositions(l_oBus, l_aIds, p_oErr);
  if (!l_oEnd) {
    return kExitFailure;
  }
  const JointPair l_oEndJoints = jointsOf(l_oCalibration, *l_oEnd);
  const std::array<float, 2> l_aTip =
      forwardPosition(l_oEndJoints.fQ1, l_oEndJoints.fQ2, l_aLinks[0], l_aLinks[1]);
  p_oOut << "tip at x " << fixed(l_aTip[0], 2) << " cm, y " << fixed(l_aTip[1], 2) << " cm, pen "
         << (p_bPenDown ? "down" : "up") << std::endl;
  return kExitOk;
}

void markNumbered(ArmBus& p_oBus, int p_iId) {
  p_oBus.write1(static_cast<uint8_t>(p_iId), control_table::kAddressLed, 1);
}

bool numberedEarlier(ArmBus& p_oBus, int p_iId, const std::vector<int>& p_vNumbered) {
  if (std::find(p_vNumbered.begin(), p_vNumbered.end(), p_iId) == p_vNumbered.end()) {
    return false;
  }
  uint8_t l_uiLed = 0;
  return !p_oBus.read1(static_cast<uint8_t>(p_iId), control_table::kAddressLed, l_uiLed) &&
         l_uiLed != 0;
}

void clearMarks(ArmBus& p_oBus, const std::vector<int>& p_vNumbered) {
  for (const int l_iId : p_vNumbered) {
    p_oBus.write1(static_cast<uint8_t>(l_iId), control_table::kAddressLed, 0);
  }
}

}  // namespace armctl
