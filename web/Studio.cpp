#include "Studio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <streambuf>
#include <utility>

#include "ArmDescription.h"
#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "PlotRun.h"
#include "RobotConnection.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The live view's period [s]: 20 updates a second.
constexpr double c_fLivePeriodS = 0.05;
// Between two reads of an idle arm [s].
constexpr double c_fIdleReadS = 1.0;
// Lines kept for the page: the most recent.
constexpr std::size_t c_iMaxLines = 200;
// Share of the reach a fitted picture's longer side takes.
constexpr double c_fFittedShare = 0.45;
constexpr double c_fPi = 3.14159265358979323846;

// A stream that hands each complete line to a function: the runner's progress and its last line.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(std::function<void(const std::string&)> p_fnLine)
      : m_fnLine(std::move(p_fnLine)) {}
  ~LineBuffer() override { flushLine(); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

 protected:
  int_type overflow(int_type p_iChar) override {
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

double rounded(double p_fValue) { return std::round(p_fValue * 10.0) / 10.0; }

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

Studio::Studio(float p_fL1Cm, float p_fL2Cm, std::string p_sDevice, double p_fAbsenceS)
    : m_oArm{p_fL1Cm * arm::kMmPerCm, p_fL2Cm * arm::kMmPerCm, joint_range::kAngleLimit},
      m_sDevice(std::move(p_sDevice)),
      m_fAbsenceS(p_fAbsenceS),
      m_vJoints{0.0f, deg2rad(arm::kPenUpDeg), 0.0f} {
  m_oWatcher = std::thread([this] { watch(); });
}

Studio::~Studio() {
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
    initRobot(m_oChain, m_sDevice, arm::kProtocolVersion, arm::kBaudRate);
    m_bConnected = true;
  }
  readArm();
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
  if (l_bAll && l_vRaw.size() == arm::kMotorCount) {
    m_vJoints = {joint_range::angleOfRaw(l_vRaw[0]), joint_range::angleOfRaw(l_vRaw[1]),
                 -joint_range::angleOfRaw(l_vRaw[2])};
  }
}

void Studio::addLine(const std::string& p_sLine) {
  // The runner's progress lines: the latest one only (the live view shows the progress).
  const std::string l_sProgress = "traceImage: stroke ";
  if (p_sLine.rfind(l_sProgress, 0) == 0 && !m_vLines.empty() &&
      m_vLines.back().rfind(l_sProgress, 0) == 0) {
    m_vLines.back() = p_sLine;
    return;
  }
  m_vLines.push_back(p_sLine);
  if (m_vLines.size() > c_iMaxLines) {
    m_vLines.erase(m_vLines.begin());
  }
}

Refusal Studio::takeControl(std::string& p_sToken) {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  const bool l_bGone = std::chrono::duration<double>(Clock::now() - m_oSeen).count() > m_fAbsenceS;
  if (!m_sToken.empty() && !l_bGone) {
    return {409, "another page controls the arm; this one watches"};
  }
  m_sToken = newToken();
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

Refusal Studio::checkControl(const std::string& p_sToken) const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (p_sToken.empty()) {
    return {403, "this page watches: take the control first (POST /api/control)"};
  }
  if (p_sToken != m_sToken) {
    return {403, "this page does not control the arm (another one does, or its control ended)"};
  }
  return {};
}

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
  if (m_eDraw != DrawState::kIdle) {
    return {409, "the arm is drawing: stop the drawing first"};
  }
  return {};
}

Refusal Studio::setPicture(const std::string& p_sToken, const cv::Mat& p_oImage,
                           const std::string& p_sName) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  // The pipeline's contours and millimetres, without its windows and console lines.
  std::vector<std::vector<cv::Point>> l_vContours = brightOutlines(p_oImage);
  if (l_vContours.empty()) {
    return {422, "no bright outline (grey value above 200) in '" + p_sName + "'"};
  }
  std::vector<plot::Polyline> l_vLines = plot::contoursToPolylines(vision::detail::pixelsToMm(
      std::move(l_vContours), 0.0f, 0.0f, 0.0f, p_oImage.cols, p_oImage.rows));
  cv::Point2f l_oLow(1e9f, 1e9f);
  cv::Point2f l_oHigh(-1e9f, -1e9f);
  for (const plot::Polyline& l_vLine : l_vLines) {
    for (const cv::Point2f& l_oPoint : l_vLine) {
      l_oLow = cv::Point2f(std::min(l_oLow.x, l_oPoint.x), std::min(l_oLow.y, l_oPoint.y));
      l_oHigh = cv::Point2f(std::max(l_oHigh.x, l_oPoint.x), std::max(l_oHigh.y, l_oPoint.y));
    }
  }
  const cv::Rect2f l_oBox(l_oLow, l_oHigh);
  const cv::Point2f l_oMiddle(l_oBox.x + l_oBox.width / 2.0f, l_oBox.y + l_oBox.height / 2.0f);
  for (plot::Polyline& l_vLine : l_vLines) {
    for (cv::Point2f& l_oPoint : l_vLine) {
      l_oPoint -= l_oMiddle;
    }
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  m_sPicture = p_sName;
  m_vSource = std::move(l_vLines);
  m_fSourceWidthMm = std::max(1.0f, l_oBox.width);
  m_fSourceHeightMm = std::max(1.0f, l_oBox.height);
  m_oSourceMiddle = l_oMiddle;
  // Fitted: its middle halfway out along the arm's x, a share of the reach wide.
  const double l_fReach = reachMm();
  const double l_fInner = std::fabs(m_oArm.fL1Mm - m_oArm.fL2Mm);
  const double l_fLonger = std::max(m_fSourceWidthMm, m_fSourceHeightMm);
  m_oPlacement = Placement{(l_fReach + l_fInner) / 2.0, 0.0,
                           c_fFittedShare * l_fReach * m_fSourceWidthMm / l_fLonger, 0.0,
                           m_oPlacement.fSpeedMmPerS};
  replan();
  return {};
}

Refusal Studio::setPlacement(const std::string& p_sToken, const Placement& p_oPlacement) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (m_vSource.empty()) {
    return {409, "no picture yet: upload one first (POST /api/picture)"};
  }
  m_oPlacement = p_oPlacement;
  replan();
  return {};
}

// Under m_oMutex: the source lines placed, and their plan from the arm stretched along x.
void Studio::replan() {
  const double l_fScale = m_oPlacement.fWidthMm / m_fSourceWidthMm;
  const double l_fTurn = m_oPlacement.fRotateDeg * c_fPi / 180.0;
  const double l_fCos = std::cos(l_fTurn);
  const double l_fSin = std::sin(l_fTurn);
  std::vector<plot::Polyline> l_vPlaced = m_vSource;
  for (plot::Polyline& l_vLine : l_vPlaced) {
    for (cv::Point2f& l_oPoint : l_vLine) {
      const double l_fX = l_oPoint.x * l_fScale;
      const double l_fY = l_oPoint.y * l_fScale;
      l_oPoint =
          cv::Point2f(static_cast<float>(m_oPlacement.fCenterXMm + l_fCos * l_fX - l_fSin * l_fY),
                      static_cast<float>(m_oPlacement.fCenterYMm + l_fSin * l_fX + l_fCos * l_fY));
    }
  }
  plot::PlanOptions l_oOptions;
  l_oOptions.oStartTip = cv::Point2f(m_oArm.fL1Mm + m_oArm.fL2Mm, 0.0f);
  m_oPlan = plot::makePlan(l_vPlaced, m_oArm, l_oOptions);
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = static_cast<float>(m_oPlacement.fSpeedMmPerS);
  m_fEstimateS = plot::estimateSeconds(*m_oPlan, m_oArm, l_oRun);
}

Refusal Studio::start(const std::string& p_sToken, std::size_t p_iFromStroke,
                      double p_fSpeedMmPerS) {
  Refusal l_oCheck = idleController(p_sToken);
  if (!l_oCheck.ok()) {
    return l_oCheck;
  }
  if (m_oRunner.joinable()) {
    m_oRunner.join();  // the last drawing's thread, already done
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  if (!m_oPlan || m_oPlan->vStrokes.empty()) {
    return {409, "nothing to draw: upload a picture and place it in the arm's reach"};
  }
  if (p_iFromStroke < 1 || p_iFromStroke > m_oPlan->vStrokes.size()) {
    return {400, "fromStroke " + std::to_string(p_iFromStroke) +
                     " is outside the plan's strokes 1 to " +
                     std::to_string(m_oPlan->vStrokes.size())};
  }
  if (!openArm()) {
    return {503, "the arm does not answer on " + m_sDevice};
  }
  m_eDraw = DrawState::kDrawing;
  m_bPauseWanted = false;
  m_bPausedForAbsence = false;
  m_vPath.clear();
  m_iLastStatus = -1;
  m_oRunner = std::thread([this, l_oPlan = *m_oPlan, p_iFromStroke, p_fSpeedMmPerS]() mutable {
    runDrawing(std::move(l_oPlan), p_iFromStroke - 1, p_fSpeedMmPerS);
  });
  return {};
}

void Studio::runDrawing(plot::Plan p_oPlan, std::size_t p_iFirst, double p_fSpeedMmPerS) {
  plot::RunControl l_oControl(false);
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = static_cast<float>(p_fSpeedMmPerS);
  l_oRun.sDevice = m_sDevice;
  l_oRun.iFirstStroke = p_iFirst;
  l_oRun.pControl = &l_oControl;
  {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    m_pControl = &l_oControl;
    if (m_bQuit) {
      l_oControl.requestStop();
    }
  }
  int l_iStatus = 0;
  {
    LineBuffer l_oBuffer([this](const std::string& p_sLine) {
      const std::lock_guard<std::mutex> l_oLock(m_oMutex);
      addLine(p_sLine);
    });
    std::ostream l_oLines(&l_oBuffer);
    l_iStatus = plot::drawPlan(p_oPlan, m_oArm, m_oChain, l_oRun, l_oLines, false);
  }
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  const plot::RunSnapshot l_oLast = l_oControl.lastReport();
  if (l_oLast.bValid) {
    m_vJoints = {l_oLast.fQ1, l_oLast.fMiddle, l_oLast.fQ2};
  }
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
  if (m_eDraw != DrawState::kDrawing || m_pControl == nullptr) {
    return {409, "no drawing to pause or go on with"};
  }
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
  m_eDraw = DrawState::kStopping;
  m_pControl->requestStop();
  return {};
}

void Studio::shutdown() {
  {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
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
    std::this_thread::sleep_for(std::chrono::duration<double>(c_fLivePeriodS));
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    if (m_bQuit) {
      return;
    }
    if (m_pControl != nullptr) {
      const plot::RunSnapshot l_oNow = m_pControl->lastReport();
      if (l_oNow.bValid) {
        m_vJoints = {l_oNow.fQ1, l_oNow.fMiddle, l_oNow.fQ2};
        const float l_fPenDown = deg2rad(arm::kPenDownDeg);
        const float l_fPenUp = deg2rad(arm::kPenUpDeg);
        if (std::fabs(l_oNow.fMiddle - l_fPenDown) < 0.25f * std::fabs(l_fPenUp - l_fPenDown)) {
          const std::array<float, 2> l_aTip =
              forwardPosition(l_oNow.fQ1, l_oNow.fQ2, m_oArm.fL1Mm, m_oArm.fL2Mm);
          m_vPath.emplace_back(l_aTip[0], l_aTip[1]);
        }
      }
      const bool l_bGone =
          std::chrono::duration<double>(Clock::now() - m_oSeen).count() > m_fAbsenceS;
      if (l_bGone && !m_sToken.empty() && m_eDraw == DrawState::kDrawing) {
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
               std::chrono::duration<double>(Clock::now() - l_oLastRead).count() > c_fIdleReadS) {
      readArm();
      l_oLastRead = Clock::now();
    }
  }
}

json Studio::state() const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oServos = json::array();
  for (int l_iId : arm::kIds) {
    const bool l_bSilent = std::find(m_vSilent.begin(), m_vSilent.end(), l_iId) != m_vSilent.end();
    l_oServos.push_back({{"id", l_iId}, {"answers", m_bConnected && !l_bSilent}});
  }
  json l_oState = {
      {"arm",
       {{"l1Mm", m_oArm.fL1Mm},
        {"l2Mm", m_oArm.fL2Mm},
        {"jointLimitRad", m_oArm.fJointLimit},
        {"device", m_sDevice},
        {"connected", m_bConnected && m_vSilent.empty()},
        {"servos", l_oServos}}},
      {"controlled", !m_sToken.empty()},
      {"drawing", stateName(m_eDraw)},
      {"pausedForAbsence", m_bPausedForAbsence},
      {"lastStatus", m_iLastStatus},
      {"lines", m_vLines},
      {"picture", nullptr},
  };
  if (!m_sPicture.empty()) {
    l_oState["picture"] = {{"name", m_sPicture},
                           {"widthMm", m_fSourceWidthMm},
                           {"heightMm", rounded(m_fSourceHeightMm)},
                           {"originX", m_oSourceMiddle.x},
                           {"originY", m_oSourceMiddle.y}};
    l_oState["placement"] = {{"centerX", m_oPlacement.fCenterXMm},
                             {"centerY", m_oPlacement.fCenterYMm},
                             {"width", m_oPlacement.fWidthMm},
                             {"rotate", m_oPlacement.fRotateDeg},
                             {"speed", m_oPlacement.fSpeedMmPerS}};
  }
  if (m_oPlan) {
    l_oState["figures"] = {{"strokes", m_oPlan->vStrokes.size()},
                           {"drawnMm", rounded(m_oPlan->fDrawnMm)},
                           {"travelMm", rounded(m_oPlan->fTravelMm)},
                           {"unreachableParts", m_oPlan->vDropped.size()},
                           {"seconds", rounded(m_fEstimateS)}};
  }
  return l_oState;
}

json Studio::plan() const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oPlan = {{"strokes", json::array()}, {"dropped", json::array()}};
  if (!m_oPlan) {
    return l_oPlan;
  }
  for (const plot::Stroke& l_oStroke : m_oPlan->vStrokes) {
    l_oPlan["strokes"].push_back(pointsJson(l_oStroke.vPoints));
  }
  for (const plot::Polyline& l_vDropped : m_oPlan->vDropped) {
    l_oPlan["dropped"].push_back(pointsJson(l_vDropped));
  }
  l_oPlan["start"] = {rounded(m_oPlan->oStartTip.x), rounded(m_oPlan->oStartTip.y)};
  return l_oPlan;
}

json Studio::live(std::size_t p_iPathFrom) const {
  const std::lock_guard<std::mutex> l_oLock(m_oMutex);
  json l_oLive = {{"drawing", stateName(m_eDraw)},
                  {"controlled", !m_sToken.empty()},
                  {"q", m_vJoints},
                  {"lines", m_vLines.size()}};
  if (m_pControl != nullptr) {
    const plot::RunSnapshot l_oNow = m_pControl->lastReport();
    l_oLive["percent"] = l_oNow.iPercent;
    l_oLive["secondsLeft"] = rounded(l_oNow.fSecondsLeft);
    l_oLive["paused"] = l_oNow.bPaused;
    l_oLive["where"] = l_oNow.sWhere;
  }
  const std::size_t l_iFrom = p_iPathFrom <= m_vPath.size() ? p_iPathFrom : 0;
  l_oLive["pathFrom"] = l_iFrom;
  l_oLive["path"] =
      pointsJson(plot::Polyline(m_vPath.begin() + static_cast<long>(l_iFrom), m_vPath.end()));
  l_oLive["pathSize"] = m_vPath.size();
  return l_oLive;
}

}  // namespace web
