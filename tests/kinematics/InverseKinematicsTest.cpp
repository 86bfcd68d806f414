/*
 * Checks the joint angles found for a target point, together with the text printed on the way. The
 * result starts with the number of solutions, followed by a (q1, q2) pair for each. The value
 * cos_q2 decides the case: beyond +-1 or not a number gives none, exactly +-1 gives one pair, and
 * values between give two. solve gathers result and lines from one call, and reachError sends a
 * pair back through the forward kinematics to measure how far it misses the target.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Kinematics.h"
#include "TestText.h"

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::FloatEq;
using ::testing::SizeIs;

constexpr long double kPiLong = 3.141592653589793238462643383279502884L;
constexpr float kfNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kfInf = std::numeric_limits<float>::infinity();

// Console text and result of one call.
struct Outcome {
  std::vector<float> vResult;
  std::vector<std::string> vLines;
};
Outcome solve(float p_fX, float p_fY, float p_fL1, float p_fL2) {
  // The capture must exist before the call, and its lines must be copied out before it is
  // destroyed at the end of this function.
  ConsoleCapture l_oCapture;
  Outcome l_oOutcome;
  l_oOutcome.vResult = computeInverseKinematics(p_fX, p_fY, p_fL1, p_fL2);
  l_oOutcome.vLines = l_oCapture.lines();
  return l_oOutcome;
}

// Distance of the forward-kinematics end point of (q1, q2) from (x, y).
double reachError(float p_fQ1, float p_fQ2, float p_fL1, float p_fL2, float p_fX, float p_fY) {
  // The forward kinematics prints a line of its own, which is held back here.
  ConsoleCapture l_oSilence;
  const std::vector<float> l_vPoint = computeForwardKinematics(p_fQ1, p_fQ2, p_fL1, p_fL2);
  // The subtraction is done in double, so the measured distance gains no further float rounding.
  return std::hypot(static_cast<double>(l_vPoint[0]) - p_fX,
                    static_cast<double>(l_vPoint[1]) - p_fY);
}

struct ExactCase {
  const char* sName;
  float fX;
  float fY;
  float fL1;
  float fL2;
  // The count comes first, as a float, then q1 and q2 of each pair in radians; {0} stands for no
  // solution.
  std::vector<float> vResult;
  std::vector<std::string> vLines;
};
void PrintTo(const ExactCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.sName; }

const float kfHalfPi = static_cast<float>(kPiLong / 2.0L);
const float kfPi = static_cast<float>(kPiLong);

// The expected cos_q2 is (x*x + y*y - l1*l1 - l2*l2) / (2*l1*l2). For the target (20, 0) with
// lengths 10 and 5 that is (400 - 125) / 100 = 2.75, and for (10, 5) it is (125 - 125) / 100 = 0.
// A zero first length divides by zero: 75 / 0 gives inf and -24 / 0 gives -inf, and both count as
// out of reach.
const ExactCase kExactCases[] = {
    {"out_of_reach",
     20.0f,
     0.0f,
     10.0f,
     5.0f,
     {0.0f},
     {"[INFO] cos_q2= 2.75", "[INFO] Inverse Kinematics: No solution!"}},
    {"inside_inner_circle",
     0.0f,
     0.0f,
     10.0f,
     5.0f,
     {0.0f},
     {"[INFO] cos_q2= -1.25", "[INFO] Inverse Kinematics: No solution!"}},
    {"stretched_on_x_axis",
     15.0f,
     0.0f,
     10.0f,
     5.0f,
     {1.0f, 0.0f, 0.0f},
     {"[INFO] cos_q2= 1",
      "[INFO] Inverse Kinematics: One solution: (x, y)->(q1, q2) = (15, 0)->(0, 0)"}},
    {"stretched_on_y_axis",
     0.0f,
     15.0f,
     10.0f,
     5.0f,
     {1.0f, kfHalfPi, 0.0f},
     {"[INFO] cos_q2= 1",
      "[INFO] Inverse Kinematics: One solution: (x, y)->(q1, q2) = (0, 15)->(90, 0)"}},
    {"folded_onto_itself",
     0.0f,
     0.0f,
     5.0f,
     5.0f,
     {1.0f, 0.0f, kfPi},
     {"[INFO] cos_q2= -1",
      "[INFO] Inverse Kinematics: One solution: (x, y)->(q1, q2) = (0, 0)->(0, 180)"}},
    {"folded_long_first_link",
     0.0f,
     5.0f,
     10.0f,
     5.0f,
     {1.0f, kfHalfPi, kfPi},
     {"[INFO] cos_q2= -1",
      "[INFO] Inverse Kinematics: One solution: (x, y)->(q1, q2) = (0, 5)->(90, 180)"}},
    {"right_angle_elbow",
     10.0f,
     5.0f,
     10.0f,
     5.0f,
     {2.0f, 0.0f, kfHalfPi, static_cast<float>(2.0L * std::atan(0.5L)), -kfHalfPi},
     {"[INFO] cos_q2= 0", "[INFO] Inverse Kinematics: Two solutions: ",
      "\t(x, y)->(q1, q2) = (10, 5)->(0, 90)", "\t(x, y)->(q1, q2) = (10, 5)->(53.1301, -90)"}},
    {"infinite_cos_q2",
     10.0f,
     0.0f,
     0.0f,
     5.0f,
     {0.0f},
     {"[INFO] cos_q2= inf", "[INFO] Inverse Kinematics: No solution!"}},
    {"negative_infinite_cos_q2",
     1.0f,
     0.0f,
     0.0f,
     5.0f,
     {0.0f},
     {"[INFO] cos_q2= -inf", "[INFO] Inverse Kinematics: No solution!"}},
    {"infinite_target",
     kfInf,
     0.0f,
     10.0f,
     5.0f,
     {0.0f},
     {"[INFO] cos_q2= inf", "[INFO] Inverse Kinematics: No solution!"}},
};

class InverseKinematicsExact : public ::testing::TestWithParam<ExactCase> {};
INSTANTIATE_TEST_SUITE_P(InverseKinematics, InverseKinematicsExact,
                         ::testing::ValuesIn(kExactCases),
                         [](const auto& p_oInfo) { return std::string(p_oInfo.param.sName); });

// Every returned pair must also bring the arm back to the target.
TEST_P(InverseKinematicsExact, PrintsItsWorkingAndReturnsPairsThatReachTheTarget) {
  const ExactCase& l_oCase = GetParam();
  const Outcome l_oOutcome = solve(l_oCase.fX, l_oCase.fY, l_oCase.fL1, l_oCase.fL2);
  EXPECT_EQ(l_oOutcome.vLines, l_oCase.vLines);
  // A shorter result must stop the test here, because the loop indexes it by the expected size.
  ASSERT_EQ(l_oOutcome.vResult.size(), l_oCase.vResult.size());
  EXPECT_EQ(l_oOutcome.vResult[0], l_oCase.vResult[0]);
  const double l_dTolerance = 1e-5 * (l_oCase.fL1 + l_oCase.fL2);
  // Starts after the count and steps by pairs. A result of size 1 skips the loop, and size 5
  // visits indices 1 and 3.
  for (std::size_t l_iIndex = 1; l_iIndex + 1 < l_oCase.vResult.size(); l_iIndex += 2) {
    SCOPED_TRACE(l_iIndex);
    // FloatEq allows four float steps. Around zero these steps are tiny, so an expected 0 leaves
    // practically no room for rounding.
    EXPECT_THAT(l_oOutcome.vResult[l_iIndex], FloatEq(l_oCase.vResult[l_iIndex]));
    EXPECT_THAT(l_oOutcome.vResult[l_iIndex + 1], FloatEq(l_oCase.vResult[l_iIndex + 1]));
    EXPECT_LE(reachError(l_oOutcome.vResult[l_iIndex], l_oOutcome.vResult[l_iIndex + 1],
                         l_oCase.fL1, l_oCase.fL2, l_oCase.fX, l_oCase.fY),
              l_dTolerance);
  }
}

// Folded with the longer link second, q1 still takes the target's direction
// (for either ordering of the links), so this one pair does not reach the target.
TEST(InverseKinematics, FoldedArmTakesTheTargetsDirectionWhicheverLinkIsLonger) {
  // Here cos_q2 is (25 - 125) / 100 = -1. The returned angles put the end point at y = 5 - 10 =
  // -5, opposite the target at y = 5, so this test does not use reachError.
  const Outcome l_oOutcome = solve(0.0f, 5.0f, 5.0f, 10.0f);
  EXPECT_EQ(l_oOutcome.vLines,
            (std::vector<std::string>{
                "[INFO] cos_q2= -1",
                "[INFO] Inverse Kinematics: One solution: (x, y)->(q1, q2) = (0, 5)->(90, 180)"}));
  EXPECT_THAT(l_oOutcome.vResult, ElementsAre(1.0f, FloatEq(kfHalfPi), FloatEq(kfPi)));
}

// Zero divided by zero, or non-finite input, gives a cos_q2 that is not a number.
struct NaNCase {
  const char* sName;
  float fX;
  float fY;
  float fL1;
  float fL2;
};
void PrintTo(const NaNCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.sName; }

class InverseKinematicsNaN : public ::testing::TestWithParam<NaNCase> {};
// With a zero first length, (25 - 25) / 0 is 0 / 0. With an infinite one, the numerator is -inf
// and the denominator inf, which again has no numeric value.
INSTANTIATE_TEST_SUITE_P(InverseKinematics, InverseKinematicsNaN,
                         ::testing::Values(NaNCase{"zero_over_zero", 5.0f, 0.0f, 0.0f, 5.0f},
                                           NaNCase{"nan_target", kfNaN, 0.0f, 10.0f, 5.0f},
                                           NaNCase{"nan_length", 3.0f, 4.0f, 10.0f, kfNaN},
                                           NaNCase{"infinite_length", 1.0f, 0.0f, kfInf, 5.0f}),
                         [](const auto& p_oInfo) { return std::string(p_oInfo.param.sName); });

TEST_P(InverseKinematicsNaN, IsNoSolution) {
  const NaNCase& l_oCase = GetParam();
  const Outcome l_oOutcome = solve(l_oCase.fX, l_oCase.fY, l_oCase.fL1, l_oCase.fL2);
  EXPECT_THAT(l_oOutcome.vResult, ElementsAre(0.0f));
  ASSERT_THAT(l_oOutcome.vLines, SizeIs(2));
  // A NaN carries a sign bit that has no numeric meaning but may be printed, so both spellings are
  // accepted.
  EXPECT_THAT(l_oOutcome.vLines[0], AnyOf(Eq("[INFO] cos_q2= nan"), Eq("[INFO] cos_q2= -nan")));
  EXPECT_EQ(l_oOutcome.vLines[1], "[INFO] Inverse Kinematics: No solution!");
}

// Only exactly +-1 is one solution: one float step inside gives two nearly equal pairs,
// although the cos_q2 line rounds to +-1.
struct BoundaryCase {
  const char* sName;
  float fX;
  float fY;
  float fL1;
  float fL2;
  // The exact cos_q2 that the inputs must produce; the printed line cannot show it, because six
  // digits turn 0.99999994 into 1.
  float fCosQ2;
  const char* sCosLine;
};
void PrintTo(const BoundaryCase& p_oCase, std::ostream* p_pStream) { *p_pStream << p_oCase.sName; }

class InverseKinematicsBoundary : public ::testing::TestWithParam<BoundaryCase> {};
// In the folded case each coordinate is 2^-12, so x*x + y*y is 2^-23 and cos_q2 is (2^-23 - 2) / 2
// = -1 + 2^-24, the float next to -1. Changing any of these inputs, even slightly, can move the
// case onto the boundary or away from it.
INSTANTIATE_TEST_SUITE_P(
    InverseKinematics, InverseKinematicsBoundary,
    ::testing::Values(BoundaryCase{"just_inside_stretched", 11.501296f, 0.0f, 5.17703152f,
                                   6.324265f, std::nextafter(1.0f, 0.0f), "[INFO] cos_q2= 1"},
                      BoundaryCase{"just_inside_folded", 0.000244140625f, 0.000244140625f, 1.0f,
                                   1.0f, std::nextafter(-1.0f, 0.0f), "[INFO] cos_q2= -1"}),
    [](const auto& p_oInfo) { return std::string(p_oInfo.param.sName); });

TEST_P(InverseKinematicsBoundary, OneFloatStepInsideGivesTwoSolutions) {
  const BoundaryCase& l_oCase = GetParam();
  const Outcome l_oOutcome = solve(l_oCase.fX, l_oCase.fY, l_oCase.fL1, l_oCase.fL2);
  ASSERT_THAT(l_oOutcome.vResult, SizeIs(5));
  EXPECT_EQ(l_oOutcome.vResult[0], 2.0f);
  // Compared exactly: elements 2 and 4 are the two q2 values, which must be the same float arc
  // cosine with opposite signs.
  EXPECT_EQ(l_oOutcome.vResult[2], std::acos(l_oCase.fCosQ2));
  EXPECT_EQ(l_oOutcome.vResult[4], -std::acos(l_oCase.fCosQ2));
  ASSERT_THAT(l_oOutcome.vLines, SizeIs(4));
  EXPECT_EQ(l_oOutcome.vLines[0], l_oCase.sCosLine);
  EXPECT_EQ(l_oOutcome.vLines[1], "[INFO] Inverse Kinematics: Two solutions: ");
  const double l_dTolerance = 1e-5 * (l_oCase.fL1 + l_oCase.fL2);
  // q1 has no fixed expected value here, so both pairs are judged by where they bring the arm.
  EXPECT_LE(reachError(l_oOutcome.vResult[1], l_oOutcome.vResult[2], l_oCase.fL1, l_oCase.fL2,
                       l_oCase.fX, l_oCase.fY),
            l_dTolerance);
  EXPECT_LE(reachError(l_oOutcome.vResult[3], l_oOutcome.vResult[4], l_oCase.fL1, l_oCase.fL2,
                       l_oCase.fX, l_oCase.fY),
            l_dTolerance);
}

// cos_q2 = -0.75 exactly, where this platform's single-precision arc cosine differs
// from the double-precision one rounded to float.
TEST(InverseKinematics, UsesSinglePrecisionArcCosine) {
  // Evaluated at run time by the math library, not folded by the compiler.
  volatile float l_fCosQ2 = -0.75f;
  const float l_fQ2 = std::acos(static_cast<float>(l_fCosQ2));
  // The value is (2 - 8) / 8 = -0.75, with every step exact in float, so a difference in q2 can
  // come from the arc cosine alone.
  const Outcome l_oOutcome = solve(1.0f, 1.0f, 2.0f, 2.0f);
  ASSERT_THAT(l_oOutcome.vResult, SizeIs(5));
  EXPECT_EQ(l_oOutcome.vLines[0], "[INFO] cos_q2= -0.75");
  EXPECT_EQ(l_oOutcome.vResult[2], l_fQ2);
  EXPECT_EQ(l_oOutcome.vResult[4], -l_fQ2);
}

TEST(InverseKinematics, PositiveElbowPairComesFirstAndMirroredPairSecond) {
  const Outcome l_oOutcome = solve(-3.0f, 8.0f, 10.0f, 5.0f);
  ASSERT_THAT(l_oOutcome.vResult, SizeIs(5));
  EXPECT_GT(l_oOutcome.vResult[2], 0.0f);
  EXPECT_EQ(l_oOutcome.vResult[4], -l_oOutcome.vResult[2]);
  // The lines show the target as passed and the pairs in result order, in degrees.
  ASSERT_THAT(l_oOutcome.vLines, SizeIs(4));
  // From (9 + 64 - 125) / 100.
  EXPECT_EQ(l_oOutcome.vLines[0], "[INFO] cos_q2= -0.52");
  for (int l_iPair = 0; l_iPair < 2; ++l_iPair) {
    SCOPED_TRACE(l_iPair);
    std::ostringstream l_oExpected;
    // Pair 0 reads elements 1 and 2, pair 1 reads elements 3 and 4. The expected text is built
    // from the returned angles, and the string stream's default six digits must match those of the
    // printed line.
    l_oExpected << "\t(x, y)->(q1, q2) = (-3, 8)->(" << rad2deg(l_oOutcome.vResult[1 + 2 * l_iPair])
                << ", " << rad2deg(l_oOutcome.vResult[2 + 2 * l_iPair]) << ")";
    EXPECT_EQ(l_oOutcome.vLines[2 + l_iPair], l_oExpected.str());
  }
}

}  // namespace
