#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "ControlLaw.h"
#include "JointRange.h"
#include "Kinematics.h"

namespace {

constexpr float kfL1 = 10.0f;  // [cm]
constexpr float kfL2 = 5.0f;   // [cm]
constexpr float kfGain = 0.1f;
constexpr float kfTargetX = 8.0f;  // [cm]
constexpr float kfTargetY = 6.0f;  // [cm]

// One period of the straight-line control law without the console and the bus: the end point,
// the Jacobian, its pseudo-inverse, the bounded joint increments for the gain-scaled error.
void BM_ControlPeriodStep(benchmark::State& p_oState) {
  ControlSettings l_oSettings;
  l_oSettings.fGain = kfGain;
  l_oSettings.fJointSpeedLimit = 11.9f;  // [rad/s]
  l_oSettings.fJointLimit = joint_range::kAngleLimit;
  float l_fQ1 = 0.3f;  // [rad]
  float l_fQ2 = 1.2f;  // [rad]
  for (auto _ : p_oState) {
    const ControlStep l_oStep =
        controlStep(l_fQ1, l_fQ2, kfL1, kfL2, kfTargetX, kfTargetY, l_oSettings);
    benchmark::DoNotOptimize(l_oStep.fQ1);
    // Small enough to keep the pose regular over any number of iterations.
    l_fQ1 += l_oStep.fDeltaQ1 * 1e-3f;
    l_fQ2 += l_oStep.fDeltaQ2 * 1e-3f;
  }
  p_oState.SetItemsProcessed(p_oState.iterations());
}
BENCHMARK(BM_ControlPeriodStep)->Unit(benchmark::kNanosecond);

// One contour point of the tracer: the inverse kinematics of a reachable target.
void BM_InverseKinematicsTwoSolutions(benchmark::State& p_oState) {
  for (auto _ : p_oState) {
    InverseKinematicsResult l_oResult = solveInverseKinematics(kfTargetX, kfTargetY, kfL1, kfL2);
    benchmark::DoNotOptimize(l_oResult.vSolutions.data());
  }
  p_oState.SetItemsProcessed(p_oState.iterations());
}
BENCHMARK(BM_InverseKinematicsTwoSolutions)->Unit(benchmark::kNanosecond);

}  // namespace
