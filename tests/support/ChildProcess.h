#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child program the tests start, owned: one still running when its owner goes is killed and
// reaped, also when a test fails, so that no test leaves a process behind.
class ChildProcess {
 public:
  ChildProcess() = default;  // no child
  // Starts p_vArgs[0] with the arguments p_vArgs, its input from /dev/null and its output and
  // errors into the files p_sOut and p_sErr (created or emptied). p_vEnvironment holds
  // "NAME=value" entries; empty means this process's environment. p_sIn replaces /dev/null as
  // the input; it is opened read-write, so that a FIFO there does not hold up the start until
  // a writer comes. isRunning() is false when it could not be started.
  ChildProcess(const std::vector<std::string>& p_vArgs, const std::string& p_sOut,
               const std::string& p_sErr, const std::vector<std::string>& p_vEnvironment = {},
               const std::string& p_sIn = "");
  ~ChildProcess();  // kill() when still running
  ChildProcess(ChildProcess&& p_oOther) noexcept;
  ChildProcess& operator=(ChildProcess&& p_oOther) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool isRunning() const;  // started and not yet reaped
  // Sends p_iSignal to the child; false when it is not running.
  bool sendSignal(int p_iSignal);
  // Waits up to p_fSeconds [s] for the child to end by itself and reaps it; true once it has
  // ended (at once when none runs).
  bool waitForExit(double p_fSeconds);
  // SIGTERM, up to p_fGraceSeconds [s] to end, then SIGKILL; reaped in any case.
  void stop(double p_fGraceSeconds);
  // SIGKILL now, then reaped.
  void kill();
  // The exit code, 128 + the signal number when a signal ended it; -1 while it runs, when it
  // never started or could not be waited for.
  int exitStatus() const;
  bool exitedNormally() const;  // ended through exit, not by a signal

 private:
  void reaped(int p_iWaitStatus);

  pid_t m_iPid = -1;
  int m_iExitStatus = -1;
  bool m_bExitedNormally = false;
};

// The outcome of runChild.
struct ChildRun {
  bool bExited = false;           // ended through exit by itself, within the limit
  int iExitStatus = -1;           // its exit code when bExited, else -1
  std::vector<std::string> vOut;  // standard output, split at line ends (see splitLines)
  std::string sErr;               // standard error; says so when the program could not start
};

// Runs p_vArgs (p_vEnvironment as for ChildProcess) with its output into files of a temporary
// directory of its own. A program still running after p_fLimitSeconds [s] is stopped
// (SIGTERM, SIGKILL 3 s later) and bExited is false.
ChildRun runChild(const std::vector<std::string>& p_vArgs, double p_fLimitSeconds,
                  const std::vector<std::string>& p_vEnvironment = {});
