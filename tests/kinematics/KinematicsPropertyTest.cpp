/*
 * Checks the two-link arm's kinematics on random arms and poses by going there and back: inverse
 * then forward kinematics must return to the target, and the Jacobian times its inverse must give
 * the identity. The fixture seeds the engine before the test body runs, so both tests start from
 * the same seed. Trials share that engine, so a trial's numbers depend on the draws before it: to
 * replay a failure, run from trial 0 with the traced seed and a count above the traced trial
 * number.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Environment.h"
#include "Kinematics.h"
#include "TestText.h"

namespace {

constexpr std::uint32_t kiDefaultSeed = 20240611u;
constexpr long kiDefaultCount = 2000;
constexpr double kdPi = 3.141592653589793;

// Set CARTREACH_SEED and CARTREACH_PROPERTY_COUNT to replay a failure or search longer.
class KinematicsProperty : public ::testing::Test {
 protected:
  void SetUp() override {
    m_iSeed = static_cast<std::uint32_t>(environmentNumber("CARTREACH_SEED", kiDefaultSeed));
    m_iCount = static_cast<long>(environmentNumber("CARTREACH_PROPERTY_COUNT", kiDefaultCount));
    m_oEngine.seed(m_iSeed);
    RecordProperty("seed", std::to_string(m_iSeed));
  }

  std::uint32_t m_iSeed = kiDefaultSeed;
  long m_iCount = kiDefaultCount;
  std::mt19937 m_oEngine;
};

TEST_F(KinematicsProperty, BothSolutionsOfReachableTargetsReachTheTarget) {
  std::uniform_real_distribution<double> l_oLength(0.5, 50.0);
  std::uniform_real_distribution<double> l_oUnit(0.0, 1.0);
  std::uniform_real_distribution<double> l_oAngle(-kdPi, kdPi);
  ConsoleCapture l_oSilence;
  for (long l_iTrial = 0; l_iTrial < m_iCount; ++l_iTrial) {
    const float l_fL1 = static_cast<float>(l_oLength(m_oEngine));
    const float l_fL2 = static_cast<float>(l_oLength(m_oEngine));
    const double l_dReach = static_cast<double>(l_fL1) + l_fL2;
    // Keep clear of the two circles where the pairs meet.
    const double l_dMargin = 1e-3 * l_dReach;
    // Radii run from |L1 - L2| to L1 + L2, drawn in at both ends by a thousandth of the reach.
    // Links of 30 and 20 give a reach of 50 and a margin of 0.05, so the radius falls between
    // 10.05 and 49.95.
    const double l_dInner = std::fabs(static_cast<double>(l_fL1) - l_fL2) + l_dMargin;
    const double l_dRadius = l_dInner + (l_dReach - l_dMargin - l_dInner) * l_oUnit(m_oEngine);
    const double l_dDirection = l_oAngle(m_oEngine);
    const float l_fX = static_cast<float>(l_dRadius * std::cos(l_dDirection));
    const float l_fY = static_cast<float>(l_dRadius * std::sin(l_dDirection));
    SCOPED_TRACE("seed " + std::to_string(m_iSeed) + " trial " + std::to_string(l_iTrial) +
                 ": L1 " + std::to_string(l_fL1) + " L2 " + std::to_string(l_fL2) + " target (" +
                 std::to_string(l_fX) + ", " + std::to_string(l_fY) + ")");

    const std::vector<float> l_vResult = computeInverseKinematics(l_fX, l_fY, l_fL1, l_fL2);
    // The result is a count followed by two joint pairs, at indices 1-2 and 3-4. The size must
    // hold before the indexing below.
    ASSERT_EQ(l_vResult.size(), 5u);
    ASSERT_EQ(l_vResult[0], 2.0f);
    ASSERT_GE(l_vResult[2], 0.0f);
    ASSERT_EQ(l_vResult[4], -l_vResult[2]);
    // Scaled with the arm, since single-precision error grows with the lengths: a reach of 50
    // allows 0.005.
    const double l_dTolerance = 1e-4 * l_dReach;
    for (int l_iPair = 0; l_iPair < 2; ++l_iPair) {
      const std::vector<float> l_vPoint = computeForwardKinematics(
          l_vResult[1 + 2 * l_iPair], l_vResult[2 + 2 * l_iPair], l_fL1, l_fL2);
      ASSERT_NEAR(l_vPoint[0], l_fX, l_dTolerance) << "pair " << l_iPair;
      ASSERT_NEAR(l_vPoint[1], l_fY, l_dTolerance) << "pair " << l_iPair;
    }
  }
}

// The Jacobian of the arm at a random regular pose times its inverse is the identity.
TEST_F(KinematicsProperty, InverseJacobianUndoesTheJacobianAwayFromSingularPoses) {
  std::uniform_real_distribution<double> l_oLength(0.5, 50.0);
  std::uniform_real_distribution<double> l_oAngle(-kdPi, kdPi);
  // The Jacobian's determinant is L1 * L2 * sin(q2), which vanishes for a straight or fully folded
  // arm. Staying 0.2 rad away from 0 and pi keeps |sin(q2)| at about 0.199 or more, so the inverse
  // does not blow up rounding errors.
  std::uniform_real_distribution<double> l_oElbow(0.2, kdPi - 0.2);
  std::bernoulli_distribution l_oMirror(0.5);
  ConsoleCapture l_oSilence;
  for (long l_iTrial = 0; l_iTrial < m_iCount; ++l_iTrial) {
    const float l_fL1 = static_cast<float>(l_oLength(m_oEngine));
    const float l_fL2 = static_cast<float>(l_oLength(m_oEngine));
    const float l_fQ1 = static_cast<float>(l_oAngle(m_oEngine));
    const float l_fQ2 =
        static_cast<float>(l_oMirror(m_oEngine) ? -l_oElbow(m_oEngine) : l_oElbow(m_oEngine));
    SCOPED_TRACE("seed " + std::to_string(m_iSeed) + " trial " + std::to_string(l_iTrial));
    const std::vector<float> l_vJacobian =
        computeDifferentialKinematics(l_fQ1, l_fQ2, l_fL1, l_fL2);
    const cv::Mat l_oInverse = computeInverseJacobianMatrix(l_vJacobian);
    // OpenCV's matrix product needs operands of the same type, so this is settled before
    // multiplying by the float Jacobian.
    ASSERT_EQ(l_oInverse.type(), CV_32FC1);
    const cv::Mat_<float> l_oJacobian =
        (cv::Mat_<float>(2, 2) << l_vJacobian[0], l_vJacobian[1], l_vJacobian[2], l_vJacobian[3]);
    const cv::Mat l_oProduct = l_oJacobian * l_oInverse;
    ASSERT_LT(cv::norm(l_oProduct, cv::Mat::eye(2, 2, CV_32F), cv::NORM_INF), 1e-3);
  }
}

}  // namespace
