/*
 * Checks the end point and the Jacobian of a planar arm with two joints. A long double reference
 * supplies the expected point, and differences of that same reference supply the expected
 * derivatives, so both parameterized tests rest on one formula and one list of poses. Further
 * tests pin exact floats, the printed line, the sign of zero and the use of single-precision
 * functions. Where output is examined, the capture is created before the call so that it receives
 * the line.
 */
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kinematics.h"
#include "TestText.h"

namespace {

// Wide-precision reference of the arm's end point.
struct Point {
  long double ldX;
  long double ldY;
};
Point referencePoint(long double p_ldQ1, long double p_ldQ2, long double p_ldL1,
                     long double p_ldL2) {
  // The second angle is measured from the first link, so the second link points along q1 + q2.
  // With q1 = 0, q2 = pi and lengths 10 and 5, x is 10 - 5 = 5 and y is 0.
  return {p_ldL1 * std::cos(p_ldQ1) + p_ldL2 * std::cos(p_ldQ1 + p_ldQ2),
          p_ldL1 * std::sin(p_ldQ1) + p_ldL2 * std::sin(p_ldQ1 + p_ldQ2)};
}

struct PoseCase {
  const char* sName;
  float fQ1;
  float fQ2;
  float fL1;
  float fL2;
};
void PrintTo(const PoseCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.sName; }

// The names become part of the test names, so they must be unique and use letters, digits and
// underscores. Negative lengths and angles beyond pi are included because the formulas hold for
// them too.
const PoseCase kPoses[] = {
    {"stretched", 0.0f, 0.0f, 10.0f, 5.0f},
    {"stretched_up", 1.5707964f, 0.0f, 10.0f, 5.0f},
    {"folded", 0.0f, 3.1415927f, 10.0f, 5.0f},
    {"elbow_up", 0.7853982f, 1.5707964f, 10.0f, 5.0f},
    {"elbow_down", 2.0f, -1.2f, 7.5f, 12.0f},
    {"third_quadrant", -2.5f, 0.4f, 3.0f, 4.0f},
    {"negative_lengths", 0.3f, 0.7f, -10.0f, 5.0f},
    {"angles_beyond_pi", 7.0f, -9.5f, 3.0f, 2.0f},
    {"millimetres", -0.3f, 1.9f, 120.0f, 95.0f},
};

class ForwardKinematicsPose : public ::testing::TestWithParam<PoseCase> {};
INSTANTIATE_TEST_SUITE_P(ForwardKinematics, ForwardKinematicsPose, ::testing::ValuesIn(kPoses),
                         [](const auto& p_oInfo) { return std::string(p_oInfo.param.sName); });

TEST_P(ForwardKinematicsPose, EndPointMatchesWideReference) {
  const PoseCase& l_oCase = GetParam();
  ConsoleCapture l_oCapture;
  const std::vector<float> l_vPoint =
      computeForwardKinematics(l_oCase.fQ1, l_oCase.fQ2, l_oCase.fL1, l_oCase.fL2);
  const Point l_oExpected = referencePoint(l_oCase.fQ1, l_oCase.fQ2, l_oCase.fL1, l_oCase.fL2);
  // The allowed error grows with the arm: lengths 10 and 5 give 1.5e-5. The absolute values matter
  // for the lengths -10 and 5, whose plain sum would make the tolerance negative and fail the
  // comparison.
  const double l_dTolerance = 1e-6 * (std::fabs(l_oCase.fL1) + std::fabs(l_oCase.fL2));
  ASSERT_EQ(l_vPoint.size(), 2u);
  EXPECT_NEAR(l_vPoint[0], static_cast<double>(l_oExpected.ldX), l_dTolerance);
  EXPECT_NEAR(l_vPoint[1], static_cast<double>(l_oExpected.ldY), l_dTolerance);
  EXPECT_EQ(l_oCapture.lines().size(), 1u);
}

// Central differences of the wide reference give each partial derivative.
TEST_P(ForwardKinematicsPose, JacobianMatchesDerivativesOfTheEndPoint) {
  const PoseCase& l_oCase = GetParam();
  const std::vector<float> l_vJacobian =
      computeDifferentialKinematics(l_oCase.fQ1, l_oCase.fQ2, l_oCase.fL1, l_oCase.fL2);
  // The method error of a central difference shrinks with the square of the step, but rounding
  // error is divided by 2e-7, so a much smaller step would lose accuracy again.
  const long double l_ldStep = 1e-7L;
  const long double l_ldQ1 = l_oCase.fQ1;
  const long double l_ldQ2 = l_oCase.fQ2;
  const Point l_oQ1Plus = referencePoint(l_ldQ1 + l_ldStep, l_ldQ2, l_oCase.fL1, l_oCase.fL2);
  const Point l_oQ1Minus = referencePoint(l_ldQ1 - l_ldStep, l_ldQ2, l_oCase.fL1, l_oCase.fL2);
  const Point l_oQ2Plus = referencePoint(l_ldQ1, l_ldQ2 + l_ldStep, l_oCase.fL1, l_oCase.fL2);
  const Point l_oQ2Minus = referencePoint(l_ldQ1, l_ldQ2 - l_ldStep, l_oCase.fL1, l_oCase.fL2);
  // Row by row: dx/dq1, dx/dq2, dy/dq1, dy/dq2. The returned vector must use the same order.
  const double l_dExpected[4] = {
      static_cast<double>((l_oQ1Plus.ldX - l_oQ1Minus.ldX) / (2 * l_ldStep)),
      static_cast<double>((l_oQ2Plus.ldX - l_oQ2Minus.ldX) / (2 * l_ldStep)),
      static_cast<double>((l_oQ1Plus.ldY - l_oQ1Minus.ldY) / (2 * l_ldStep)),
      static_cast<double>((l_oQ2Plus.ldY - l_oQ2Minus.ldY) / (2 * l_ldStep)),
  };
  const double l_dTolerance = 1e-5 * (std::fabs(l_oCase.fL1) + std::fabs(l_oCase.fL2));
  ASSERT_EQ(l_vJacobian.size(), 4u);
  for (int l_iIndex = 0; l_iIndex < 4; ++l_iIndex) {
    SCOPED_TRACE(l_iIndex);
    EXPECT_NEAR(l_vJacobian[l_iIndex], l_dExpected[l_iIndex], l_dTolerance);
  }
}

TEST(ForwardKinematics, StretchedArmLiesOnXAxisAtSumOfLengths) {
  ConsoleCapture l_oCapture;
  const std::vector<float> l_vPoint = computeForwardKinematics(0.0f, 0.0f, 10.0f, 5.0f);
  // Exact comparison works here because cos(0) is 1 and sin(0) is 0, so nothing is rounded.
  EXPECT_EQ(l_vPoint, (std::vector<float>{15.0f, 0.0f}));
  EXPECT_EQ(
      l_oCapture.lines(),
      (std::vector<std::string>{"[INFO] Forward Kinematics : (q1, q2)->(x, y) = (0, 0)->(15, 0)"}));
}

// The float cosine of the float nearest pi/2 is about -4.37e-8, not zero.
TEST(ForwardKinematics, RightAnglePoseLandsOneFloatStepBelowFive) {
  ConsoleCapture l_oCapture;
  const std::vector<float> l_vPoint =
      computeForwardKinematics(deg2rad(90.0f), deg2rad(-90.0f), 10.0f, 5.0f);
  ASSERT_EQ(l_vPoint.size(), 2u);
  // x is 10 * -4.37e-8 + 5, about 4.37e-7 below 5. Floats just below 5 are 4.77e-7 apart, so the
  // sum rounds to the next one down. The printed line still shows 5 because the stream writes six
  // significant digits.
  EXPECT_EQ(l_vPoint[0], std::nextafter(5.0f, 0.0f));
  EXPECT_EQ(l_vPoint[1], 10.0f);
  EXPECT_EQ(l_oCapture.lines(),
            (std::vector<std::string>{
                "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (90, -90)->(5, 10)"}));
}

TEST(ForwardKinematics, LineShowsAnglesInDegreesAndPointInLengthUnit) {
  ConsoleCapture l_oCapture;
  // The first link of -2 at 180 degrees points to x = +2, and the second adds 0.25 * cos(pi - 0.5)
  // = -0.2194, which gives 1.7806.
  computeForwardKinematics(3.1415927f, -0.5f, -2.0f, 0.25f);
  EXPECT_EQ(
      l_oCapture.lines(),
      (std::vector<std::string>{
          "[INFO] Forward Kinematics : (q1, q2)->(x, y) = (180, -28.6479)->(1.7806, 0.119857)"}));
}

// Angles where this platform's single-precision cosine and sine differ from the
// double-precision ones rounded to float: the maps must use the float functions.
constexpr float kfCosineProbe = 0.00205716584f;
constexpr float kfSineProbe = 0.00101566606f;

// The math library's float functions at run time: the compiler would fold a constant
// argument with correct rounding, which the library need not match.
float libraryCos(float p_fAngle) {
  volatile float l_fAngle = p_fAngle;
  return std::cos(static_cast<float>(l_fAngle));
}
float librarySin(float p_fAngle) {
  volatile float l_fAngle = p_fAngle;
  return std::sin(static_cast<float>(l_fAngle));
}

TEST(ForwardKinematics, UsesSinglePrecisionCosineAndSine) {
  ConsoleCapture l_oSilence;
  // With lengths 1 and 0 the x coordinate is the cosine of q1 itself, so the exact comparison
  // tests the cosine alone. The calls with lengths 0 and 1 do the same for the angle q1 + q2.
  EXPECT_EQ(computeForwardKinematics(kfCosineProbe, 0.0f, 1.0f, 0.0f)[0],
            libraryCos(kfCosineProbe));
  EXPECT_EQ(computeForwardKinematics(kfSineProbe, 0.0f, 1.0f, 0.0f)[1], librarySin(kfSineProbe));
  EXPECT_EQ(computeForwardKinematics(0.0f, kfCosineProbe, 0.0f, 1.0f)[0],
            libraryCos(kfCosineProbe));
  EXPECT_EQ(computeForwardKinematics(0.0f, kfSineProbe, 0.0f, 1.0f)[1], librarySin(kfSineProbe));
}

TEST(DifferentialKinematics, UsesSinglePrecisionCosineAndSine) {
  // Unit and zero lengths again isolate one function: elements 2 and 3 become cosines, elements 0
  // and 1 negated sines.
  EXPECT_EQ(computeDifferentialKinematics(kfCosineProbe, 0.0f, 1.0f, 0.0f)[2],
            libraryCos(kfCosineProbe));
  EXPECT_EQ(computeDifferentialKinematics(kfSineProbe, 0.0f, 1.0f, 0.0f)[0],
            -librarySin(kfSineProbe));
  EXPECT_EQ(computeDifferentialKinematics(0.0f, kfCosineProbe, 0.0f, 1.0f)[3],
            libraryCos(kfCosineProbe));
  EXPECT_EQ(computeDifferentialKinematics(0.0f, kfSineProbe, 0.0f, 1.0f)[1],
            -librarySin(kfSineProbe));
}

TEST(DifferentialKinematics, StretchedArmHasNegativeZeroXRow) {
  ConsoleCapture l_oCapture;
  const std::vector<float> l_vJacobian = computeDifferentialKinematics(0.0f, 0.0f, 10.0f, 5.0f);
  EXPECT_EQ(l_vJacobian, (std::vector<float>{-0.0f, -0.0f, 15.0f, 5.0f}));
  ASSERT_EQ(l_vJacobian.size(), 4u);
  // The comparison above treats -0 and 0 as equal, so the sign needs its own check. It is visible
  // to users, since a printed matrix shows -0.
  EXPECT_TRUE(std::signbit(l_vJacobian[0]));
  EXPECT_TRUE(std::signbit(l_vJacobian[1]));
  EXPECT_EQ(l_oCapture.text(), "");
}

TEST(DifferentialKinematics, FoldedArmIsSingular) {
  const std::vector<float> l_vJacobian =
      computeDifferentialKinematics(0.6f, 3.1415927f, 10.0f, 5.0f);
  ASSERT_EQ(l_vJacobian.size(), 4u);
  // The determinant equals l1 * l2 * sin(q2). For the float nearest pi that is about -4.4e-6, not
  // zero, hence the tolerance below.
  const float l_fDeterminant = l_vJacobian[0] * l_vJacobian[3] - l_vJacobian[2] * l_vJacobian[1];
  EXPECT_NEAR(l_fDeterminant, 0.0f, 1e-4f);
  // The folded second link cancels part of the first, so dy/dq1 is (10 - 5) * cos(0.6).
  EXPECT_NEAR(l_vJacobian[2], 5.0f * std::cos(0.6f), 1e-5f);
}

}  // namespace
