/*
 * Holds the one arm, picture and plan that web pages share, and lets a single page at a time
 * change them. A page takes a token, uploads and places a picture, which plans it, and then starts
 * a runner thread that draws the plan. A watcher thread follows the drawing, pauses it when the
 * controlling page goes silent, and reads the arm while it is idle. m_oMutex guards the state
 * shared by the request methods and both threads. The runner is joined without that lock, because
 * it needs the lock to finish.
 */
#include "Studio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <streambuf>
#include <utility>

#include <unistd.h>

#include "ArmDescription.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "PlotRun.h"
#include "RobotConnection.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The live view's period [s]: 20 updates a second.
constexpr double kLivePeriodS = 0.05;
// Between two reads of an idle arm [s].
constexpr double kIdleReadS = 1.0;
// Lines kept for the page: the most recent.
constexpr std::size_t kMaxLines = 200;

// A stream that hands each complete line to a function: the runner's progress and its last line.
class LineBuffer : public std::streambuf {
 public:
  // No put area is set, so every character written to the stream reaches overflow one by one and
  // no buffer of the base class has to be emptied.
  explicit LineBuffer(std::function<void(const std::string&)> p_fnLine)
      : m_fnLine(std::move(p_fnLine)) {}
  // Hands over a last line that had no line end. The function is called from here too, so whatever
  // it uses, a lock included, must be available at destruction.
  ~LineBuffer() override { flushLine(); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

 protected:
  int_type overflow(int_type p_iChar) override {
    // A carriage return ends a line as well, so progress that is rewritten in place arrives as
    // separate lines. Empty lines are dropped, hence "\r\n" gives one line and not two.
    if (p_iChar == '\n' || p_iChar == '\r') {
      flushLine();
    } else if (p_iChar != traits_type::eof()) {
      m_sLine.push_back(static_cast<char>(p_iChar));
    }
    return traits_type::not_eof(p_iChar);
  }

 private:
  void flushLine() {
    if (!m_sLine.empty()) {
      m_fnLine(m_sLine);
      m_sLine.clear();
    }
  }
  std::function<void(const std::string&)> m_fnLine;
  std::string m_sLine;
};

// Sixteen random bytes as 32 hexadecimal digits. The leading zero is kept (10 becomes "0a"), so
// the length is the same for each token; the buffer holds two digits and the terminator.
std::string newToken() {
  std::random_device l_oDevice;
  std::uniform_int_distribution<unsigned> l_oByte(0, 255);
  std::string l_sToken;
  for (int l_i = 0; l_i < 16; ++l_i) {
    char l_aHex[3];
    std::snprintf(l_aHex, sizeof l_aHex, "%02x", l_oByte(l_oDevice));
    l_sToken += l_aHex;
  }
  return l_sToken;
}

// One decimal, with halves going away from zero: 12.34 gives 12.3 and -0.25 gives -0.3.
double rounded(double p_fValue) { return std::round(p_fValue * 10.0) / 10.0; }

// The points become one flat array x0, y0, x1, y1 and so on, so n points give 2n numbers and a
// reader must step by two.
json pointsJson(const plot::Polyline& p_vPoints) {
  json l_oPoints = json::array();
  for (const cv::Point2f& l_oPoint : p_vPoints) {
    l_oPoints.push_back(rounded(l_oPoint.x));
    l_oPoints.push_back(rounded(l_oPoint.y));
  }
  return l_oPoints;
}

const char* stateName(DrawState p_eState) {
  switch (p_eState) {
    case DrawState::kDrawing:
      return "drawing";
    case DrawState::kStopping:
      return "stopping";
    case DrawState::kIdle:
      break;
  }
  return "idle";
}

}  // namespace

// The later initialisers read m_oSetup, not the moved-from parameter, so m_oSetup has to be
// declared before them in the class. The watcher starts last, once the members it reads are set.
Studio::Studio(ArmSetup p_oArm, double p_fAbsenceS)
    : m_oSetup(std::move(p_oArm)),
      m_oArm{m_oSetup.fL1Cm * arm::kMmPerCm, m_oSetup.fL2Cm * arm::kMmPerCm,
             joint_range::kAngleLimit},
      m_sDevice(m_oSetup.sDevice),
      m_fAbsenceS(p_fAbsenceS),
      m_vJoints{0.0f, deg2rad(m_oSetup.fPenUpDeg), 0.0f} {
  m_oChain.setCalibration(m_oSetup.oCalibration);
  m_oRequest.oCalibration = m_oSetup.oCalibration;
  m_oRequest.fPenUpDeg = m_oSetup.fPenUpDeg;
  m_oRequest.fPenDownDeg = m_oSetup.fPenDownDeg;
  m_oWatcher = std::thread([this] { watch(); });
}

Studio::~Studio() {
  // The runner uses m_oChain and the watcher may read the arm, so both threads have ended before
  // the port is closed. Joining the watcher under m_oMutex would deadlock, as it takes the lock to
  // see m_bQuit.
  shutdown();
  {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    m_bQuit = true;
  }
  if (m_oWatcher.joinable()) {
    m_oWatcher.join();
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (m_bConnected) {
    closeRobot(m_oChain);
  }
  dropPicture();
}

bool Studio::connect() {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  return openArm();
}

// Under m_oMutex, with no drawing running: the port opened when it is not, the servos read. A
// port where no servo answers (not opened, or held by another program) is closed again, so
// that the next try opens it afresh.
bool Studio::openArm() {
  if (!m_bConnected) {
    initRobot(m_oChain, m_sDevice, arm::kProtocolVersion, m_oSetup.iBaudRate);
    m_bConnected = true;
  }
  readArm();
  // Only complete silence closes the port. With some servos answering it stays open and
  // m_bConnected stays true, yet the result is false, because a caller needs the whole arm.
  if (m_vSilent.size() == arm::kMotorCount) {
    closeRobot(m_oChain);
    m_bConnected = false;
  }
  return m_vSilent.empty();
}

// Under m_oMutex, with no drawing running.
void Studio::readArm() {
  std::vector<unsigned short> l_vRaw;
  const bool l_bAll = m_oChain.readCurrentJointPositionSync(l_vRaw);
  m_vSilent = l_bAll ? std::vector<int>() : m_oChain.unansweredMotors();
  // Temperature and load change slowly: read with the positions, never while drawing.
  m_vHealth.clear();
  // The list was emptied first, so health values from an earlier read cannot pass for current
  // ones.
  m_oChain.readServoHealth(m_vHealth);
  // The joints change only on a complete read; otherwise the last known pose stays whole instead
  // of mixing old and new angles.
  if (l_bAll && l_vRaw.size() == arm::kMotorCount) {
    for (std::size_t l_iJoint = 0; l_iJoint < arm::kMotorCount; ++l_iJoint) {
      m_vJoints[l_iJoint] = jointAngleOfServo(m_oSetup.oCalibration, l_iJoint,
                                              joint_range::angleOfRaw(l_vRaw[l_iJoint]));
    }
  }
}

void Studio::addLine(const std::string& p_sLine) {
  // The runner's progress lines: the latest one only (the live view shows the progress).
  const std::string l_sProgress = "traceImage: stroke ";
  // rfind from position 0 tests for a prefix. Progress replaces the last line only when that one
  // is progress too, so a message in between keeps its place and the next progress line is
  // appended after it.
  if (p_sLine.rfind(l_sProgress, 0) == 0 && !m_vLines.empty() &&
      m_vLines.back().rfind(l_sProgress, 0) == 0) {
    m_vLines.back() = p_sLine;
    return;
  }
  m_vLines.push_back(p_sLine);
  // At most one line is added per call, so removing a single line restores the limit.
  if (m_vLines.size() > kMaxLines) {
    m_vLines.erase(m_vLines.begin());
  }
}

// Control is free when no token is set or when its holder has been silent for longer than
// m_fAbsenceS. The new token replaces the old one, which checkControl refuses from then on.
Refusal Studio::takeControl(std::string& p_sToken) {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  const bool l_bGone = std::chrono::duration<double>(Clock::now() - m_oSeen).count() > m_fAbsenceS;
  if (!m_sToken.empty() && !l_bGone) {
    return {409, "another page controls the arm; this one watches"};
  }
  m_sToken = newToken();
  // Set under the same lock as the token, so the watcher cannot judge a new controller by the
  // silence of the previous one.
  m_oSeen = Clock::now();
  p_sToken = m_sToken;
  return {};
}

Refusal Studio::releaseControl(const std::string& p_sToken) {
  Refusal l_oCheck = checkControl(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  m_sToken.clear();
  return {};
}

// Takes m_oMutex itself, and std::mutex is not recursive, so callers must call it before they
// lock.
Refusal Studio::checkControl(const std::string& p_sToken) const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  // m_sToken is empty while nobody controls the arm, so without this test an empty token would
  // match it and be accepted.
  if (p_sToken.empty()) {
    return {403, "this page watches: take the control first (POST /api/control)"};
  }
  if (p_sToken != m_sToken) {
    return {403, "this page does not control the arm (another one does, or its control ended)"};
  }
  return {};
}

// Only the controller's own token renews the time; requests from watching pages do not keep an
// absent controller's hold alive.
void Studio::noteSeen(const std::string& p_sToken) {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (!p_sToken.empty() && p_sToken == m_sToken) {
    m_oSeen = Clock::now();
  }
}

// The controller's token, and no drawing under way: what a change of the picture needs.
Refusal Studio::idleController(const std::string& p_sToken) const {
  Refusal l_oCheck = checkControl(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  // A drawing that is stopping is refused too, until the runner has ended its work and sets the
  // state back to idle.
  if (m_eDraw != DrawState::kIdle) {
    return {409, "the arm is drawing: stop the drawing first"};
  }
  return {};
}

// Takes over the picture's SVG file: it is removed on each refusal, and on success it lives until
// dropPicture.
Refusal Studio::setPicture(const std::string& p_sToken, Picture p_oPicture) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    if (!p_oPicture.sSvgPath.empty()) {
      unlink(p_oPicture.sSvgPath.c_str());
    }
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  // Fitted into the reach as traceImage fits a page given no placement.
  const std::string l_sError = replan(p_oPicture, nullptr);
  // A failed replan has changed nothing, so the previous picture, its file and its plan remain in
  // use.
  if (!l_sError.empty()) {
    if (!p_oPicture.sSvgPath.empty()) {
      unlink(p_oPicture.sSvgPath.c_str());
    }
    return {422, l_sError};
  }
  // Must come before the move: afterwards the old path would be lost, and dropPicture would delete
  // the file of the new picture.
  dropPicture();
  m_oPicture = std::move(p_oPicture);
  return {};
}

// Under m_oMutex: the SVG file of the picture removed, the picture forgotten.
void Studio::dropPicture() {
  if (!m_oPicture.sSvgPath.empty()) {
    unlink(m_oPicture.sSvgPath.c_str());
  }
  // The empty name this leaves is what the other methods take as having no picture.
  m_oPicture = Picture();
}

Refusal Studio::setPlacement(const std::string& p_sToken, const Placement& p_oPlacement) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (m_oPicture.sName.empty()) {
    return {409, "no picture yet: upload one first (POST /api/picture)"};
  }
  const std::string l_sError = replan(m_oPicture, &p_oPlacement);
  if (!l_sError.empty()) {
    return {422, l_sError};
  }
  return {};
}

// Under m_oMutex: the picture planned by the plotter's library as traceImage plans it, at the
// placement given (none: fitted into the reach). The plan, the placement and the options are
// kept only when there is a plan; else the one-line reason.
std::string Studio::replan(const Picture& p_oPicture, const Placement* p_pPlacement) {
  // Works on a copy, so a failed plan leaves m_oRequest untouched. Speed and clipping carry over
  // from the last successful plan when no placement is given, while the placement itself is reset
  // so that a new picture does not inherit the old one's centre and width.
  PlotRequest l_oRequest = m_oRequest;
  l_oRequest.oPlacement = plot::PlacementRequest();
  if (p_pPlacement != nullptr) {
    l_oRequest.oPlacement.oCentreMm = cv::Point2f(static_cast<float>(p_pPlacement->fCenterXMm),
                                                  static_cast<float>(p_pPlacement->fCenterYMm));
    l_oRequest.oPlacement.oWidthMm = static_cast<float>(p_pPlacement->fWidthMm);
    l_oRequest.oPlacement.fRotateDeg = static_cast<float>(p_pPlacement->fRotateDeg);
    l_oRequest.fSpeedMmPerS = static_cast<float>(p_pPlacement->fSpeedMmPerS);
    l_oRequest.bClip = p_pPlacement->bClip;
  }
  // The picture's kind is told by its matrix: an empty one means that the SVG file is to be
  // planned.
  PlanOutcome l_oOutcome = p_oPicture.oImage.empty()
                               ? planSvg(p_oPicture.sSvgPath, p_oPicture.sName, m_oSetup.fL1Cm,
                                         m_oSetup.fL2Cm, l_oRequest)
                               : planImage(p_oPicture.oImage, p_oPicture.sName, m_oSetup.fL1Cm,
                                           m_oSetup.fL2Cm, l_oRequest);
  if (!l_oOutcome.oDrawing) {
    return l_oOutcome.sError;
  }
  // Drawing, request and placement are replaced together after the last failure exit, so they
  // describe the same plan.
  m_oDrawing = std::move(l_oOutcome.oDrawing);
  m_oRequest = l_oRequest;
  const plot::Placement& l_oPlaced = m_oDrawing->oPlacement;
  m_oPlacement = Placement{l_oPlaced.oCentreMm.x, l_oPlaced.oCentreMm.y,   l_oPlaced.fWidthMm,
                           l_oPlaced.fRotateDeg,  l_oRequest.fSpeedMmPerS, l_oRequest.bClip};
  // start() compares speeds exactly. A speed of 12.1 kept as float would read back as about
  // 12.1000004 and cause a needless new plan when the page sends 12.1 again.
  if (p_pPlacement != nullptr) {
    // As asked, not as the float placement rounds it.
    m_oPlacement = *p_pPlacement;
  }
  return std::string();
}

Refusal Studio::start(const std::string& p_sToken, std::size_t p_iFromStroke,
                      double p_fSpeedMmPerS) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  // Assigning to a joinable std::thread ends the program, so the old one is joined first. This
  // happens before locking, since the runner holds m_oMutex for its last steps.
  if (m_oRunner.joinable()) {
    m_oRunner.join();  // the last drawing's thread, already done
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  // Another speed: the plan timed for it (the same strokes).
  if (!m_oPicture.sName.empty() && p_fSpeedMmPerS != m_oPlacement.fSpeedMmPerS) {
    // A changed copy is passed, so m_oPlacement keeps the old speed if the planning fails.
    Placement l_oPlacement = m_oPlacement;
    l_oPlacement.fSpeedMmPerS = p_fSpeedMmPerS;
    const std::string l_sError = replan(m_oPicture, &l_oPlacement);
    if (!l_sError.empty()) {
      return {422, l_sError};
    }
  }
  if (!m_oDrawing || m_oDrawing->oPlan.vStrokes.empty()) {
    return {409, "nothing to draw: upload a picture and place it in the arm's reach"};
  }
  const std::size_t l_iStrokes = m_oDrawing->oPlan.vStrokes.size();
  // Strokes count from 1 here and from 0 in the run settings. Refusing 0 also keeps the later
  // subtraction from wrapping around in the unsigned type.
  if (p_iFromStroke < 1 || p_iFromStroke > l_iStrokes) {
    return {400, "fromStroke " + std::to_string(p_iFromStroke) +
                     " is outside the plan's strokes 1 to " + std::to_string(l_iStrokes)};
  }
  // Nothing moves before the drawing is known to be reachable, as on the command line.
  const std::string l_sOut = outOfReach(*m_oDrawing, m_oRequest);
  if (!l_sOut.empty()) {
    return {409, l_sOut};
  }
  // Comes before the state changes to drawing, because openArm reads the servos and must not do so
  // while the runner uses the chain. One silent servo is enough to refuse.
  if (!openArm()) {
    return {503, "the arm does not answer on " + m_sDevice};
  }
  m_eDraw = DrawState::kDrawing;
  m_bPauseWanted = false;
  m_bPausedForAbsence = false;
  m_vPath.clear();
  m_iLastStatus = -1;
  // The runner gets its own copy of the drawing, so it needs no lock to read the plan. The lambda
  // is mutable because that copy is moved on. Its first lock waits until start() has returned.
  m_oRunner = std::thread([this, l_oDrawing = *m_oDrawing, p_iFromStroke]() mutable {
    runDrawing(std::move(l_oDrawing), p_iFromStroke - 1);
  });
  return {};
}

// The plan drawn as traceImage draws it (plot::drawPlan), its lines kept for the page; the
// page's requests come through the control.
void Studio::runDrawing(PlannedDrawing p_oDrawing, std::size_t p_iFirst) {
  plot::RunControl l_oControl(false);
  plot::RunSettings l_oRun = p_oDrawing.oRun;
  l_oRun.sDevice = m_sDevice;
  l_oRun.iFirstStroke = p_iFirst;
  l_oRun.pControl = &l_oControl;
  {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    // From here until it is cleared below, the other methods reach the run through this pointer,
    // which refers to a local object of this thread.
    m_pControl = &l_oControl;
    // shutdown() may have run before the control was published and found nothing to stop; the
    // request is made up for here.
    if (m_bQuit) {
      l_oControl.requestStop();
    }
  }
  int l_iStatus = 0;
  {
    // The buffer's own scope ends before the lock below is taken: its destructor may hand over a
    // last line, and that locks m_oMutex again. drawPlan runs unlocked for the same reason, and so
    // that pages can pause or stop it.
    LineBuffer l_oBuffer([this](const std::string& p_sLine) {
      const std::lock_guard<std::mutex> l_oLock(m_oMutex);
      addLine(p_sLine);
    });
    std::ostream l_oLines(&l_oBuffer);
    l_iStatus =
        plot::drawPlan(p_oDrawing.oPlan, p_oDrawing.oArm, m_oChain, l_oRun, l_oLines, false);
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  const plot::RunSnapshot l_oLast = l_oControl.lastReport();
  // Without a valid report the pose read by openArm before the start stays.
  if (l_oLast.bValid) {
    m_vJoints = {l_oLast.fQ1, l_oLast.fMiddle, l_oLast.fQ2};
  }
  // Cleared under the lock before l_oControl goes out of scope, so no other thread can follow a
  // dangling pointer. The lock is declared later than the control and so is released before it is
  // destroyed.
  m_pControl = nullptr;
  m_iLastStatus = l_iStatus;
  m_eDraw = DrawState::kIdle;
}

Refusal Studio::pause(const std::string& p_sToken, bool p_bPause) {
  Refusal l_oCheck = checkControl(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  // Just after start() the state is already drawing while the control is not yet published; such a
  // request is refused like one without a drawing.
  if (m_eDraw != DrawState::kDrawing || m_pControl == nullptr) {
    return {409, "no drawing to pause or go on with"};
  }
  // The control only knows a toggle, so the wanted state is remembered and a toggle sent only on a
  // change. Without this a repeated pause request would make the arm go on.
  if (m_bPauseWanted != p_bPause) {
    m_bPauseWanted = p_bPause;
    m_bPausedForAbsence = false;
    m_pControl->requestPauseToggle();
  }
  return {};
}

Refusal Studio::stop(const std::string& p_sToken) {
  Refusal l_oCheck = checkControl(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (m_eDraw == DrawState::kIdle || m_pControl == nullptr) {
    return {409, "no drawing to stop"};
  }
  // Returns without waiting for the arm; the runner sets idle when drawPlan has returned. A second
  // stop in the meantime is accepted and asks again.
  m_eDraw = DrawState::kStopping;
  m_pControl->requestStop();
  return {};
}

void Studio::shutdown() {
  {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    // Set even when no control is published yet, so that a runner just starting sees it. It is
    // never reset, so the watcher ends as well and a later run is asked to stop at once.
    m_bQuit = true;
    if (m_pControl != nullptr) {
      m_eDraw = DrawState::kStopping;
      m_pControl->requestStop();
    }
  }
  if (m_oRunner.joinable()) {
    m_oRunner.join();
  }
}

// Every live period: the runner's last goal into the path; a controlling page gone away from a
// drawing pauses it and gives up the control; an idle arm is read now and then.
void Studio::watch() {
  Clock::time_point l_oLastRead = Clock::now();
  while (true) {
    // Sleeps before taking the lock, so requests and the runner are not held up for the period.
    std::this_thread::sleep_for(std::chrono::duration<double>(kLivePeriodS));
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    if (m_bQuit) {
      return;
    }
    if (m_pControl != nullptr) {
      const plot::RunSnapshot l_oNow = m_pControl->lastReport();
      if (l_oNow.bValid) {
        m_vJoints = {l_oNow.fQ1, l_oNow.fMiddle, l_oNow.fQ2};
        const float l_fPenDown = deg2rad(m_oSetup.fPenDownDeg);
        const float l_fPenUp = deg2rad(m_oSetup.fPenUpDeg);
        // The pen counts as down within a quarter of its lift from the down angle. With -90 deg
        // down and -70 deg up that is less than 5 deg, so -86 adds a point to the path and -80
        // does not.
        if (std::fabs(l_oNow.fMiddle - l_fPenDown) < 0.25f * std::fabs(l_fPenUp - l_fPenDown)) {
          const std::array<float, 2> l_aTip =
              forwardPosition(l_oNow.fQ1, l_oNow.fQ2, m_oArm.fL1Mm, m_oArm.fL2Mm);
          m_vPath.emplace_back(l_aTip[0], l_aTip[1]);
        }
      }
      const bool l_bGone =
          std::chrono::duration<double>(Clock::now() - m_oSeen).count() > m_fAbsenceS;
      // Clearing the token below makes this happen once per absence. A drawing that is already
      // stopping is left alone.
      if (l_bGone && !m_sToken.empty() && m_eDraw == DrawState::kDrawing) {
        // If the page had paused the drawing itself, another toggle would resume it with nobody in
        // control; only the control is given up then.
        if (!m_bPauseWanted) {
          m_bPauseWanted = true;
          m_bPausedForAbsence = true;
          m_pControl->requestPauseToggle();
        }
        addLine(
            "cartreach-web: the controlling page went away; the drawing is paused and the "
            "control free");
        m_sToken.clear();
      }
    } else if (m_bConnected && m_eDraw == DrawState::kIdle &&
               std::chrono::duration<double>(Clock::now() - l_oLastRead).count() > kIdleReadS) {
      // Needs both conditions above: a missing control alone could also mean a runner that has
      // started but not yet published its own, and the two would share the bus.
      readArm();
      l_oLastRead = Clock::now();
    }
  }
}

json Studio::state() const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oServos = json::array();
  for (int l_iId : m_oSetup.oCalibration.aIds) {
    const bool l_bSilent = std::find(m_vSilent.begin(), m_vSilent.end(), l_iId) != m_vSilent.end();
    // Temperature and load stay null, not 0, unless the arm is connected and this servo answered
    // the last health read.
    json l_oServo = {{"id", l_iId},
                     {"answers", m_bConnected && !l_bSilent},
                     {"temperatureC", nullptr},
                     {"loadPercent", nullptr}};
    for (const ServoHealth& l_oHealth : m_vHealth) {
      if (m_bConnected && l_oHealth.iId == l_iId && l_oHealth.bAnswers) {
        l_oServo["temperatureC"] = l_oHealth.iTemperatureC;
        l_oServo["loadPercent"] = l_oHealth.iLoadPercent;
      }
    }
    l_oServos.push_back(l_oServo);
  }
  json l_oState = {
      {"arm",
       {{"l1Mm", m_oArm.fL1Mm},
        {"l2Mm", m_oArm.fL2Mm},
        {"jointLimitRad", m_oArm.fJointLimit},
        {"device", m_sDevice},
        {"penUpDeg", m_oSetup.fPenUpDeg},
        {"penDownDeg", m_oSetup.fPenDownDeg},
        {"connected", m_bConnected && m_vSilent.empty()},
        {"servos", l_oServos}}},
      {"controlled", !m_sToken.empty()},
      {"drawing", stateName(m_eDraw)},
      {"pausedForAbsence", m_bPausedForAbsence},
      {"lastStatus", m_iLastStatus},
      {"lines", m_vLines},
      {"picture", nullptr},
  };
  // Placement and figures appear only together with a picture, so a page must expect those keys to
  // be absent.
  if (!m_oPicture.sName.empty() && m_oDrawing) {
    const plot::Placement& l_oPlaced = m_oDrawing->oPlacement;
    l_oState["picture"] = {{"name", m_oPicture.sName},
                           {"kind", m_oPicture.oImage.empty() ? "svg" : "image"},
                           {"pageWidth", l_oPlaced.oPage.width},
                           {"pageHeight", l_oPlaced.oPage.height}};
    l_oState["placement"] = {
        {"centerX", m_oPlacement.fCenterXMm}, {"centerY", m_oPlacement.fCenterYMm},
        {"width", m_oPlacement.fWidthMm},     {"height", rounded(l_oPlaced.heightMm())},
        {"rotate", m_oPlacement.fRotateDeg},  {"speed", m_oPlacement.fSpeedMmPerS},
        {"clip", m_oPlacement.bClip}};
    const plot::Plan& l_oPlan = m_oDrawing->oPlan;
    // Worked out on each call from the current plan and request, with the same test that start()
    // applies, so the page sees the refusal before it asks to draw.
    const std::string l_sOut = outOfReach(*m_oDrawing, m_oRequest);
    l_oState["figures"] = {{"strokes", l_oPlan.vStrokes.size()},
                           {"drawnMm", rounded(l_oPlan.fDrawnMm)},
                           {"travelMm", rounded(l_oPlan.fTravelMm)},
                           {"unreachableParts", l_oPlan.vDropped.size()},
                           {"seconds", rounded(m_oDrawing->fSeconds)},
                           {"summary", planFigures(*m_oDrawing)},
                           {"outOfReach", l_sOut.empty() ? json(nullptr) : json(l_sOut)}};
  }
  return l_oState;
}

json Studio::plan() const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oPlan = {{"strokes", json::array()}, {"dropped", json::array()}};
  // Without a drawing the two lists are empty and the keys page and start are missing.
  if (!m_oDrawing) {
    return l_oPlan;
  }
  const plot::Plan& l_oDrawn = m_oDrawing->oPlan;
  for (const plot::Stroke& l_oStroke : l_oDrawn.vStrokes) {
    l_oPlan["strokes"].push_back(pointsJson(l_oStroke.vPoints));
  }
  for (const plot::Polyline& l_vDropped : l_oDrawn.vDropped) {
    l_oPlan["dropped"].push_back(pointsJson(l_vDropped));
  }
  l_oPlan["page"] = pointsJson(l_oDrawn.vPage);
  l_oPlan["start"] = {rounded(l_oDrawn.oStartTip.x), rounded(l_oDrawn.oStartTip.y)};
  return l_oPlan;
}

json Studio::live(std::size_t p_iPathFrom) const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oLive = {{"drawing", stateName(m_eDraw)},
                  {"controlled", !m_sToken.empty()},
                  {"q", m_vJoints},
                  {"lines", m_vLines.size()}};
  // Progress keys exist only while a run is published; their absence is not a progress of zero.
  if (m_pControl != nullptr) {
    const plot::RunSnapshot l_oNow = m_pControl->lastReport();
    l_oLive["percent"] = l_oNow.iPercent;
    l_oLive["secondsLeft"] = rounded(l_oNow.fSecondsLeft);
    l_oLive["paused"] = l_oNow.bPaused;
    l_oLive["where"] = l_oNow.sWhere;
  }
  // The page passes the number of points it already has: with 120 points and 100 known, the last
  // 20 are sent. After a new start has emptied the path, 120 exceeds its size, so all is sent from
  // 0 and pathFrom tells the page to begin again.
  const std::size_t l_iFrom = p_iPathFrom <= m_vPath.size() ? p_iPathFrom : 0;
  l_oLive["pathFrom"] = l_iFrom;
  l_oLive["path"] =
      pointsJson(plot::Polyline(m_vPath.begin() + static_cast<long>(l_iFrom), m_vPath.end()));
  l_oLive["pathSize"] = m_vPath.size();
  return l_oLive;
}

}  // namespace web
