#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SimState.h"
#include "TempDir.h"

// A servo simulator run for one test: started in the constructor, always stopped and cleaned
// up in the destructor, also when the test fails.
class SimProcess {
 public:
  // Starts <build>/sim/servosim --link <link> --state <tmp>/state.txt <args...>. An empty
  // link path means a fresh one in a new temporary directory. Waits up to 10 s for the link.
  // An empty argument right after "--trace" stands for tracePath(), which is not known before.
  // A "--state" in args takes the place of the helper's own (stop() then finds no state).
  explicit SimProcess(std::vector<std::string> args = {}, std::string linkPath = "");
  ~SimProcess();  // stops the simulator if still running, removes temp dir
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool isReady() const;  // the link appeared
  const std::string& linkPath() const;
  std::string tracePath() const;  // <tmp>/trace.csv, only written if you pass --trace it
  std::string tempDir() const;
  std::optional<SimState> stop();  // SIGTERM, wait for exit, parse the state file
  void kill();                     // SIGKILL now (device loss); no state

  bool isRunning() const;  // started and not yet waited for
  // Sends p_iSignal to the simulator (e.g. SIGINT); false when it is not running.
  bool sendSignal(int p_iSignal);
  // Waits up to p_fSeconds [s] for the simulator to exit by itself; true once it has.
  bool waitForExit(double p_fSeconds);
  // Exit status once stopped: the exit code, 128 + signal number when killed by a signal,
  // -1 while running or when it never started.
  int exitStatus() const;
  std::string stdoutText() const;  // what the simulator printed so far
  std::string stderrText() const;

 private:
  TempDir m_oTempDir;  // declared before the child: the child is gone before its files are
  std::string m_sLinkPath;
  std::string m_sLinkTarget;  // where the link pointed once ready
  ChildProcess m_oChild;
  bool m_bReady = false;
};
