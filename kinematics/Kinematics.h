#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// Kinematics of the planar two-link arm. q1 [rad] is the first link's angle from the
// x axis (counter-clockwise positive), q2 [rad] the second link's angle relative to the
// first; the link lengths L1, L2 and the point (x, y) share the caller's length unit
// (nothing here converts lengths). Arithmetic is single precision in the order written
// below; console lines go to std::cout, each ended by std::endl, floats in the stream's
// default format. No function validates its arguments or keeps state.
//
// Forward:  x = L1 cos q1 + L2 cos(q1 + q2)
//           y = L1 sin q1 + L2 sin(q1 + q2)
// Inverse:  cos q2 = (x^2 + y^2 - L1^2 - L2^2) / (2 L1 L2),  q2 = +-acos(cos q2)
//           q1 = atan2(y, x) - atan2(L2 sin q2, L1 + L2 cos q2)
// Jacobian: J = [dx/dq1 dx/dq2; dy/dq1 dy/dq2], det J = L1 L2 sin q2, so the arm is
//           singular stretched (q2 = 0) and folded (q2 = +-pi).

// Two kinds of function: the pure ones (forwardPosition, solveInverseKinematics,
// pseudoInverseJacobian, analyseJacobian and computeDifferentialKinematics) return values and
// print nothing; the compute* ones print the system's console lines and return the same
// values as before, built on the pure ones.

// One pose of the two links [rad].
struct JointPair {
  float fQ1 = 0.0f;
  float fQ2 = 0.0f;
};

// What the inverse map found for a point.
struct InverseKinematicsResult {
  float fCosQ2 = 0.0f;                // cos q2 as computed; out of [-1, 1] or NaN: no solution
  std::vector<JointPair> vSolutions;  // none, one (stretched or folded) or two (elbow +, -)
};

// Singular values and inverse of a Jacobian, for the rank diagnostic.
struct JacobianAnalysis {
  float fAbsDeterminant = 0.0f;  // |J11*J22 - J21*J12|
  int iRank = 0;                 // singular values above the tolerance, relative to the largest
  cv::Mat oLuInverse;            // whatever LU yields, also at a singular pose
};

// [deg] -> [rad], computed in double as d / 180 * pi and rounded to float.
float deg2rad(float p_fDegrees);
// [rad] -> [deg], computed in double as r * 180 / pi and rounded to float;
// rad2deg(deg2rad(d)) gives back d for the angles the system uses (-90, -70, 180).
float rad2deg(float p_fRadians);

// Forward map without output: joint angles [rad] -> end-effector point [x, y], computed as
// computeForwardKinematics does (bit-identical). Never fails.
std::array<float, 2> forwardPosition(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2);

// The line computeForwardKinematics prints for angles [rad] and the point they give.
void printForwardKinematics(float p_fQ1, float p_fQ2, float p_fX, float p_fY);

// Forward map: joint angles [rad] -> end-effector point [x, y] (length unit of L1, L2).
// x = L1*cos(q1) + L2*cos(s), y = L1*sin(q1) + L2*sin(s), s = q1 + q2, all in float.
// Prints "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (Q1, Q2)->(X, Y)" with the
// angles in degrees. Never fails.
std::vector<float> computeForwardKinematics(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2);

// Differential map: joint angles [rad] -> Jacobian vector [J11, J12, J21, J22], the 2x2
// Jacobian row-major (rows x, y; columns q1, q2), element k at row k / 2, column k % 2:
//   J11 = sin(s)*(-L2) - sin(q1)*L1,  J12 = sin(s)*(-L2),
//   J21 = cos(q1)*L1 + cos(s)*L2,     J22 = cos(s)*L2,   s = q1 + q2.
// The stretched arm at q1 = q2 = 0 gives [-0, -0, L1 + L2, L2]. Prints nothing.
std::vector<float> computeDifferentialKinematics(float p_fQ1, float p_fQ2, float p_fL1,
                                                 float p_fL2);

// Inverse map without output: the solutions computeInverseKinematics reports, in its order
// (q2 >= 0 first). Never fails.
InverseKinematicsResult solveInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2);

// The inverse map with computeInverseKinematics' console lines, its result as a value.
InverseKinematicsResult reportInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2);

// Inverse map: point (x, y) -> joint angles [rad]. Returns
//   [0]                     out of reach (cos q2 beyond +-1, infinite, or not a number);
//   [1, q1, q2]             cos q2 exactly 1 (stretched, q2 = 0) or exactly -1
//                           (folded, q2 = the float nearest pi); q1 = atan2(y, x) for
//                           either ordering of the links (folded with L1 < L2 that
//                           pose ends opposite the target);
//   [2, q1a, q2a, q1b, q2b] otherwise, q2a = +acos(cos q2) in [0, pi] first, q2b = -q2a.
// Feeding a two-solution pair to computeForwardKinematics with the same lengths gives
// back (x, y) to single-precision rounding.
// Prints "[INFO] cos_q2= C" first, then the outcome: "[INFO] Inverse Kinematics: No
// solution!", "... One solution: (x, y)->(q1, q2) = (X, Y)->(Q1, Q2)", or "... Two
// solutions: " followed by one tab-prefixed "(x, y)->(q1, q2) = ..." line per pair,
// angles in degrees. Never fails.
std::vector<float> computeInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2);

// Pseudo-inverse without output: as computeInverseJacobianMatrix, empty for a vector not
// holding four values.
cv::Mat pseudoInverseJacobian(const std::vector<float>& p_vJacobian);

// The blocks computeInverseJacobianMatrix prints for a four-value Jacobian vector and its
// inverse.
void printJacobianAndInverse(const std::vector<float>& p_vJacobian, const cv::Mat& p_oInverse);

// Jacobian vector -> its Moore-Penrose pseudo-inverse by SVD: a 2x2 CV_32F matrix with
// rows (q1, q2) and columns (x, y), mapping [vx; vy] to [dq1; dq2]. Finite also at a
// singular pose. Prints the "=====Jacobian Matrix=====" and "=====Inverse of the
// Jacobian Matrix=====" blocks, one "[ a, b ]" line per row.
// A vector not holding four values prints "[ERROR] Jacobian matrix has a size of N
// instead of 4" and returns an empty matrix.
cv::Mat computeInverseJacobianMatrix(std::vector<float> p_vJacobian);

// Rank diagnostic without output: as computeJacobianMatrixRank; nothing for a vector not
// holding four values.
std::optional<JacobianAnalysis> analyseJacobian(const std::vector<float>& p_vJacobian,
                                                float p_fTolerance);

// Diagnostic: the number of singular values whose ratio to the largest is strictly
// greater than p_fTolerance (0, 1 or 2; 0 for the all-zero matrix, 0 for a tolerance of
// 1 or more). Prints the Jacobian block, |J11*J22 - J21*J12|, "RANK / 2" and the LU
// inverse (whatever LU yields when the matrix is singular).
// A vector not holding four values prints the size error line and returns -1.
int computeJacobianMatrixRank(std::vector<float> p_vJacobian, float p_fTolerance);
