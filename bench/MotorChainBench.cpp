#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "MotorChain.h"
#include "dynamixel_sdk.h"

extern char** environ;

// One control period's bus traffic through the driver: a joint-angle vector of three goals,
// against the simulator with no return delay, so that the figure is the driver's and the
// protocol layer's own cost. The single goal write beside it is the yardstick.
namespace {

constexpr double kReadySeconds = 10.0;
constexpr double kStopSeconds = 5.0;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpuSeconds() {
  timespec l_oTime{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &l_oTime);
  return static_cast<double>(l_oTime.tv_sec) + static_cast<double>(l_oTime.tv_nsec) * 1e-9;
}

// The simulator, on a link in a temporary directory of its own, for one benchmark run.
class BenchSimulator {
 public:
  explicit BenchSimulator(const std::vector<std::string>& p_vArgs) {
    std::string l_sTemplate =
        (std::filesystem::temp_directory_path() / "cartreach-bench-XXXXXX").string();
    std::vector<char> l_vName(l_sTemplate.begin(), l_sTemplate.end());
    l_vName.push_back('\0');
    if (mkdtemp(l_vName.data()) == nullptr) {
      return;
    }
    m_sTempDir = l_vName.data();
    m_sLinkPath = m_sTempDir + "/servosim-tty";

    std::vector<std::string> l_vArgs{CARTREACH_BINARY_DIR "/sim/servosim", "--link", m_sLinkPath};
    l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
    std::vector<char*> l_vArgv;
    for (std::string& l_sArg : l_vArgs) {
      l_vArgv.push_back(l_sArg.data());
    }
    l_vArgv.push_back(nullptr);

    // Its banner would mix with the benchmark's table.
    posix_spawn_file_actions_t l_oActions;
    posix_spawn_file_actions_init(&l_oActions);
    posix_spawn_file_actions_addopen(&l_oActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int l_iSpawn =
        posix_spawn(&m_iPid, l_vArgv[0], &l_oActions, nullptr, l_vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&l_oActions);
    if (l_iSpawn != 0) {
      m_iPid = -1;
      return;
    }

    const double l_fDeadline = monotonicSeconds() + kReadySeconds;
    while (monotonicSeconds() < l_fDeadline) {
      struct stat l_oStat {};
      if (lstat(m_sLinkPath.c_str(), &l_oStat) == 0) {
        m_bReady = true;
        return;
      }
      if (waitpid(m_iPid, nullptr, WNOHANG) == m_iPid) {
        m_iPid = -1;
        return;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  ~BenchSimulator() {
    if (m_iPid > 0) {
      kill(m_iPid, SIGTERM);
      const double l_fDeadline = monotonicSeconds() + kStopSeconds;
      while (waitpid(m_iPid, nullptr, WNOHANG) != m_iPid) {
        if (monotonicSeconds() > l_fDeadline) {
          kill(m_iPid, SIGKILL);
          waitpid(m_iPid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(kPollInterval);
      }
    }
    if (!m_sTempDir.empty()) {
      std::error_code l_oError;
      std::filesystem::remove_all(m_sTempDir, l_oError);
    }
  }

  BenchSimulator(const BenchSimulator&) = delete;
  BenchSimulator& operator=(const BenchSimulator&) = delete;

  bool isReady() const { return m_bReady; }
  const std::string& linkPath() const { return m_sLinkPath; }

 private:
  std::string m_sTempDir;
  std::string m_sLinkPath;
  pid_t m_iPid = -1;
  bool m_bReady = false;
};

// Silences std::cout while it lives: the driver's connection lines are not part of the table.
class QuietConsole {
 public:
  QuietConsole() : m_pOld(std::cout.rdbuf(m_oSink.rdbuf())) {}
  ~QuietConsole() { std::cout.rdbuf(m_pOld); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  std::ostringstream m_oSink;
  std::streambuf* m_pOld;
};

// Times each iteration of p_fBody and reports the median wall time and the mean process CPU
// time per iteration [us].
template <typename Body>
void runTimed(benchmark::State& p_oState, Body p_fBody) {
  std::vector<double> l_vSeconds;
  l_vSeconds.reserve(4096);
  const double l_fCpuStart = processCpuSeconds();
  for ([[maybe_unused]] auto l_oIteration : p_oState) {
    const double l_fStart = monotonicSeconds();
    if (!p_fBody()) {
      p_oState.SkipWithError("an exchange failed");
      break;
    }
    l_vSeconds.push_back(monotonicSeconds() - l_fStart);
  }
  const double l_fCpu = processCpuSeconds() - l_fCpuStart;
  if (l_vSeconds.empty()) {
    return;
  }
  std::nth_element(l_vSeconds.begin(), l_vSeconds.begin() + l_vSeconds.size() / 2,
                   l_vSeconds.end());
  p_oState.counters["median_us"] = l_vSeconds[l_vSeconds.size() / 2] * 1e6;
  p_oState.counters["cpu_us"] = l_fCpu * 1e6 / static_cast<double>(l_vSeconds.size());
}

void BM_MotorChainSendTargetJointPosition(benchmark::State& p_oState) {
  BenchSimulator l_oSim({"--return-delay", "0"});
  if (!l_oSim.isReady()) {
    p_oState.SkipWithError("the simulator did not start");
    return;
  }
  MotorChain l_oChain;
  {
    QuietConsole l_oQuiet;
    l_oChain.setDeviceName(l_oSim.linkPath());
    l_oChain.setProtocolVersion(2.0f);
    if (!l_oChain.openPort() || !l_oChain.setBaudRate(1000000)) {
      p_oState.SkipWithError("the port did not open");
      return;
    }
  }
  std::vector<float> l_vGoal{0.3f, -1.5707964f, 0.6f};
  runTimed(p_oState, [&]() { return l_oChain.sendTargetJointPosition(l_vGoal); });
}
BENCHMARK(BM_MotorChainSendTargetJointPosition)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The yardstick: one goal write to one servo through the protocol layer alone.
void BM_MotorChainReferenceSingleGoalWrite(benchmark::State& p_oState) {
  BenchSimulator l_oSim({"--return-delay", "0"});
  if (!l_oSim.isReady()) {
    p_oState.SkipWithError("the simulator did not start");
    return;
  }
  std::unique_ptr<dynamixel::PortHandler> l_pPort(
      dynamixel::PortHandler::getPortHandler(l_oSim.linkPath().c_str()));
  dynamixel::PacketHandler* l_pPacket = dynamixel::PacketHandler::getPacketHandler(2.0f);
  if (l_pPacket == nullptr || !l_pPort->openPort()) {
    p_oState.SkipWithError("the port did not open");
    return;
  }
  runTimed(p_oState, [&]() {
    uint8_t l_uiError = 0;
    return l_pPacket->write2ByteTxRx(l_pPort.get(), 1, 30, 512, &l_uiError) == COMM_SUCCESS &&
           l_uiError == 0;
  });
}
BENCHMARK(BM_MotorChainReferenceSingleGoalWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
