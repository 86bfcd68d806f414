#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ArmDescription.h"
#include "PlotPlan.h"

// The plotter's one model of time: every goal the runner streams, with the time it is due.
// Along a stroke the tip follows a velocity profile: its speed held to the drawing speed, to
// what the servos' top speed allows there (through the arm's joint rates), and at each vertex
// to a speed set by the turn's angle, its acceleration held to a limit. Pen-up travel moves the
// joints along a straight line in joint space at the servos' speed; lifting and lowering the
// pen take the pen joint's time at that speed. Nothing waits beyond that, so the dry run's
// estimate is the schedule's duration. Lengths in mm, angles in rad, times in s.
namespace plot {

// The tip's acceleration by default [mm/s2]: 0.8 g, about 80 to 160 rad/s2 at the joints of a
// 10 cm arm, well within what these servos do on every goal step (they bring no ramp of their
// own and reach their top speed within a few ms), and gentle for a pen on paper.
constexpr float kDefaultAccelMmPerS2 = 8000.0f;
// Share of the servos' top speed that the schedule asks of any joint: goals and moving speeds
// are whole raw units, rounded up, and must stay within the top speed.
constexpr float kJointSpeedFraction = 0.95f;

struct MotionLimits {
  float fSpeedMmPerS = 30.0f;                  // [mm/s] of the tip along a stroke
  float fAccelMmPerS2 = kDefaultAccelMmPerS2;  // [mm/s2] of the tip along a stroke
  float fRateHz = 50.0f;                       // [Hz]: no sample lasts longer than a period
  float fPenUpDeg = arm::kPenUpDeg;            // [deg] of the pen joint, lifted
  float fPenDownDeg = arm::kPenDownDeg;        // [deg] of the pen joint, on the paper
};

// Speed of the tip through a vertex where the path turns by p_fTurn [rad] (0 straight on, pi
// back on itself) [mm/s]: the speed at which an arc that leaves the corner by a small fixed
// deviation (0.2 mm) is run at the acceleration limit. Infinite for a straight line, 0 for a
// hairpin.
double cornerSpeed(double p_fTurn, double p_fAccelMmPerS2);

// One point of a stroke's profile, reached fDuration after the previous one.
struct ProfilePoint {
  cv::Point2f oTip;        // [mm]
  cv::Vec2f oJoints;       // [q1, q2] on the stroke's branch [rad]
  double fArc = 0.0;       // [mm] from the stroke's start
  double fSpeed = 0.0;     // [mm/s] of the tip there
  double fDuration = 0.0;  // [s] since the previous point; 0 for the first
};

struct StrokeProfile {
  // The first at the stroke's start, the last at its end, every vertex among them; between
  // vertices equal steps in time of at most one period.
  std::vector<ProfilePoint> vPoints;
  // Speed through each vertex of the stroke (after repeated points are dropped) [mm/s]: 0 at
  // both ends, elsewhere the corner's speed unless the segments around it or the distance to
  // brake in hold it lower.
  std::vector<double> vVertexSpeeds;
  double fDuration = 0.0;  // [s]: the sum of the points' durations
};

// The profile of one stroke with the limits. No points when a point of the stroke has no joint
// solution on the stroke's branch.
StrokeProfile profileStroke(const Stroke& p_oStroke, const ArmReach& p_oArm,
                            const MotionLimits& p_oLimits);

// The goals of the three joints in motor order [rad]: first link, pen joint, second link.
struct Goal {
  float fQ1 = 0.0f;
  float fPen = 0.0f;
  float fQ2 = 0.0f;
};

// A goal and the time its joints take to reach it from the previous one [s].
struct Sample {
  Goal oGoal;
  double fDuration = 0.0;
};

// What drawing one stroke streams, in order. A phase whose joints need not move is empty.
struct StrokeMotion {
  std::vector<Sample> vLift;    // the pen up where the tip stands
  std::vector<Sample> vTravel;  // the joints to the stroke's start, the pen up
  std::vector<Sample> vLower;   // the pen down
  std::vector<Sample> vDraw;    // along the stroke's profile; empty: the stroke is not drawn
};

struct Schedule {
  std::vector<StrokeMotion> vStrokes;  // one per stroke of the plan, in its order
  std::vector<Sample> vFinalLift;      // the pen up after the last stroke
  double fSeconds = 0.0;               // [s]: the sum of every sample's duration
};

// A straight joint-space move from p_oFrom to p_oTo, the joint that moves most at
// kJointSpeedFraction of the servos' top speed, in equal steps of at most one period at
// p_fRateHz, the last at p_oTo. Empty when no joint moves.
std::vector<Sample> jointMove(const Goal& p_oFrom, const Goal& p_oTo, float p_fRateHz);

// The whole drawing of the plan from the joints at p_oStart: per stroke the pen lifted, the
// travel, the pen lowered and the stroke's profile; then the pen lifted. A stroke with no
// profile gets no motion at all, nor do the strokes before p_iFirstStroke (a drawing that goes
// on from that stroke travels to it from p_oStart).
Schedule makeSchedule(const Plan& p_oPlan, const ArmReach& p_oArm, const MotionLimits& p_oLimits,
                      const Goal& p_oStart, std::size_t p_iFirstStroke = 0);

// The moving speed [register units, 1 to 1023] that takes a servo from raw position p_iFrom to
// p_iTo in p_fSeconds or a hair less (rounded up), the top speed where that is not enough.
// Nothing when it does not move: 0 would mean full speed, so the speed it had is kept.
std::optional<unsigned short> movingSpeedFor(int p_iFrom, int p_iTo, double p_fSeconds);

// The sum of the samples' durations [s].
double durationOf(const std::vector<Sample>& p_vSamples);

}  // namespace plot
