#pragma once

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
  float fPenUpDeg = -70.0f;       // [deg] the middle joint (the pen lift) up
  float fPenDownDeg = -90.0f;     // [deg] and down
};
// A goal is reached when every servo stands within this many raw units of it.
constexpr int kArrivalUnits = 2;

// How long drawing the plan takes with the settings, from the arm's joints [q1, q2] at the
// plan's start tip [s]: the streamed travel, strokes and pen moves, and an allowance for each
// arrival check.
double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun);

// Draws the plan, through the chain's calibration (MotorChain::setCalibration). Progress goes to
// p_oProgress as one line (rewritten in place when p_bTerminal, else a new line every few seconds).
// Returns 0 when every stroke was drawn; 1 after one line on p_oProgress when the arm did not
// arrive in time or the bus was lost.
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal);

}  // namespace plot
