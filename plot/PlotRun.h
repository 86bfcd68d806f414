#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "ArmDescription.h"
#include "PlotPlan.h"
#include "PlotSchedule.h"

class MotorChain;

// Drawing a plan with the arm: the plan's schedule (PlotSchedule.h) streamed goal by goal,
// each Sync Write carrying every joint's goal and the moving speed that brings it there when
// the next goal is due, so the joints move together. The stream's own Sync Reads check that
// the arm has arrived where a phase begins (the stroke's start, the pen down, the stroke's
// end). Times in s.
namespace plot {

class RunControl;

struct RunSettings {
  float fSpeedMmPerS = 30.0f;                  // [mm/s] along the strokes
  float fAccelMmPerS2 = kDefaultAccelMmPerS2;  // [mm/s2] along the strokes
  float fRateHz = 50.0f;                       // [Hz]: at least this many goals a second
  double fArrivalTimeoutS = 5.0;  // [s] to arrive at a stroke's start, or the pen to move
  std::string sDevice;            // named in the failure lines
  // Middle joint (the pen lift) up and down [deg].
  float fPenUpDeg = arm::kPenUpDeg;
  float fPenDownDeg = arm::kPenDownDeg;
  std::size_t iFirstStroke = 0;    // index of the first stroke drawn; those before are skipped
  RunControl* pControl = nullptr;  // stop and pause requests; none: the run is not stopped
};

// A goal is reached when every servo stands within this many raw units of it.
constexpr int kArrivalUnits = arm::kArrivalUnits;

// The motion limits of the settings, the pen heights among them.
MotionLimits motionLimits(const RunSettings& p_oRun);

// How long drawing the plan takes with the settings [s]: the duration of its schedule from
// the joints at the plan's start tip, the pen joint at its centre (0 rad) as the dry run takes
// the arm, stretched with every servo at its centre.
double estimateSeconds(const Plan& p_oPlan, const ArmReach& p_oArm, const RunSettings& p_oRun);

// Where a run stands, for a caller that shows it.
struct RunProgress {
  std::size_t iStroke = 0;  // the stroke drawn or travelled to, from 0
  std::size_t iStrokeCount = 0;
  double fDrawnMm = 0.0;  // drawn so far, the strokes before the first included [mm]
  double fTotalMm = 0.0;  // of the whole plan [mm]
  double fElapsedS = 0.0;
  double fEstimateS = 0.0;  // of the whole run: elapsed and left [s]
  bool bDone = false;       // every stroke drawn
};

// What a program that holds no RunControl adds to a run: its progress (a few times a second,
// and once at the end) and a stop request, asked where a RunControl's is. A stop lifts the pen
// where it stands and ends the run with kRunStopped.
struct RunHooks {
  std::function<void(const RunProgress&)> fnProgress;
  std::function<bool()> fnStopRequested;
};
constexpr int kRunStopped = 2;

// Draws the plan from stroke p_oRun.iFirstStroke, through the chain's calibration
// (MotorChain::setCalibration). Before anything moves, the servos' moving
// speed is set to full (no speed limit): the streamed goals are timed for it, whatever an
// earlier program left there. The pen travels only once it has been read as up. Progress goes
// to p_oProgress as one line (rewritten in place when p_bTerminal, else a new line every few
// seconds); the last line says what was drawn and in how long. Returns the exit status:
//   0 every stroke drawn;
//   1 a servo stopped answering, did not arrive in time, or the bus failed: the pen is lifted
//     where the pen servo still answers, and one line names the servos, the stroke reached and
//     the --from-stroke that goes on;
//   130 or 143 (RunControl::stopStatus) stopped on request: the pen lifted (unless a second
//     signal came meanwhile), then "stopped at stroke N of M (P% drawn); to go on:
//     --from-stroke N".
// When p_oRun.pControl reads keys, a space pauses (the pen lifted, the arm held) and goes on
// (the pen lowered where it was lifted).
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal);
// The same with the caller's hooks; kRunStopped when their stop request ended it.
int drawPlan(const Plan& p_oPlan, const ArmReach& p_oArm, MotorChain& p_oMotorChain,
             const RunSettings& p_oRun, std::ostream& p_oProgress, bool p_bTerminal,
             const RunHooks& p_oHooks);

}  // namespace plot
