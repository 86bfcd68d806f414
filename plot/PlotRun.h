#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "PlotPlan.h"

class MotorChain;

// Drawing a plan with the arm: pen-up travel to each stroke's start, a wait until the arm
// has arrived, pen down, the stroke streamed at a fixed rate, pen up. Times in s.
namespace plot {

struct RunSettings {
  float fSpeedMmPerS = 30.0f;     // [mm/s] along the strokes
  float fRateHz = 50.0f;          // [Hz] of the streamed goals
  double fArrivalTimeoutS = 5.0;  // [s] to arrive at a stroke's start, or the pen to move
  std::string sDevice;            // named in the failure lines
};

// Middle joint (the pen lift) up and down [deg].
constexpr float kPenUpDeg = -70.0f;
constexpr float kPenDownDeg = -90.0f;
// A goal is reached when every servo stands within this many raw units of it.
constexpr int kArrivalUnits = 2;

// How long drawing the plan takes with the settings, from the arm's joints [q1, q2] at the
// plan's start tip [s]: the streamed travel, strokes and pen moves, and an allowance for each
// arrival check.
double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun);

// Where a run stands, for a caller that shows it.
struct RunProgress {
  std::size_t iStroke = 0;  // the stroke drawn or travelled to, from 0
  std::size_t iStrokeCount = 0;
  double fDrawnMm = 0.0;  // drawn so far [mm]
  double fTotalMm = 0.0;  // of the whole plan [mm]
  double fElapsedS = 0.0;
  double fEstimateS = 0.0;  // of the whole run [s]
  bool bDone = false;       // every stroke drawn
};

// What a caller adds to a run: its progress (a few times a second, and once at the end) and a
// stop request, asked before each goal and while the run waits for the arm. A stop lifts the
// pen where it stands and ends the run with kRunStopped.
struct RunHooks {
  std::function<void(const RunProgress&)> fnProgress;
  std::function<bool()> fnStopRequested;
};
constexpr int kRunStopped = 2;

// Draws the plan. Progress goes to p_oProgress as one line (rewritten in place when
// p_bTerminal, else a new line every few seconds). Returns 0 when every stroke was drawn;
// 1 after one line on p_oProgress when the arm did not arrive in time or the bus was lost.
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal);
// The same with the caller's hooks; kRunStopped when their stop request ended it.
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
             const RunHooks& p_oHooks);

}  // namespace plot
