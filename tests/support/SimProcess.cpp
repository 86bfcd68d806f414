/*
 * Runs the servo simulator as a child process whose output, state file and, by default, terminal
 * link live in one temporary directory. The constructor builds the command line, starts the child
 * and polls until the link is usable; a failed start only leaves isReady() false, so callers check
 * that first. stop() ends the child and then reads the state file, which has to happen before the
 * destructor removes the directory.
 */
#include "SimProcess.h"

#include "TestText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr double kReadyTimeoutSeconds = 10.0;
constexpr double kStopGraceSeconds = 5.0;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr const char* kReadyLine = "servosim: serving IDs ";

// lstat examines the link itself, so a link whose target is gone still counts.
bool isSymlink(const std::string& p_sPath) {
  struct stat l_oStat {};
  return lstat(p_sPath.c_str(), &l_oStat) == 0 && S_ISLNK(l_oStat.st_mode);
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args, std::string linkPath)
    : m_sLinkPath(std::move(linkPath)) {
  if (m_oTempDir.path().empty()) {
    return;
  }
  if (m_sLinkPath.empty()) {
    m_sLinkPath = m_oTempDir.file("servosim-tty");
  }
  std::vector<std::string> l_vArgs = {CARTREACH_SERVOSIM_PATH, "--link", m_sLinkPath};
  if (std::find(args.begin(), args.end(), "--state") == args.end()) {
    l_vArgs.insert(l_vArgs.end(), {"--state", m_oTempDir.file("state.txt")});
  }
  for (std::size_t l_iIndex = 0; l_iIndex < args.size(); ++l_iIndex) {
    // For example {"--trace", ""} becomes {"--trace", "<tmp>/trace.csv"}; an empty argument
    // anywhere else is passed on unchanged.
    const bool l_bTracePath =
        args[l_iIndex].empty() && l_iIndex > 0 && args[l_iIndex - 1] == "--trace";
    l_vArgs.push_back(l_bTracePath ? tracePath() : args[l_iIndex]);
  }
  m_oChild = ChildProcess(l_vArgs, m_oTempDir.file("stdout.txt"), m_oTempDir.file("stderr.txt"));
  if (!m_oChild.isRunning()) {
    return;
  }

  // Ready once the simulator announced itself (it does so only after making the link) and the
  // link is there; a stale link left at a fixed path must not count.
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kReadyTimeoutSeconds);
  while (std::chrono::steady_clock::now() < l_oDeadline) {
    // A wait of 0 s only polls, so a simulator that exits early ends the loop at once instead of
    // using up the 10 s.
    if (m_oChild.waitForExit(0.0)) {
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
  // The child has to be stopped before the link is examined: only then is a link still there one
  // that was left behind.
  m_oChild.stop(kStopGraceSeconds);
  // A link left behind by our simulator when killed, at a path outside the temporary
  // directory; never another simulator's.
  if (m_bReady && isSymlink(m_sLinkPath)) {
    std::error_code l_oError;
    const std::filesystem::path l_oTarget = std::filesystem::read_symlink(m_sLinkPath, l_oError);
    // The target recorded at readiness identifies the link; one since replaced and pointing
    // elsewhere stays.
    if (!l_oError && l_oTarget.string() == m_sLinkTarget) {
      std::filesystem::remove(m_sLinkPath, l_oError);
    }
  }
}

bool SimProcess::isReady() const { return m_bReady; }

const std::string& SimProcess::linkPath() const { return m_sLinkPath; }

std::string SimProcess::tracePath() const { return m_oTempDir.file("trace.csv"); }

std::string SimProcess::tempDir() const { return m_oTempDir.path(); }

std::optional<SimState> SimProcess::stop() {
  m_oChild.stop(kStopGraceSeconds);
  if (m_oTempDir.path().empty()) {
    return std::nullopt;
  }
  const std::string l_sStatePath = m_oTempDir.file("state.txt");
  // The file is absent, for instance, when the caller's own "--state" sent it elsewhere.
  if (access(l_sStatePath.c_str(), R_OK) != 0) {
    return std::nullopt;
  }
  return parseSimState(readFile(l_sStatePath));
}

void SimProcess::kill() { m_oChild.kill(); }

bool SimProcess::isRunning() const { return m_oChild.isRunning(); }

int SimProcess::exitStatus() const { return m_oChild.exitStatus(); }

std::string SimProcess::stdoutText() const { return readFile(m_oTempDir.file("stdout.txt")); }

std::string SimProcess::stderrText() const { return readFile(m_oTempDir.file("stderr.txt")); }

bool SimProcess::sendSignal(int p_iSignal) { return m_oChild.sendSignal(p_iSignal); }

bool SimProcess::waitForExit(double p_fSeconds) { return m_oChild.waitForExit(p_fSeconds); }
