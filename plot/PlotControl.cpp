#include "PlotControl.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace plot {

namespace {

// Written by the handlers only; one drawing runs at a time in a process.
volatile std::sig_atomic_t s_iSignal = 0;       // the first stop signal
volatile std::sig_atomic_t s_iSignalCount = 0;  // stop signals so far

void noteSignal(int p_iSignal) {
  if (s_iSignalCount == 0) {
    s_iSignal = p_iSignal;
  }
  s_iSignalCount = s_iSignalCount + 1;
}

// Standard input is a terminal whose mode this process may change without being stopped: it
// is not the controlling terminal of a background job.
bool ownsTerminalInput() {
  if (isatty(STDIN_FILENO) == 0) {
    return false;
  }
  const pid_t l_iForeground = tcgetpgrp(STDIN_FILENO);
  return l_iForeground < 0 || l_iForeground == getpgrp();
}

}  // namespace

RunControl::RunControl(bool p_bKeys) {
  s_iSignal = 0;
  s_iSignalCount = 0;
  struct sigaction l_oAction {};
  l_oAction.sa_handler = noteSignal;
  sigemptyset(&l_oAction.sa_mask);
  // No SA_RESTART: a sleep or a poll of the bus returns early, and the runner looks sooner.
  l_oAction.sa_flags = 0;
  sigaction(SIGINT, &l_oAction, &m_oSavedInterrupt);
  sigaction(SIGTERM, &l_oAction, &m_oSavedTerminate);
  if (p_bKeys && ownsTerminalInput() && tcgetattr(STDIN_FILENO, &m_oSavedTerminal) == 0) {
    struct termios l_oRaw = m_oSavedTerminal;
    l_oRaw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    l_oRaw.c_cc[VMIN] = 0;
    l_oRaw.c_cc[VTIME] = 0;
    m_bKeys = tcsetattr(STDIN_FILENO, TCSANOW, &l_oRaw) == 0;
  }
}

RunControl::~RunControl() {
  if (m_bKeys) {
    tcsetattr(STDIN_FILENO, TCSANOW, &m_oSavedTerminal);
  }
  sigaction(SIGINT, &m_oSavedInterrupt, nullptr);
  sigaction(SIGTERM, &m_oSavedTerminate, nullptr);
}

void RunControl::poll() {
  if (!m_bKeys) {
    return;
  }
  while (true) {
    struct pollfd l_oInput {};
    l_oInput.fd = STDIN_FILENO;
    l_oInput.events = POLLIN;
    if (::poll(&l_oInput, 1, 0) <= 0 || (l_oInput.revents & POLLIN) == 0) {
      return;
    }
    char l_aKeys[64];
    const ssize_t l_iRead = read(STDIN_FILENO, l_aKeys, sizeof l_aKeys);
    if (l_iRead <= 0) {
      return;
    }
    for (ssize_t l_i = 0; l_i < l_iRead; ++l_i) {
      if (l_aKeys[l_i] == ' ') {
        ++m_iSpaces;
      } else if (l_aKeys[l_i] == 'q' || l_aKeys[l_i] == 'Q') {
        m_bQuit = true;
      }
    }
  }
}

bool RunControl::stopRequested() const { return m_bQuit || s_iSignalCount > 0; }

bool RunControl::stopAtOnce() const {
  return s_iSignalCount > 1 || (m_bQuit && s_iSignalCount > 0);
}

int RunControl::stopStatus() const {
  return s_iSignal == SIGTERM ? kExitTerminated : kExitInterrupted;
}

bool RunControl::takePauseToggle() { return m_iSpaces.exchange(0) % 2 == 1; }

void RunControl::report(const RunSnapshot& p_oSnapshot) {
  const std::lock_guard<std::mutex> l_oLock(m_oReportMutex);
  m_oReport = p_oSnapshot;
}

RunSnapshot RunControl::lastReport() const {
  const std::lock_guard<std::mutex> l_oLock(m_oReportMutex);
  return m_oReport;
}

}  // namespace plot
