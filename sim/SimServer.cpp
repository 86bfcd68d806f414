#include "SimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/highgui.hpp>

#include "OutputFile.h"
#include "PseudoTerminal.h"

namespace servosim {

namespace {

constexpr double kTracePeriod = 0.010;      // [s]
constexpr double kIdleWake = 0.100;         // [s] longest sleep with nothing due
constexpr double kNoClientPause = 0.002;    // [s] after a hang-up, before polling again
constexpr double kPathSampleStep = 0.005;   // [s] of simulated motion per path sample
constexpr double kViewPeriod = 1.0 / 30.0;  // [s]
constexpr int kPictureSize = 800;           // [px]
constexpr int kViewSize = 700;              // [px]
constexpr int kWriteWaitMs = 20;            // [ms] for room in a full pseudo-terminal
constexpr const char* kWindowName = "servosim";
constexpr int kArmServo1 = 1;
constexpr int kArmServo3 = 3;

// Self-pipe: the signal handler only writes a byte; the serving loop polls the read end.
int _iSignalPipeWrite = -1;

void onStopSignal(int) {
  const int l_iSaved = errno;
  const char l_cByte = 1;
  if (_iSignalPipeWrite >= 0) {
    [[maybe_unused]] const ssize_t l_iIgnored = write(_iSignalPipeWrite, &l_cByte, 1);
  }
  errno = l_iSaved;
}

// Stops the handler from writing to a pipe that is about to close.
struct SignalPipeGuard {
  ~SignalPipeGuard() { _iSignalPipeWrite = -1; }
};

bool installSignals(FileDescriptor& p_oRead, FileDescriptor& p_oWrite) {
  int l_aPipe[2];
  if (pipe2(l_aPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  p_oRead = FileDescriptor(l_aPipe[0]);
  p_oWrite = FileDescriptor(l_aPipe[1]);
  _iSignalPipeWrite = l_aPipe[1];
  struct sigaction l_oAction {};
  l_oAction.sa_handler = onStopSignal;
  sigemptyset(&l_oAction.sa_mask);
  for (const int l_iSignal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(l_iSignal, &l_oAction, nullptr) != 0) {
      return false;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

class Clock {
 public:
  Clock() : m_oStart(std::chrono::steady_clock::now()) {}
  double now() const {  // [s] since construction
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_oStart).count();
  }

 private:
  std::chrono::steady_clock::time_point m_oStart;
};

// Writes everything, waiting a little for room; what still does not fit is dropped (as a
// line would lose it when nobody listens).
void writeAll(int p_iFd, const std::vector<uint8_t>& p_vBytes, std::ostream* p_pLog) {
  std::size_t l_iDone = 0;
  while (l_iDone < p_vBytes.size()) {
    const ssize_t l_iWritten = write(p_iFd, p_vBytes.data() + l_iDone, p_vBytes.size() - l_iDone);
    if (l_iWritten > 0) {
      l_iDone += static_cast<std::size_t>(l_iWritten);
      continue;
    }
    if (l_iWritten < 0 && errno == EINTR) {
      continue;
    }
    pollfd l_oPoll{p_iFd, POLLOUT, 0};
    if (l_iWritten < 0 && errno == EAGAIN && poll(&l_oPoll, 1, kWriteWaitMs) > 0 &&
        (l_oPoll.revents & POLLOUT) != 0) {
      continue;
    }
    if (p_pLog != nullptr) {
      *p_pLog << "servosim: dropped " << p_vBytes.size() - l_iDone << " reply bytes\n";
    }
    return;
  }
}

timespec toTimespec(double p_fSeconds) {
  const double l_fClamped = std::max(0.0, p_fSeconds);
  timespec l_oTime{};
  l_oTime.tv_sec = static_cast<time_t>(l_fClamped);
  l_oTime.tv_nsec = static_cast<long>((l_fClamped - static_cast<double>(l_oTime.tv_sec)) * 1e9);
  return l_oTime;
}

// Motion of the two arm servos, handed from the serving loop to the live view.
struct ViewBoard {
  std::mutex oMutex;
  MotionSegment oServo1;
  MotionSegment oServo3;
  std::atomic<bool> bDone{false};
};

class Session {
 public:
  Session(ServoBus& p_oBus, const ServerSettings& p_oSettings, const PseudoTerminal& p_oPty,
          int p_iSignalFd)
      : m_oBus(p_oBus), m_oSettings(p_oSettings), m_oPty(p_oPty), m_iSignalFd(p_iSignalFd) {}

  bool openTrace(std::string& p_sError) {
    if (m_oSettings.sTrace.empty()) {
      return true;
    }
    std::optional<FileDescriptor> l_oFile =
        openOutputFile(m_oSettings.sTrace, "the trace file", O_WRONLY, true, p_sError);
    if (!l_oFile) {
      return false;
    }
    m_oTrace = std::move(*l_oFile);
    return true;
  }

  // The serving loop; returns when a stop signal arrives.
  void serve(ViewBoard* p_pBoard) {
    std::ostream* l_pLog = m_oSettings.bVerbose ? &std::cerr : nullptr;
    m_oBus.setLog(l_pLog);
    std::vector<int> l_vGoalWrites;
    for (const ServoModel& l_oServo : m_oBus.servos()) {
      l_vGoalWrites.push_back(l_oServo.goalWrites());
    }
    double l_fNextTrace = 0.0;
    std::vector<uint8_t> l_vBuffer(4096);
    while (true) {
      double l_fNow = m_oClock.now();
      writeAll(m_oPty.masterFd(), m_oBus.takeDueReplies(l_fNow), l_pLog);
      if (m_oTrace.isOpen() && l_fNow >= l_fNextTrace) {
        traceAll(l_fNow);
        l_fNextTrace = std::max(l_fNextTrace + kTracePeriod, l_fNow);
      }
      double l_fWake = l_fNow + kIdleWake;
      if (const std::optional<double> l_oReply = m_oBus.nextReplyTime()) {
        l_fWake = std::min(l_fWake, *l_oReply);
      }
      if (m_oTrace.isOpen()) {
        l_fWake = std::min(l_fWake, l_fNextTrace);
      }
      pollfd l_aPoll[2] = {{m_oPty.masterFd(), POLLIN, 0}, {m_iSignalFd, POLLIN, 0}};
      const timespec l_oTimeout = toTimespec(l_fWake - m_oClock.now());
      const int l_iReady = ppoll(l_aPoll, 2, &l_oTimeout, nullptr);
      if (l_iReady < 0) {
        if (errno == EINTR) {
          continue;  // a signal: its byte is in the pipe
        }
        std::cerr << "servosim: waiting on the pseudo-terminal failed: " << std::strerror(errno)
                  << '\n';
        break;
      }
      if ((l_aPoll[1].revents & POLLIN) != 0) {
        break;
      }
      if ((l_aPoll[0].revents & POLLIN) != 0) {
        bool l_bReceived = false;
        while (true) {
          const ssize_t l_iRead = read(m_oPty.masterFd(), l_vBuffer.data(), l_vBuffer.size());
          if (l_iRead > 0) {
            m_oBus.receive(l_vBuffer.data(), static_cast<std::size_t>(l_iRead), m_oClock.now());
            l_bReceived = true;
            continue;
          }
          if (l_iRead < 0 && errno == EINTR) {
            continue;
          }
          break;  // EAGAIN: all read; EIO: no client, carry on
        }
        if (l_bReceived) {
          traceGoalWrites(l_vGoalWrites);
          publish(p_pBoard);
        }
      } else if ((l_aPoll[0].revents & (POLLHUP | POLLERR)) != 0) {
        // No client holds the line (only when the kept slave descriptor is gone): wait for one.
        const timespec l_oPause = toTimespec(kNoClientPause);
        nanosleep(&l_oPause, nullptr);
      }
    }
    m_fEndTime = m_oClock.now();
    if (m_oTrace.isOpen()) {
      traceAll(m_fEndTime);
    }
  }

  double endTime() const { return m_fEndTime; }
  double now() const { return m_oClock.now(); }
  bool traceFailed() const { return m_bTraceFailed; }

 private:
  void traceLine(double p_fTime, const ServoModel& p_oServo) {
    m_oTraceText << static_cast<long>(std::floor(p_fTime * 1000.0)) << ','
                 << static_cast<int>(p_oServo.id()) << ',' << p_oServo.goalPosition() << ','
                 << p_oServo.presentPosition(p_fTime) << '\n';
  }

  void traceAll(double p_fTime) {
    for (const ServoModel& l_oServo : m_oBus.servos()) {
      traceLine(p_fTime, l_oServo);
    }
    flushTrace();
  }

  void traceGoalWrites(std::vector<int>& p_vGoalWrites) {
    const std::vector<ServoModel>& l_vServos = m_oBus.servos();
    bool l_bAny = false;
    for (std::size_t l_iIndex = 0; l_iIndex < l_vServos.size(); ++l_iIndex) {
      if (l_vServos[l_iIndex].goalWrites() != p_vGoalWrites[l_iIndex]) {
        p_vGoalWrites[l_iIndex] = l_vServos[l_iIndex].goalWrites();
        if (m_oTrace.isOpen()) {
          traceLine(m_oClock.now(), l_vServos[l_iIndex]);
          l_bAny = true;
        }
      }
    }
    if (l_bAny) {
      flushTrace();
    }
  }

  // Lines reach the file as they are made, so a reader follows the run.
  void flushTrace() {
    if (!writeAllBytes(m_oTrace.get(), m_oTraceText.str())) {
      m_bTraceFailed = true;
    }
    m_oTraceText.str("");
  }

  void publish(ViewBoard* p_pBoard) {
    if (p_pBoard == nullptr) {
      return;
    }
    const ServoModel* l_pServo1 = m_oBus.servo(kArmServo1);
    const ServoModel* l_pServo3 = m_oBus.servo(kArmServo3);
    std::lock_guard<std::mutex> l_oLock(p_pBoard->oMutex);
    if (l_pServo1 != nullptr) {
      p_pBoard->oServo1 = l_pServo1->motion();
    }
    if (l_pServo3 != nullptr) {
      p_pBoard->oServo3 = l_pServo3->motion();
    }
  }

  ServoBus& m_oBus;
  const ServerSettings& m_oSettings;
  const PseudoTerminal& m_oPty;
  int m_iSignalFd;
  Clock m_oClock;
  FileDescriptor m_oTrace;
  std::ostringstream m_oTraceText;  // lines not yet written
  bool m_bTraceFailed = false;
  double m_fEndTime = 0.0;
};

// Shows the arm in a window about 30 times a second until the serving loop is done.
void runView(const ArmGeometry& p_oArm, ViewBoard& p_oBoard, const Session& p_oSession) {
  std::vector<JointAngles> l_vPath;
  cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE);
  while (!p_oBoard.bDone.load()) {
    const double l_fNow = p_oSession.now();
    JointAngles l_oAngles;
    {
      std::lock_guard<std::mutex> l_oLock(p_oBoard.oMutex);
      l_oAngles =
          armAngles(p_oBoard.oServo1.positionAt(l_fNow), p_oBoard.oServo3.positionAt(l_fNow));
    }
    // Drawing costs; a still arm is not drawn again.
    if (l_vPath.empty() || l_vPath.back().fQ1 != l_oAngles.fQ1 ||
        l_vPath.back().fQ2 != l_oAngles.fQ2) {
      l_vPath.push_back(l_oAngles);
      cv::imshow(kWindowName, drawArmPicture(p_oArm, l_vPath, kViewSize, true));
    }
    cv::waitKey(1);
    const timespec l_oPause = toTimespec(kViewPeriod - (p_oSession.now() - l_fNow));
    nanosleep(&l_oPause, nullptr);
  }
  cv::destroyWindow(kWindowName);
}

// Refuses, before anything is served, a state file or picture that could not be written at
// the end; the final write checks again.
bool checkFinalFiles(const ServerSettings& p_oSettings, std::string& p_sError) {
  if (!p_oSettings.sState.empty()) {
    p_sError = refusedOutputPath(p_oSettings.sState, "the state file");
  }
  if (p_sError.empty() && !p_oSettings.sPicture.empty()) {
    p_sError = refusedOutputPath(p_oSettings.sPicture, "the picture");
  }
  return p_sError.empty();
}

}  // namespace

std::string stateText(const ServoBus& p_oBus, double p_fTime) {
  std::ostringstream l_oText;
  l_oText << "packets " << p_oBus.packetCount() << '\n';
  for (const ServoModel& l_oServo : p_oBus.servos()) {
    l_oText << "servo " << static_cast<int>(l_oServo.id()) << " torque "
            << (l_oServo.torqueEnabled() ? 1 : 0) << " goal " << l_oServo.goalPosition()
            << " present " << l_oServo.presentPosition(p_fTime) << " moving_speed "
            << l_oServo.movingSpeed() << " control_mode " << l_oServo.controlMode()
            << " goal_writes " << l_oServo.goalWrites() << '\n';
  }
  return l_oText.str();
}

int runServer(ServoBus& p_oBus, const std::string& p_sIdList, const ServerSettings& p_oSettings) {
  FileDescriptor l_oSignalRead;
  FileDescriptor l_oSignalWrite;
  const SignalPipeGuard l_oGuard;
  if (!installSignals(l_oSignalRead, l_oSignalWrite)) {
    std::cerr << "servosim: cannot install the signal handlers\n";
    return 1;
  }
  std::string l_sError;
  // The claim comes first: a simulator refused because another serves the link must leave
  // every file of the other as it is.
  const std::optional<FileDescriptor> l_oClaim = claimLink(p_oSettings.sLink, l_sError);
  if (!l_oClaim || !checkFinalFiles(p_oSettings, l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  std::optional<PseudoTerminal> l_oPty = PseudoTerminal::open(l_sError);
  if (!l_oPty) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  Session l_oSession(p_oBus, p_oSettings, *l_oPty, l_oSignalRead.get());
  if (!l_oSession.openTrace(l_sError) ||
      !createLink(p_oSettings.sLink, l_oPty->slavePath(), l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  std::cout << "servosim: serving IDs " << p_sIdList << " on " << p_oSettings.sLink << std::endl;

  bool l_bView = p_oSettings.bView && p_oSettings.oArm.has_value();
  if (l_bView && !displayAvailable()) {
    std::cerr << "servosim: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM=offscreen); "
                 "going on without the live view\n";
    l_bView = false;
  }
  if (l_bView) {
    // The window lives in the main thread (the GUI toolkit's rule); the bus in its own, so
    // drawing never delays a reply.
    ViewBoard l_oBoard;
    if (const ServoModel* l_pServo = p_oBus.servo(kArmServo1)) {
      l_oBoard.oServo1 = l_pServo->motion();
    }
    if (const ServoModel* l_pServo = p_oBus.servo(kArmServo3)) {
      l_oBoard.oServo3 = l_pServo->motion();
    }
    std::thread l_oServing([&]() {
      l_oSession.serve(&l_oBoard);
      l_oBoard.bDone.store(true);
    });
    runView(*p_oSettings.oArm, l_oBoard, l_oSession);
    l_oServing.join();
  } else {
    l_oSession.serve(nullptr);
  }

  removeLinkIfOurs(p_oSettings.sLink, l_oPty->slavePath());
  int l_iStatus = 0;
  if (l_oSession.traceFailed()) {
    std::cerr << "servosim: writing the trace file " << p_oSettings.sTrace << " failed\n";
    l_iStatus = 1;
  }
  const double l_fEnd = l_oSession.endTime();
  if (!p_oSettings.sState.empty() &&
      !replaceFile(p_oSettings.sState, "the state file", stateText(p_oBus, l_fEnd), l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    l_iStatus = 1;
  }
  if (!p_oSettings.sPicture.empty() && p_oSettings.oArm) {
    const ServoModel* l_pServo1 = p_oBus.servo(kArmServo1);
    const ServoModel* l_pServo3 = p_oBus.servo(kArmServo3);
    if (l_pServo1 == nullptr || l_pServo3 == nullptr) {
      std::cerr << "servosim: no picture: servos 1 and 3 are the arm's joints\n";
      l_iStatus = 1;
    } else {
      const std::vector<JointAngles> l_vPath = sampleArmPath(
          l_pServo1->motionHistory(), l_pServo3->motionHistory(), l_fEnd, kPathSampleStep);
      if (!writePicture(p_oSettings.sPicture,
                        drawArmPicture(*p_oSettings.oArm, l_vPath, kPictureSize, false),
                        l_sError)) {
        std::cerr << "servosim: " << l_sError << '\n';
        l_iStatus = 1;
      }
    }
  }
  return l_iStatus;
}

}  // namespace servosim
