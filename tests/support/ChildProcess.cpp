/*
 * Starts a program with posix_spawn, follows it by its process ID and collects its exit status
 * with waitpid. The methods share m_iPid: positive while a child is owned and not yet reaped, -1
 * otherwise. Whichever of waitForExit and kill sees the end passes the wait status to reaped,
 * which clears the ID and keeps the outcome for later queries. runChild puts this together for one
 * program: output files in a temporary directory, a time limit, then reading the output back.
 */
#include "ChildProcess.h"

#include "TempDir.h"
#include "TestText.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr double kStopGraceSeconds = 3.0;

// The NULL-terminated pointer table that exec wants; the strings stay owned by p_vStrings.
std::vector<char*> pointerTable(std::vector<std::string>& p_vStrings) {
  std::vector<char*> l_vTable;
  for (std::string& l_sString : p_vStrings) {
    // These pointers hold only while p_vStrings and its strings are left unchanged.
    l_vTable.push_back(l_sString.data());
  }
  l_vTable.push_back(nullptr);
  return l_vTable;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& p_vArgs, const std::string& p_sOut,
                           const std::string& p_sErr,
                           const std::vector<std::string>& p_vEnvironment,
                           const std::string& p_sIn) {
  if (p_vArgs.empty()) {
    return;
  }
  // Copies, since the tables point at writable strings; they have to last until the spawn returns.
  std::vector<std::string> l_vArgs = p_vArgs;
  std::vector<std::string> l_vEnvironment = p_vEnvironment;
  std::vector<char*> l_vArgv = pointerTable(l_vArgs);
  std::vector<char*> l_vEnvp = pointerTable(l_vEnvironment);

  posix_spawn_file_actions_t l_oActions;
  posix_spawn_file_actions_init(&l_oActions);
  if (p_sIn.empty()) {
    posix_spawn_file_actions_addopen(&l_oActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&l_oActions, STDIN_FILENO, p_sIn.c_str(), O_RDWR, 0);
  }
  posix_spawn_file_actions_addopen(&l_oActions, STDOUT_FILENO, p_sOut.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&l_oActions, STDERR_FILENO, p_sErr.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t l_iPid = -1;
  // posix_spawn takes l_vArgv[0] as a path and does not search PATH. A failure leaves m_iPid at
  // -1.
  const int l_iResult = posix_spawn(&l_iPid, l_vArgv[0], &l_oActions, nullptr, l_vArgv.data(),
                                    p_vEnvironment.empty() ? environ : l_vEnvp.data());
  posix_spawn_file_actions_destroy(&l_oActions);
  if (l_iResult == 0) {
    m_iPid = l_iPid;
  }
}

ChildProcess::~ChildProcess() { kill(); }

ChildProcess::ChildProcess(ChildProcess&& p_oOther) noexcept
    : m_iPid(std::exchange(p_oOther.m_iPid, -1)),
      m_iExitStatus(p_oOther.m_iExitStatus),
      m_bExitedNormally(p_oOther.m_bExitedNormally) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& p_oOther) noexcept {
  if (this != &p_oOther) {
    // The child held so far is ended first; once its ID is overwritten, this object could no
    // longer reap it.
    kill();
    m_iPid = std::exchange(p_oOther.m_iPid, -1);
    m_iExitStatus = p_oOther.m_iExitStatus;
    m_bExitedNormally = p_oOther.m_bExitedNormally;
  }
  return *this;
}

bool ChildProcess::isRunning() const { return m_iPid > 0; }

// The check on m_iPid matters: ::kill with -1 would signal every process this one may signal.
bool ChildProcess::sendSignal(int p_iSignal) {
  return m_iPid > 0 && ::kill(m_iPid, p_iSignal) == 0;
}

bool ChildProcess::waitForExit(double p_fSeconds) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(p_fSeconds);
  while (m_iPid > 0) {
    int l_iStatus = 0;
    // WNOHANG returns at once, so the deadline can be kept; a running child is asked at least
    // once, even with a limit of 0.
    const pid_t l_iDone = waitpid(m_iPid, &l_iStatus, WNOHANG);
    if (l_iDone == m_iPid) {
      reaped(l_iStatus);
    } else if (l_iDone < 0 && errno != EINTR) {
      // Not ours to wait for any more: gone, with no status to tell.
      m_iPid = -1;
      m_iExitStatus = -1;
    } else if (std::chrono::steady_clock::now() >= l_oDeadline) {
      return false;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return true;
}

void ChildProcess::stop(double p_fGraceSeconds) {
  if (sendSignal(SIGTERM) && waitForExit(p_fGraceSeconds)) {
    return;
  }
  // Hang guard: a child that ignores SIGTERM is not left behind.
  kill();
}

void ChildProcess::kill() {
  if (m_iPid <= 0) {
    return;
  }
  ::kill(m_iPid, SIGKILL);
  int l_iStatus = 0;
  pid_t l_iDone = -1;
  // A signal arriving here interrupts waitpid without reaping the child, so the wait is repeated.
  while ((l_iDone = waitpid(m_iPid, &l_iStatus, 0)) < 0 && errno == EINTR) {
  }
  if (l_iDone == m_iPid) {
    reaped(l_iStatus);
  } else {
    m_iPid = -1;
    m_iExitStatus = -1;
  }
}

int ChildProcess::exitStatus() const { return m_iExitStatus; }

bool ChildProcess::exitedNormally() const { return m_iPid <= 0 && m_bExitedNormally; }

void ChildProcess::reaped(int p_iWaitStatus) {
  // Cleared because after reaping the system may give the ID to another process, which must not be
  // signalled.
  m_iPid = -1;
  m_bExitedNormally = WIFEXITED(p_iWaitStatus);
  if (WIFEXITED(p_iWaitStatus)) {
    m_iExitStatus = WEXITSTATUS(p_iWaitStatus);
  } else if (WIFSIGNALED(p_iWaitStatus)) {
    // A child ended by SIGKILL, signal 9, reports 137.
    m_iExitStatus = 128 + WTERMSIG(p_iWaitStatus);
  } else {
    m_iExitStatus = -1;
  }
}

ChildRun runChild(const std::vector<std::string>& p_vArgs, double p_fLimitSeconds,
                  const std::vector<std::string>& p_vEnvironment) {
  ChildRun l_oRun;
  const std::string l_sProgram = p_vArgs.empty() ? std::string("nothing") : p_vArgs[0];
  // Declared before the child, so that on return the child is destroyed first and the directory
  // after it.
  const TempDir l_oDir;
  if (l_oDir.path().empty()) {
    l_oRun.sErr = "no temporary directory for the output of " + l_sProgram;
    return l_oRun;
  }
  ChildProcess l_oChild(p_vArgs, l_oDir.file("stdout.txt"), l_oDir.file("stderr.txt"),
                        p_vEnvironment);
  if (!l_oChild.isRunning()) {
    l_oRun.sErr = "could not start " + l_sProgram;
    return l_oRun;
  }
  const bool l_bEnded = l_oChild.waitForExit(p_fLimitSeconds);
  if (!l_bEnded) {
    l_oChild.stop(kStopGraceSeconds);
  }
  // A child that answers SIGTERM with exit(0) also ended normally, but only after the limit, so
  // l_bEnded is needed too.
  l_oRun.bExited = l_bEnded && l_oChild.exitedNormally();
  l_oRun.iExitStatus = l_oRun.bExited ? l_oChild.exitStatus() : -1;
  // By now waitForExit or stop has seen the child's end, so it writes no more to these files.
  l_oRun.vOut = splitLines(readFile(l_oDir.file("stdout.txt")));
  l_oRun.sErr = readFile(l_oDir.file("stderr.txt"));
  return l_oRun;
}
