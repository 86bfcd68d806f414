/*
 * Checks the inverse and the rank of a 2x2 Jacobian passed as four floats, row by row. The inverse
 * comes back as a float cv::Mat and turns into the pseudo-inverse when the matrix is singular. The
 * rank counts the singular values whose quotient with the largest one exceeds a tolerance, and
 * that call also prints a ten-line diagnostic with its own LU inverse. The tested wrong sizes give
 * a single error line and an empty matrix or -1. The quiet helpers swallow the printed text for
 * tests that look at values alone.
 */
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Kinematics.h"
#include "TestText.h"

namespace {

using ::testing::SizeIs;

// Fatal assertions need a function returning void, and they leave this helper, not the calling
// test. Shape and element type are checked first because at<float> would misread a matrix of
// another type or size.
void expectMatrixNear(const cv::Mat& p_oActual, float p_f00, float p_f01, float p_f10, float p_f11,
                      float p_fTolerance) {
  ASSERT_EQ(p_oActual.rows, 2);
  ASSERT_EQ(p_oActual.cols, 2);
  ASSERT_EQ(p_oActual.type(), CV_32FC1);
  EXPECT_NEAR(p_oActual.at<float>(0, 0), p_f00, p_fTolerance);
  EXPECT_NEAR(p_oActual.at<float>(0, 1), p_f01, p_fTolerance);
  EXPECT_NEAR(p_oActual.at<float>(1, 0), p_f10, p_fTolerance);
  EXPECT_NEAR(p_oActual.at<float>(1, 1), p_f11, p_fTolerance);
}

cv::Mat quietInverse(const std::vector<float>& p_vJacobian) {
  ConsoleCapture l_oSilence;
  // The result is built before the capture is destroyed, so everything the call prints is
  // swallowed.
  return computeInverseJacobianMatrix(p_vJacobian);
}

int quietRank(const std::vector<float>& p_vJacobian, float p_fTolerance) {
  ConsoleCapture l_oSilence;
  return computeJacobianMatrixRank(p_vJacobian, p_fTolerance);
}

TEST(InverseJacobian, DiagonalMatrixPrintsBothBlocksAndInvertsItsDiagonal) {
  ConsoleCapture l_oCapture;
  const cv::Mat l_oInverse = computeInverseJacobianMatrix({2.0f, 0.0f, 0.0f, 4.0f});
  EXPECT_EQ(l_oCapture.lines(),
            (std::vector<std::string>{"=====Jacobian Matrix=====", "[ 2, 0 ]", "[ 0, 4 ]",
                                      "=====Inverse of the Jacobian Matrix=====", "[ 0.5, 0 ]",
                                      "[ 0, 0.25 ]"}));
  expectMatrixNear(l_oInverse, 0.5f, 0.0f, 0.0f, 0.25f, 1e-7f);
}

// Rows of the inverse belong to the joints, columns to x and y.
TEST(InverseJacobian, FillsRowMajorAndReturnsTheInverse) {
  // The determinant is -2, so the inverse is [4, -2; -3, 1] / -2. The unequal off-diagonal values
  // here and in the next line reveal a transposed result.
  expectMatrixNear(quietInverse({1.0f, 2.0f, 3.0f, 4.0f}), -2.0f, 1.0f, 1.5f, -0.5f, 1e-5f);
  expectMatrixNear(quietInverse({0.0f, 2.0f, -4.0f, 0.0f}), 0.0f, -0.25f, 0.5f, 0.0f, 1e-6f);
}

TEST(InverseJacobian, StretchedArmGivesPseudoInverse) {
  ConsoleCapture l_oCapture;
  // With one non-zero row, the pseudo-inverse is that row as a column divided by its squared
  // length: 15 / 250 = 0.06 and 5 / 250 = 0.02. Both belong to the y column; the x column stays
  // zero.
  const cv::Mat l_oInverse = computeInverseJacobianMatrix({-0.0f, -0.0f, 15.0f, 5.0f});
  EXPECT_EQ(l_oCapture.lines(),
            (std::vector<std::string>{"=====Jacobian Matrix=====", "[ -0, -0 ]", "[ 15, 5 ]",
                                      "=====Inverse of the Jacobian Matrix=====", "[ 0, 0.06 ]",
                                      "[ 0, 0.02 ]"}));
  expectMatrixNear(l_oInverse, 0.0f, 0.06f, 0.0f, 0.02f, 1e-6f);
}

TEST(InverseJacobian, AllZeroMatrixGivesZeroMatrix) {
  // The zero tolerance demands exact zeros, which also rules out NaN from a division by zero.
  expectMatrixNear(quietInverse({0.0f, 0.0f, 0.0f, 0.0f}), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

// At regular poses of the arm the pseudo-inverse is the inverse: J * inverse = I.
TEST(InverseJacobian, InvertsTheArmJacobianAtRegularPoses) {
  // Each row is q1, q2, l1, l2. The determinant is l1 * l2 * sin(q2), so q2 stays clear of 0 and
  // pi.
  const float l_fPoses[][4] = {
      {0.3f, 1.2f, 10.0f, 5.0f}, {-2.0f, -0.7f, 10.0f, 5.0f}, {1.0f, 2.8f, 4.0f, 9.0f}};
  for (const auto& l_fPose : l_fPoses) {
    SCOPED_TRACE(l_fPose[0]);
    const std::vector<float> l_vJacobian =
        computeDifferentialKinematics(l_fPose[0], l_fPose[1], l_fPose[2], l_fPose[3]);
    const cv::Mat l_oInverse = quietInverse(l_vJacobian);
    const cv::Mat_<float> l_oJacobian =
        (cv::Mat_<float>(2, 2) << l_vJacobian[0], l_vJacobian[1], l_vJacobian[2], l_vJacobian[3]);
    // For cv::Mat the * operator is the matrix product, not an element-wise one.
    expectMatrixNear(l_oJacobian * l_oInverse, 1.0f, 0.0f, 0.0f, 1.0f, 1e-5f);
  }
}

struct SizeCase {
  std::size_t iSize;
};
void PrintTo(const SizeCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.iSize; }

class JacobianWrongSize : public ::testing::TestWithParam<SizeCase> {};
INSTANTIATE_TEST_SUITE_P(Jacobian, JacobianWrongSize,
                         ::testing::Values(SizeCase{0}, SizeCase{1}, SizeCase{3}, SizeCase{5},
                                           SizeCase{16}));

std::string sizeErrorLine(std::size_t p_iSize) {
  return "[ERROR] Jacobian matrix has a size of " + std::to_string(p_iSize) + " instead of 4";
}

TEST_P(JacobianWrongSize, InverseIsEmptyAfterOneErrorLine) {
  const std::size_t l_iSize = GetParam().iSize;
  ConsoleCapture l_oCapture;
  // The parentheses ask for l_iSize elements of value 1; braces would mean a list of two elements.
  const cv::Mat l_oInverse = computeInverseJacobianMatrix(std::vector<float>(l_iSize, 1.0f));
  EXPECT_EQ(l_oCapture.lines(), (std::vector<std::string>{sizeErrorLine(l_iSize)}));
  EXPECT_TRUE(l_oInverse.empty());
  EXPECT_EQ(l_oInverse.rows, 0);
  EXPECT_EQ(l_oInverse.cols, 0);
  EXPECT_EQ(l_oInverse.data, nullptr);
}

TEST_P(JacobianWrongSize, RankIsMinusOneAfterOneErrorLine) {
  const std::size_t l_iSize = GetParam().iSize;
  ConsoleCapture l_oCapture;
  // Valid ranks run from 0 to 2, so -1 cannot be mistaken for one.
  EXPECT_EQ(computeJacobianMatrixRank(std::vector<float>(l_iSize, 1.0f), 0.5f), -1);
  EXPECT_EQ(l_oCapture.lines(), (std::vector<std::string>{sizeErrorLine(l_iSize)}));
}

struct RankCase {
  const char* sName;
  std::vector<float> vJacobian;
  // Compared with each quotient, not with the singular values themselves. For {1, 2, 3, 4} these
  // are about 5.465 and 0.366, so the quotient 0.067 passes 1e-3 but not 0.5. With a negative
  // tolerance even the stretched arm's zero quotient counts, yet the all-zero matrix keeps rank 0.
  float fTolerance;
  int iRank;
};
void PrintTo(const RankCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.sName; }

// diag(2, 4) has the singular values 4 and 2, so the quotients 1 and 0.5; the
// comparison with the tolerance is strict.
const RankCase kRankCases[] = {
    {"quotient_above_tolerance", {2.0f, 0.0f, 0.0f, 4.0f}, 0.4f, 2},
    {"quotient_equal_to_tolerance", {2.0f, 0.0f, 0.0f, 4.0f}, 0.5f, 1},
    {"quotient_below_tolerance", {2.0f, 0.0f, 0.0f, 4.0f}, 0.6f, 1},
    {"tolerance_one", {2.0f, 0.0f, 0.0f, 4.0f}, 1.0f, 0},
    {"tolerance_above_one", {2.0f, 0.0f, 0.0f, 4.0f}, 1.5f, 0},
    {"negative_tolerance", {2.0f, 0.0f, 0.0f, 4.0f}, -0.1f, 2},
    {"stretched_arm", {-0.0f, -0.0f, 15.0f, 5.0f}, 1e-6f, 1},
    {"stretched_arm_negative_tolerance", {-0.0f, -0.0f, 15.0f, 5.0f}, -1.0f, 2},
    {"stretched_arm_tolerance_one", {-0.0f, -0.0f, 15.0f, 5.0f}, 1.0f, 0},
    {"all_zero", {0.0f, 0.0f, 0.0f, 0.0f}, 0.5f, 0},
    {"all_zero_negative_tolerance", {0.0f, 0.0f, 0.0f, 0.0f}, -1.0f, 0},
    {"regular_small_tolerance", {1.0f, 2.0f, 3.0f, 4.0f}, 1e-3f, 2},
    {"regular_large_tolerance", {1.0f, 2.0f, 3.0f, 4.0f}, 0.5f, 1},
};

class JacobianRankCase : public ::testing::TestWithParam<RankCase> {};
INSTANTIATE_TEST_SUITE_P(JacobianRank, JacobianRankCase, ::testing::ValuesIn(kRankCases),
                         [](const auto& p_oInfo) { return std::string(p_oInfo.param.sName); });

TEST_P(JacobianRankCase, CountsSingularValueQuotientsAboveTolerance) {
  const RankCase& l_oCase = GetParam();
  ConsoleCapture l_oCapture;
  EXPECT_EQ(computeJacobianMatrixRank(l_oCase.vJacobian, l_oCase.fTolerance), l_oCase.iRank);
  const std::vector<std::string> l_vLines = l_oCapture.lines();
  // Three lines for the matrix, two for the determinant, two for the rank and three for the
  // inverse, which puts the rank title at index 5 and its value at 6.
  ASSERT_THAT(l_vLines, SizeIs(10));
  EXPECT_EQ(l_vLines[5], "=====Rank of the Jacobian matrix=====");
  EXPECT_EQ(l_vLines[6], std::to_string(l_oCase.iRank) + " / 2");
}

TEST(JacobianRank, PrintsMatrixDeterminantRankAndLuInverse) {
  ConsoleCapture l_oCapture;
  // The determinant is 1*4 - 3*2 = -2, and its line shows 2.
  EXPECT_EQ(computeJacobianMatrixRank({1.0f, 2.0f, 3.0f, 4.0f}, 1e-3f), 2);
  EXPECT_EQ(l_oCapture.lines(),
            (std::vector<std::string>{"=====Jacobian Matrix=====", "[ 1, 2 ]", "[ 3, 4 ]",
                                      "=====Determinant of the Jacobian matrix=====", "2",
                                      "=====Rank of the Jacobian matrix=====", "2 / 2",
                                      "=====Inverse of the Jacobian Matrix=====", "[ -2, 1 ]",
                                      "[ 1.5, -0.5 ]"}));
}

// The determinant line is |e0*e3 - e2*e1|, never negative.
TEST(JacobianRank, DeterminantLineIsTheMagnitude) {
  // The second and third cases have negative determinants, -1 and -2; the fourth gives 3*2 - 0.5*1
  // = 5.5.
  const struct {
    std::vector<float> vJacobian;
    const char* sLine;
  } l_oCases[] = {{{2.0f, 0.0f, 0.0f, 4.0f}, "8"},
                  {{0.0f, 1.0f, 1.0f, 0.0f}, "1"},
                  {{1.0f, 2.0f, 3.0f, 4.0f}, "2"},
                  {{3.0f, 1.0f, 0.5f, 2.0f}, "5.5"},
                  {{-0.0f, -0.0f, 15.0f, 5.0f}, "0"}};
  for (const auto& l_oCase : l_oCases) {
    SCOPED_TRACE(l_oCase.sLine);
    ConsoleCapture l_oCapture;
    computeJacobianMatrixRank(l_oCase.vJacobian, 0.5f);
    const std::vector<std::string> l_vLines = l_oCapture.lines();
    ASSERT_THAT(l_vLines, SizeIs(10));
    EXPECT_EQ(l_vLines[3], "=====Determinant of the Jacobian matrix=====");
    EXPECT_EQ(l_vLines[4], l_oCase.sLine);
  }
}

// The diagnostic inverts by LU, which gives up on a singular matrix, where the control
// path's SVD still returns the pseudo-inverse.
TEST(JacobianRank, SingularMatrixPrintsTheLuResult) {
  ConsoleCapture l_oCapture;
  computeJacobianMatrixRank({-0.0f, -0.0f, 15.0f, 5.0f}, 1e-6f);
  const std::vector<std::string> l_vLines = l_oCapture.lines();
  ASSERT_THAT(l_vLines, SizeIs(10));
  EXPECT_EQ(l_vLines[7], "=====Inverse of the Jacobian Matrix=====");
  EXPECT_EQ(l_vLines[8], "[ 0, 0 ]");
  EXPECT_EQ(l_vLines[9], "[ 0, 0 ]");
  // The same matrix through the other function has 0.06 here, which shows that the two inverses
  // differ.
  EXPECT_NE(quietInverse({-0.0f, -0.0f, 15.0f, 5.0f}).at<float>(0, 1), 0.0f);
}

TEST(JacobianRank, RankAgreesWithRegularAndSingularArmPoses) {
  // sin(1.1) keeps the two columns independent. In the next line q2 = 0 makes them parallel, and
  // the tolerance of 1e-3 absorbs a small singular value left over by float rounding.
  EXPECT_EQ(quietRank(computeDifferentialKinematics(0.4f, 1.1f, 10.0f, 5.0f), 1e-3f), 2);
  EXPECT_EQ(quietRank(computeDifferentialKinematics(0.4f, 0.0f, 10.0f, 5.0f), 1e-3f), 1);
}

}  // namespace
