/*
 * Runs a program as a child process and gathers its standard output until that output ends,
 * sending signals once the time limit has passed. The output goes through a pipe that is drained
 * while the clock is watched, since a child facing a full pipe would block and never finish. Only
 * after the pipe has ended is the child reaped, its status read and the text split into lines.
 */
#include "ProgramRunner.h"

#include "TestText.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

extern char** environ;

ProgramResult runProgram(const std::string& p_sPath, const std::vector<std::string>& p_vArgs,
                         double p_fStopAfterSeconds) {
  ProgramResult l_oResult;
  int l_aiPipe[2];
  if (pipe2(l_aiPipe, O_CLOEXEC) != 0) {
    return l_oResult;
  }
  posix_spawn_file_actions_t l_oActions;
  posix_spawn_file_actions_init(&l_oActions);
  // The copy made by dup2 does not carry O_CLOEXEC, so standard output stays open in the new
  // program while both original pipe ends close.
  posix_spawn_file_actions_adddup2(&l_oActions, l_aiPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&l_oActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> l_vArgv = {p_sPath};
  l_vArgv.insert(l_vArgv.end(), p_vArgs.begin(), p_vArgs.end());
  std::vector<char*> l_vArgvPtr;
  for (auto& l_sArg : l_vArgv) {
    l_vArgvPtr.push_back(l_sArg.data());
  }
  l_vArgvPtr.push_back(nullptr);

  pid_t l_iPid = -1;
  const int l_iSpawn =
      posix_spawn(&l_iPid, p_sPath.c_str(), &l_oActions, nullptr, l_vArgvPtr.data(), environ);
  posix_spawn_file_actions_destroy(&l_oActions);
  // The parent's write end must go before reading: while it is open, read would never return 0 and
  // the loop would not end.
  close(l_aiPipe[1]);
  if (l_iSpawn != 0) {
    close(l_aiPipe[0]);
    return l_oResult;
  }

  std::string l_sOutput;
  const auto l_oDeadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(p_fStopAfterSeconds));
  bool l_bStopped = false;
  for (;;) {
    const auto l_oNow = std::chrono::steady_clock::now();
    if (!l_bStopped && l_oNow >= l_oDeadline) {
      kill(l_iPid, SIGTERM);
      l_bStopped = true;
    } else if (l_bStopped && l_oNow >= l_oDeadline + std::chrono::seconds(3)) {
      kill(l_iPid, SIGKILL);
    }
    int l_iWaitMs = 100;
    if (!l_bStopped) {
      const auto l_iLeft =
          std::chrono::duration_cast<std::chrono::milliseconds>(l_oDeadline - l_oNow).count();
      // The added millisecond makes up for truncation: 0.4 ms left counts as 0, and a poll of 0 ms
      // would spin until the deadline.
      l_iWaitMs = static_cast<int>(std::min<long long>(l_iLeft + 1, 100));
    }
    pollfd l_oPoll{l_aiPipe[0], POLLIN, 0};
    const int l_iReady = poll(&l_oPoll, 1, l_iWaitMs);
    if (l_iReady < 0 && errno == EINTR) {
      continue;
    }
    if (l_iReady > 0) {
      char l_acBuffer[4096];
      const ssize_t l_iRead = read(l_aiPipe[0], l_acBuffer, sizeof l_acBuffer);
      if (l_iRead > 0) {
        l_sOutput.append(l_acBuffer, static_cast<size_t>(l_iRead));
        continue;
      }
      if (l_iRead == 0) {
        break;  // the program closed its output: it has ended
      }
    }
  }
  close(l_aiPipe[0]);

  int l_iStatus = 0;
  // A program that ignores SIGTERM is killed after a grace period.
  for (int l_iTry = 0; waitpid(l_iPid, &l_iStatus, WNOHANG) == 0; ++l_iTry) {
    // 50 tries of 20 ms give a child that closed its output but still runs about one second.
    if (l_iTry == 50) {
      kill(l_iPid, SIGKILL);
    }
    usleep(20000);
  }
  l_oResult.bExited = !l_bStopped && WIFEXITED(l_iStatus);
  l_oResult.iExitStatus = WIFEXITED(l_iStatus) ? WEXITSTATUS(l_iStatus) : -1;

  l_oResult.vLines = splitLines(l_sOutput);
  return l_oResult;
}
