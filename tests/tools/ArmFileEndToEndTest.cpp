// The arm file end to end on the simulator, judged by the simulator's own geometry: an arm
// with its horns off centre is calibrated with armctl (scripted answers, hand moves through
// the simulator's control FIFO) and cartReach then reaches the target; a joint mounted
// backwards is found; the links are measured; goto; the file's IDs on the wire; bad files
// refused by every program; setup noticing a servo it already numbered.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ArmReference.h"
#include "ChildProcess.h"
#include "Environment.h"
#include "InteractiveRun.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

constexpr double kRunLimitSeconds = 120.0;
constexpr double kPromptSeconds = 60.0;
// cartReach stops once its model lies closer than 0.1 cm to the target.
constexpr double kStopDistanceCm = 0.1;
// What the calibration may add to that [cm]: 0.3 mm.
constexpr double kCalibrationErrorCm = 0.03;
// Half a raw step of the servo (300 deg in 1024 units): the finest a read zero can be [deg].
constexpr double kHalfStepDeg = 300.0 / 1024.0 / 2.0;

// The horns as mounted in these tests [deg]: first link, pen joint, second link.
constexpr double kHorn1Deg = 7.0;
constexpr double kHorn2Deg = -4.0;
constexpr double kHorn3Deg = 5.0;

std::vector<std::string> hornArgs() {
  return {"--horn-offset", "1:7", "--horn-offset", "2:-4", "--horn-offset", "3:5"};
}

// The environment with the device and the arm file (empty: none).
std::vector<std::string> armEnvironment(const std::string& p_sDevice, const std::string& p_sArm) {
  std::vector<std::string> l_vEnvironment = environmentWith("CARTREACH_DEVICE", p_sDevice);
  for (std::string& l_sEntry : l_vEnvironment) {
    if (l_sEntry.rfind("CARTREACH_ARM=", 0) == 0) {
      l_sEntry = "CARTREACH_ARM=" + p_sArm;
      return l_vEnvironment;
    }
  }
  l_vEnvironment.push_back("CARTREACH_ARM=" + p_sArm);
  return l_vEnvironment;
}

ChildRun run(const std::vector<std::string>& p_vArgs, const std::string& p_sDevice,
             const std::string& p_sArm) {
  return runChild(p_vArgs, kRunLimitSeconds, armEnvironment(p_sDevice, p_sArm));
}

// A simulator with a control FIFO for hand moves.
class HandSim {
 public:
  explicit HandSim(std::vector<std::string> p_vArgs) : m_sControl(m_oDir.file("control")) {
    p_vArgs.push_back("--control");
    p_vArgs.push_back(m_sControl);
    m_pSim = std::make_unique<SimProcess>(p_vArgs);
  }
  SimProcess& sim() { return *m_pSim; }
  // A hand turns the horn of servo p_iId to p_fDegrees from the servo's centre.
  void hand(int p_iId, double p_fDegrees) {
    command("hand " + std::to_string(p_iId) + " " + std::to_string(p_fDegrees));
  }
  void command(const std::string& p_sLine) {
    std::ofstream l_oControl(m_sControl);
    l_oControl << p_sLine << '\n';
  }

 private:
  TempDir m_oDir;
  std::string m_sControl;
  std::unique_ptr<SimProcess> m_pSim;
};

// The horn angles of a pose of the arm [deg]: servo 1 turns with q1, servo 3 against q2.
struct HornPose {
  double fServo1Deg;
  double fServo3Deg;
};

struct CalibrationScript {
  HornPose oSecondPose = {90.0, -90.0};  // the first link along +y, the elbow at +90
  std::vector<HornPose> vRetries;        // second poses tried before it
  int iPenPresses = 20;
  std::string sLinks = "";       // the answer to step 4
  std::vector<HornPose> vMarks;  // with sLinks "m": the tip on the two marks
  std::string sMarkDistance;
};

// Runs armctl calibrate on p_oSim with the script; the exit status, the output in p_sOut.
int calibrate(HandSim& p_oSim, const std::string& p_sArm, const CalibrationScript& p_oScript,
              std::string& p_sOut) {
  InteractiveRun l_oRun({CARTREACH_ARMCTL, "calibrate"},
                        armEnvironment(p_oSim.sim().linkPath(), p_sArm));
  const auto l_fnFail = [&](const char* p_sWhere) {
    p_sOut = std::string("stuck at ") + p_sWhere + "\n" + l_oRun.out() + l_oRun.err();
    return -1;
  };
  if (!l_oRun.waitFor("Step 1 of 4", 1, kPromptSeconds)) {
    return l_fnFail("step 1");
  }
  // The arm straight along x: both horns at their joints' zero.
  p_oSim.hand(1, 0.0);
  p_oSim.hand(3, 0.0);
  l_oRun.answer("");
  std::vector<HornPose> l_vPoses = p_oScript.vRetries;
  l_vPoses.push_back(p_oScript.oSecondPose);
  for (std::size_t l_iPose = 0; l_iPose < l_vPoses.size(); ++l_iPose) {
    if (!l_oRun.waitFor("Step 2 of 4", static_cast<int>(l_iPose) + 1, kPromptSeconds)) {
      return l_fnFail("step 2");
    }
    p_oSim.hand(1, l_vPoses[l_iPose].fServo1Deg);
    p_oSim.hand(3, l_vPoses[l_iPose].fServo3Deg);
    l_oRun.answer("");
  }
  for (int l_iPress = 0; l_iPress <= p_oScript.iPenPresses; ++l_iPress) {
    if (!l_oRun.waitFor("Step 3 of 4", l_iPress + 1, kPromptSeconds)) {
      return l_fnFail("step 3");
    }
    l_oRun.answer(l_iPress == p_oScript.iPenPresses ? "d" : "");
  }
  if (!l_oRun.waitFor("Step 4 of 4", 1, kPromptSeconds)) {
    return l_fnFail("step 4");
  }
  l_oRun.answer(p_oScript.sLinks);
  if (p_oScript.sLinks == "m") {
    if (!l_oRun.waitFor("type that distance", 1, kPromptSeconds)) {
      return l_fnFail("the distance");
    }
    l_oRun.answer(p_oScript.sMarkDistance);
    for (std::size_t l_iMark = 0; l_iMark < p_oScript.vMarks.size(); ++l_iMark) {
      if (!l_oRun.waitFor("Put the tip on the", static_cast<int>(l_iMark) + 1, kPromptSeconds)) {
        return l_fnFail("a mark");
      }
      p_oSim.hand(1, p_oScript.vMarks[l_iMark].fServo1Deg);
      p_oSim.hand(3, p_oScript.vMarks[l_iMark].fServo3Deg);
      l_oRun.answer("");
    }
    if (!l_oRun.waitFor("Press Enter to take them", 1, kPromptSeconds)) {
      return l_fnFail("the offer");
    }
    l_oRun.answer("");
  }
  const int l_iStatus = l_oRun.finish(kPromptSeconds);
  p_sOut = l_oRun.out() + l_oRun.err();
  return l_iStatus;
}

// Where cartReach 10 5 8 6 leaves the tip of a freshly started simulated arm built as
// p_oBuilt (horn offsets p_vSimArgs), with the arm file p_sArm [cm].
std::optional<std::array<double, 2>> cartReachEnd(const std::vector<std::string>& p_vSimArgs,
                                                  const std::string& p_sArm,
                                                  const BuiltArm& p_oBuilt, int& p_iStatus) {
  SimProcess l_oSim(p_vSimArgs);
  if (!l_oSim.isReady()) {
    return std::nullopt;
  }
  const ChildRun l_oRun =
      run({CARTREACH_CART_REACH, "10", "5", "8", "6"}, l_oSim.linkPath(), p_sArm);
  p_iStatus = l_oRun.bExited ? l_oRun.iExitStatus : -1;
  const std::optional<SimState> l_oState = l_oSim.stop();
  if (!l_oState) {
    return std::nullopt;
  }
  return builtArmPosition(*l_oState, 10.0, 5.0, p_oBuilt);
}

double distanceToTarget(const std::array<double, 2>& p_aTip) {
  return std::hypot(p_aTip[0] - 8.0, p_aTip[1] - 6.0);
}

// The numbers of a key's line in the arm file, e.g. "zero_deg = [6.891, 0.0, 5.132]".
std::vector<double> keyNumbers(const std::string& p_sText, const std::string& p_sKey) {
  std::vector<double> l_vNumbers;
  const std::size_t l_iAt = p_sText.find("\n" + p_sKey + " = ");
  if (l_iAt == std::string::npos) {
    return l_vNumbers;
  }
  std::string l_sLine = p_sText.substr(l_iAt + p_sKey.size() + 4);
  l_sLine = l_sLine.substr(0, l_sLine.find('\n'));
  for (char& l_cChar : l_sLine) {
    if (l_cChar == '[' || l_cChar == ']' || l_cChar == ',') {
      l_cChar = ' ';
    }
  }
  std::istringstream l_oWords(l_sLine);
  double l_fNumber = 0.0;
  while (l_oWords >> l_fNumber) {
    l_vNumbers.push_back(l_fNumber);
  }
  return l_vNumbers;
}

// --- the horns off centre, before and after calibrating ---------------------------------

TEST(ArmFileEndToEnd, CalibrationBringsAnArmWithHornsOffCentreToItsTarget) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  const BuiltArm l_oBuilt{1, 3, kHorn1Deg, kHorn3Deg};

  // Without the file the arm misses by more than a centimetre.
  int l_iStatus = -1;
  const std::optional<std::array<double, 2>> l_oBefore =
      cartReachEnd(hornArgs(), "", l_oBuilt, l_iStatus);
  ASSERT_TRUE(l_oBefore.has_value());
  const double l_fBefore = distanceToTarget(*l_oBefore);
  EXPECT_GT(l_fBefore, 1.0) << "tip at " << (*l_oBefore)[0] << ", " << (*l_oBefore)[1];
  RecordProperty("uncalibrated_miss_mm", std::to_string(l_fBefore * 10.0));

  {
    HandSim l_oSim(hornArgs());
    ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
    std::string l_sOut;
    ASSERT_EQ(calibrate(l_oSim, l_sArm, CalibrationScript{}, l_sOut), 0) << l_sOut;
    EXPECT_NE(l_sOut.find("Wrote " + l_sArm), std::string::npos) << l_sOut;
    EXPECT_NE(l_sOut.find("zero_deg: [0.0, 0.0, 0.0] -> ["), std::string::npos) << l_sOut;
  }
  const std::string l_sFile = readFile(l_sArm);
  const std::vector<double> l_vZero = keyNumbers(l_sFile, "zero_deg");
  ASSERT_EQ(l_vZero.size(), 3u) << l_sFile;
  EXPECT_NEAR(l_vZero[0], kHorn1Deg, kHalfStepDeg + 1e-3);
  EXPECT_EQ(l_vZero[1], 0.0);  // the pen joint's heights are measured in its own frame
  EXPECT_NEAR(l_vZero[2], kHorn3Deg, kHalfStepDeg + 1e-3);
  EXPECT_EQ(keyNumbers(l_sFile, "pen_down_deg"), std::vector<double>{-90.0});
  EXPECT_EQ(keyNumbers(l_sFile, "pen_up_deg"), std::vector<double>{-70.0});
  EXPECT_NE(l_sFile.find("reversed = [false, false, false]"), std::string::npos) << l_sFile;

  // With it, the tip ends as close as the control loop's own stop rule lets a perfect arm.
  const std::optional<std::array<double, 2>> l_oAfter =
      cartReachEnd(hornArgs(), l_sArm, l_oBuilt, l_iStatus);
  ASSERT_TRUE(l_oAfter.has_value());
  EXPECT_EQ(l_iStatus, 0);
  const std::optional<std::array<double, 2>> l_oPerfect =
      cartReachEnd({}, "", BuiltArm{}, l_iStatus);
  ASSERT_TRUE(l_oPerfect.has_value());
  const double l_fAfter = distanceToTarget(*l_oAfter);
  const double l_fPerfect = distanceToTarget(*l_oPerfect);
  RecordProperty("calibrated_miss_mm", std::to_string(l_fAfter * 10.0));
  RecordProperty("perfect_arm_miss_mm", std::to_string(l_fPerfect * 10.0));
  EXPECT_LE(l_fAfter, l_fPerfect + kCalibrationErrorCm)
      << "tip at " << (*l_oAfter)[0] << ", " << (*l_oAfter)[1] << "; a perfect arm " << l_fPerfect;
  EXPECT_LE(l_fAfter, kStopDistanceCm + kCalibrationErrorCm);
}

TEST(ArmFileEndToEnd, SecondPoseFindsAJointMountedBackwards) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  HandSim l_oSim(hornArgs());
  ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
  CalibrationScript l_oScript;
  // First a pose that is not the one asked for, then servo 1 turned the other way round from
  // its joint: the joint +90, the horn -90 from its zero.
  l_oScript.vRetries = {{30.0, -90.0}};
  l_oScript.oSecondPose = {-90.0, -90.0};
  l_oScript.iPenPresses = 3;
  std::string l_sOut;
  ASSERT_EQ(calibrate(l_oSim, l_sArm, l_oScript, l_sOut), 0) << l_sOut;
  // 30 deg by hand, as the servo's steps read it.
  EXPECT_NE(l_sOut.find("Servo 1 turned 30."), std::string::npos) << l_sOut;
  EXPECT_NE(l_sOut.find(" deg, not about 90: set the second pose again."), std::string::npos)
      << l_sOut;
  EXPECT_NE(l_sOut.find("Servo 1 reads backwards: its joint turned +90 deg, the servo -90.0 deg."),
            std::string::npos)
      << l_sOut;
  EXPECT_EQ(l_sOut.find("Servo 3 reads backwards"), std::string::npos) << l_sOut;
  const std::string l_sFile = readFile(l_sArm);
  EXPECT_NE(l_sFile.find("reversed = [true, false, false]"), std::string::npos) << l_sFile;
  // Three steps down from -70, and 20 above unless given.
  EXPECT_EQ(keyNumbers(l_sFile, "pen_down_deg"), std::vector<double>{-73.0});
  EXPECT_EQ(keyNumbers(l_sFile, "pen_up_deg"), std::vector<double>{-53.0});
  const std::optional<SimState> l_oState = l_oSim.sim().stop();
  ASSERT_TRUE(l_oState.has_value());
  // The pen joint is left up: its heights are what its servo read when the pen touched.
  const double l_fPenRead = angleOfRaw(l_oState->servo(2)->present) * 180.0 / M_PI;
  EXPECT_NEAR(l_fPenRead, -53.0, 2 * kHalfStepDeg + 0.01);
}

TEST(ArmFileEndToEnd, CalibrationStoppedByTheEndOfInputWritesNoFile) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  // Standard input is empty: the first prompt finds its end.
  const ChildRun l_oRun = run({CARTREACH_ARMCTL, "calibrate"}, l_oSim.linkPath(), l_sArm);
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_EQ(l_oRun.sErr, "armctl: calibration stopped: standard input ended\n");
  EXPECT_FALSE(std::ifstream(l_sArm).good());
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.torque, 0) << "servo " << l_oServo.id;  // left free to move by hand
  }
}

TEST(ArmFileEndToEnd, LinksAreMeasuredFromTheTipOnTwoMarks) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  std::vector<std::string> l_vArgs = hornArgs();
  HandSim l_oSim(l_vArgs);
  ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
  // The arm really has links of 10.5 and 5.5 cm; its tip on (8, 0) and (14, 0).
  const double l_fL1 = 10.5;
  const double l_fL2 = 5.5;
  std::vector<HornPose> l_vMarks;
  for (const double l_fX : {8.0, 14.0}) {
    const double l_fQ2 =
        std::acos((l_fX * l_fX - l_fL1 * l_fL1 - l_fL2 * l_fL2) / (2 * l_fL1 * l_fL2));
    const double l_fQ1 = -std::atan2(l_fL2 * std::sin(l_fQ2), l_fL1 + l_fL2 * std::cos(l_fQ2));
    l_vMarks.push_back({l_fQ1 * 180.0 / M_PI, -l_fQ2 * 180.0 / M_PI});
  }
  CalibrationScript l_oScript;
  l_oScript.iPenPresses = 0;
  l_oScript.sLinks = "m";
  l_oScript.sMarkDistance = "6";
  l_oScript.vMarks = l_vMarks;
  std::string l_sOut;
  ASSERT_EQ(calibrate(l_oSim, l_sArm, l_oScript, l_sOut), 0) << l_sOut;
  const std::vector<double> l_vLinks = keyNumbers(readFile(l_sArm), "links_cm");
  ASSERT_EQ(l_vLinks.size(), 2u) << readFile(l_sArm);
  EXPECT_NEAR(l_vLinks[0], l_fL1, 0.1);
  EXPECT_NEAR(l_vLinks[1], l_fL2, 0.1);
}

// The 95th percentile of the distances [mm] from each pen-down tip of a plotter run of the
// sample (links 5 and 5, the page 60 mm wide about (60, -10) mm, upright) to the sample's ink
// (its bright pixels, whose middles the plotter draws), on a simulated arm built as p_oBuilt;
// nothing when the run failed.
std::optional<double> penDownMissP95(const std::vector<std::string>& p_vSimArgs,
                                     const std::string& p_sArm, const BuiltArm& p_oBuilt) {
  std::vector<std::string> l_vSimArgs = p_vSimArgs;
  l_vSimArgs.insert(l_vSimArgs.end(), {"--links", "5", "5", "--trace", ""});
  SimProcess l_oSim(l_vSimArgs);
  if (!l_oSim.isReady()) {
    return std::nullopt;
  }
  std::vector<std::string> l_vEnvironment = armEnvironment(l_oSim.linkPath(), p_sArm);
  l_vEnvironment.push_back("QT_QPA_PLATFORM=offscreen");
  constexpr double kCentreX = 60.0, kCentreY = -10.0, kWidthMm = 60.0;  // [mm]
  const ChildRun l_oRun = runChild({CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE, "5", "5",
                                    "--center", "60", "-10", "--width", "60"},
                                   kRunLimitSeconds, l_vEnvironment);
  if (!l_oSim.stop() || !l_oRun.bExited || l_oRun.iExitStatus != 0) {
    return std::nullopt;
  }
  // The ink's pixel middles in mm: the page's top toward +y, its right toward +x.
  const cv::Mat l_oSample = cv::imread(CARTREACH_SAMPLE_IMAGE, cv::IMREAD_GRAYSCALE);
  const double l_fMmPerPixel = kWidthMm / l_oSample.cols;
  std::vector<cv::Point2d> l_vOutline;
  for (int l_iRow = 0; l_iRow < l_oSample.rows; ++l_iRow) {
    for (int l_iCol = 0; l_iCol < l_oSample.cols; ++l_iCol) {
      if (l_oSample.at<unsigned char>(l_iRow, l_iCol) > 127) {
        l_vOutline.emplace_back(kCentreX + (l_iCol + 0.5 - l_oSample.cols / 2.0) * l_fMmPerPixel,
                                kCentreY - (l_iRow + 0.5 - l_oSample.rows / 2.0) * l_fMmPerPixel);
      }
    }
  }
  std::istringstream l_oTrace(readFile(l_oSim.tracePath()));
  std::string l_sLine;
  std::map<int, int> l_mPresent;
  std::vector<double> l_vMisses;
  while (std::getline(l_oTrace, l_sLine)) {
    int l_iTime = 0, l_iId = 0, l_iGoal = 0, l_iNow = 0;
    if (std::sscanf(l_sLine.c_str(), "%d,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iNow) != 4) {
      continue;
    }
    l_mPresent[l_iId] = l_iNow;
    // The pen on the paper: the middle servo reads the file's pen-down angle, -90.
    if (l_iId != 3 || l_mPresent.count(2) == 0 ||
        angleOfRaw(l_mPresent[2]) * 180.0 / M_PI > -85.0) {
      continue;
    }
    SimState l_oPose;
    l_oPose.servos = {SimServoState{1, 0, 0, l_mPresent[1]}, SimServoState{3, 0, 0, l_mPresent[3]}};
    const std::array<double, 2> l_aTip = builtArmPosition(l_oPose, 50.0, 50.0, p_oBuilt);
    double l_fNearest = 1e9;
    for (const cv::Point2d& l_oPoint : l_vOutline) {
      l_fNearest = std::min(l_fNearest, std::hypot(l_aTip[0] - l_oPoint.x, l_aTip[1] - l_oPoint.y));
    }
    l_vMisses.push_back(l_fNearest);
  }
  if (l_vMisses.size() < 100) {
    return std::nullopt;
  }
  std::sort(l_vMisses.begin(), l_vMisses.end());
  return l_vMisses[l_vMisses.size() * 95 / 100];
}

TEST(ArmFileEndToEnd, CalibratedPlotterDrawsTheSampleOnItsOutlines) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    HandSim l_oSim(hornArgs());
    ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
    std::string l_sOut;
    ASSERT_EQ(calibrate(l_oSim, l_sArm, CalibrationScript{}, l_sOut), 0) << l_sOut;
  }
  const BuiltArm l_oBuilt{1, 3, kHorn1Deg, kHorn3Deg};
  const std::optional<double> l_oBefore = penDownMissP95(hornArgs(), "", l_oBuilt);
  const std::optional<double> l_oAfter = penDownMissP95(hornArgs(), l_sArm, l_oBuilt);
  // The same drawing on an arm built exactly as designed, with no arm file: what the plan and
  // the servos' resolution leave.
  const std::optional<double> l_oExact = penDownMissP95({}, "", BuiltArm{1, 3, 0.0, 0.0});
  ASSERT_TRUE(l_oBefore && l_oAfter && l_oExact);
  RecordProperty("exact_arm_p95_mm", std::to_string(*l_oExact));
  RecordProperty("uncalibrated_p95_mm", std::to_string(*l_oBefore));
  RecordProperty("calibrated_p95_mm", std::to_string(*l_oAfter));
  EXPECT_GT(*l_oBefore, 3.0);
  // Measured to the nearest ink pixel's middle: the calibrated arm draws within 0.5 mm of what
  // the arm built as designed draws (a zero read to half a raw step leaves about 0.35 mm).
  EXPECT_LT(*l_oAfter, *l_oExact + 0.5);
}

// --- goto, read and move, and the file's IDs --------------------------------------------

TEST(ArmFileEndToEnd, ReadAndMoveGoThroughTheFilesOffsets) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "zero_deg = [7.0, 0.0, 5.0]\n";
  }
  HandSim l_oSim(hornArgs());
  ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
  // The arm by hand at q1 = 30, q2 = 60 deg (servo 3's horn at -60).
  l_oSim.hand(1, 30.0);
  l_oSim.hand(3, -60.0);
  ChildRun l_oRun =
      run({CARTREACH_ARMCTL, "read", "--links", "10", "5"}, l_oSim.sim().linkPath(), l_sArm);
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::vector<std::string> l_vOut = l_oRun.vOut;
  ASSERT_EQ(l_vOut.size(), 4u);
  // Within half a raw step of the hand's angles.
  for (const auto& [l_iLine, l_sJoint] :
       std::vector<std::pair<int, std::string>>{{0, "joint q1 "}, {2, "joint q2 "}}) {
    const std::size_t l_iAt = l_vOut[l_iLine].find(l_sJoint);
    ASSERT_NE(l_iAt, std::string::npos) << l_vOut[l_iLine];
    const double l_fDegrees = std::stod(l_vOut[l_iLine].substr(l_iAt + l_sJoint.size()));
    EXPECT_NEAR(l_fDegrees, l_iLine == 0 ? 30.0 : 60.0, 0.2) << l_vOut[l_iLine];
  }
  // armctl move turns the true joints to the angles asked for.
  l_oRun = run({CARTREACH_ARMCTL, "move", "-20", "-90", "100"}, l_oSim.sim().linkPath(), l_sArm);
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::optional<SimState> l_oState = l_oSim.sim().stop();
  ASSERT_TRUE(l_oState.has_value());
  const double l_fQ1 = angleOfRaw(l_oState->servo(1)->present) * 180.0 / M_PI - kHorn1Deg;
  const double l_fQ2 = -(angleOfRaw(l_oState->servo(3)->present) * 180.0 / M_PI - kHorn3Deg);
  EXPECT_NEAR(l_fQ1, -20.0, 0.3 + 2 * kHalfStepDeg);
  EXPECT_NEAR(l_fQ2, 100.0, 0.3 + 2 * kHalfStepDeg);
}

TEST(ArmFileEndToEnd, GotoMovesTheTipInAStraightLineWithThePenUp) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "zero_deg = [7.0, -4.0, 5.0]\npen_up_deg = -65\n";
  }
  std::vector<std::string> l_vArgs = hornArgs();
  l_vArgs.insert(l_vArgs.end(), {"--start-deg", "30,-90,60", "--trace", ""});
  SimProcess l_oSim(l_vArgs);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = run({CARTREACH_ARMCTL, "goto", "9", "4"}, l_oSim.linkPath(), l_sArm);
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const std::array<double, 2> l_aTip =
      builtArmPosition(*l_oState, 10.0, 5.0, BuiltArm{1, 3, kHorn1Deg, kHorn3Deg});
  EXPECT_LT(std::hypot(l_aTip[0] - 9.0, l_aTip[1] - 4.0), 0.05)
      << "tip at " << l_aTip[0] << ", " << l_aTip[1];
  // The pen joint at -65 deg: the servo reads that plus its horn's -4.
  EXPECT_NEAR(angleOfRaw(l_oState->servo(2)->goal) * 180.0 / M_PI, -65.0 + kHorn2Deg,
              2 * kHalfStepDeg);
  // Every traced pose lies on the line from the start to (9, 4) within a millimetre: the
  // servos' steps of 0.29 deg move the tip by up to 0.75 mm.
  std::istringstream l_oTrace(readFile(l_oSim.tracePath()));
  std::string l_sLine;
  std::map<long, std::map<int, int>> l_mPresent;
  while (std::getline(l_oTrace, l_sLine)) {
    long l_iTime = 0;
    int l_iId = 0;
    int l_iGoal = 0;
    int l_iPresent = 0;
    if (std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iPresent) ==
        4) {
      l_mPresent[l_iTime][l_iId] = l_iPresent;
    }
  }
  ASSERT_FALSE(l_mPresent.empty());
  SimState l_oFirst;
  l_oFirst.servos = {SimServoState{1, 0, 0, l_mPresent.begin()->second[1]},
                     SimServoState{3, 0, 0, l_mPresent.begin()->second[3]}};
  const std::array<double, 2> l_aStart =
      builtArmPosition(l_oFirst, 10.0, 5.0, BuiltArm{1, 3, kHorn1Deg, kHorn3Deg});
  int l_iChecked = 0;
  const double l_fDx = 9.0 - l_aStart[0];
  const double l_fDy = 4.0 - l_aStart[1];
  const double l_fLength = std::hypot(l_fDx, l_fDy);
  for (const auto& [l_iTime, l_mServos] : l_mPresent) {
    if (l_mServos.count(1) == 0 || l_mServos.count(3) == 0) {
      continue;
    }
    SimState l_oPose;
    l_oPose.servos = {SimServoState{1, 0, 0, l_mServos.at(1)},
                      SimServoState{3, 0, 0, l_mServos.at(3)}};
    const std::array<double, 2> l_aPoint =
        builtArmPosition(l_oPose, 10.0, 5.0, BuiltArm{1, 3, kHorn1Deg, kHorn3Deg});
    const double l_fOff =
        std::fabs((l_aPoint[0] - l_aStart[0]) * l_fDy - (l_aPoint[1] - l_aStart[1]) * l_fDx) /
        l_fLength;
    EXPECT_LT(l_fOff, 0.1) << "at " << l_iTime << " ms: " << l_aPoint[0] << ", " << l_aPoint[1];
    ++l_iChecked;
  }
  EXPECT_GT(l_iChecked, 10);
}

struct GotoRefusal {
  std::string sName;
  std::vector<std::string> vArgs;
  std::string sLine;
};

void PrintTo(const GotoRefusal& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class GotoRefuses : public ::testing::TestWithParam<GotoRefusal> {};

TEST_P(GotoRefuses, APointOrLineOutOfReachAndMovesNothing) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  std::vector<std::string> l_vArgs = {CARTREACH_ARMCTL, "goto"};
  l_vArgs.insert(l_vArgs.end(), GetParam().vArgs.begin(), GetParam().vArgs.end());
  const ChildRun l_oRun = run(l_vArgs, l_oSim.linkPath(), "");
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_EQ(l_oRun.sErr.rfind(GetParam().sLine, 0), 0u) << l_oRun.sErr;
  EXPECT_EQ(splitLines(l_oRun.sErr).size(), 1u) << l_oRun.sErr;
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.goal_writes, 0) << "servo " << l_oServo.id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GotoRefuses,
    ::testing::Values(
        GotoRefusal{
            "BeyondTheReach",
            {"30", "30"},
            "armctl: (30, 30) is out of the arm's reach with links 10.0 5.0 cm: nothing moved"},
        // (1, 1) lies inside the inner ring; with links of 3 and 2, (-3, 2) is reached with
        // the elbow at 90 deg, but the line to it from the stretched start passes 1.2 cm from
        // the base, inside the ring the elbow's +-150 deg leaves (1.6 cm).
        GotoRefusal{
            "InsideTheRing",
            {"1", "1"},
            "armctl: (1, 1) is out of the arm's reach with links 10.0 5.0 cm: nothing moved"},
        GotoRefusal{"LineThroughTheRing",
                    {"-3", "2", "--links", "3", "2"},
                    "armctl: the straight line to (-3, 2) leaves the arm's reach at ("}),
    [](const ::testing::TestParamInfo<GotoRefusal>& p_oInfo) { return p_oInfo.param.sName; });

TEST(ArmFileEndToEnd, CartReachDrivesTheFilesIdsAndKeepsItsConsole) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "ids = [4, 5, 6]\n";
  }
  std::vector<std::string> l_vOut;
  {
    SimProcess l_oSim({"--ids", "4,5,6"});
    ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
    const ChildRun l_oRun =
        run({CARTREACH_CART_REACH, "10", "5", "8", "6"}, l_oSim.linkPath(), l_sArm);
    ASSERT_TRUE(l_oRun.bExited);
    EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
    l_vOut = l_oRun.vOut;
    const std::optional<SimState> l_oState = l_oSim.stop();
    ASSERT_TRUE(l_oState.has_value());
    const std::array<double, 2> l_aTip =
        builtArmPosition(*l_oState, 10.0, 5.0, BuiltArm{4, 6, 0.0, 0.0});
    EXPECT_LT(std::hypot(l_aTip[0] - 8.0, l_aTip[1] - 6.0), 0.15);
    EXPECT_GT(l_oState->servo(5)->goal_writes, 0);
  }
  // The same run on IDs 1, 2, 3 without a file prints the same console.
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = run({CARTREACH_CART_REACH, "10", "5", "8", "6"}, l_oSim.linkPath(), "");
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.vOut, l_vOut);
}

// Servos set to 57600 baud answer only at that rate: the plotter opens the bus at the file's
// rate, and without the file it finds no arm there and moves nothing.
TEST(ArmFileEndToEnd, TraceImageOpensTheBusAtTheFilesRate) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "baud = 57600\n";
  }
  SimProcess l_oSim(
      {"--links", "5", "5", "--baud", "1:57600", "--baud", "2:57600", "--baud", "3:57600"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const std::vector<std::string> l_vArgs = {CARTREACH_TRACE_IMAGE,
                                            CARTREACH_SAMPLE_IMAGE,
                                            "5",
                                            "5",
                                            "--center",
                                            "60",
                                            "-10",
                                            "--width",
                                            "60"};
  const ChildRun l_oWithout = run(l_vArgs, l_oSim.linkPath(), "");
  ASSERT_TRUE(l_oWithout.bExited);
  EXPECT_EQ(l_oWithout.iExitStatus, 1);
  const ChildRun l_oWith = run(l_vArgs, l_oSim.linkPath(), l_sArm);
  ASSERT_TRUE(l_oWith.bExited);
  EXPECT_EQ(l_oWith.iExitStatus, 0) << l_oWith.sErr;
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr) << l_iId;
    EXPECT_GT(l_oState->servo(l_iId)->goal_writes, 10) << l_iId;
  }
}

// --- bad files, and what wins -----------------------------------------------------------

struct BadFileRun {
  std::string sName;
  std::vector<std::string> vArgs;
  std::string sFile;  // empty: the named file does not exist
  int iStatus;
  std::string sLine;  // the part after the path
  bool bToStdout;     // cartReach's console is standard output
};

void PrintTo(const BadFileRun& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ArmFileRefusedBy : public ::testing::TestWithParam<BadFileRun> {};

TEST_P(ArmFileRefusedBy, EveryProgramWithOneLineAndItsStatus) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  if (!GetParam().sFile.empty()) {
    std::ofstream l_oFile(l_sArm);
    l_oFile << GetParam().sFile;
  }
  const ChildRun l_oRun = run(GetParam().vArgs, l_oDir.file("no-such-tty"), l_sArm);
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, GetParam().iStatus) << l_oRun.sErr;
  const std::vector<std::string> l_vLines =
      GetParam().bToStdout ? l_oRun.vOut : splitLines(l_oRun.sErr);
  ASSERT_EQ(l_vLines.size(), 1u) << l_oRun.sErr;
  EXPECT_NE(l_vLines[0].find(l_sArm + GetParam().sLine), std::string::npos) << l_vLines[0];
}

const std::string kUnknown = ":2: unknown key 'pen_dwn_deg'";

INSTANTIATE_TEST_SUITE_P(
    Programs, ArmFileRefusedBy,
    ::testing::Values(
        BadFileRun{"CartReachUnknownKey",
                   {CARTREACH_CART_REACH, "10", "5", "8", "6"},
                   "pen_up_deg = -70\npen_dwn_deg = -90\n",
                   2,
                   kUnknown,
                   true},
        BadFileRun{"ArmctlUnknownKey",
                   {CARTREACH_ARMCTL, "read"},
                   "pen_up_deg = -70\npen_dwn_deg = -90\n",
                   2,
                   kUnknown,
                   false},
        BadFileRun{"TraceImageUnknownKey",
                   {CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE, "--dry-run"},
                   "pen_up_deg = -70\npen_dwn_deg = -90\n",
                   2,
                   kUnknown,
                   false},
        BadFileRun{"CartReachOutOfRange",
                   {CARTREACH_CART_REACH, "10", "5", "8", "6"},
                   "zero_deg = [0, 0, 200]\n",
                   2,
                   ":1: zero_deg: expected an array of 3 numbers from -150 to 150",
                   true},
        BadFileRun{"ArmctlWrongType",
                   {CARTREACH_ARMCTL, "scan"},
                   "ids = 1\n",
                   2,
                   ":1: ids: expected an array of 3 different integers from 0 to 252",
                   false},
        BadFileRun{"CartReachMissing",
                   {CARTREACH_CART_REACH, "10", "5", "8", "6"},
                   "",
                   1,
                   ": the arm file (CARTREACH_ARM) cannot be read: No such file or directory",
                   true},
        BadFileRun{"TraceImageMissing",
                   {CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE},
                   "",
                   1,
                   ": the arm file (CARTREACH_ARM) cannot be read: No such file or directory",
                   false}));

TEST(ArmFileEndToEnd, ConfigTellsWhereEachValueComesFromCommandLineOverFileOverDefault) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "device = \"/dev/ttyFILE\"\nbaud = 57600\nlinks_cm = [11, 6]\n";
  }
  // The file over the defaults.
  ChildRun l_oRun = run({CARTREACH_ARMCTL, "config"}, "", l_sArm);
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  EXPECT_EQ(
      l_oRun.vOut,
      (std::vector<std::string>{
          "arm file: " + l_sArm, "device = \"/dev/ttyFILE\"  # file", "baud = 57600  # file",
          "ids = [1, 2, 3]  # default", "links_cm = [11.0, 6.0]  # file",
          "zero_deg = [0.0, 0.0, 0.0]  # default", "reversed = [false, false, false]  # default",
          "pen_up_deg = -70.0  # default", "pen_down_deg = -90.0  # default"}));
  // The environment over the file, the command line over both.
  l_oRun = run({CARTREACH_ARMCTL, "--baud", "115200", "config"}, "/dev/ttyENV", l_sArm);
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  ASSERT_GE(l_oRun.vOut.size(), 3u);
  EXPECT_EQ(l_oRun.vOut[1], "device = \"/dev/ttyENV\"  # environment");
  EXPECT_EQ(l_oRun.vOut[2], "baud = 115200  # command line");
  l_oRun = run({CARTREACH_ARMCTL, "--device", "/dev/ttyCLI", "config"}, "/dev/ttyENV", l_sArm);
  ASSERT_GE(l_oRun.vOut.size(), 2u);
  EXPECT_EQ(l_oRun.vOut[1], "device = \"/dev/ttyCLI\"  # command line");
  // No file at all: the defaults.
  l_oRun = run({CARTREACH_ARMCTL, "config"}, "", "");
  ASSERT_GE(l_oRun.vOut.size(), 2u);
  EXPECT_EQ(l_oRun.vOut[0], "arm file: none (CARTREACH_ARM is empty): the defaults");
  EXPECT_EQ(l_oRun.vOut[1],
            std::string("device = \"") + CARTREACH_DEFAULT_DEVICE + "\"  # default");
}

TEST(ArmFileEndToEnd, TraceImageTakesTheLinksFromTheFileUnlessGiven) {
  TempDir l_oDir;
  const std::string l_sArm = l_oDir.file("arm.toml");
  {
    std::ofstream l_oFile(l_sArm);
    l_oFile << "links_cm = [3, 2]\n";
  }
  // The sample drawn with links of 3 and 2 cm lies out of reach; with 10 and 5 it is drawn.
  const ChildRun l_oShort =
      run({CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE, "--dry-run"}, "", l_sArm);
  const ChildRun l_oGiven =
      run({CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE, "10", "5", "--dry-run"}, "", l_sArm);
  ASSERT_TRUE(l_oShort.bExited && l_oGiven.bExited);
  EXPECT_NE(l_oShort.vOut, l_oGiven.vOut);
  const ChildRun l_oDefault =
      run({CARTREACH_TRACE_IMAGE, CARTREACH_SAMPLE_IMAGE, "--dry-run"}, "", "");
  EXPECT_EQ(l_oDefault.vOut, l_oGiven.vOut) << l_oDefault.sErr;
}

// --- setup notices a servo it numbered already ------------------------------------------

TEST(ArmFileEndToEnd, SetupNoticesTheServoItNumberedAndTheSimulatorIsPluggedFromOutside) {
  HandSim l_oSim({"--ids", "1,1,1", "--hot-plug"});
  ASSERT_TRUE(l_oSim.sim().isReady()) << l_oSim.sim().stderrText();
  InteractiveRun l_oRun({CARTREACH_ARMCTL, "setup"}, armEnvironment(l_oSim.sim().linkPath(), ""));
  // Prompt 2: the first servo left on the bus by mistake; prompt 3 asks again and the next
  // servo is plugged in through the control FIFO, as from another terminal.
  const std::vector<bool> l_vPlugBefore = {false, false, true, true, true};
  for (std::size_t l_iPrompt = 0; l_iPrompt < l_vPlugBefore.size(); ++l_iPrompt) {
    ASSERT_TRUE(l_oRun.waitFor("press Enter", static_cast<int>(l_iPrompt) + 1, kPromptSeconds))
        << l_oRun.out() << l_oRun.err();
    if (l_vPlugBefore[l_iPrompt]) {
      l_oSim.command("plug");
    }
    l_oRun.answer("");
  }
  ASSERT_EQ(l_oRun.finish(kPromptSeconds), 0) << l_oRun.out() << l_oRun.err();
  EXPECT_EQ(occurrences(l_oRun.out(),
                        "This servo got ID 1 earlier in this run (its LED is lit): "
                        "unplug it and plug in the servo for ID 2."),
            1)
      << l_oRun.out();
  const std::optional<SimState> l_oState = l_oSim.sim().stop();
  ASSERT_TRUE(l_oState.has_value());
  std::vector<int> l_vIds;
  for (int l_iSlot = 0; l_iSlot < 3; ++l_iSlot) {
    for (const SimServoState& l_oServo : l_oState->servos) {
      if (l_oServo.slot == l_iSlot) {
        l_vIds.push_back(l_oServo.id);
        EXPECT_EQ(l_oServo.led, 0) << "slot " << l_iSlot;
      }
    }
  }
  EXPECT_EQ(l_vIds, (std::vector<int>{1, 2, 3}));
}

}  // namespace
