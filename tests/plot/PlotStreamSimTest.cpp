#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JointRange.h"
#include "MotorChain.h"
#include "PlotPlan.h"
#include "PlotRun.h"
#include "PlotSchedule.h"
#include "SimProcess.h"

// The streamed goals with their moving speeds, against the simulator's fine trace.
namespace {

constexpr double kPeriod = 0.02;  // [s] of one streamed step

// Per servo, its present position at each traced millisecond.
using Trace = std::map<int, std::map<long, int>>;

// The fine trace's lines "t_ms,id,goal,present,position": the present positions, and in
// p_pExact (when given) the exact ones.
Trace readTrace(const std::string& p_sPath,
                std::map<int, std::map<long, double>>* p_pExact = nullptr) {
  Trace l_oTrace;
  std::ifstream l_oFile(p_sPath);
  std::string l_sLine;
  while (std::getline(l_oFile, l_sLine)) {
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iPresent = 0;
    double l_fExact = 0.0;
    if (std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d,%lf", &l_iTime, &l_iId, &l_iGoal, &l_iPresent,
                    &l_fExact) == 5) {
      l_oTrace[l_iId][l_iTime] = l_iPresent;
      if (p_pExact != nullptr) {
        (*p_pExact)[l_iId][l_iTime] = l_fExact;
      }
    }
  }
  return l_oTrace;
}

// The programs' connection sequence on the simulator's link; true when the port opened and
// the torque went on.
bool connect(MotorChain& p_oChain, const SimProcess& p_oSim) {
  p_oChain.setDeviceName(p_oSim.linkPath());
  p_oChain.setProtocolVersion(2.0f);
  const bool l_bOpened = p_oChain.openPort();
  p_oChain.setBaudRate(1000000);
  return l_bOpened && p_oChain.enableTorque(true);
}

// Joint angles [rad] whose goals are these raw units (the middle of each unit), the third servo
// mounted mirrored.
std::vector<float> jointsAt(int p_iFirst, int p_iPen, int p_iThird) {
  const auto l_fnAngle = [](int p_iRaw) {
    return joint_range::mapInterval(static_cast<float>(p_iRaw) + 0.5f, joint_range::kRawMin,
                                    joint_range::kRawMax, -joint_range::kAngleLimit,
                                    joint_range::kAngleLimit);
  };
  return {l_fnAngle(p_iFirst), l_fnAngle(p_iPen), -l_fnAngle(p_iThird)};
}

// First traced millisecond at or after p_iFrom where the servo stands at p_iAt; -1 if never.
long firstAt(const std::map<long, int>& p_oServo, long p_iFrom, int p_iAt) {
  for (auto l_it = p_oServo.lower_bound(p_iFrom); l_it != p_oServo.end(); ++l_it) {
    if (l_it->second == p_iAt) {
      return l_it->first;
    }
  }
  return -1;
}

// First traced millisecond at or after p_iFrom where the servo has left p_iAt; -1 if never.
long firstAway(const std::map<long, int>& p_oServo, long p_iFrom, int p_iAt) {
  for (auto l_it = p_oServo.lower_bound(p_iFrom); l_it != p_oServo.end(); ++l_it) {
    if (l_it->second != p_iAt) {
      return l_it->first;
    }
  }
  return -1;
}

// Servo 1 turns 40 units and servo 3 10 units in one step. With the moving speeds of the
// step both arrive when the step ends, together; at full speed servo 3 arrives long before
// servo 1 (the dog-leg the speeds remove).
TEST(PlotStreamSim, MovingSpeedsBringBothJointsToTheirGoalsTogetherWithinOnePeriod) {
  SimProcess l_oSim({"--trace", "", "--trace-rate", "1000"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    MotorChain l_oChain;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    std::vector<unsigned short> l_vSpeeds;
    for (const auto& [l_iFrom, l_iTo] : {std::pair{512, 552}, {512, 512}, {512, 522}}) {
      l_vSpeeds.push_back(plot::movingSpeedFor(l_iFrom, l_iTo, kPeriod).value_or(1023));
    }
    ASSERT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync(jointsAt(552, 512, 522), l_vSpeeds));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(l_oChain.sendTargetJointPositionAndSpeedSync(jointsAt(512, 512, 512), {0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A Sync Write gets no reply; a read returns once the simulator has taken it.
    std::vector<unsigned short> l_vRaw;
    ASSERT_TRUE(l_oChain.readCurrentJointPositionSync(l_vRaw));
  }
  ASSERT_TRUE(l_oSim.stop().has_value());
  const Trace l_oTrace = readTrace(l_oSim.tracePath());
  ASSERT_EQ(l_oTrace.count(1), 1u);
  ASSERT_EQ(l_oTrace.count(3), 1u);
  const std::map<long, int>& l_oServo1 = l_oTrace.at(1);
  const std::map<long, int>& l_oServo3 = l_oTrace.at(3);
  // A line every millisecond.
  ASSERT_GT(l_oServo1.size(), 250u);
  for (auto l_it = std::next(l_oServo1.begin()); l_it != l_oServo1.end(); ++l_it) {
    ASSERT_EQ(l_it->first - std::prev(l_it)->first, 1) << "at " << l_it->first;
  }

  // The step begins at the tick before servo 1, the faster, has left 512.
  const long l_iStart = firstAway(l_oServo1, 0, 512) - 1;
  ASSERT_GE(l_iStart, 0);
  const long l_iArrival1 = firstAt(l_oServo1, l_iStart, 552) - l_iStart;
  const long l_iArrival3 = firstAt(l_oServo3, l_iStart, 522) - l_iStart;
  EXPECT_GE(l_iArrival1, 17);
  EXPECT_LE(l_iArrival1, 22);
  EXPECT_GE(l_iArrival3, 17);
  EXPECT_LE(l_iArrival3, 22);
  EXPECT_LE(std::abs(l_iArrival1 - l_iArrival3), 3);
  EXPECT_EQ(l_oServo1.rbegin()->second, 512);

  // Back at full speed: 40 units take 17 ms, 10 units 4 ms.
  const long l_iBack = firstAway(l_oServo1, l_iStart + 100, 552) - 1;
  ASSERT_GT(l_iBack, l_iStart);
  const long l_iBack1 = firstAt(l_oServo1, l_iBack, 512) - l_iBack;
  const long l_iBack3 = firstAt(l_oServo3, l_iBack, 512) - l_iBack;
  EXPECT_GE(l_iBack1 - l_iBack3, 10);
}

// Eight squares of 6 mm in two rows, drawn at 40 mm/s: the servos' moving time in the fine
// trace, and the drawing itself, stay within 10 % of the schedule's estimate, and every
// pen-down sample lies on a square.
TEST(PlotStreamSim, DrawingTakesTheEstimatedTimeAndStaysOnTheStrokes) {
  // Every servo at its centre at the start, as the estimate takes the arm.
  SimProcess l_oSim({"--trace", "", "--trace-rate", "1000"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const plot::ArmReach l_oArm{50.0f, 50.0f, 2.6179938f};
  std::vector<plot::Polyline> l_vSquares;
  for (int l_i = 0; l_i < 8; ++l_i) {
    const cv::Point2f l_oCorner(45.0f + 12.0f * static_cast<float>(l_i % 4),
                                -20.0f + 14.0f * static_cast<float>(l_i / 4));
    l_vSquares.push_back({l_oCorner, l_oCorner + cv::Point2f(6, 0), l_oCorner + cv::Point2f(6, 6),
                          l_oCorner + cv::Point2f(0, 6)});
  }
  plot::PlanOptions l_oOptions;
  l_oOptions.oStartTip = cv::Point2f(100.0f, 0.0f);
  const plot::Plan l_oPlan = plot::makePlan(l_vSquares, l_oArm, l_oOptions);
  ASSERT_EQ(l_oPlan.vStrokes.size(), 8u);
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = 40.0f;
  const double l_fEstimate = plot::estimateSeconds(l_oPlan, l_oArm, l_oRun);
  double l_fWall = 0.0;
  {
    MotorChain l_oChain;
    ASSERT_TRUE(connect(l_oChain, l_oSim));
    std::ostringstream l_oProgress;
    const auto l_oStart = std::chrono::steady_clock::now();
    ASSERT_EQ(plot::drawPlan(l_oPlan, l_oArm, l_oChain, l_oRun, l_oProgress, false), 0)
        << l_oProgress.str();
    l_fWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - l_oStart).count();
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // The speeds are left at full speed (0) for the next program.
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    ASSERT_NE(l_oState->servo(l_iId), nullptr);
    EXPECT_EQ(l_oState->servo(l_iId)->moving_speed, 0) << l_iId;
  }
  std::map<int, std::map<long, double>> l_oExact;
  const Trace l_oTrace = readTrace(l_oSim.tracePath(), &l_oExact);
  long l_iFirst = -1, l_iLast = -1;
  for (const auto& [l_iId, l_oServo] : l_oTrace) {
    for (auto l_it = std::next(l_oServo.begin()); l_it != l_oServo.end(); ++l_it) {
      if (l_it->second != std::prev(l_it)->second) {
        l_iFirst = l_iFirst < 0 ? l_it->first : std::min(l_iFirst, l_it->first);
        l_iLast = std::max(l_iLast, l_it->first);
      }
    }
  }
  ASSERT_GT(l_iLast, l_iFirst);
  const double l_fMoving = static_cast<double>(l_iLast - l_iFirst) / 1000.0;
  EXPECT_NEAR(l_fMoving, l_fEstimate, 0.1 * l_fEstimate);
  EXPECT_NEAR(l_fWall, l_fEstimate, 0.1 * l_fEstimate);

  // Pen down (servo 2 below -85 deg: raw below 221) the tip, where the servos really are, is
  // on a square's outline, by the simulator's own map (300 deg over raw 0..1023, servo 3
  // mirrored); whole raw goals (0.3 deg) leave it up to about 0.3 mm off.
  int l_iDown = 0;
  const std::map<long, int>& l_oPen = l_oTrace.at(2);
  for (const auto& [l_iTime, l_iPen] : l_oPen) {
    if (l_iPen >= 221) {
      continue;
    }
    const double l_fQ1 = (l_oExact.at(1).at(l_iTime) - 511.5) * (5.0 * CV_PI / 3.0) / 1023.0;
    const double l_fQ2 = -(l_oExact.at(3).at(l_iTime) - 511.5) * (5.0 * CV_PI / 3.0) / 1023.0;
    const double l_fX = 50.0 * std::cos(l_fQ1) + 50.0 * std::cos(l_fQ1 + l_fQ2);
    const double l_fY = 50.0 * std::sin(l_fQ1) + 50.0 * std::sin(l_fQ1 + l_fQ2);
    double l_fNearest = 1e9;
    for (const plot::Polyline& l_vSquare : l_vSquares) {
      const double l_fLeft = l_vSquare[0].x, l_fBottom = l_vSquare[0].y;
      const double l_fDx = std::max({l_fLeft - l_fX, 0.0, l_fX - l_fLeft - 6.0});
      const double l_fDy = std::max({l_fBottom - l_fY, 0.0, l_fY - l_fBottom - 6.0});
      const bool l_bInside = l_fDx == 0.0 && l_fDy == 0.0;
      const double l_fToEdge = l_bInside ? std::min({l_fX - l_fLeft, l_fLeft + 6.0 - l_fX,
                                                     l_fY - l_fBottom, l_fBottom + 6.0 - l_fY})
                                         : std::hypot(l_fDx, l_fDy);
      l_fNearest = std::min(l_fNearest, l_fToEdge);
    }
    EXPECT_LT(l_fNearest, 0.35) << "at " << l_iTime << " ms: (" << l_fX << ", " << l_fY << ")";
    ++l_iDown;
  }
  EXPECT_GT(l_iDown, 1000);
}

}  // namespace
