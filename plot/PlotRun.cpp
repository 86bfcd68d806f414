#include "PlotRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "JointRange.h"
#include "Kinematics.h"
#include "MotorChain.h"

namespace plot {

namespace {

using Clock = std::chrono::steady_clock;

// Travel and pen moves are streamed too, at this fraction of the servos' top speed.
constexpr float c_fTravelSpeedFraction = 0.8f;
// After the pen touches down, before the stroke starts [s]: the pen settles.
constexpr double c_fPenSettleS = 0.1;
// Between two arrival checks [s].
constexpr double c_fArrivalPollS = 0.01;
// What an arrival check adds beyond the streamed motion, for the estimate [s].
constexpr double c_fArrivalAllowanceS = 0.06;
// Progress lines when standard error is not a terminal, at most this often [s].
constexpr double c_fProgressLineEveryS = 5.0;
// A caller's progress hook, at most this often [s].
constexpr double c_fProgressHookEveryS = 0.2;
// Half a raw unit [rad]: the driver truncates toward zero, so a goal shifted by it rounds.
const float c_fHalfUnit = joint_range::kAngleLimit / joint_range::kRawMax;

struct Joints {
  float fQ1 = 0.0f;
  float fMiddle = 0.0f;
  float fQ2 = 0.0f;
};

// What the driver is given for joints, so that its raw goal is the nearest one; servo 3 is
// mounted mirrored, so its shift goes the other way.
std::vector<float> commandFor(const Joints& p_oJoints) {
  return {p_oJoints.fQ1 + c_fHalfUnit, p_oJoints.fMiddle + c_fHalfUnit,
          p_oJoints.fQ2 - c_fHalfUnit};
}

std::vector<unsigned short> rawGoalsFor(MotorChain& p_oChain, const Joints& p_oJoints) {
  const std::vector<float> l_vCommand = commandFor(p_oJoints);
  return {p_oChain.convertAngleToJointCmd(l_vCommand[0]),
          p_oChain.convertAngleToJointCmd(l_vCommand[1]),
          p_oChain.convertAngleToJointCmd(-l_vCommand[2])};
}

// Steps of a straight joint-space move from p_oFrom to p_oTo within the travel speed, the
// last at p_oTo.
std::vector<Joints> jointRamp(const Joints& p_oFrom, const Joints& p_oTo, float p_fMaxStep) {
  const float l_fLargest =
      std::max({std::fabs(p_oTo.fQ1 - p_oFrom.fQ1), std::fabs(p_oTo.fMiddle - p_oFrom.fMiddle),
                std::fabs(p_oTo.fQ2 - p_oFrom.fQ2)});
  const int l_iSteps =
      std::max(1, static_cast<int>(std::ceil(l_fLargest / (c_fTravelSpeedFraction * p_fMaxStep))));
  std::vector<Joints> l_vRamp;
  for (int l_iStep = 1; l_iStep <= l_iSteps; ++l_iStep) {
    const float l_fAlong = static_cast<float>(l_iStep) / static_cast<float>(l_iSteps);
    l_vRamp.push_back(Joints{p_oFrom.fQ1 + (p_oTo.fQ1 - p_oFrom.fQ1) * l_fAlong,
                             p_oFrom.fMiddle + (p_oTo.fMiddle - p_oFrom.fMiddle) * l_fAlong,
                             p_oFrom.fQ2 + (p_oTo.fQ2 - p_oFrom.fQ2) * l_fAlong});
  }
  return l_vRamp;
}

std::string clockText(double p_fSeconds) {
  const long l_iSeconds = std::lround(std::max(0.0, p_fSeconds));
  char l_aText[32];
  std::snprintf(l_aText, sizeof l_aText, "%ld:%02ld", l_iSeconds / 60, l_iSeconds % 60);
  return l_aText;
}

// Streams goals at the fixed rate on one absolute schedule, checks arrivals, shows progress.
class Plotter {
 public:
  Plotter(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oChain,
          const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
          const RunHooks& p_oHooks)
      : m_oPlan(p_oPlan),
        m_oArm(p_oArm),
        m_oChain(p_oChain),
        m_oRun(p_oRun),
        m_oProgress(p_oProgress),
        m_bTerminal(p_bTerminal),
        m_oHooks(p_oHooks),
        m_fMaxStep(maxJointStep(p_oRun.fRateHz)),
        m_oPeriod(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / p_oRun.fRateHz))) {}

  int run() {
    m_oStart = Clock::now();
    m_oNextTick = m_oStart;
    m_fEstimate = estimateSeconds(m_oPlan, m_oArm, m_oRun);
    std::vector<unsigned short> l_vRaw;
    if (!m_oChain.readCurrentJointPositionSync(l_vRaw)) {
      fail("the arm does not answer on " + m_oRun.sDevice);
      return 1;
    }
    m_oNow = Joints{joint_range::angleOfRaw(l_vRaw[0]), joint_range::angleOfRaw(l_vRaw[1]),
                    -joint_range::angleOfRaw(l_vRaw[2])};
    const float l_fPenUp = deg2rad(kPenUpDeg);
    const float l_fPenDown = deg2rad(kPenDownDeg);
    for (std::size_t l_iStroke = 0; l_iStroke < m_oPlan.vStrokes.size(); ++l_iStroke) {
      m_iStroke = l_iStroke;
      const Stroke& l_oStroke = m_oPlan.vStrokes[l_iStroke];
      std::vector<cv::Vec2f> l_vJoints =
          strokeJoints(l_oStroke, m_oArm, m_oRun.fSpeedMmPerS, m_oRun.fRateHz, m_fMaxStep);
      if (l_vJoints.empty()) {
        continue;  // the plan keeps only reachable strokes; nothing to draw otherwise
      }
      // Each sample on the raw goals whose tip lies nearest to the planned one.
      for (cv::Vec2f& l_oSample : l_vJoints) {
        l_oSample = jointsOfRawGoals(nearestRawGoals(m_oArm, l_oSample));
      }
      // Pen up where it stands, travel, pen down.
      const Joints l_oLifted{m_oNow.fQ1, l_fPenUp, m_oNow.fQ2};
      const Joints l_oAbove{l_vJoints.front()[0], l_fPenUp, l_vJoints.front()[1]};
      const Joints l_oDown{l_vJoints.front()[0], l_fPenDown, l_vJoints.front()[1]};
      if (!moveTo(l_oLifted) || !moveTo(l_oAbove) || !arrive("stroke " + strokeName())) {
        return 1;
      }
      if (!moveTo(l_oDown) || !arrive("the pen down")) {
        return 1;
      }
      pause(c_fPenSettleS);
      for (std::size_t l_iSample = 1; l_iSample < l_vJoints.size(); ++l_iSample) {
        if (!stream(Joints{l_vJoints[l_iSample][0], l_fPenDown, l_vJoints[l_iSample][1]})) {
          return 1;
        }
        m_fDrawnMm += m_oRun.fSpeedMmPerS / m_oRun.fRateHz;
        showProgress(false);
      }
      m_fDrawnMm = m_fDrawnBefore += polylineLength(l_oStroke.vPoints);
      if (!arrive("the stroke's end") || !moveTo(Joints{m_oNow.fQ1, l_fPenUp, m_oNow.fQ2})) {
        return 1;
      }
    }
    m_iStroke = m_oPlan.vStrokes.size() == 0 ? 0 : m_oPlan.vStrokes.size() - 1;
    if (!arrive("the pen up")) {
      return 1;
    }
    showProgress(true);
    if (m_bTerminal) {
      m_oProgress << "\n";
    }
    m_oProgress << std::flush;
    return 0;
  }

  bool stopped() const { return m_bStopped; }

 private:
  std::string strokeName() const { return std::to_string(m_iStroke + 1) + "'s start"; }

  // One goal on the schedule; false after the failure line when it could not be sent.
  bool stream(const Joints& p_oJoints) {
    if (stopRequested()) {
      return false;
    }
    m_oNextTick += m_oPeriod;
    std::this_thread::sleep_until(m_oNextTick);
    if (!m_oChain.sendTargetJointPositionSync(commandFor(p_oJoints))) {
      fail("lost the arm's bus on " + m_oRun.sDevice);
      return false;
    }
    m_oNow = p_oJoints;
    return true;
  }

  bool moveTo(const Joints& p_oTarget) {
    for (const Joints& l_oStep : jointRamp(m_oNow, p_oTarget, m_fMaxStep)) {
      if (!stream(l_oStep)) {
        return false;
      }
    }
    return true;
  }

  // Reads the present positions until each is within kArrivalUnits of its goal.
  bool arrive(const std::string& p_sWhat) {
    const std::vector<unsigned short> l_vGoal = rawGoalsFor(m_oChain, m_oNow);
    const Clock::time_point l_oDeadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(m_oRun.fArrivalTimeoutS));
    bool l_bAnswered = false;
    while (true) {
      if (stopRequested()) {
        return false;
      }
      std::vector<unsigned short> l_vRaw;
      l_bAnswered = m_oChain.readCurrentJointPositionSync(l_vRaw);
      if (l_bAnswered) {
        bool l_bThere = true;
        for (std::size_t l_i = 0; l_i < l_vGoal.size(); ++l_i) {
          l_bThere =
              l_bThere && std::abs(static_cast<int>(l_vRaw[l_i]) - l_vGoal[l_i]) <= kArrivalUnits;
        }
        if (l_bThere) {
          break;
        }
      }
      if (Clock::now() >= l_oDeadline) {
        char l_aSeconds[32];
        std::snprintf(l_aSeconds, sizeof l_aSeconds, "%g", m_oRun.fArrivalTimeoutS);
        return fail(l_bAnswered
                        ? "the arm did not arrive at " + p_sWhat + " within " + l_aSeconds + " s"
                        : "lost the arm's bus on " + m_oRun.sDevice + " (no answer for " +
                              l_aSeconds + " s)");
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(c_fArrivalPollS));
    }
    // The schedule goes on from now: the wait is not made up for by rushing.
    m_oNextTick = Clock::now();
    return true;
  }

  void pause(double p_fSeconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(p_fSeconds));
    m_oNextTick = Clock::now();
  }

  // When the caller asks to stop, the pen is lifted where it stands (that asks no more) and
  // true is returned.
  bool stopRequested() {
    if (m_bStopping || !m_oHooks.fnStopRequested || !m_oHooks.fnStopRequested()) {
      return false;
    }
    m_bStopping = true;
    m_bStopped = true;
    if (moveTo(Joints{m_oNow.fQ1, deg2rad(kPenUpDeg), m_oNow.fQ2})) {
      arrive("the pen up");
    }
    return true;
  }

  void showProgress(bool p_bFinal) {
    const double l_fElapsed = std::chrono::duration<double>(Clock::now() - m_oStart).count();
    if (m_oHooks.fnProgress && (p_bFinal || l_fElapsed - m_fLastHook >= c_fProgressHookEveryS)) {
      m_fLastHook = l_fElapsed;
      RunProgress l_oProgress;
      l_oProgress.iStroke = m_iStroke;
      l_oProgress.iStrokeCount = m_oPlan.vStrokes.size();
      l_oProgress.fDrawnMm = p_bFinal ? m_oPlan.fDrawnMm : std::min(m_fDrawnMm, m_oPlan.fDrawnMm);
      l_oProgress.fTotalMm = m_oPlan.fDrawnMm;
      l_oProgress.fElapsedS = l_fElapsed;
      l_oProgress.fEstimateS = m_fEstimate;
      l_oProgress.bDone = p_bFinal;
      m_oHooks.fnProgress(l_oProgress);
    }
    if (!p_bFinal && !m_bTerminal && l_fElapsed - m_fLastLine < c_fProgressLineEveryS) {
      return;
    }
    if (!p_bFinal && m_bTerminal && l_fElapsed - m_fLastLine < 0.2) {
      return;
    }
    m_fLastLine = l_fElapsed;
    const double l_fPercent =
        m_oPlan.fDrawnMm > 0.0 ? std::min(100.0, 100.0 * m_fDrawnMm / m_oPlan.fDrawnMm) : 100.0;
    char l_aLine[160];
    std::snprintf(l_aLine, sizeof l_aLine,
                  "traceImage: stroke %zu of %zu, %3.0f%% drawn, %s elapsed, about %s left",
                  m_iStroke + 1, m_oPlan.vStrokes.size(), p_bFinal ? 100.0 : l_fPercent,
                  clockText(l_fElapsed).c_str(),
                  clockText(p_bFinal ? 0.0 : m_fEstimate - l_fElapsed).c_str());
    if (m_bTerminal) {
      m_oProgress << "\r" << l_aLine << "\x1b[K" << std::flush;
    } else {
      m_oProgress << l_aLine << std::endl;
    }
  }

  bool fail(const std::string& p_sWhy) {
    if (m_bTerminal) {
      m_oProgress << "\n";
    }
    m_oProgress << "traceImage: " << p_sWhy << std::endl;
    return false;
  }

  const Plan& m_oPlan;
  const ArmReach& m_oArm;
  MotorChain& m_oChain;
  const RunSettings& m_oRun;
  std::ostream& m_oProgress;
  const bool m_bTerminal;
  const RunHooks& m_oHooks;
  const float m_fMaxStep;
  const Clock::duration m_oPeriod;
  Clock::time_point m_oStart;
  Clock::time_point m_oNextTick;
  Joints m_oNow;
  std::size_t m_iStroke = 0;
  double m_fDrawnMm = 0.0;
  double m_fDrawnBefore = 0.0;
  double m_fEstimate = 0.0;
  double m_fLastLine = -1e9;
  double m_fLastHook = -1e9;
  bool m_bStopping = false;
  bool m_bStopped = false;
};

}  // namespace

double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun) {
  const float l_fMaxStep = maxJointStep(p_oRun.fRateHz);
  const double l_fPeriod = 1.0 / p_oRun.fRateHz;
  const float l_fPenMove = std::fabs(deg2rad(kPenUpDeg) - deg2rad(kPenDownDeg));
  const auto l_fnSteps = [&](float p_fLargest) {
    return std::max(
        1.0, static_cast<double>(std::ceil(p_fLargest / (c_fTravelSpeedFraction * l_fMaxStep))));
  };
  const std::optional<cv::Vec2f> l_oStart =
      reachableJoints(p_oArm, p_oPlan.oStartTip, Elbow::kPositive);
  cv::Vec2f l_oNow = l_oStart ? *l_oStart : cv::Vec2f(0.0f, 0.0f);
  double l_fSeconds = 0.0;
  for (const Stroke& l_oStroke : p_oPlan.vStrokes) {
    const std::vector<cv::Vec2f> l_vJoints =
        strokeJoints(l_oStroke, p_oArm, p_oRun.fSpeedMmPerS, p_oRun.fRateHz, l_fMaxStep);
    if (l_vJoints.empty()) {
      continue;
    }
    const float l_fTravel = std::max(std::fabs(l_vJoints.front()[0] - l_oNow[0]),
                                     std::fabs(l_vJoints.front()[1] - l_oNow[1]));
    // Lift, travel, arrival, pen down, arrival, settle, stroke, arrival.
    l_fSeconds += (2.0 * l_fnSteps(l_fPenMove) + l_fnSteps(l_fTravel) +
                   static_cast<double>(l_vJoints.size() - 1)) *
                      l_fPeriod +
                  3.0 * c_fArrivalAllowanceS + c_fPenSettleS;
    l_oNow = l_vJoints.back();
  }
  return l_fSeconds + c_fArrivalAllowanceS;
}

int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal) {
  return drawPlan(p_oPlan, p_oArm, p_oMotorChain, p_oRun, p_oProgress, p_bTerminal, RunHooks{});
}

int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
             const RunHooks& p_oHooks) {
  Plotter l_oPlotter(p_oPlan, p_oArm, p_oMotorChain, p_oRun, p_oProgress, p_bTerminal, p_oHooks);
  const int l_iStatus = l_oPlotter.run();
  return l_oPlotter.stopped() ? kRunStopped : l_iStatus;
}

}  // namespace plot
