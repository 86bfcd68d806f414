#pragma once

#include <ostream>
#include <string>

#include "PlotPlan.h"
#include "PlotSchedule.h"

class MotorChain;

// Drawing a plan with the arm: the plan's schedule (PlotSchedule.h) streamed goal by goal,
// each Sync Write carrying every joint's goal and the moving speed that brings it there when
// the next goal is due, so the joints move together. The stream's own Sync Reads check that
// the arm has arrived where a phase begins (the stroke's start, the pen down, the stroke's
// end). Times in s.
namespace plot {

struct RunSettings {
  float fSpeedMmPerS = 30.0f;                  // [mm/s] along the strokes
  float fAccelMmPerS2 = kDefaultAccelMmPerS2;  // [mm/s2] along the strokes
  float fRateHz = 50.0f;                       // [Hz]: at least this many goals a second
  double fArrivalTimeoutS = 5.0;  // [s] to arrive at a stroke's start, or the pen to move
  std::string sDevice;            // named in the failure lines
};

// The motion limits of the settings.
MotionLimits motionLimits(const RunSettings& p_oRun);

// How long drawing the plan takes with the settings [s]: the duration of its schedule from
// the joints at the plan's start tip, the pen joint at its centre (0 rad) as the dry run takes
// the arm, stretched with every servo at its centre.
double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun);

// Draws the plan. Progress goes to p_oProgress as one line (rewritten in place when
// p_bTerminal, else a new line every few seconds). Returns 0 when every stroke was drawn;
// 1 after one line on p_oProgress when the arm did not arrive in time or the bus was lost.
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal);

}  // namespace plot
