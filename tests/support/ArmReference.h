#pragma once

#include <array>
#include <string>

#include "SimState.h"

// The tests' own account of the arm's maths, written out here and never taken from the code
// under test, so that a fault there cannot hide in the expected values.

// Joint angle of a raw servo position by the driver's documented map [rad]:
// slope = (2.6179938 - -2.6179938) / (1023 - 0), offset = -2.6179938 - 0 * slope, evaluated in
// float in that order. Not clamped: raw values beyond 0..1023 map on the same line.
float angleOfRaw(int p_iRaw);

// [rad] -> [deg], in double as r * 180 / pi, rounded to float.
float degreesOfRadians(float p_fRadians);

// End point of the two links for joint angles q1, q2 [rad], in the length unit of L1, L2:
// x = L1*cos(q1) + L2*cos(s), y = L1*sin(q1) + L2*sin(s), s = q1 + q2, all in float.
std::array<float, 2> armPoint(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2);

// End point of the simulated arm from the servos' present positions in a state, in double;
// servo 3 is mounted mirrored, so q2 is minus its angle. Servos 1 and 3 must be in the state.
std::array<double, 2> armPosition(const SimState& p_oState, double p_fL1, double p_fL2);

// How the simulated arm was built: the IDs of its two links' servos and the horn offsets
// given to the simulator (--horn-offset: what each servo reads more than its horn's angle).
struct BuiltArm {
  int iId1 = 1;
  int iId3 = 3;
  double fHorn1Deg = 0.0;
  double fHorn3Deg = 0.0;
};

// End point of the arm as it truly stands [length unit of L1, L2], in double: each horn its
// offset short of what its servo reads, q2 minus the third servo's horn angle.
std::array<double, 2> builtArmPosition(const SimState& p_oState, double p_fL1, double p_fL2,
                                       const BuiltArm& p_oArm);

// The line the program prints for joint angles [rad], without its end of line:
// "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (Q1, Q2)->(X, Y)", the angles in degrees,
// each number in the stream's default format.
std::string forwardKinematicsLine(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2);
