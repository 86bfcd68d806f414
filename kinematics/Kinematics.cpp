/*
 * Computes the geometry of a planar arm with two links: tip position from joint angles, joint
 * angles from a tip position, and the Jacobian with its inverses and rank. The calculations sit in
 * functions that print nothing, and the reporting functions call them and write the results to
 * standard output. Nothing is stored between calls. Angles are radians everywhere and become
 * degrees only for printing, while lengths keep the caller's unit. A Jacobian travels as four
 * floats in row order, x row first, and its size is checked before it is analysed or inverted.
 */
#include "Kinematics.h"

#include <cmath>
#include <cstddef>
#include <iostream>

namespace {

// The double nearest pi; the unit conversions work in double.
constexpr double kdPi = 3.141592653589793;
// The float nearest pi: the second angle of the folded arm.
constexpr float kfPi = 3.14159265358979f;
constexpr std::size_t kiJacobianSize = 4;
constexpr int kiJacobianRows = 2;

// Reads columns 0 and 1 as float, so the matrix needs float elements and at least two columns. An
// empty matrix has no rows and prints just the header.
void printMatrixBlock(const char* p_sHeader, const cv::Mat& p_oMatrix) {
  std::cout << p_sHeader << std::endl;
  for (int l_iRow = 0; l_iRow < p_oMatrix.rows; ++l_iRow) {
    std::cout << "[ " << p_oMatrix.at<float>(l_iRow, 0) << ", " << p_oMatrix.at<float>(l_iRow, 1)
              << " ]" << std::endl;
  }
}

void printSizeError(std::size_t p_iSize) {
  std::cout << "[ERROR] Jacobian matrix has a size of " << p_iSize << " instead of 4" << std::endl;
}

// Fills the matrix row by row: index 2 goes to row 1, column 0. The vector must hold at least four
// elements, as nothing here checks it.
cv::Mat_<float> toMatrix(const std::vector<float>& p_vJacobian) {
  cv::Mat_<float> l_oJacobian(2, 2);
  for (std::size_t l_iIndex = 0; l_iIndex < kiJacobianSize; ++l_iIndex) {
    l_oJacobian(static_cast<int>(l_iIndex / 2), static_cast<int>(l_iIndex % 2)) =
        p_vJacobian[l_iIndex];
  }
  return l_oJacobian;
}

void printSolution(float p_fX, float p_fY, float p_fQ1, float p_fQ2) {
  std::cout << "(x, y)->(q1, q2) = (" << p_fX << ", " << p_fY << ")->(" << rad2deg(p_fQ1) << ", "
            << rad2deg(p_fQ2) << ")" << std::endl;
}

}  // namespace

// Calculates in double and rounds to float once, at the end; 90 gives about 1.5708.
float deg2rad(float p_fDegrees) {
  return static_cast<float>(static_cast<double>(p_fDegrees) / 180.0 * kdPi);
}

float rad2deg(float p_fRadians) {
  return static_cast<float>(static_cast<double>(p_fRadians) * 180.0 / kdPi);
}

// q2 is measured from the first link, so the second link points along q1 + q2. With both links 5,
// q1 = 0 and q2 = pi/2, the tip is at (5, 5).
std::array<float, 2> forwardPosition(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
  const float l_fSum = p_fQ1 + p_fQ2;
  const float l_fX = p_fL1 * std::cos(p_fQ1) + p_fL2 * std::cos(l_fSum);
  const float l_fY = p_fL1 * std::sin(p_fQ1) + p_fL2 * std::sin(l_fSum);
  return {l_fX, l_fY};
}

void printForwardKinematics(float p_fQ1, float p_fQ2, float p_fX, float p_fY) {
  std::cout << "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (" << rad2deg(p_fQ1) << ", "
            << rad2deg(p_fQ2) << ")->(" << p_fX << ", " << p_fY << ")" << std::endl;
}

std::vector<float> computeForwardKinematics(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
  const std::array<float, 2> l_aPosition = forwardPosition(p_fQ1, p_fQ2, p_fL1, p_fL2);
  printForwardKinematics(p_fQ1, p_fQ2, l_aPosition[0], l_aPosition[1]);
  return {l_aPosition[0], l_aPosition[1]};
}

// Rows are x and y, columns q1 and q2. With both links 5, q1 = 0 and q2 = pi/2 the result is about
// [-5, -5, 5, 0].
std::vector<float> computeDifferentialKinematics(float p_fQ1, float p_fQ2, float p_fL1,
                                                 float p_fL2) {
  const float l_fSum = p_fQ1 + p_fQ2;
  const float l_fSinSum = std::sin(l_fSum);
  const float l_fCosSum = std::cos(l_fSum);
  // Written as products with -L2 so that the stretched arm's x row is -0, -0.
  const float l_fJ11 = (l_fSinSum * (-p_fL2)) - (std::sin(p_fQ1) * p_fL1);
  const float l_fJ12 = l_fSinSum * (-p_fL2);
  const float l_fJ21 = (std::cos(p_fQ1) * p_fL1) + (l_fCosSum * p_fL2);
  const float l_fJ22 = l_fCosSum * p_fL2;
  return {l_fJ11, l_fJ12, l_fJ21, l_fJ22};
}

// Gets cos(q2) from the law of cosines, then q1 for each sign of q2. For the target (5, 5) with
// both links 5, cos(q2) is (50 - 50) / 50 = 0, which gives the pairs (0, pi/2) and (pi/2, -pi/2).
InverseKinematicsResult solveInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2) {
  InverseKinematicsResult l_oResult;
  const float l_fNumerator = (p_fX * p_fX + p_fY * p_fY) - (p_fL1 * p_fL1 + p_fL2 * p_fL2);
  const double l_dDenominator = static_cast<double>(p_fL1) * 2.0 * static_cast<double>(p_fL2);
  const float l_fCosQ2 = static_cast<float>(static_cast<double>(l_fNumerator) / l_dDenominator);
  // Stored before the range test, so that reportInverseKinematics can show the value for an
  // unreachable target too.
  l_oResult.fCosQ2 = l_fCosQ2;

  // The negated range test also rejects NaN (0/0 or non-finite input): no pose reaches it.
  if (!(l_fCosQ2 >= -1.0f && l_fCosQ2 <= 1.0f)) {
    // An empty solution list means out of reach: (20, 0) with both links 5 gives (400 - 50) / 50 =
    // 7.
    return l_oResult;
  }
  // At exactly 1 or -1 the two signs of q2 describe the same pose, so one solution is returned,
  // not two equal ones.
  if (l_fCosQ2 == 1.0f || l_fCosQ2 == -1.0f) {
    // Stretched or folded, q1 is the target's direction, for either ordering of the links.
    const bool l_bStretched = l_fCosQ2 == 1.0f;
    l_oResult.vSolutions.push_back({std::atan2(p_fY, p_fX), l_bStretched ? 0.0f : kfPi});
    return l_oResult;
  }
  // The reach of both links along the direction of the first. It depends on cos(q2) alone, so it
  // is the same for both signs.
  const float l_fAdjacent = p_fL1 + p_fL2 * l_fCosQ2;
  // The positive elbow must stay first: moveToPoint takes the front solution and counts on q2 >=
  // 0.
  for (const float l_fSign : {1.0f, -1.0f}) {
    const float l_fQ2 = l_fSign * std::acos(l_fCosQ2);
    // The target's direction minus the angle the bent elbow adds. The difference is not wrapped: a
    // direction of 170 degrees with an offset of -45 gives 215.
    const float l_fQ1 = std::atan2(p_fY, p_fX) - std::atan2(p_fL2 * std::sin(l_fQ2), l_fAdjacent);
    l_oResult.vSolutions.push_back({l_fQ1, l_fQ2});
  }
  return l_oResult;
}

InverseKinematicsResult reportInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2) {
  InverseKinematicsResult l_oSolved = solveInverseKinematics(p_fX, p_fY, p_fL1, p_fL2);
  std::cout << "[INFO] cos_q2= " << l_oSolved.fCosQ2 << std::endl;
  if (l_oSolved.vSolutions.empty()) {
    std::cout << "[INFO] Inverse Kinematics: No solution!" << std::endl;
  } else if (l_oSolved.vSolutions.size() == 1) {
    // Left without a line end, because printSolution completes this line.
    std::cout << "[INFO] Inverse Kinematics: One solution: ";
  } else {
    std::cout << "[INFO] Inverse Kinematics: Two solutions: " << std::endl;
  }
  for (const JointPair& l_oPair : l_oSolved.vSolutions) {
    if (l_oSolved.vSolutions.size() > 1) {
      std::cout << "\t";
    }
    printSolution(p_fX, p_fY, l_oPair.fQ1, l_oPair.fQ2);
  }
  return l_oSolved;
}

// Solves and prints through reportInverseKinematics, then flattens the pairs. The target (5, 5)
// with both links 5 gives about [2, 0, 1.571, 1.571, -1.571], and an unreachable one gives [0].
std::vector<float> computeInverseKinematics(float p_fX, float p_fY, float p_fL1, float p_fL2) {
  const InverseKinematicsResult l_oSolved = reportInverseKinematics(p_fX, p_fY, p_fL1, p_fL2);
  // The count-prefixed form: [n, q1, q2, ...].
  std::vector<float> l_vResult = {static_cast<float>(l_oSolved.vSolutions.size())};
  for (const JointPair& l_oPair : l_oSolved.vSolutions) {
    l_vResult.push_back(l_oPair.fQ1);
    l_vResult.push_back(l_oPair.fQ2);
  }
  return l_vResult;
}

// A vector of the wrong size gives an empty matrix and no message, so the caller has to test for
// it.
cv::Mat pseudoInverseJacobian(const std::vector<float>& p_vJacobian) {
  cv::Mat l_oInverse;
  if (p_vJacobian.size() != kiJacobianSize) {
    return l_oInverse;
  }
  // The pseudo-inverse stays finite at the singular poses (stretched, folded).
  cv::invert(toMatrix(p_vJacobian), l_oInverse, cv::DECOMP_SVD);
  return l_oInverse;
}

// Passes the vector straight to toMatrix, so the caller must have checked that it holds four
// elements.
void printJacobianAndInverse(const std::vector<float>& p_vJacobian, const cv::Mat& p_oInverse) {
  printMatrixBlock("=====Jacobian Matrix=====", toMatrix(p_vJacobian));
  printMatrixBlock("=====Inverse of the Jacobian Matrix=====", p_oInverse);
}

// Checks the size itself, ahead of pseudoInverseJacobian, in order to print the error that
// function leaves out.
cv::Mat computeInverseJacobianMatrix(std::vector<float> p_vJacobian) {
  if (p_vJacobian.size() != kiJacobianSize) {
    printSizeError(p_vJacobian.size());
    return cv::Mat();
  }
  cv::Mat l_oInverse = pseudoInverseJacobian(p_vJacobian);
  printJacobianAndInverse(p_vJacobian, l_oInverse);
  return l_oInverse;
}

// Finds the rank by counting the singular values whose ratio to the largest exceeds p_fTolerance.
// The stretched arm with both links 5 and q1 = 0 has the rows (0, 0) and (10, 5), hence ratios 1
// and 0, and rank 1 for a tolerance of 0.01.
std::optional<JacobianAnalysis> analyseJacobian(const std::vector<float>& p_vJacobian,
                                                float p_fTolerance) {
  if (p_vJacobian.size() != kiJacobianSize) {
    return std::nullopt;
  }
  const cv::Mat_<float> l_oJacobian = toMatrix(p_vJacobian);
  JacobianAnalysis l_oAnalysis;
  l_oAnalysis.fAbsDeterminant =
      std::fabs(p_vJacobian[0] * p_vJacobian[3] - p_vJacobian[2] * p_vJacobian[1]);
  cv::Mat l_oSingular;
  cv::Mat l_oU;
  cv::Mat l_oVt;
  // The singular values come out in descending order, which is why element 0 serves as the largest
  // below.
  cv::SVD::compute(l_oJacobian, l_oSingular, l_oU, l_oVt, 0);
  // Relative to the largest singular value; 0/0 of the all-zero matrix passes no comparison.
  const cv::Mat l_oRatio = l_oSingular / static_cast<double>(l_oSingular.at<float>(0));
  const cv::Mat l_oMask = l_oRatio > static_cast<double>(p_fTolerance);
  l_oAnalysis.iRank = cv::countNonZero(l_oMask);
  // For an exactly singular matrix LU inversion yields all zeros, unlike the pseudo-inverse from
  // pseudoInverseJacobian.
  l_oAnalysis.oLuInverse = l_oJacobian.inv(cv::DECOMP_LU);
  return l_oAnalysis;
}

int computeJacobianMatrixRank(std::vector<float> p_vJacobian, float p_fTolerance) {
  const std::optional<JacobianAnalysis> l_oAnalysis = analyseJacobian(p_vJacobian, p_fTolerance);
  if (!l_oAnalysis) {
    printSizeError(p_vJacobian.size());
    // -1 marks a wrong size and cannot be mistaken for a rank, since an all-zero matrix has rank
    // 0.
    return -1;
  }
  printMatrixBlock("=====Jacobian Matrix=====", toMatrix(p_vJacobian));
  std::cout << "=====Determinant of the Jacobian matrix=====" << std::endl;
  std::cout << l_oAnalysis->fAbsDeterminant << std::endl;
  std::cout << "=====Rank of the Jacobian matrix=====" << std::endl;
  std::cout << l_oAnalysis->iRank << " / " << kiJacobianRows << std::endl;
  printMatrixBlock("=====Inverse of the Jacobian Matrix=====", l_oAnalysis->oLuInverse);
  return l_oAnalysis->iRank;
}
