#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

// What a person asks of a drawing while it runs: stop (SIGINT, SIGTERM, or q on the terminal)
// and pause (the space bar). The signal handlers only note the signal; the runner looks at the
// requests between its goals and does the work itself (lifting the pen, closing the port).
namespace plot {

// Exit statuses of a drawing stopped by SIGINT (or q) and by SIGTERM.
constexpr int kExitInterrupted = 130;
constexpr int kExitTerminated = 143;

// What the runner last did, for a watcher on another thread: the joints of the last goal
// [rad] (first link, pen lift, second link) and the progress.
struct RunSnapshot {
  bool bValid = false;  // false until the runner has sent a goal
  float fQ1 = 0.0f;
  float fMiddle = 0.0f;
  float fQ2 = 0.0f;
  int iPercent = 0;
  double fSecondsLeft = 0.0;
  bool bPaused = false;
  std::string sWhere;  // "stroke N of M (P% drawn)"
};

class RunControl {
 public:
  // Installs the SIGINT and SIGTERM handlers. With p_bKeys, and when standard input is a
  // terminal this process may set (not one of a background job), puts it in raw mode: keys
  // arrive one by one, unechoed; Ctrl-C still raises SIGINT.
  explicit RunControl(bool p_bKeys);
  // The handlers and the terminal's mode as they were before.
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Takes the keys typed since the last call (never waits): q asks to stop, a space toggles
  // the pause.
  void poll();
  // A signal arrived or q was typed.
  bool stopRequested() const;
  // A SIGINT or SIGTERM after the stop was asked for: the person does not want to wait for
  // the pen.
  bool stopAtOnce() const;
  // The status a stopped drawing exits with: kExitTerminated after SIGTERM, else
  // kExitInterrupted.
  int stopStatus() const;
  // Spaces typed since the last call, as a toggle: true when their number is odd.
  bool takePauseToggle();
  // Whether the keys are read (standard input is a terminal in raw mode).
  bool readsKeys() const { return m_bKeys; }

  // The same requests from another thread (a program that is asked over the network): a stop
  // as q gives it, a pause toggle as a space does.
  void requestStop() { m_bQuit = true; }
  void requestPauseToggle() { ++m_iSpaces; }

  // The runner's account of itself, and the last one given (any thread).
  void report(const RunSnapshot& p_oSnapshot);
  RunSnapshot lastReport() const;

 private:
  bool m_bKeys = false;
  std::atomic<bool> m_bQuit{false};
  std::atomic<int> m_iSpaces{0};
  mutable std::mutex m_oReportMutex;
  RunSnapshot m_oReport;
  struct termios m_oSavedTerminal {};
  struct sigaction m_oSavedInterrupt {};
  struct sigaction m_oSavedTerminate {};
};

}  // namespace plot
