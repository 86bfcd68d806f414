#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Kinematics of the planar two-link arm. q1 is the first link's angle from the
// x axis (counter-clockwise positive), q2 the second link's angle relative to
// the first; lengths and coordinates share the caller's unit. Single-precision
// arithmetic in the stated order; console lines end with std::endl.

// [deg] -> [rad], in double: d / 180 * pi.
float deg2rad(float p_fDegrees);
// [rad] -> [deg], in double: r * 180 / pi.
float rad2deg(float p_fRadians);

// Forward map: x = L1 cos q1 + L2 cos(q1 + q2), y = L1 sin q1 + L2 sin(q1 + q2).
// Returns [x, y]; prints one line.
std::vector<float> computeForwardKinematics(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2);

// Jacobian [J11, J12, J21, J22] row-major, rows (x, y), columns (q1, q2).
std::vector<float> computeDifferentialKinematics(float p_fQ1, float p_fQ2, float p_fL1,
                                                 float p_fL2);

// Inverse map: cos q2 = (x^2 + y^2 - L1^2 - L2^2) / (2 L1 L2),
// q1 = atan2(y, x) - atan2(L2 sin q2, L1 + L2 cos q2).
// Returns [0], [1, q1, q2] or [2, q1a, q2a, q1b, q2b] with q2a >= 0; prints its working.
std::vector<float> computeInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2);

// SVD pseudo-inverse of the Jacobian vector as a 2x2 CV_32F matrix (rows q1, q2;
// columns x, y); empty when the vector does not hold four values. Prints both matrices.
cv::Mat computeInverseJacobianMatrix(std::vector<float> p_vJacobian);

// Number of singular values whose ratio to the largest exceeds p_fTolerance
// (strictly); -1 when the vector does not hold four values. Prints the matrix,
// |det|, the rank and the LU inverse.
int computeJacobianMatrixRank(std::vector<float> p_vJacobian, float p_fTolerance);
