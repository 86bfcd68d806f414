#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

// Runs the servo simulator for a benchmark: started in the constructor on a
// link in a fresh temporary directory, stopped (SIGTERM) and cleaned up in the
// destructor. Its standard output is discarded so it does not mix with the
// benchmark's table.
class SimLauncher {
 public:
  // Starts <build>/sim/servosim --link <tmp>/tty <args...> and waits up to
  // 10 s for the link; isReady() tells whether it appeared.
  explicit SimLauncher(const std::vector<std::string>& p_vArgs = {},
                       std::string p_sBinary = CARTREACH_BINARY_DIR "/sim/servosim") {
    std::error_code l_oError;
    const std::filesystem::path l_oBase = std::filesystem::temp_directory_path(l_oError);
    std::string l_sTemplate =
        ((l_oError ? std::filesystem::path(".") : l_oBase) / "cartreach-bench-XXXXXX").string();
    if (::mkdtemp(l_sTemplate.data()) == nullptr) {
      return;
    }
    m_sTempDir = l_sTemplate;
    m_sLinkPath = m_sTempDir + "/tty";

    std::vector<std::string> l_vArgs = {p_sBinary, "--link", m_sLinkPath};
    l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
    std::vector<char*> l_vArgv;
    for (std::string& l_sArg : l_vArgs) {
      l_vArgv.push_back(l_sArg.data());
    }
    l_vArgv.push_back(nullptr);

    posix_spawn_file_actions_t l_oActions;
    ::posix_spawn_file_actions_init(&l_oActions);
    ::posix_spawn_file_actions_addopen(&l_oActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int l_iSpawn =
        ::posix_spawn(&m_iPid, p_sBinary.c_str(), &l_oActions, nullptr, l_vArgv.data(), environ);
    ::posix_spawn_file_actions_destroy(&l_oActions);
    if (l_iSpawn != 0) {
      m_iPid = -1;
      return;
    }
    const auto l_oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < l_oDeadline) {
      struct stat l_oStat {};
      if (::lstat(m_sLinkPath.c_str(), &l_oStat) == 0 && S_ISLNK(l_oStat.st_mode)) {
        m_bReady = true;
        break;
      }
      int l_iStatus = 0;
      if (::waitpid(m_iPid, &l_iStatus, WNOHANG) == m_iPid) {
        m_iPid = -1;  // exited before serving
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ~SimLauncher() {
    if (m_iPid > 0) {
      ::kill(m_iPid, SIGTERM);
      int l_iStatus = 0;
      while (::waitpid(m_iPid, &l_iStatus, 0) < 0 && errno == EINTR) {
      }
    }
    if (!m_sTempDir.empty()) {
      std::error_code l_oError;
      std::filesystem::remove_all(m_sTempDir, l_oError);
    }
  }

  SimLauncher(const SimLauncher&) = delete;
  SimLauncher& operator=(const SimLauncher&) = delete;

  bool isReady() const { return m_bReady; }
  const std::string& linkPath() const { return m_sLinkPath; }

 private:
  std::string m_sTempDir;
  std::string m_sLinkPath;
  pid_t m_iPid = -1;
  bool m_bReady = false;
};
