/*
 * Checks deg2rad and rad2deg for exact float results, with no tolerance. Expected values are
 * worked out in long double and rounded to float at the end. One list of degree values feeds both
 * a nearest-float check and a round trip, and separate tests cover fixed angles and the opposite
 * direction.
 */
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "Kinematics.h"

namespace {

constexpr long double kPiLong = 3.141592653589793238462643383279502884L;

// The float nearest the exact conversion, from a wider reference.
float nearestRadians(float p_fDegrees) {
  // The cast comes last so that the result is rounded to float once; rounding the product as well
  // could move it by a float step.
  return static_cast<float>(static_cast<long double>(p_fDegrees) * kPiLong / 180.0L);
}
float nearestDegrees(float p_fRadians) {
  return static_cast<float>(static_cast<long double>(p_fRadians) * 180.0L / kPiLong);
}

struct DegreesCase {
  float fDegrees;
};
void PrintTo(const DegreesCase& p_oCase, std::ostream* p_pStream) {
  *p_pStream << p_oCase.fDegrees;
}

class DegreesToRadians : public ::testing::TestWithParam<DegreesCase> {};

// -359.99 rounds differently when the conversion is done in float instead of double.
INSTANTIATE_TEST_SUITE_P(AngleConversion, DegreesToRadians,
                         ::testing::Values(DegreesCase{-90.0f}, DegreesCase{-70.0f},
                                           DegreesCase{180.0f}, DegreesCase{90.0f},
                                           DegreesCase{-180.0f}, DegreesCase{45.0f},
                                           DegreesCase{0.0f}, DegreesCase{-359.99f}));

TEST_P(DegreesToRadians, GivesTheNearestFloat) {
  const float l_fDegrees = GetParam().fDegrees;
  EXPECT_EQ(deg2rad(l_fDegrees), nearestRadians(l_fDegrees));
}

TEST_P(DegreesToRadians, RoundTripGivesBackTheDegreesExactly) {
  const float l_fDegrees = GetParam().fDegrees;
  // This holds for the listed angles, not for every float: between about 1.8 and 2 degrees,
  // neighbouring floats can share one radian value.
  EXPECT_EQ(rad2deg(deg2rad(l_fDegrees)), l_fDegrees);
}

TEST(AngleConversion, SystemAnglesAreTheFloatsNearestTheirRadians) {
  EXPECT_EQ(deg2rad(-90.0f), static_cast<float>(-kPiLong / 2.0L));
  EXPECT_EQ(deg2rad(180.0f), 3.1415927f);
  EXPECT_EQ(deg2rad(-70.0f), static_cast<float>(-70.0L * kPiLong / 180.0L));
}

TEST(AngleConversion, FloatNearestPiIsExactly180Degrees) {
  // This float lies about 8.7e-8 above pi, which is 5e-6 degrees, less than half the float step of
  // 1.5e-5 at 180.
  EXPECT_EQ(rad2deg(3.1415927f), 180.0f);
  EXPECT_EQ(rad2deg(-3.1415927f), -180.0f);
}

// 1e-4 rad rounds differently when the conversion is done in float instead of double.
TEST(AngleConversion, RadiansToDegreesGivesTheNearestFloat) {
  for (const float l_fRadians : {1e-4f, 0.5f, -1.0f, 1.5707964f, 6.2831855f, 100.0f}) {
    SCOPED_TRACE(l_fRadians);
    EXPECT_EQ(rad2deg(l_fRadians), nearestDegrees(l_fRadians));
  }
}

}  // namespace
