#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

// The simulator's time: seconds since the run began, on the monotonic clock.
namespace servosim {

class Clock {
 public:
  Clock() : m_oStart(std::chrono::steady_clock::now()) {}
  // [s] since construction, never decreasing.
  double now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_oStart).count();
  }

 private:
  std::chrono::steady_clock::time_point m_oStart;
};

// p_fSeconds [s] as a timespec for ppoll or nanosleep; a negative duration gives zero.
inline timespec toTimespec(double p_fSeconds) {
  constexpr double kNanosecondsPerSecond = 1e9;
  const double l_fClamped = std::max(0.0, p_fSeconds);
  timespec l_oTime{};
  l_oTime.tv_sec = static_cast<time_t>(l_fClamped);
  l_oTime.tv_nsec =
      static_cast<long>((l_fClamped - static_cast<double>(l_oTime.tv_sec)) * kNanosecondsPerSecond);
  return l_oTime;
}

}  // namespace servosim
