/*
 * Starts a child process with its standard streams redirected, using posix_spawn. The caller owns
 * the returned pid and has to wait for it.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace {

// The NULL-terminated pointer table that exec wants; the strings stay owned by p_vStrings.
std::vector<char*> pointerTable(std::vector<std::string>& p_vStrings) {
  // The table points into the strings' own buffers, so p_vStrings must outlive it and stay
  // unmodified.
  std::vector<char*> l_vTable;
  for (std::string& l_sString : p_vStrings) {
    l_vTable.push_back(l_sString.data());
  }
  l_vTable.push_back(nullptr);
  return l_vTable;
}

}  // namespace

pid_t spawnWithOutputFiles(const std::vector<std::string>& p_vArgs, const std::string& p_sOut,
                           const std::string& p_sErr,
                           const std::vector<std::string>& p_vEnvironment) {
  if (p_vArgs.empty()) {
    return -1;
  }
  // posix_spawn takes non-const char pointers, hence these copies, which live until the call
  // returns.
  std::vector<std::string> l_vArgs = p_vArgs;
  std::vector<std::string> l_vEnvironment = p_vEnvironment;
  std::vector<char*> l_vArgv = pointerTable(l_vArgs);
  std::vector<char*> l_vEnvp = pointerTable(l_vEnvironment);

  posix_spawn_file_actions_t l_oActions;
  posix_spawn_file_actions_init(&l_oActions);
  posix_spawn_file_actions_addopen(&l_oActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&l_oActions, STDOUT_FILENO, p_sOut.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&l_oActions, STDERR_FILENO, p_sErr.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t l_iPid = -1;
  // posix_spawn does not search PATH, so the program needs a usable path. It reports failure
  // through its return value. An empty p_vEnvironment gives a table holding just the null pointer,
  // which would leave the child without variables, so environ is passed instead.
  const int l_iResult = posix_spawn(&l_iPid, l_vArgv[0], &l_oActions, nullptr, l_vArgv.data(),
                                    p_vEnvironment.empty() ? environ : l_vEnvp.data());
  posix_spawn_file_actions_destroy(&l_oActions);
  return l_iResult == 0 ? l_iPid : -1;
}
