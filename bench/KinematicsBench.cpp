#include <iostream>
#include <streambuf>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "Kinematics.h"

namespace {

// Discards every character: the console lines are part of the cost, not of the output.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type p_iCharacter) override { return traits_type::not_eof(p_iCharacter); }
  std::streamsize xsputn(const char_type*, std::streamsize p_iCount) override { return p_iCount; }
};

// Points std::cout at a NullBuffer for the lifetime of the object.
class SilencedCout {
 public:
  SilencedCout() : m_pPrevious(std::cout.rdbuf(&m_oNull)) {}
  ~SilencedCout() { std::cout.rdbuf(m_pPrevious); }
  SilencedCout(const SilencedCout&) = delete;
  SilencedCout& operator=(const SilencedCout&) = delete;

 private:
  NullBuffer m_oNull;
  std::streambuf* m_pPrevious;
};

constexpr float kfL1 = 10.0f;  // [cm]
constexpr float kfL2 = 5.0f;   // [cm]
constexpr float kfGain = 0.1f;
constexpr float kfTargetX = 8.0f;  // [cm]
constexpr float kfTargetY = 6.0f;  // [cm]

// One period of the straight-line control loop without the bus: the end point, the
// Jacobian, its inverse and the joint increments for the gain-scaled error.
void BM_ControlPeriodStep(benchmark::State& p_oState) {
  const SilencedCout l_oSilence;
  float l_fQ1 = 0.3f;  // [rad]
  float l_fQ2 = 1.2f;  // [rad]
  for (auto _ : p_oState) {
    const std::vector<float> l_vPoint = computeForwardKinematics(l_fQ1, l_fQ2, kfL1, kfL2);
    const std::vector<float> l_vJacobian = computeDifferentialKinematics(l_fQ1, l_fQ2, kfL1, kfL2);
    const cv::Mat l_oInverse = computeInverseJacobianMatrix(l_vJacobian);
    const cv::Mat_<float> l_oError = (cv::Mat_<float>(2, 1) << kfGain * (kfTargetX - l_vPoint[0]),
                                      kfGain * (kfTargetY - l_vPoint[1]));
    const cv::Mat_<float> l_oIncrement = l_oInverse * l_oError;
    benchmark::DoNotOptimize(l_oIncrement.data);
    // Small enough to keep the pose regular over any number of iterations.
    l_fQ1 += l_oIncrement(0) * 1e-3f;
    l_fQ2 += l_oIncrement(1) * 1e-3f;
  }
  p_oState.SetItemsProcessed(p_oState.iterations());
}
BENCHMARK(BM_ControlPeriodStep)->Unit(benchmark::kNanosecond);

// One contour point of the tracer: the inverse kinematics of a reachable target.
void BM_InverseKinematicsTwoSolutions(benchmark::State& p_oState) {
  const SilencedCout l_oSilence;
  for (auto _ : p_oState) {
    std::vector<float> l_vResult = computeInverseKinematics(kfTargetX, kfTargetY, kfL1, kfL2);
    benchmark::DoNotOptimize(l_vResult.data());
  }
  p_oState.SetItemsProcessed(p_oState.iterations());
}
BENCHMARK(BM_InverseKinematicsTwoSolutions)->Unit(benchmark::kNanosecond);

}  // namespace
