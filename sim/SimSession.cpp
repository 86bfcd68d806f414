#include "SimSession.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "PtyLineRate.h"
#include "SimSignals.h"

namespace servosim {

namespace {

constexpr double kTracePeriod = 0.010;    // [s]
constexpr double kIdleWake = 0.100;       // [s] longest sleep with nothing due
constexpr double kNoClientPause = 0.002;  // [s] after a hang-up, before polling again
constexpr int kWriteWaitMs = 20;          // [ms] for room in a full pseudo-terminal
constexpr std::size_t kReadChunk = 4096;  // [bytes]
// Niceness of the serving thread where the system allows it (root, or CAP_SYS_NICE).
constexpr int kServingNice = -10;

// Servos answer on time whatever else the host runs: the serving thread asks to be woken
// before ordinary work. Without the right to, it serves at the usual priority.
void raiseServingPriority() {
  const id_t l_iThread = static_cast<id_t>(::syscall(SYS_gettid));
  static_cast<void>(::setpriority(PRIO_PROCESS, l_iThread, kServingNice));
}

// Writes everything, waiting a little for room; what still does not fit is dropped (as a
// line would lose it when nobody listens).
void writeReplies(int p_iFd, const std::vector<uint8_t>& p_vBytes, std::ostream* p_pLog) {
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

}  // namespace

Session::Session(ServoBus& p_oBus, int p_iMasterFd, int p_iStopFd, bool p_bVerbose)
    : m_oBus(p_oBus), m_iMasterFd(p_iMasterFd), m_iStopFd(p_iStopFd), m_bVerbose(p_bVerbose) {}

void Session::setControl(HandControl* p_pControl) { m_pControl = p_pControl; }

bool Session::openTrace(const std::string& p_sPath, double p_fRateHz, std::string& p_sError) {
  if (p_fRateHz > 0.0) {
    m_oTrace.setRate(p_fRateHz);
  }
  return m_oTrace.open(p_sPath, p_sError);
}

void Session::serve(ViewBoard* p_pBoard) {
  raiseServingPriority();
  std::ostream* l_pLog = m_bVerbose ? &std::cerr : nullptr;
  m_oBus.setLog(l_pLog);
  m_oTrace.begin(m_oBus.servos());
  double l_fNextTrace = 0.0;
  std::vector<uint8_t> l_vBuffer(kReadChunk);
  while (true) {
    double l_fNow = m_oClock.now();
    writeReplies(m_iMasterFd, m_oBus.takeDueReplies(l_fNow), l_pLog);
    m_oTrace.traceTicksUpTo(m_oBus.servos(), l_fNow);
    if (m_oTrace.isOpen() && !m_oTrace.hasRate() && l_fNow >= l_fNextTrace) {
      m_oTrace.traceAll(m_oBus.servos(), l_fNow);
      l_fNextTrace = std::max(l_fNextTrace + kTracePeriod, l_fNow);
    }
    double l_fWake = l_fNow + kIdleWake;
    if (const std::optional<double> l_oReply = m_oBus.nextReplyTime()) {
      l_fWake = std::min(l_fWake, *l_oReply);
    }
    if (m_oTrace.isOpen() && !m_oTrace.hasRate()) {
      l_fWake = std::min(l_fWake, l_fNextTrace);
    }
    // A negative descriptor (no control channel) is left out by ppoll.
    pollfd l_aPoll[3] = {{m_iMasterFd, POLLIN, 0},
                         {m_iStopFd, POLLIN, 0},
                         {m_pControl != nullptr ? m_pControl->fd() : -1, POLLIN, 0}};
    const timespec l_oTimeout = toTimespec(l_fWake - m_oClock.now());
    const int l_iReady = ppoll(l_aPoll, 3, &l_oTimeout, nullptr);
    if (l_iReady < 0) {
      if (errno == EINTR) {
        continue;  // a signal: its byte is in the pipe
      }
      std::cerr << "servosim: waiting on the pseudo-terminal failed: " << std::strerror(errno)
                << '\n';
      break;
    }
    if ((l_aPoll[1].revents & POLLIN) != 0 && stopRequested(l_pLog)) {
      break;
    }
    // First: a test moves a servo by hand and then lets the program read it.
    if ((l_aPoll[2].revents & POLLIN) != 0) {
      m_pControl->take(m_oBus, m_oClock.now(), l_pLog);
    }
    if ((l_aPoll[0].revents & POLLIN) != 0) {
      bool l_bReceived = false;
      while (true) {
        const ssize_t l_iRead = read(m_iMasterFd, l_vBuffer.data(), l_vBuffer.size());
        if (l_iRead > 0) {
          // The client may have changed the line's rate since the last bytes: servos at
          // another rate must not hear these.
          m_oBus.setLineRate(lineRateOf(m_iMasterFd));
          const double l_fArrived = m_oClock.now();
          // The fine trace up to here still follows the motions these bytes may change.
          m_oTrace.traceTicksUpTo(m_oBus.servos(), l_fArrived);
          m_oBus.receive(l_vBuffer.data(), static_cast<std::size_t>(l_iRead), l_fArrived);
          l_bReceived = true;
          continue;
        }
        if (l_iRead < 0 && errno == EINTR) {
          continue;
        }
        break;  // EAGAIN: all read; EIO: no client, carry on
      }
      if (l_bReceived) {
        if (!m_oTrace.hasRate()) {
          m_oTrace.traceGoalWrites(m_oBus.servos(), m_oClock);
        }
        publish(p_pBoard);
      }
    } else if ((l_aPoll[0].revents & (POLLHUP | POLLERR)) != 0) {
      // No client holds the line (only when the kept slave descriptor is gone): wait for one.
      const timespec l_oPause = toTimespec(kNoClientPause);
      nanosleep(&l_oPause, nullptr);
    }
  }
  m_fEndTime = m_oClock.now();
  if (m_oTrace.hasRate()) {
    m_oTrace.traceTicksUpTo(m_oBus.servos(), m_fEndTime);
  } else if (m_oTrace.isOpen()) {
    m_oTrace.traceAll(m_oBus.servos(), m_fEndTime);
  }
}

bool Session::stopRequested(std::ostream* p_pLog) {
  char l_aBytes[64];
  bool l_bStop = false;
  while (true) {
    const ssize_t l_iRead = read(m_iStopFd, l_aBytes, sizeof(l_aBytes));
    if (l_iRead < 0 && errno == EINTR) {
      continue;
    }
    if (l_iRead <= 0) {
      // Readable but nothing to read: a stop fd that is not the signal pipe, taken as a stop.
      return l_bStop || l_iRead == 0;
    }
    for (ssize_t l_iByte = 0; l_iByte < l_iRead; ++l_iByte) {
      if (l_aBytes[l_iByte] == kPlugByte) {
        m_oBus.plugNext();
        if (p_pLog != nullptr) {
          *p_pLog << "servosim: plugged in the next servo\n";
        }
      } else {
        l_bStop = true;
      }
    }
  }
}

double Session::endTime() const { return m_fEndTime; }

const Clock& Session::clock() const { return m_oClock; }

bool Session::traceFailed() const { return m_oTrace.failed(); }

void Session::publish(ViewBoard* p_pBoard) {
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

}  // namespace servosim
