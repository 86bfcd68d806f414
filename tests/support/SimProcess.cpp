#include "SimProcess.h"

#include "Spawn.h"
#include "TestText.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr double kReadyTimeoutSeconds = 10.0;
constexpr double kStopGraceSeconds = 5.0;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr const char* kReadyLine = "servosim: serving IDs ";

std::string makeTempDir() {
  std::error_code l_oError;
  std::filesystem::path l_oBase = std::filesystem::temp_directory_path(l_oError);
  if (l_oError) {
    l_oBase = ".";
  }
  std::string l_sTemplate = (l_oBase / "servosim-test-XXXXXX").string();
  std::vector<char> l_vName(l_sTemplate.begin(), l_sTemplate.end());
  l_vName.push_back('\0');
  if (mkdtemp(l_vName.data()) == nullptr) {
    return "";
  }
  return std::string(l_vName.data());
}

bool isSymlink(const std::string& p_sPath) {
  struct stat l_oStat {};
  return lstat(p_sPath.c_str(), &l_oStat) == 0 && S_ISLNK(l_oStat.st_mode);
}

int statusFromWait(int p_iStatus) {
  if (WIFEXITED(p_iStatus)) {
    return WEXITSTATUS(p_iStatus);
  }
  if (WIFSIGNALED(p_iStatus)) {
    return 128 + WTERMSIG(p_iStatus);
  }
  return -1;
}

}  // namespace

const SimServoState* SimState::servo(int id) const {
  for (const SimServoState& l_oServo : servos) {
    if (l_oServo.id == id) {
      return &l_oServo;
    }
  }
  return nullptr;
}

std::optional<SimState> parseSimState(const std::string& p_sText) {
  std::istringstream l_oLines(p_sText);
  std::string l_sLine;
  SimState l_oState;
  bool l_bHavePackets = false;
  while (std::getline(l_oLines, l_sLine)) {
    if (l_sLine.empty()) {
      continue;
    }
    std::istringstream l_oWords(l_sLine);
    std::string l_sKey;
    l_oWords >> l_sKey;
    if (l_sKey == "packets" && !l_bHavePackets) {
      if (!(l_oWords >> l_oState.packets)) {
        return std::nullopt;
      }
      l_bHavePackets = true;
    } else if (l_sKey == "servo" && l_bHavePackets) {
      SimServoState l_oServo;
      std::string l_sTorque, l_sGoal, l_sPresent, l_sSpeed, l_sMode, l_sWrites;
      if (!(l_oWords >> l_oServo.id >> l_sTorque >> l_oServo.torque >> l_sGoal >> l_oServo.goal >>
            l_sPresent >> l_oServo.present >> l_sSpeed >> l_oServo.moving_speed >> l_sMode >>
            l_oServo.control_mode >> l_sWrites >> l_oServo.goal_writes) ||
          l_sTorque != "torque" || l_sGoal != "goal" || l_sPresent != "present" ||
          l_sSpeed != "moving_speed" || l_sMode != "control_mode" || l_sWrites != "goal_writes") {
        return std::nullopt;
      }
      l_oState.servos.push_back(l_oServo);
    } else {
      return std::nullopt;
    }
  }
  if (!l_bHavePackets) {
    return std::nullopt;
  }
  return l_oState;
}

SimProcess::SimProcess(std::vector<std::string> args, std::string linkPath)
    : m_sTempDir(makeTempDir()), m_sLinkPath(std::move(linkPath)) {
  if (m_sTempDir.empty()) {
    return;
  }
  if (m_sLinkPath.empty()) {
    m_sLinkPath = m_sTempDir + "/servosim-tty";
  }
  std::vector<std::string> l_vArgs = {CARTREACH_SERVOSIM_PATH, "--link", m_sLinkPath};
  if (std::find(args.begin(), args.end(), "--state") == args.end()) {
    l_vArgs.insert(l_vArgs.end(), {"--state", m_sTempDir + "/state.txt"});
  }
  for (std::size_t l_iIndex = 0; l_iIndex < args.size(); ++l_iIndex) {
    const bool l_bTracePath =
        args[l_iIndex].empty() && l_iIndex > 0 && args[l_iIndex - 1] == "--trace";
    l_vArgs.push_back(l_bTracePath ? tracePath() : args[l_iIndex]);
  }
  const pid_t l_iPid =
      spawnWithOutputFiles(l_vArgs, m_sTempDir + "/stdout.txt", m_sTempDir + "/stderr.txt");
  if (l_iPid < 0) {
    return;
  }
  m_iPid = l_iPid;

  // Ready once the simulator announced itself (it does so only after making the link) and the
  // link is there; a stale link left at a fixed path must not count.
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kReadyTimeoutSeconds);
  while (std::chrono::steady_clock::now() < l_oDeadline) {
    int l_iStatus = 0;
    if (waitpid(m_iPid, &l_iStatus, WNOHANG) == m_iPid) {
      m_iExitStatus = statusFromWait(l_iStatus);
      m_iPid = -1;
      return;
    }
    if (stdoutText().find(kReadyLine) != std::string::npos && isSymlink(m_sLinkPath)) {
      std::error_code l_oError;
      m_sLinkTarget = std::filesystem::read_symlink(m_sLinkPath, l_oError).string();
      m_bReady = true;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

SimProcess::~SimProcess() {
  if (m_iPid > 0) {
    ::kill(m_iPid, SIGTERM);
    reap(kStopGraceSeconds);
  }
  // A link left behind by our simulator when killed, at a path outside the temporary
  // directory; never another simulator's.
  if (m_bReady && isSymlink(m_sLinkPath)) {
    std::error_code l_oError;
    const std::filesystem::path l_oTarget = std::filesystem::read_symlink(m_sLinkPath, l_oError);
    if (!l_oError && l_oTarget.string() == m_sLinkTarget) {
      std::filesystem::remove(m_sLinkPath, l_oError);
    }
  }
  if (!m_sTempDir.empty()) {
    std::error_code l_oError;
    std::filesystem::remove_all(m_sTempDir, l_oError);
  }
}

bool SimProcess::isReady() const { return m_bReady; }

const std::string& SimProcess::linkPath() const { return m_sLinkPath; }

std::string SimProcess::tracePath() const { return m_sTempDir + "/trace.csv"; }

std::string SimProcess::tempDir() const { return m_sTempDir; }

std::optional<SimState> SimProcess::stop() {
  if (m_iPid > 0) {
    ::kill(m_iPid, SIGTERM);
    reap(kStopGraceSeconds);
  }
  if (m_sTempDir.empty()) {
    return std::nullopt;
  }
  const std::string l_sStatePath = m_sTempDir + "/state.txt";
  if (access(l_sStatePath.c_str(), R_OK) != 0) {
    return std::nullopt;
  }
  return parseSimState(readFile(l_sStatePath));
}

void SimProcess::kill() {
  if (m_iPid > 0) {
    ::kill(m_iPid, SIGKILL);
    reap(0.0);
  }
}

bool SimProcess::isRunning() const { return m_iPid > 0; }

int SimProcess::exitStatus() const { return m_iExitStatus; }

std::string SimProcess::stdoutText() const { return readFile(m_sTempDir + "/stdout.txt"); }

std::string SimProcess::stderrText() const { return readFile(m_sTempDir + "/stderr.txt"); }

bool SimProcess::sendSignal(int p_iSignal) { return m_iPid > 0 && ::kill(m_iPid, p_iSignal) == 0; }

bool SimProcess::waitForExit(double p_fSeconds) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(p_fSeconds);
  while (m_iPid > 0) {
    int l_iStatus = 0;
    const pid_t l_iDone = waitpid(m_iPid, &l_iStatus, WNOHANG);
    if (l_iDone == m_iPid) {
      m_iExitStatus = statusFromWait(l_iStatus);
      m_iPid = -1;
    } else if (std::chrono::steady_clock::now() >= l_oDeadline) {
      return false;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return true;
}

void SimProcess::reap(double p_fGraceSeconds) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(p_fGraceSeconds);
  int l_iStatus = 0;
  while (std::chrono::steady_clock::now() < l_oDeadline) {
    const pid_t l_iDone = waitpid(m_iPid, &l_iStatus, WNOHANG);
    if (l_iDone == m_iPid || (l_iDone < 0 && errno != EINTR)) {
      m_iExitStatus = l_iDone == m_iPid ? statusFromWait(l_iStatus) : -1;
      m_iPid = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Hang guard: a simulator that ignores SIGTERM is not left behind.
  ::kill(m_iPid, SIGKILL);
  while (waitpid(m_iPid, &l_iStatus, 0) < 0 && errno == EINTR) {
  }
  m_iExitStatus = statusFromWait(l_iStatus);
  m_iPid = -1;
}
