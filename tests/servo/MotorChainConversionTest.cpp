/*
 * Checks the arithmetic between physical joint values and raw servo numbers, with no port opened
 * and nothing sent. Three tables feed single inputs to the angle, speed and raw-to-angle
 * conversions and pin the truncation, the clamping at the ends and the NaN case. Two further tests
 * run the position maps against each other, over seeded random angles and over each raw value from
 * 0 to 1023, so that a change in one map alone shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "ArmReference.h"
#include "Environment.h"
#include "MotorChain.h"

namespace {

// Half the width of the position range: raw 0 to 1023 spans -kLimit to kLimit, so one raw step is
// 2 * 2.618 / 1023, about 0.00512 rad.
constexpr float kLimit = 2.6179938316345215f;
constexpr float kFullScale = 42976.98828125f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kHalfPi = 1.5707963705062866f;  // the float nearest pi/2

struct ToRawCase {
  const char* sName;
  float fInput;
  uint16_t uiRaw;
};

std::string caseName(const ::testing::TestParamInfo<ToRawCase>& p_oInfo) {
  return p_oInfo.param.sName;
}

// Conversions read only the range members: one chain serves every case.
class AngleToJointCmd : public ::testing::TestWithParam<ToRawCase> {};

TEST_P(AngleToJointCmd, GivesTheTruncatedGoalInsideTheRange) {
  MotorChain l_oChain;
  EXPECT_EQ(l_oChain.convertAngleToJointCmd(GetParam().fInput), GetParam().uiRaw);
  // The one conversion underneath gives the same goal, and none at all for a NaN.
  const std::optional<uint16_t> l_oRaw = joint_range::rawOfAngle(GetParam().fInput);
  // A NaN tells the two layers apart: rawOfAngle can say there is no goal, while the chain's
  // method returns a plain number and gives 0.
  if (std::isnan(GetParam().fInput)) {
    EXPECT_FALSE(l_oRaw.has_value());
  } else {
    ASSERT_TRUE(l_oRaw.has_value());
    EXPECT_EQ(*l_oRaw, GetParam().uiRaw);
  }
}

// One raw step of the position map [rad].
constexpr float kStep = 2.0f * kLimit / 1023.0f;

// Worked as (angle + kLimit) / (2 * kLimit) * 1023, then truncated: 0 rad gives 511.5 and so 511,
// 1 rad 706.9 and so 706, -1 rad 316.1 and so 316. Rounding to the nearest would give 512 and 707
// and fail here.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, AngleToJointCmd,
    ::testing::Values(ToRawCase{"Zero", 0.0f, 511}, ToRawCase{"UpperBound", kLimit, 1023},
                      ToRawCase{"LowerBound", -kLimit, 0}, ToRawCase{"OneRadian", 1.0f, 706},
                      ToRawCase{"MinusOneRadian", -1.0f, 316}, ToRawCase{"HalfPi", kHalfPi, 818},
                      ToRawCase{"MinusHalfPi", -kHalfPi, 204},
                      ToRawCase{"OneStepInsideTheTop", kLimit - kStep, 1022},
                      ToRawCase{"OneStepInsideTheBottom", -kLimit + kStep, 1},
                      // beyond the range the goal stays at the nearer end, never wraps
                      ToRawCase{"OneStepBeyondTheTop", kLimit + kStep, 1023},
                      ToRawCase{"OneStepBelowTheBottom", -kLimit - kStep, 0},
                      ToRawCase{"ThreeHeldAtTheTop", 3.0f, 1023},
                      ToRawCase{"MinusThreeHeldAtTheBottom", -3.0f, 0},
                      ToRawCase{"FourHundredHeldAtTheTop", 400.0f, 1023},
                      ToRawCase{"MinusFourHundredHeldAtTheBottom", -400.0f, 0},
                      ToRawCase{"BeyondInt32HeldAtTheTop", 1.1e7f, 1023},
                      ToRawCase{"BelowInt32HeldAtTheBottom", -1.1e7f, 0},
                      ToRawCase{"HugeHeldAtTheTop", std::numeric_limits<float>::max(), 1023},
                      ToRawCase{"InfinityHeldAtTheTop", kInf, 1023},
                      ToRawCase{"MinusInfinityHeldAtTheBottom", -kInf, 0},
                      ToRawCase{"NaNGivesZero", kNaN, 0}),
    caseName);

class JointVelocityToJointCmd : public ::testing::TestWithParam<ToRawCase> {};

TEST_P(JointVelocityToJointCmd, GivesTheRawSpeedOfItsBand) {
  MotorChain l_oChain;
  EXPECT_EQ(l_oChain.convertJointVelocityToJointCmd(GetParam().fInput), GetParam().uiRaw);
}

// Two bands of raw values: 0 to 1023 forwards, 1024 to 2047 in reverse. The negative rows fit 2047
// minus the magnitude, truncated after the subtraction: -1000 is 23.8 steps of kFullScale / 1023,
// and 2047 - 23.8 = 2023.2 gives 2023. At -0.001 the part to subtract is too small for a float
// near 2047, which leaves 2047.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, JointVelocityToJointCmd,
    ::testing::Values(
        ToRawCase{"Zero", 0.0f, 0}, ToRawCase{"MinusZero", -0.0f, 0}, ToRawCase{"One", 1.0f, 0},
        ToRawCase{"Ten", 10.0f, 0}, ToRawCase{"Hundred", 100.0f, 2},
        ToRawCase{"Thousand", 1000.0f, 23}, ToRawCase{"FullScale", kFullScale, 1023},
        ToRawCase{"JustBelowFullScale", 42900.0f, 1021},
        // beyond full scale the magnitude stays at 1023 within the direction's band
        ToRawCase{"AboveFullScaleHeldAtTheTop", 50000.0f, 1023},
        ToRawCase{"MinusOneThousandth", -0.001f, 2047}, ToRawCase{"MinusOne", -1.0f, 2046},
        ToRawCase{"MinusThousand", -1000.0f, 2023},
        ToRawCase{"JustAboveMinusFullScale", -42900.0f, 1025},
        // the sum falls just short of 1024 in single precision: held inside the reverse band
        ToRawCase{"MinusFullScale", -kFullScale, 1024},
        ToRawCase{"BelowMinusFullScaleHeldAtTheBandEnd", -50000.0f, 1024},
        ToRawCase{"MillionHeldAtTheTop", 1e6f, 1023},
        ToRawCase{"MinusMillionHeldAtTheBandEnd", -1e6f, 1024},
        ToRawCase{"BeyondInt32HeldAtTheTop", 1e11f, 1023},
        ToRawCase{"BelowInt32HeldAtTheBandEnd", -1e11f, 1024},
        ToRawCase{"InfinityHeldAtTheTop", kInf, 1023},
        ToRawCase{"MinusInfinityHeldAtTheBandEnd", -kInf, 1024},
        ToRawCase{"NaNGivesZero", kNaN, 0}),
    caseName);

struct ToAngleCase {
  const char* sName;
  int iRaw;
  float fApproximate;  // [rad]
  // Zero for the two range ends, where EXPECT_NEAR then demands the exact limit.
  float fTolerance;
};

class JointCmdToAngle : public ::testing::TestWithParam<ToAngleCase> {};

TEST_P(JointCmdToAngle, FollowsTheMapExactlyWithoutClamping) {
  MotorChain l_oChain;
  const float l_fAngle = l_oChain.convertJointCmdToAngle(GetParam().iRaw);
  // Equality with the reference is exact, so both must do the same single-precision steps; the
  // literal below guards against an error the two share.
  EXPECT_EQ(l_fAngle, angleOfRaw(GetParam().iRaw));
  EXPECT_NEAR(l_fAngle, GetParam().fApproximate, GetParam().fTolerance);
}

// The map is raw * 2 * kLimit / 1023 - kLimit: raw 706 gives 3.6135 - 2.6180 = 0.9955 rad. Raw -1
// and 1024 land one step outside the range, so reading back does not clamp as sending does.
INSTANTIATE_TEST_SUITE_P(
    MotorChain, JointCmdToAngle,
    ::testing::Values(ToAngleCase{"Zero", 0, -kLimit, 0.0f}, ToAngleCase{"Top", 1023, kLimit, 0.0f},
                      ToAngleCase{"HalfStepBelowCentre", 511, -0.0025592f, 1e-6f},
                      ToAngleCase{"HalfStepAboveCentre", 512, 0.0025592f, 1e-6f},
                      ToAngleCase{"Raw706", 706, 0.996f, 0.0005f},
                      ToAngleCase{"Raw316", 316, -1.0006f, 0.0005f},
                      ToAngleCase{"BeyondTheTop", 1024, 2.623f, 0.0005f},
                      ToAngleCase{"BelowZero", -1, -2.623f, 0.0005f},
                      ToAngleCase{"LargestRawValue", 65535, 332.81f, 0.01f}),
    [](const ::testing::TestParamInfo<ToAngleCase>& p_oInfo) { return p_oInfo.param.sName; });

// The centre of 0 to 1023 is 511.5, between two raw values, so the nearest poses lie half a step,
// about 0.00256 rad, to either side of zero.
TEST(MotorChain, NoRawPositionMapsToExactlyZeroRadians) {
  MotorChain l_oChain;
  const float l_fBelow = l_oChain.convertJointCmdToAngle(511);
  const float l_fAbove = l_oChain.convertJointCmdToAngle(512);
  EXPECT_LT(l_fBelow, 0.0f);
  EXPECT_GT(l_fAbove, 0.0f);
  EXPECT_FLOAT_EQ(l_fBelow, -l_fAbove);
}

// Within the range the two position maps invert each other: the raw goal of an angle is the
// raw position whose angle lies at most one step below it.
TEST(MotorChain, AngleToRawAndBackStaysWithinOneStepBelow) {
  // Seed and count can be set from the environment; the seed is in each failure message so that a
  // failing run can be repeated.
  const unsigned long l_uiSeed = environmentNumber("CARTREACH_SEED", 20240611);
  const unsigned long l_uiCount = environmentNumber("CARTREACH_PROPERTY_COUNT", 10000);
  std::mt19937 l_oRandom(static_cast<std::mt19937::result_type>(l_uiSeed));
  std::uniform_real_distribution<float> l_oAngles(-kLimit, kLimit);
  const float l_fStep = 2.0f * kLimit / 1023.0f;
  MotorChain l_oChain;
  for (unsigned long l_uiIndex = 0; l_uiIndex < l_uiCount; ++l_uiIndex) {
    const float l_fAngle = l_oAngles(l_oRandom);
    const uint16_t l_uiRaw = l_oChain.convertAngleToJointCmd(l_fAngle);
    ASSERT_LE(l_uiRaw, 1023) << "seed " << l_uiSeed << " angle " << l_fAngle;
    const float l_fBack = l_oChain.convertJointCmdToAngle(l_uiRaw);
    // Truncation only lowers the raw value, so the angle read back is at or below the one sent;
    // 1e-5 allows for float rounding.
    ASSERT_LE(l_fBack, l_fAngle + 1e-5f) << "seed " << l_uiSeed << " angle " << l_fAngle;
    ASSERT_GT(l_fBack, l_fAngle - l_fStep - 1e-5f) << "seed " << l_uiSeed << " angle " << l_fAngle;
  }
}

TEST(MotorChain, RawToAngleAndBackGivesTheRawValueOrOneBelow) {
  MotorChain l_oChain;
  for (int l_iRaw = 0; l_iRaw <= 1023; ++l_iRaw) {
    // One below is accepted because an angle rounded slightly down in single precision falls under
    // its own raw value, and truncation then takes the next lower one; one above is not.
    const int l_iBack = l_oChain.convertAngleToJointCmd(l_oChain.convertJointCmdToAngle(l_iRaw));
    EXPECT_TRUE(l_iBack == l_iRaw || l_iBack == l_iRaw - 1)
        << "raw " << l_iRaw << " back " << l_iBack;
  }
}

}  // namespace
