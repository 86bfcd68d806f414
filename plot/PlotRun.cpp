#include "PlotRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "ArmDescription.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "MotorChain.h"

namespace plot {

namespace {

using Clock = std::chrono::steady_clock;

// Between two reads while the arm has not yet arrived [s].
constexpr double c_fArrivalPollS = 0.002;
constexpr unsigned short c_iTopSpeedUnits = 1023;
// Progress lines when standard error is not a terminal, at most this often [s].
constexpr double c_fProgressLineEveryS = 5.0;
// Half a raw unit [rad]: the driver truncates toward zero, so a goal shifted by it rounds.
const float c_fHalfUnit = joint_range::kAngleLimit / joint_range::kRawMax;

using Joints = Goal;

// What the driver is given for joints, so that its raw goal is the nearest one; servo 3 is
// mounted mirrored, so its shift goes the other way.
std::vector<float> commandFor(const Joints& p_oJoints) {
  return {p_oJoints.fQ1 + c_fHalfUnit, p_oJoints.fPen + c_fHalfUnit, p_oJoints.fQ2 - c_fHalfUnit};
}

std::vector<unsigned short> rawGoalsFor(MotorChain& p_oChain, const Joints& p_oJoints) {
  const std::vector<float> l_vCommand = commandFor(p_oJoints);
  return {p_oChain.convertAngleToJointCmd(l_vCommand[0]),
          p_oChain.convertAngleToJointCmd(l_vCommand[1]),
          p_oChain.convertAngleToJointCmd(-l_vCommand[2])};
}

std::string clockText(double p_fSeconds) {
  const long l_iSeconds = std::lround(std::max(0.0, p_fSeconds));
  char l_aText[32];
  std::snprintf(l_aText, sizeof l_aText, "%ld:%02ld", l_iSeconds / 60, l_iSeconds % 60);
  return l_aText;
}

// Streams the schedule's goals on one absolute timeline, checks arrivals, shows progress.
class Plotter {
 public:
  Plotter(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oChain,
          const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal)
      : m_oPlan(p_oPlan),
        m_oArm(p_oArm),
        m_oChain(p_oChain),
        m_oRun(p_oRun),
        m_oProgress(p_oProgress),
        m_bTerminal(p_bTerminal) {}

  int run() {
    m_oStart = Clock::now();
    m_oNextTick = m_oStart;
    std::vector<unsigned short> l_vRaw;
    if (!m_oChain.readCurrentJointPositionSync(l_vRaw)) {
      return fail("the arm does not answer on " + m_oRun.sDevice);
    }
    m_vSentRaw = l_vRaw;
    m_oNow = Joints{joint_range::angleOfRaw(l_vRaw[0]), joint_range::angleOfRaw(l_vRaw[1]),
                    -joint_range::angleOfRaw(l_vRaw[2])};
    const Schedule l_oSchedule = makeSchedule(m_oPlan, m_oArm, motionLimits(m_oRun), m_oNow);
    m_fEstimate = l_oSchedule.fSeconds;
    for (std::size_t l_iStroke = 0; l_iStroke < m_oPlan.vStrokes.size(); ++l_iStroke) {
      m_iStroke = l_iStroke;
      const StrokeMotion& l_oMotion = l_oSchedule.vStrokes[l_iStroke];
      if (l_oMotion.vDraw.empty()) {
        continue;  // the plan keeps only reachable strokes; nothing to draw otherwise
      }
      // Pen up where it stands, travel, pen down: each phase begins once the arm is where
      // the previous one ended.
      if (!streamPhase(l_oMotion.vLift, l_iStroke == 0 ? "" : "the stroke's end") ||
          !streamPhase(l_oMotion.vTravel, "") ||
          !streamPhase(l_oMotion.vLower, "stroke " + strokeName())) {
        return 1;
      }
      const double l_fPerSample =
          polylineLength(m_oPlan.vStrokes[l_iStroke].vPoints) / l_oMotion.vDraw.size();
      m_sArrival = "the pen down";
      for (const Sample& l_oSample : l_oMotion.vDraw) {
        if (!stream(l_oSample)) {
          return 1;
        }
        m_fDrawnMm += l_fPerSample;
        showProgress(false);
      }
      m_fDrawnMm = m_fDrawnBefore += polylineLength(m_oPlan.vStrokes[l_iStroke].vPoints);
    }
    m_iStroke = m_oPlan.vStrokes.size() == 0 ? 0 : m_oPlan.vStrokes.size() - 1;
    if (!streamPhase(l_oSchedule.vFinalLift, "the stroke's end") || !arrive("the pen up")) {
      return 1;
    }
    showProgress(true);
    if (m_bTerminal) {
      m_oProgress << "\n";
    }
    m_oProgress << std::flush;
    return 0;
  }

 private:
  std::string strokeName() const { return std::to_string(m_iStroke + 1) + "'s start"; }

  // The phase's samples; before its first one the arm must have arrived where the stream
  // stands (p_sArrival names the place; empty: no check).
  bool streamPhase(const std::vector<Sample>& p_vSamples, const std::string& p_sArrival) {
    if (!p_sArrival.empty()) {
      m_sArrival = p_sArrival;
    }
    for (const Sample& l_oSample : p_vSamples) {
      if (!stream(l_oSample)) {
        return false;
      }
    }
    return true;
  }

  // One goal when it is due, with each joint's moving speed to reach it when the next one is
  // due; an arrival pending from the phase's start is checked first. False after the failure
  // line when the arm was late or the goal could not be sent.
  bool stream(const Sample& p_oSample) {
    if (!m_sArrival.empty()) {
      if (!arrive(m_sArrival)) {
        return false;
      }
      m_sArrival.clear();
    }
    std::this_thread::sleep_until(m_oNextTick);
    const std::vector<unsigned short> l_vGoals = rawGoalsFor(m_oChain, p_oSample.oGoal);
    for (std::size_t l_i = 0; l_i < l_vGoals.size(); ++l_i) {
      if (const std::optional<unsigned short> l_oSpeed =
              movingSpeedFor(m_vSentRaw[l_i], l_vGoals[l_i], p_oSample.fDuration)) {
        m_vSpeeds[l_i] = *l_oSpeed;
      }
    }
    if (!m_oChain.sendTargetJointPositionAndSpeedSync(l_vGoals, m_vSpeeds)) {
      fail("lost the arm's bus on " + m_oRun.sDevice);
      return false;
    }
    m_vSentRaw = l_vGoals;
    m_oNow = p_oSample.oGoal;
    m_oNextTick += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(p_oSample.fDuration));
    return true;
  }

  // When the last goal sent is due, reads the present positions until each is within
  // kArrivalUnits of it.
  bool arrive(const std::string& p_sWhat) {
    std::this_thread::sleep_until(m_oNextTick);
    const Clock::time_point l_oDeadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(m_oRun.fArrivalTimeoutS));
    bool l_bAnswered = false;
    bool l_bWaited = false;
    while (true) {
      std::vector<unsigned short> l_vRaw;
      l_bAnswered = m_oChain.readCurrentJointPositionSync(l_vRaw);
      if (l_bAnswered) {
        bool l_bThere = true;
        for (std::size_t l_i = 0; l_i < m_vSentRaw.size(); ++l_i) {
          l_bThere = l_bThere && std::abs(static_cast<int>(l_vRaw[l_i]) - m_vSentRaw[l_i]) <=
                                     arm::kArrivalUnits;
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
      l_bWaited = true;
      std::this_thread::sleep_for(std::chrono::duration<double>(c_fArrivalPollS));
    }
    // The schedule goes on from now: a wait is not made up for by rushing.
    if (l_bWaited) {
      m_oNextTick = Clock::now();
    }
    return true;
  }

  void showProgress(bool p_bFinal) {
    const double l_fElapsed = std::chrono::duration<double>(Clock::now() - m_oStart).count();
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
  Clock::time_point m_oStart;
  Clock::time_point m_oNextTick;  // when the next goal is due
  Joints m_oNow;
  std::vector<unsigned short> m_vSentRaw;  // the last goals sent (or read at the start)
  // Each servo's moving speed; a first goal that does not move it keeps the full speed.
  std::vector<unsigned short> m_vSpeeds =
      std::vector<unsigned short>(arm::kMotorCount, c_iTopSpeedUnits);
  std::string m_sArrival;  // where the arm must have arrived before the next goal; empty: none
  std::size_t m_iStroke = 0;
  double m_fDrawnMm = 0.0;
  double m_fDrawnBefore = 0.0;
  double m_fEstimate = 0.0;
  double m_fLastLine = -1e9;
};

}  // namespace

MotionLimits motionLimits(const RunSettings& p_oRun) {
  MotionLimits l_oLimits;
  l_oLimits.fSpeedMmPerS = p_oRun.fSpeedMmPerS;
  l_oLimits.fAccelMmPerS2 = p_oRun.fAccelMmPerS2;
  l_oLimits.fRateHz = p_oRun.fRateHz;
  return l_oLimits;
}

double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun) {
  const std::optional<cv::Vec2f> l_oStart =
      reachableJoints(p_oArm, p_oPlan.oStartTip, Elbow::kPositive);
  const cv::Vec2f l_oJoints = l_oStart ? *l_oStart : cv::Vec2f(0.0f, 0.0f);
  return makeSchedule(p_oPlan, p_oArm, motionLimits(p_oRun), Goal{l_oJoints[0], 0.0f, l_oJoints[1]})
      .fSeconds;
}

int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal) {
  Plotter l_oPlotter(p_oPlan, p_oArm, p_oMotorChain, p_oRun, p_oProgress, p_bTerminal);
  const int l_iStatus = l_oPlotter.run();
  // The speeds stay in the servos' registers: the next program that sends only goals would
  // otherwise move at the last stroke's pace. 0 is full speed.
  std::vector<unsigned short> l_vFullSpeed(arm::kMotorCount, 0);
  p_oMotorChain.sendTargetJointVelocity(l_vFullSpeed);
  return l_iStatus;
}

}  // namespace plot
