#include "PlotRun.h"

#include <algorithm>
#include <array>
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
#include "PlotControl.h"
#include "PlotProgress.h"

namespace plot {

namespace {

using Clock = std::chrono::steady_clock;

// Between two reads while the arm has not yet arrived [s].
constexpr double kArrivalPollS = 0.002;
constexpr unsigned short kFullSpeed = 0;  // the moving speed register's "no limit"
// [s] a goal may be sent after it was due and the timeline still be caught up. A later one
// moves the rest of the timeline back: sent in a burst, each goal would replace the last
// before the servos reach it, and the tip would cut the corners between them.
constexpr double kCatchUpS = 0.002;
// A servo that has not answered for this long is lost [s]: a reply missed now and then on a
// busy machine is not.
constexpr double kLostAfterS = 0.5;
// Between two looks at the keys while paused [s].
constexpr double kPausePollS = 0.02;
// A caller's progress hook, at most this often [s].
constexpr double kProgressHookEveryS = 0.2;
// Half a raw unit [rad]: the driver truncates toward zero, so a goal shifted by it rounds.
const float kHalfUnit = joint_range::kAngleLimit / joint_range::kRawMax;

using Joints = Goal;

// What the driver is given for joints, so that its raw goal is the nearest one: half a unit
// more in each servo's own angle, so the other way for a servo that turns against its joint.
std::vector<float> commandFor(const ChainCalibration& p_oCalibration, const Joints& p_oJoints) {
  return {p_oJoints.fQ1 + servoSign(p_oCalibration, 0) * kHalfUnit,
          p_oJoints.fPen + servoSign(p_oCalibration, 1) * kHalfUnit,
          p_oJoints.fQ2 + servoSign(p_oCalibration, 2) * kHalfUnit};
}

// The raw goals the driver sends for joints, through its calibration.
std::vector<unsigned short> rawGoalsFor(MotorChain& p_oChain, const Joints& p_oJoints) {
  const ChainCalibration& l_oCalibration = p_oChain.calibration();
  const std::vector<float> l_vCommand = commandFor(l_oCalibration, p_oJoints);
  std::vector<unsigned short> l_vGoals;
  for (std::size_t l_iIndex = 0; l_iIndex < l_vCommand.size(); ++l_iIndex) {
    l_vGoals.push_back(rawOfJointAngle(l_oCalibration, l_iIndex, l_vCommand[l_iIndex]).value_or(0));
  }
  return l_vGoals;
}

// The servos named in a line: "servo 1", "servos 1 and 3", "servos 1, 2 and 3".
std::string servoNames(const std::vector<int>& p_vIds) {
  std::string l_sText = p_vIds.size() == 1 ? "servo " : "servos ";
  for (std::size_t l_i = 0; l_i < p_vIds.size(); ++l_i) {
    if (l_i > 0) {
      l_sText += l_i + 1 == p_vIds.size() ? " and " : ", ";
    }
    l_sText += std::to_string(p_vIds[l_i]);
  }
  return l_sText;
}

std::string secondsText(double p_fSeconds) {
  char l_aSeconds[32];
  std::snprintf(l_aSeconds, sizeof l_aSeconds, "%g", p_fSeconds);
  return l_aSeconds;
}

// The present position of each motor, in motor order, from a read that gave the answered ones.
std::array<std::optional<int>, arm::kMotorCount> positionsByMotor(
    const std::vector<unsigned short>& p_vRaw, const std::vector<int>& p_vUnanswered) {
  std::array<std::optional<int>, arm::kMotorCount> l_aPositions{};
  std::size_t l_iNext = 0;
  for (std::size_t l_iMotor = 0; l_iMotor < arm::kMotorCount; ++l_iMotor) {
    const bool l_bSilent = std::find(p_vUnanswered.begin(), p_vUnanswered.end(),
                                     arm::kIds[l_iMotor]) != p_vUnanswered.end();
    if (!l_bSilent && l_iNext < p_vRaw.size()) {
      l_aPositions[l_iMotor] = p_vRaw[l_iNext++];
    }
  }
  return l_aPositions;
}

// How the joints are sped to a goal: timed to arrive together when the next goal is due (the
// drawing and the travel), or at full speed (the pen joint moving alone: it is read as there
// when due, and a hair of lag on a fast move must not cost a wait every stroke).
enum class Pace { kTimed, kFull };

// How a run ends early.
enum class End { kNone, kStopped, kLost, kLate };

// Streams the schedule's goals on one absolute timeline, each with the moving speeds that bring
// the joints there together when the next is due; checks arrivals, shows progress, and ends
// early on a stop request or a failure, with the pen lifted where it can be.
class Plotter {
 public:
  Plotter(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oChain,
          const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
          const RunHooks& p_oHooks)
      : m_oPlan(p_oPlan),
        m_oArm(p_oArm),
        m_oChain(p_oChain),
        m_oRun(p_oRun),
        m_pControl(p_oRun.pControl),
        m_oHooks(p_oHooks),
        m_fPenUp(deg2rad(p_oRun.fPenUpDeg)),
        m_fPenDown(deg2rad(p_oRun.fPenDownDeg)),
        m_oProgress(p_oPlan, p_oRun.iFirstStroke, estimateSeconds(p_oPlan, p_oArm, p_oRun)),
        m_oDisplay(p_oProgress, p_bTerminal) {}

  int run() {
    m_oStart = Clock::now();
    m_oNextTick = m_oStart;
    std::vector<unsigned short> l_vRaw;
    if (!m_oChain.readCurrentJointPositionSync(l_vRaw)) {
      const std::vector<int> l_vSilent = m_oChain.unansweredMotors();
      m_oDisplay.finalLine("the arm does not answer on " + m_oRun.sDevice +
                           (l_vSilent.empty() || l_vSilent.size() == arm::kMotorCount
                                ? std::string()
                                : " (" + servoNames(l_vSilent) + " silent)"));
      return 1;
    }
    const ChainCalibration& l_oCalibration = m_oChain.calibration();
    m_oNow = Joints{jointAngleOfRaw(l_oCalibration, 0, l_vRaw[0]),
                    jointAngleOfRaw(l_oCalibration, 1, l_vRaw[1]),
                    jointAngleOfRaw(l_oCalibration, 2, l_vRaw[2])};
    m_vSentRaw = l_vRaw;
    // 0: no speed limit, until the first goal brings its own. A limit left by another program
    // would make the arm lag behind a goal that does not move a joint.
    if (!restoreFullSpeed()) {
      m_oDisplay.finalLine("the arm does not take its moving speed on " + m_oRun.sDevice);
      return 1;
    }
    m_oSchedule = makeSchedule(m_oPlan, m_oArm, motionLimits(m_oRun), m_oNow, m_oRun.iFirstStroke);
    const int l_iStatus = drawStrokes() ? finished() : ended();
    // The speeds stay in the servos' registers: the next program that sends only goals would
    // otherwise move at the last goal's pace. Not where a servo is lost (nothing to tell it).
    if (m_vLost.empty() && !stopAtOnce()) {
      restoreFullSpeed();
    }
    return l_iStatus;
  }

 private:
  bool restoreFullSpeed() {
    std::vector<unsigned short> l_vFullSpeed(arm::kMotorCount, kFullSpeed);
    return m_oChain.sendMovingSpeed(l_vFullSpeed);
  }

  double nowS() const { return std::chrono::duration<double>(Clock::now() - m_oStart).count(); }

  // Every stroke from the first; false when the run ended early (m_eEnd says why).
  bool drawStrokes() {
    for (std::size_t l_iStroke = m_oRun.iFirstStroke; l_iStroke < m_oPlan.vStrokes.size();
         ++l_iStroke) {
      m_oProgress.atStroke(l_iStroke);
      const StrokeMotion& l_oMotion = m_oSchedule.vStrokes[l_iStroke];
      if (l_oMotion.vDraw.empty()) {
        m_oProgress.strokeDrawn();
        continue;  // the plan keeps only reachable strokes; nothing to draw otherwise
      }
      // Pen up where it stands, read as up; a pause asked for meanwhile; travel; pen down.
      // Each phase begins once the stream's reads find the arm where the previous one ended.
      if (!liftPen(l_oMotion.vLift) || !pauseIfAsked()) {
        return false;
      }
      if (!streamSamples(l_oMotion.vTravel) ||
          !arrive("stroke " + std::to_string(l_iStroke + 1) + "'s start")) {
        return false;
      }
      if (!streamSamples(l_oMotion.vLower, Pace::kFull) || !arrive("the pen down")) {
        return false;
      }
      for (std::size_t l_iSample = 0; l_iSample < l_oMotion.vDraw.size(); ++l_iSample) {
        if (!pauseIfAsked() || !stream(l_oMotion.vDraw[l_iSample])) {
          return false;
        }
        m_oProgress.along(static_cast<double>(l_iSample + 1) /
                          static_cast<double>(l_oMotion.vDraw.size()));
      }
      // Every goal of the stroke is out: a stop waits for the arm to get there, so that the
      // stroke counts as drawn and is not begun again.
      if (!arrive("the stroke's end", false)) {
        return false;
      }
      m_oProgress.strokeDrawn();
    }
    return liftPen(m_oSchedule.vFinalLift);
  }

  int finished() {
    report();
    show(true);
    m_oDisplay.finalLine(m_oProgress.summary(nowS()));
    return 0;
  }

  // The end of a run that stopped early: the pen lifted where its servo answers, one line.
  int ended() {
    const bool l_bLifted = liftAfterEnd();
    std::string l_sLine;
    if (m_eEnd == End::kStopped) {
      l_sLine = "stopped at " + m_oProgress.where();
    } else {
      l_sLine = m_sCause + " at " + m_oProgress.where() +
                (l_bLifted ? "; the pen is lifted" : "; the pen could not be lifted");
    }
    if (m_eEnd == End::kStopped && !l_bLifted) {
      l_sLine += "; the pen could not be lifted";
    }
    const std::size_t l_iGoOn = m_oProgress.goOnStroke();
    l_sLine += l_iGoOn <= m_oPlan.vStrokes.size()
                   ? "; to go on: --from-stroke " + std::to_string(l_iGoOn)
                   : "; every stroke is drawn";
    m_oDisplay.finalLine(l_sLine);
    if (m_eEnd != End::kStopped) {
      return 1;
    }
    return m_pControl != nullptr && m_pControl->stopRequested() ? m_pControl->stopStatus()
                                                                : kRunStopped;
  }

  // The progress line, and the caller's hook at most every kProgressHookEveryS (and at the
  // end, p_bFinal).
  void show(bool p_bFinal = false) {
    const double l_fNow = nowS();
    m_oDisplay.show(m_oProgress, l_fNow, p_bFinal);
    if (!m_oHooks.fnProgress || (!p_bFinal && l_fNow - m_fLastHookS < kProgressHookEveryS)) {
      return;
    }
    m_fLastHookS = l_fNow;
    RunProgress l_oNow;
    l_oNow.iStroke = m_oProgress.stroke();
    l_oNow.iStrokeCount = m_oPlan.vStrokes.size();
    l_oNow.fDrawnMm = m_oProgress.drawnMm();
    l_oNow.fTotalMm = m_oProgress.totalMm();
    l_oNow.fElapsedS = l_fNow;
    l_oNow.fEstimateS = l_fNow + m_oProgress.secondsLeft(l_fNow);
    l_oNow.bDone = m_oProgress.allDrawn();
    m_oHooks.fnProgress(l_oNow);
  }

  // A stop asked for, noticed between two goals; true when the run is to end.
  bool stopAsked() {
    if (m_eEnd != End::kNone) {
      return false;
    }
    if (m_pControl != nullptr) {
      m_pControl->poll();
    }
    if ((m_pControl != nullptr && m_pControl->stopRequested()) ||
        (m_oHooks.fnStopRequested && m_oHooks.fnStopRequested())) {
      m_eEnd = End::kStopped;
      return true;
    }
    return false;
  }

  bool stopAtOnce() const { return m_pControl != nullptr && m_pControl->stopAtOnce(); }

  // One goal when it is due, on the raw goals whose tip lies nearest to it, with each
  // joint's moving speed to reach it when the next one is due (or full speed); false when the
  // run ends (a stop asked for, the goal not sent).
  bool stream(const Sample& p_oSample, Pace p_ePace = Pace::kTimed) {
    if (stopAsked() || stopAtOnce()) {
      return false;
    }
    std::this_thread::sleep_until(m_oNextTick);
    const Clock::time_point l_oAwake = Clock::now();
    if (l_oAwake - m_oNextTick >
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kCatchUpS))) {
      m_oNextTick = l_oAwake;
    }
    const cv::Vec2f l_oLinks = jointsOfRawGoals(
        nearestRawGoals(m_oArm, cv::Vec2f(p_oSample.oGoal.fQ1, p_oSample.oGoal.fQ2)));
    const Joints l_oGoal{l_oLinks[0], p_oSample.oGoal.fPen, l_oLinks[1]};
    const std::vector<unsigned short> l_vGoals = rawGoalsFor(m_oChain, l_oGoal);
    for (std::size_t l_i = 0; l_i < l_vGoals.size(); ++l_i) {
      if (const std::optional<unsigned short> l_oSpeed =
              movingSpeedFor(m_vSentRaw[l_i], l_vGoals[l_i], p_oSample.fDuration)) {
        m_vSpeeds[l_i] = p_ePace == Pace::kFull ? kFullSpeed : *l_oSpeed;
      }
    }
    if (!m_oChain.sendTargetJointPositionAndSpeedSync(commandFor(m_oChain.calibration(), l_oGoal),
                                                      m_vSpeeds)) {
      sendFailed();
      return false;
    }
    m_vSentRaw = l_vGoals;
    m_oNow = l_oGoal;
    m_oNextTick += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(p_oSample.fDuration));
    if (m_eEnd == End::kNone) {
      show();
    }
    report();
    return true;
  }

  // The last goal and the progress, for a watcher of the control.
  void report() {
    if (m_pControl != nullptr) {
      m_pControl->report(RunSnapshot{true, m_oNow.fQ1, m_oNow.fPen, m_oNow.fQ2,
                                     m_oProgress.percent(), m_oProgress.secondsLeft(nowS()),
                                     m_oProgress.isPaused(), m_oProgress.where()});
    }
  }

  bool streamSamples(const std::vector<Sample>& p_vSamples, Pace p_ePace = Pace::kTimed) {
    for (const Sample& l_oSample : p_vSamples) {
      if (!stream(l_oSample, p_ePace)) {
        return false;
      }
    }
    return true;
  }

  // The pen joint from where it stands to p_oTarget's, the links held.
  bool movePen(const Joints& p_oTarget) {
    return streamSamples(jointMove(m_oNow, p_oTarget, m_oRun.fRateHz), Pace::kFull);
  }

  // The pen up where the arm stands (p_vLift, or a lift of its own when none is given), read
  // as up before anything travels.
  bool liftPen(const std::vector<Sample>& p_vLift) {
    const bool l_bStreamed = p_vLift.empty() ? movePen(Joints{m_oNow.fQ1, m_fPenUp, m_oNow.fQ2})
                                             : streamSamples(p_vLift, Pace::kFull);
    return l_bStreamed && arrive("the pen up");
  }

  bool lowerPen(const Joints& p_oDown) { return movePen(p_oDown) && arrive("the pen down"); }

  // A space typed: the pen lifted where it is and the arm held until the next space, which
  // lowers the pen there again. false when the run ends meanwhile.
  bool pauseIfAsked() {
    if (m_pControl == nullptr) {
      return true;
    }
    m_pControl->poll();
    if (!m_pControl->takePauseToggle()) {
      return true;
    }
    const Joints l_oWhere = m_oNow;
    const bool l_bPenWasDown = std::fabs(m_oNow.fPen - m_fPenUp) > kHalfUnit;
    m_oProgress.setPaused(true, nowS());
    m_oDisplay.show(m_oProgress, nowS(), true);
    if (l_bPenWasDown && !liftPen({})) {
      return false;
    }
    while (!m_pControl->takePauseToggle()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(kPausePollS));
      if (stopAsked()) {
        return false;
      }
      m_oDisplay.show(m_oProgress, nowS());
      report();
    }
    m_oNextTick = Clock::now();
    if (l_bPenWasDown && !lowerPen(l_oWhere)) {
      return false;
    }
    m_oProgress.setPaused(false, nowS());
    m_oDisplay.show(m_oProgress, nowS(), true);
    return true;
  }

  // A goal could not be sent: the servos that still answer tell whether the bus is gone.
  void sendFailed() {
    std::vector<unsigned short> l_vRaw;
    m_oChain.readCurrentJointPositionSync(l_vRaw);
    const std::vector<int> l_vSilent = m_oChain.unansweredMotors();
    if (l_vSilent.empty()) {
      endWith(End::kLost, "a goal could not be sent on " + m_oRun.sDevice);
      return;
    }
    if (m_eEnd == End::kNone) {
      m_vLost = l_vSilent;
    }
    endWith(End::kLost, servoNames(l_vSilent) + " stopped answering on " + m_oRun.sDevice);
  }

  // When the last goal sent is due, reads the present positions until each is within
  // kArrivalUnits of it; a stop asked for ends the wait unless p_bStoppable is false (a second
  // one always does). A servo silent for kLostAfterS ends the run at once; one that answers
  // but stays away from its goal ends it after the arrival timeout.
  bool arrive(const std::string& p_sWhat, bool p_bStoppable = true) {
    std::this_thread::sleep_until(m_oNextTick);
    const std::vector<unsigned short>& l_vGoal = m_vSentRaw;
    const Clock::time_point l_oBegin = Clock::now();
    bool l_bWaited = false;
    const Clock::time_point l_oDeadline =
        l_oBegin + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(m_oRun.fArrivalTimeoutS));
    std::array<Clock::time_point, arm::kMotorCount> l_aLastAnswer;
    l_aLastAnswer.fill(l_oBegin);
    while (true) {
      if ((p_bStoppable && stopAsked()) || stopAtOnce()) {
        return false;
      }
      std::vector<unsigned short> l_vRaw;
      m_oChain.readCurrentJointPositionSync(l_vRaw);
      const Clock::time_point l_oNow = Clock::now();
      const std::array<std::optional<int>, arm::kMotorCount> l_aPositions =
          positionsByMotor(l_vRaw, m_oChain.unansweredMotors());
      std::vector<int> l_vAway;
      std::vector<int> l_vSilent;
      for (std::size_t l_i = 0; l_i < arm::kMotorCount; ++l_i) {
        if (l_aPositions[l_i]) {
          l_aLastAnswer[l_i] = l_oNow;
        } else if (std::chrono::duration<double>(l_oNow - l_aLastAnswer[l_i]).count() >=
                   kLostAfterS) {
          l_vSilent.push_back(arm::kIds[l_i]);
        }
        if (!l_aPositions[l_i] || std::abs(*l_aPositions[l_i] - l_vGoal[l_i]) > kArrivalUnits) {
          l_vAway.push_back(arm::kIds[l_i]);
        }
      }
      if (l_vAway.empty()) {
        break;
      }
      const bool l_bLate = l_oNow >= l_oDeadline;
      if (l_bLate && l_vSilent.empty()) {
        for (std::size_t l_i = 0; l_i < arm::kMotorCount; ++l_i) {
          if (!l_aPositions[l_i]) {
            l_vSilent.push_back(arm::kIds[l_i]);
          }
        }
      }
      if (!l_vSilent.empty()) {
        m_vLost = l_vSilent;
        return endWith(End::kLost,
                       servoNames(l_vSilent) + " stopped answering on " + m_oRun.sDevice);
      }
      if (l_bLate) {
        m_bPenStuck =
            std::find(l_vAway.begin(), l_vAway.end(), arm::kIds[arm::kPenJoint]) != l_vAway.end();
        return endWith(End::kLate, servoNames(l_vAway) + " did not reach " + p_sWhat + " within " +
                                       secondsText(m_oRun.fArrivalTimeoutS) + " s");
      }
      l_bWaited = true;
      std::this_thread::sleep_for(std::chrono::duration<double>(kArrivalPollS));
    }
    // The schedule goes on from now: a wait is not made up for by rushing.
    if (l_bWaited) {
      m_oNextTick = Clock::now();
    }
    return true;
  }

  // The first failure is the one the last line names. Returns false.
  bool endWith(End p_eEnd, const std::string& p_sCause) {
    if (m_eEnd == End::kNone) {
      m_eEnd = p_eEnd;
      m_sCause = p_sCause;
    }
    return false;
  }

  // After a stop or a failure: the pen up where the arm stands, waited for, when the pen
  // servo still answers and obeys; the other servos keep their goals. true once it reads up.
  bool liftAfterEnd() {
    const int l_iPenId = arm::kIds[arm::kPenJoint];
    if (m_bPenStuck || std::find(m_vLost.begin(), m_vLost.end(), l_iPenId) != m_vLost.end()) {
      return false;
    }
    const Joints l_oLifted{m_oNow.fQ1, m_fPenUp, m_oNow.fQ2};
    if (!movePen(l_oLifted)) {
      return false;
    }
    const int l_iGoal = rawGoalsFor(m_oChain, l_oLifted)[arm::kPenJoint];
    const Clock::time_point l_oDeadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(m_oRun.fArrivalTimeoutS));
    while (!stopAtOnce()) {
      std::vector<unsigned short> l_vRaw;
      m_oChain.readCurrentJointPositionSync(l_vRaw);
      const std::optional<int> l_oPen =
          positionsByMotor(l_vRaw, m_oChain.unansweredMotors())[arm::kPenJoint];
      if (l_oPen && std::abs(*l_oPen - l_iGoal) <= kArrivalUnits) {
        return true;
      }
      if (Clock::now() >= l_oDeadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(kArrivalPollS));
    }
    return false;
  }

  const Plan& m_oPlan;
  const ArmReach& m_oArm;
  MotorChain& m_oChain;
  const RunSettings& m_oRun;
  RunControl* const m_pControl;
  const RunHooks& m_oHooks;
  const float m_fPenUp;
  const float m_fPenDown;
  Progress m_oProgress;
  ProgressDisplay m_oDisplay;
  Clock::time_point m_oStart;
  Clock::time_point m_oNextTick;  // when the next goal is due
  Schedule m_oSchedule;
  Joints m_oNow;
  std::vector<unsigned short> m_vSentRaw;  // the last goals sent (or read at the start)
  // Each servo's moving speed; a first goal that does not move it keeps the full speed.
  std::vector<unsigned short> m_vSpeeds =
      std::vector<unsigned short>(arm::kMotorCount, joint_range::kTopSpeedUnits);
  End m_eEnd = End::kNone;
  double m_fLastHookS = -1e9;
  std::string m_sCause;      // the failure, for the last line
  std::vector<int> m_vLost;  // IDs of the servos that stopped answering
  bool m_bPenStuck = false;  // the pen servo answers but did not reach its goal
};

}  // namespace

MotionLimits motionLimits(const RunSettings& p_oRun) {
  MotionLimits l_oLimits;
  l_oLimits.fSpeedMmPerS = p_oRun.fSpeedMmPerS;
  l_oLimits.fAccelMmPerS2 = p_oRun.fAccelMmPerS2;
  l_oLimits.fRateHz = p_oRun.fRateHz;
  l_oLimits.fPenUpDeg = p_oRun.fPenUpDeg;
  l_oLimits.fPenDownDeg = p_oRun.fPenDownDeg;
  return l_oLimits;
}

double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun) {
  const std::optional<cv::Vec2f> l_oStart =
      reachableJoints(p_oArm, p_oPlan.oStartTip, Elbow::kPositive);
  const cv::Vec2f l_oJoints = l_oStart ? *l_oStart : cv::Vec2f(0.0f, 0.0f);
  return makeSchedule(p_oPlan, p_oArm, motionLimits(p_oRun), Goal{l_oJoints[0], 0.0f, l_oJoints[1]},
                      p_oRun.iFirstStroke)
      .fSeconds;
}

int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal) {
  return drawPlan(p_oPlan, p_oArm, p_oMotorChain, p_oRun, p_oProgress, p_bTerminal, RunHooks{});
}

int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
             const RunHooks& p_oHooks) {
  Plotter l_oPlotter(p_oPlan, p_oArm, p_oMotorChain, p_oRun, p_oProgress, p_bTerminal, p_oHooks);
  return l_oPlotter.run();
}

}  // namespace plot
