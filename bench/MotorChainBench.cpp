#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ArmDescription.h"
#include "MotorChain.h"
#include "SimProcess.h"

// One control period's bus traffic through the driver: a joint-angle vector of three goals,
// against the simulator with no return delay, so that the figure is the driver's and the
// protocol layer's own cost. BM_BusWrite2ByteRoundTrip, one goal write to one servo measured
// the same way, is the yardstick.
namespace {

// CPU time of the calling thread [us].
double threadCpuUs() {
  timespec l_oTime{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_oTime);
  return static_cast<double>(l_oTime.tv_sec) * 1e6 + static_cast<double>(l_oTime.tv_nsec) * 1e-3;
}

double median(std::vector<double> p_vSamples) {
  if (p_vSamples.empty()) {
    return 0.0;
  }
  const std::size_t l_iMiddle = p_vSamples.size() / 2;
  std::nth_element(p_vSamples.begin(), p_vSamples.begin() + l_iMiddle, p_vSamples.end());
  return p_vSamples[l_iMiddle];
}

void BM_MotorChainSendTargetJointPosition(benchmark::State& p_oState) {
  SimProcess l_oSim({"--return-delay", "0"});
  if (!l_oSim.isReady()) {
    p_oState.SkipWithError("simulator did not start");
    return;
  }
  MotorChain l_oChain;
  // The driver's connection lines are its contract: they stand in the output once.
  l_oChain.setDeviceName(l_oSim.linkPath());
  l_oChain.setProtocolVersion(arm::kProtocolVersion);
  if (!l_oChain.openPort() || !l_oChain.setBaudRate(arm::kBaudRate)) {
    p_oState.SkipWithError("port did not open");
    return;
  }
  std::vector<float> l_vGoalA{0.3f, -1.5707964f, 0.6f};
  std::vector<float> l_vGoalB{-0.3f, -1.5707964f, -0.6f};
  std::vector<double> l_vWallUs;
  std::vector<double> l_vCpuUs;
  bool l_bGoalA = true;
  for ([[maybe_unused]] auto l_oIteration : p_oState) {
    const double l_fCpuStart = threadCpuUs();
    const auto l_oStart = std::chrono::steady_clock::now();
    const bool l_bSent = l_oChain.sendTargetJointPosition(l_bGoalA ? l_vGoalA : l_vGoalB);
    const auto l_oEnd = std::chrono::steady_clock::now();
    l_vCpuUs.push_back(threadCpuUs() - l_fCpuStart);
    l_vWallUs.push_back(std::chrono::duration<double, std::micro>(l_oEnd - l_oStart).count());
    if (!l_bSent) {
      p_oState.SkipWithError("exchange failed");
      return;
    }
    l_bGoalA = !l_bGoalA;
  }
  p_oState.counters["median_us"] = median(l_vWallUs);
  p_oState.counters["cpu_us"] = median(l_vCpuUs);
}
BENCHMARK(BM_MotorChainSendTargetJointPosition)
    ->Iterations(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
