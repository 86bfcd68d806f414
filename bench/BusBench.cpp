/*
 * Times the host side of servo bus traffic with Google Benchmark, from whole exchanges with a
 * simulator down to the packet codec alone. The exchange benchmarks each start their own
 * simulator, open a port on it and collect one wall time per iteration, which percentile() reduces
 * to the reported counters once the loop has ended. A raw pseudo-terminal echo gives the cost of
 * the transport by itself, so the protocol layer's share is what the exchanges take beyond it. The
 * codec benchmarks use neither port nor simulator and leave the iteration count to the library.
 */
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ArmDescription.h"
#include "ControlTable.h"
#include "PacketCodec.h"
#include "SimProcess.h"
#include "dynamixel_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kGoalPosition = control_table::kAddressGoalPosition;
constexpr uint16_t kPresentPosition = control_table::kAddressPresentPosition;

// CPU time of this process so far, user and system [us].
double processCpuUs() {
  // RUSAGE_SELF covers every thread of this process but no child process.
  rusage l_oUsage{};
  ::getrusage(RUSAGE_SELF, &l_oUsage);
  const auto l_fUs = [](const timeval& p_oTime) {
    return double(p_oTime.tv_sec) * 1e6 + double(p_oTime.tv_usec);
  };
  return l_fUs(l_oUsage.ru_utime) + l_fUs(l_oUsage.ru_stime);
}

// CPU time of the calling thread [us]; finer than getrusage for short spans.
double threadCpuUs() {
  timespec l_oTime{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_oTime);
  // Seconds and nanoseconds both become microseconds: 0 s and 1500 ns give 1.5.
  return double(l_oTime.tv_sec) * 1e6 + double(l_oTime.tv_nsec) * 1e-3;
}

// Takes the samples by value, so that sorting leaves the caller's vector in its order of
// measurement. No samples give 0.
double percentile(std::vector<double> p_vSamples, double p_fFraction) {
  if (p_vSamples.empty()) {
    return 0.0;
  }
  std::sort(p_vSamples.begin(), p_vSamples.end());
  // The index is the fraction of the count, rounded down: of 5000 samples, 0.5 picks index 2500
  // and 0.99 index 4950. A fraction of 1.0 would point one past the end, so the clamp turns it
  // into the largest sample.
  const std::size_t l_iIndex = std::min(
      p_vSamples.size() - 1, static_cast<std::size_t>(p_fFraction * double(p_vSamples.size())));
  return p_vSamples[l_iIndex];
}

// The simulator and a port opened on it.
struct SimBus {
  // When the simulator is not ready, no port is created: pPort stays null and bOpen false. Callers
  // therefore check isReady() before they use pPort.
  explicit SimBus(const std::vector<std::string>& p_vArgs) : oSim(p_vArgs) {
    if (oSim.isReady()) {
      pPort.reset(dynamixel::PortHandler::getPortHandler(oSim.linkPath().c_str()));
      // The outcome of openPort: the bench calls only what both servo libraries offer.
      bOpen = pPort->openPort();
    }
  }
  bool isReady() const { return bOpen; }

  // Declared before pPort, hence destroyed after it: the port handler goes while the simulator
  // object still exists.
  SimProcess oSim;
  std::unique_ptr<dynamixel::PortHandler> pPort;
  bool bOpen = false;
};

// One goal write to one servo and its status, against the simulator with no
// return delay: the host side's share of an exchange.
void BM_BusWrite2ByteRoundTrip(benchmark::State& p_oState) {
  SimBus l_oBus({"--return-delay", "0"});
  if (!l_oBus.isReady()) {
    p_oState.SkipWithError("simulator did not start");
    return;
  }
  dynamixel::PacketHandler* const l_pHandler =
      dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion);
  std::vector<double> l_vWallUs;
  std::vector<double> l_vCpuUs;
  uint16_t l_uiGoal = 400;
  for (auto _ : p_oState) {
    // The CPU clock is read outside the two wall clock readings, so its own cost does not enter
    // the wall time.
    const double l_fCpuStart = threadCpuUs();
    const Clock::time_point l_oStart = Clock::now();
    uint8_t l_uiError = 0;
    const int l_iResult =
        l_pHandler->write2ByteTxRx(l_oBus.pPort.get(), 1, kGoalPosition, l_uiGoal, &l_uiError);
    const Clock::time_point l_oEnd = Clock::now();
    l_vCpuUs.push_back(threadCpuUs() - l_fCpuStart);
    l_vWallUs.push_back(std::chrono::duration<double, std::micro>(l_oEnd - l_oStart).count());
    // Two separate outcomes: the result tells whether the exchange completed, the error byte what
    // the servo reported in its status. Either one ends the benchmark, as a failed exchange would
    // distort the percentiles.
    if (l_iResult != COMM_SUCCESS || l_uiError != 0) {
      const std::string l_sWhy = "exchange failed: result " + std::to_string(l_iResult) +
                                 ", error " + std::to_string(l_uiError) + ", exchange " +
                                 std::to_string(l_vWallUs.size());
      p_oState.SkipWithError(l_sWhy.c_str());
      return;
    }
    // Alternates between 400 and 600, so that each write carries a goal different from the one
    // before.
    l_uiGoal = l_uiGoal == 400 ? 600 : 400;
  }
  p_oState.counters["median_us"] = percentile(l_vWallUs, 0.5);
  p_oState.counters["p99_us"] = percentile(l_vWallUs, 0.99);
  p_oState.counters["cpu_us"] = percentile(l_vCpuUs, 0.5);
}
// The fixed count gives the percentiles a known number of samples. Real time is reported because
// much of an exchange is spent waiting, which the thread's CPU time would not show.
BENCHMARK(BM_BusWrite2ByteRoundTrip)
    ->Iterations(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The read counterpart of the goal write: one present position asked of servo 2, wall time only.
void BM_BusRead2ByteRoundTrip(benchmark::State& p_oState) {
  SimBus l_oBus({"--return-delay", "0"});
  if (!l_oBus.isReady()) {
    p_oState.SkipWithError("simulator did not start");
    return;
  }
  dynamixel::PacketHandler* const l_pHandler =
      dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion);
  std::vector<double> l_vWallUs;
  for (auto _ : p_oState) {
    const Clock::time_point l_oStart = Clock::now();
    uint16_t l_uiPresent = 0;
    const int l_iResult =
        l_pHandler->read2ByteTxRx(l_oBus.pPort.get(), 2, kPresentPosition, &l_uiPresent);
    l_vWallUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - l_oStart).count());
    if (l_iResult != COMM_SUCCESS) {
      const std::string l_sWhy = "exchange failed: result " + std::to_string(l_iResult) +
                                 ", exchange " + std::to_string(l_vWallUs.size());
      p_oState.SkipWithError(l_sWhy.c_str());
      return;
    }
  }
  p_oState.counters["median_us"] = percentile(l_vWallUs, 0.5);
  p_oState.counters["p99_us"] = percentile(l_vWallUs, 0.99);
}
BENCHMARK(BM_BusRead2ByteRoundTrip)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor under both figures above: 14 bytes out and 11 back over a raw
// pseudo-terminal, answered by a bare echo thread with no protocol at all.
void BM_PtyFloorRoundTrip(benchmark::State& p_oState) {
  int l_iMaster = -1;
  int l_iSlave = -1;
  // Raw mode passes bytes through unchanged and at once. In the default line mode the slave would
  // hold input back until a line end, which the reply need not contain.
  termios l_oRaw{};
  ::cfmakeraw(&l_oRaw);
  if (::openpty(&l_iMaster, &l_iSlave, nullptr, &l_oRaw, nullptr) != 0) {
    p_oState.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread l_oEcho([l_iMaster] {
    uint8_t l_aBuffer[256];
    // Bytes received but not yet answered. Reads need not match the writes, so the remainder is
    // carried over: 20 pending bytes bring one reply and leave 6.
    std::size_t l_iPending = 0;
    while (true) {
      pollfd l_oPoll{l_iMaster, POLLIN, 0};
      ::poll(&l_oPoll, 1, -1);
      const ssize_t l_iRead = ::read(l_iMaster, l_aBuffer, sizeof l_aBuffer);
      if (l_iRead <= 0) {
        return;  // the slave side is closed: done
      }
      for (l_iPending += static_cast<std::size_t>(l_iRead); l_iPending >= 14; l_iPending -= 14) {
        // Only the number of bytes matters here; the content of the reply is never looked at.
        if (::write(l_iMaster, l_aBuffer, 11) != 11) {
          return;
        }
      }
    }
  });
  const uint8_t l_aRequest[14] = {};
  uint8_t l_aReply[64];
  std::vector<double> l_vWallUs;
  for (auto _ : p_oState) {
    const Clock::time_point l_oStart = Clock::now();
    if (::write(l_iSlave, l_aRequest, sizeof l_aRequest) != sizeof l_aRequest) {
      p_oState.SkipWithError("write failed");
      // Leaves the loop rather than the function: the echo thread must still be joined below,
      // since destroying a joinable std::thread terminates the program.
      break;
    }
    ssize_t l_iGot = 0;
    // A reply may arrive in pieces, say 4 bytes and then 7, so reading goes on until 11 are in or
    // a poll waits 1000 ms for nothing.
    while (l_iGot < 11) {
      pollfd l_oPoll{l_iSlave, POLLIN, 0};
      if (::poll(&l_oPoll, 1, 1000) <= 0) {
        break;
      }
      const ssize_t l_iRead = ::read(l_iSlave, l_aReply, sizeof l_aReply);
      l_iGot += l_iRead > 0 ? l_iRead : 0;
    }
    l_vWallUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - l_oStart).count());
    if (l_iGot < 11) {
      p_oState.SkipWithError("the echo did not answer");
      break;
    }
  }
  ::close(l_iSlave);
  // The slave must be closed first: that ends the thread's blocking wait on the master, without
  // which join() would never return. The master stays open until the thread has stopped using it.
  l_oEcho.join();
  ::close(l_iMaster);
  p_oState.counters["median_us"] = percentile(l_vWallUs, 0.5);
  p_oState.counters["p99_us"] = percentile(l_vWallUs, 0.99);
}
BENCHMARK(BM_PtyFloorRoundTrip)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A servo that never answers: how long until COMM_RX_TIMEOUT, and how much of
// a core the wait costs (it must sleep in poll, not spin).
void BM_BusSilentServoTimeout(benchmark::State& p_oState) {
  SimBus l_oBus({"--return-delay", "0", "--silent", "2"});
  if (!l_oBus.isReady()) {
    p_oState.SkipWithError("simulator did not start");
    return;
  }
  dynamixel::PacketHandler* const l_pHandler =
      dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion);
  std::vector<double> l_vWallMs;
  // CPU time is taken once around the whole loop and for the whole process, so work in any other
  // thread of it counts as well.
  const double l_fCpuStart = processCpuUs();
  const Clock::time_point l_oLoopStart = Clock::now();
  for (auto _ : p_oState) {
    const Clock::time_point l_oStart = Clock::now();
    uint16_t l_uiPresent = 0;
    const int l_iResult =
        l_pHandler->read2ByteTxRx(l_oBus.pPort.get(), 2, kPresentPosition, &l_uiPresent);
    l_vWallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - l_oStart).count());
    // Here the timeout is the expected result; anything else, success included, stops the
    // benchmark.
    if (l_iResult != COMM_RX_TIMEOUT) {
      p_oState.SkipWithError("a silent servo did not time out");
      return;
    }
  }
  const double l_fCpuUs = processCpuUs() - l_fCpuStart;
  const double l_fWallUs =
      std::chrono::duration<double, std::micro>(Clock::now() - l_oLoopStart).count();
  p_oState.counters["median_ms"] = percentile(l_vWallMs, 0.5);
  p_oState.counters["max_ms"] = percentile(l_vWallMs, 1.0);
  // CPU time as a share of wall time: 4000 us of CPU over 400000 us of waiting is 1 percent.
  p_oState.counters["cpu_percent"] = l_fWallUs > 0.0 ? 100.0 * l_fCpuUs / l_fWallUs : 0.0;
}
BENCHMARK(BM_BusSilentServoTimeout)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CodecEncodeGoalWrite(benchmark::State& p_oState) {
  const std::vector<uint8_t> l_vParams = {0x1E, 0x00, 0x00, 0x02};
  for (auto _ : p_oState) {
    std::vector<uint8_t> l_vPacket = dynamixel::encodeInstruction(1, dynamixel::kWrite, l_vParams);
    // Together with the clobber below, this keeps the compiler from dropping a packet that nobody
    // reads.
    benchmark::DoNotOptimize(l_vPacket.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CodecEncodeGoalWrite)->Unit(benchmark::kNanosecond);

// The reply is encoded once, before the loop, so that only feeding and decoding are timed. One
// decoder serves all iterations and carries its state from each to the next.
void BM_CodecDecodeReadReply(benchmark::State& p_oState) {
  const std::vector<uint8_t> l_vReply = dynamixel::encodeStatus(1, 0, {0xFF, 0x01});
  dynamixel::PacketDecoder l_oDecoder;
  for (auto _ : p_oState) {
    l_oDecoder.feed(l_vReply.data(), l_vReply.size());
    std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next();
    benchmark::DoNotOptimize(l_oPacket);
  }
}
BENCHMARK(BM_CodecDecodeReadReply)->Unit(benchmark::kNanosecond);

// The decoder resynchronising through noise in front of each reply.
void BM_CodecDecodeAfterGarbage(benchmark::State& p_oState) {
  // Dynamixel packet headers begin with 0xFF, so this noise keeps looking like the start of a
  // packet, which is harder to skip than arbitrary bytes.
  std::vector<uint8_t> l_vStream(64, 0xFF);
  const std::vector<uint8_t> l_vReply = dynamixel::encodeStatus(1, 0, {0xFF, 0x01});
  l_vStream.insert(l_vStream.end(), l_vReply.begin(), l_vReply.end());
  dynamixel::PacketDecoder l_oDecoder;
  for (auto _ : p_oState) {
    l_oDecoder.feed(l_vStream.data(), l_vStream.size());
    std::optional<dynamixel::Packet> l_oPacket = l_oDecoder.next();
    benchmark::DoNotOptimize(l_oPacket);
  }
}
BENCHMARK(BM_CodecDecodeAfterGarbage)->Unit(benchmark::kNanosecond);

}  // namespace
