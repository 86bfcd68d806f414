#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "ArmGeometry.h"

// Drawing of the simulated planar arm and its path (see ArmGeometry.h for the arm and
// ArmPath.h for the figures drawn). Lengths are in cm.
namespace servosim {

// Draws the arm on white, p_iSize by p_iSize pixels (BGR): base, the start pose (pale), the
// last pose of p_vPath (solid), the tip's path (solid where the pen is down, thin grey and
// dashed where it is up), a scale bar in cm, a legend and the figures of the path. With a
// target: the straight segment from the start point to it, and the figures of a reach (end
// tip, miss, deviation); without one: no segment, and the figures of a drawing (drawn length,
// travel, and the time p_fSeconds when it is not negative). An empty p_vPath gives a white
// picture. p_bLive labels the last pose as the current one.
cv::Mat drawArmPicture(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath,
                       int p_iSize, bool p_bLive, double p_fSeconds = -1.0);

}  // namespace servosim
