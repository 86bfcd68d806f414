/*
 * Turns the simulated servos' state into a comma-separated trace during the run, and into a text
 * summary and a PNG of the arm's path at its end. Trace lines gather in a memory buffer, which a
 * tracing call hands to the file in one write once its lines are complete. Goal changes are found
 * by comparing each servo's write count with the one remembered for its place in the list, so
 * begin comes before traceGoalWrites, with the same servos in the same order. The final outputs
 * are built whole in memory before replaceFile gets them.
 */
#include "SimOutputs.h"

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "ArmPath.h"
#include "OutputFile.h"
#include "PathPicture.h"

namespace servosim {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
// At this step one simulated second gives about 200 path samples.
constexpr double kPathSampleStep = 0.005;  // [s] of simulated motion per path sample
constexpr int kPictureSize = 800;          // [px]

}  // namespace

bool TraceFile::open(const std::string& p_sPath, std::string& p_sError) {
  if (p_sPath.empty()) {
    return true;
  }
  std::optional<dynamixel::FileDescriptor> l_oFile =
      openOutputFile(p_sPath, "the trace file", O_WRONLY, true, p_sError);
  if (!l_oFile) {
    return false;
  }
  m_oFile = std::move(*l_oFile);
  return true;
}

bool TraceFile::isOpen() const { return m_oFile.isValid(); }

// 1000 Hz gives a period of 0.001 s. The tick counter is left as it is, so the rate belongs before
// the first tick: a later change would give the ticks already counted new times.
void TraceFile::setRate(double p_fRateHz) { m_fTickPeriod = 1.0 / p_fRateHz; }

bool TraceFile::hasRate() const { return m_fTickPeriod > 0.0; }

void TraceFile::traceTicksUpTo(const std::vector<ServoModel>& p_vServos, double p_fTime) {
  // The rate check also keeps the loop below finite: with a period of 0 every tick would fall at
  // time 0 and never pass p_fTime.
  if (!isOpen() || !hasRate()) {
    return;
  }
  bool l_bAny = false;
  // Each tick's time from its number, so that no rounding adds up over a long run; its whole
  // milliseconds taken a hair above, so that tick k of 1 kHz is k ms and never k - 1.
  constexpr double l_fHair = 1e-9;  // [s]
  // m_iNextTick outlives the call and stops at the first tick after p_fTime. At 1 kHz, a first
  // call up to 0.0025 s traces ticks 0, 1 and 2, and the next call resumes at tick 3.
  for (double l_fTick = static_cast<double>(m_iNextTick) * m_fTickPeriod; l_fTick <= p_fTime;
       l_fTick = static_cast<double>(++m_iNextTick) * m_fTickPeriod) {
    for (const ServoModel& l_oServo : p_vServos) {
      traceLine(l_fTick, l_oServo, l_fTick + l_fHair);
    }
    l_bAny = true;
  }
  if (l_bAny) {
    flush();
  }
}

void TraceFile::begin(const std::vector<ServoModel>& p_vServos) {
  m_vGoalWrites.clear();
  for (const ServoModel& l_oServo : p_vServos) {
    m_vGoalWrites.push_back(l_oServo.goalWrites());
  }
}

// Expects an open file: unlike traceTicksUpTo and traceGoalWrites, it does not check isOpen.
void TraceFile::traceAll(const std::vector<ServoModel>& p_vServos, double p_fTime) {
  for (const ServoModel& l_oServo : p_vServos) {
    traceLine(p_fTime, l_oServo);
  }
  flush();
}

void TraceFile::traceGoalWrites(const std::vector<ServoModel>& p_vServos, const Clock& p_oClock) {
  bool l_bAny = false;
  for (std::size_t l_iIndex = 0; l_iIndex < p_vServos.size(); ++l_iIndex) {
    // Counts are matched by place in the list, not by ID, so servos that share an ID stay apart.
    // Several writes between two calls give one line, showing the latest goal.
    if (p_vServos[l_iIndex].goalWrites() != m_vGoalWrites[l_iIndex]) {
      // Updated even when no trace is open, so the remembered counts stay current.
      m_vGoalWrites[l_iIndex] = p_vServos[l_iIndex].goalWrites();
      if (isOpen()) {
        traceLine(p_oClock.now(), p_vServos[l_iIndex]);
        l_bAny = true;
      }
    }
  }
  if (l_bAny) {
    flush();
  }
}

bool TraceFile::failed() const { return m_bFailed; }

void TraceFile::traceLine(double p_fTime, const ServoModel& p_oServo, double p_fLabel) {
  // Rounds down: 0.0127 s is labelled 12. The label affects this field alone; the position is
  // still taken at p_fTime.
  m_oText << static_cast<long>(
                 std::floor((p_fLabel < 0.0 ? p_fTime : p_fLabel) * kMillisecondsPerSecond))
          << ',' << static_cast<int>(p_oServo.id()) << ',' << p_oServo.goalPosition() << ','
          << p_oServo.presentPosition(p_fTime);
  if (hasRate()) {
    // The fine trace also gives where the servo really is between its whole units.
    char l_aPosition[32];
    // Formatted apart from m_oText, whose own number format would otherwise stay changed for later
    // lines. A position of 12.3456 becomes ",12.35".
    std::snprintf(l_aPosition, sizeof l_aPosition, ",%.2f", p_oServo.motion().positionAt(p_fTime));
    m_oText << l_aPosition;
  }
  m_oText << '\n';
}

// Lines reach the file as they are made, so a reader follows the run.
void TraceFile::flush() {
  if (!writeAllBytes(m_oFile.get(), m_oText.str())) {
    m_bFailed = true;
  }
  // The buffer is emptied after a failed write too, so those lines are not tried again with the
  // next batch.
  m_oText.str("");
}

std::string stateText(const ServoBus& p_oBus, double p_fTime) {
  std::ostringstream l_oText;
  l_oText << "packets " << p_oBus.packetCount() << '\n';
  for (std::size_t l_iSlot = 0; l_iSlot < p_oBus.servos().size(); ++l_iSlot) {
    const ServoModel& l_oServo = p_oBus.servos()[l_iSlot];
    l_oText << "servo " << static_cast<int>(l_oServo.id()) << " torque "
            << (l_oServo.torqueEnabled() ? 1 : 0) << " goal " << l_oServo.goalPosition()
            << " present " << l_oServo.presentPosition(p_fTime) << " moving_speed "
            << l_oServo.movingSpeed() << " control_mode " << l_oServo.controlMode()
            << " goal_writes " << l_oServo.goalWrites() << " led " << l_oServo.led() << " baud "
            << l_oServo.baudRate() << " slot " << l_iSlot << '\n';
  }
  return l_oText.str();
}

bool checkFinalFiles(const std::string& p_sState, const std::string& p_sPicture,
                     std::string& p_sError) {
  if (!p_sState.empty()) {
    p_sError = refusedOutputPath(p_sState, "the state file");
  }
  if (p_sError.empty() && !p_sPicture.empty()) {
    p_sError = refusedOutputPath(p_sPicture, "the picture");
  }
  // The result is read from p_sError, so it must be empty on entry. A refused state file is
  // reported first, and the picture is then not checked.
  return p_sError.empty();
}

bool writeStateFile(const std::string& p_sPath, const ServoBus& p_oBus, double p_fEnd,
                    std::string& p_sError) {
  return replaceFile(p_sPath, "the state file", stateText(p_oBus, p_fEnd), p_sError);
}

bool writePicture(const std::string& p_sPath, const cv::Mat& p_oImage, std::string& p_sError) {
  std::vector<uchar> l_vPng;
  if (!cv::imencode(".png", p_oImage, l_vPng)) {
    p_sError = "cannot encode the picture " + p_sPath + " as PNG";
    return false;
  }
  // The string is built from both ends of the buffer, so zero bytes within the PNG data are kept.
  return replaceFile(p_sPath, "the picture", std::string(l_vPng.begin(), l_vPng.end()), p_sError);
}

bool writePathPicture(const std::string& p_sPath, const ArmGeometry& p_oArm, const ServoBus& p_oBus,
                      double p_fEnd, std::string& p_sError) {
  const ServoModel* l_pServo1 = p_oBus.servo(kArmServo1);
  const ServoModel* l_pServo3 = p_oBus.servo(kArmServo3);
  if (l_pServo1 == nullptr || l_pServo3 == nullptr) {
    p_sError = "no picture: servos 1 and 3 are the arm's joints";
    return false;
  }
  // Servo 2 lifts the pen; without it the path counts as drawn throughout.
  const ServoModel* l_pServo2 = p_oBus.servo(kArmServo2);
  // A missing servo 2 is passed on as an empty motion history.
  std::vector<JointAngles> l_vPath = sampleArmPath(
      l_pServo1->motionHistory(),
      l_pServo2 != nullptr ? l_pServo2->motionHistory() : std::vector<MotionSegment>{},
      l_pServo3->motionHistory(), p_fEnd, kPathSampleStep);
  // The picture shows where the horns truly are, the state file what the servos read.
  for (JointAngles& l_oAngles : l_vPath) {
    l_oAngles = trueAngles(p_oArm, l_oAngles);
  }
  return writePicture(p_sPath, drawArmPicture(p_oArm, l_vPath, kPictureSize, false, p_fEnd),
                      p_sError);
}

}  // namespace servosim
