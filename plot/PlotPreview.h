#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "PlotPlan.h"

// The preview of a plan, before the pen touches paper.
namespace plot {

// A picture (BGR, p_iWidth wide, its height from the content) of the plan in the arm's plane:
// the reach annulus and the base, the strokes solid in one colour, the pen-up travel dashed,
// the parts dropped as unreachable in red, a scale bar in mm and the figures in
// p_sCaption.
cv::Mat drawPlanPicture(const Plan& p_oPlan, const ArmReach& p_oArm, int p_iWidth,
                        const std::string& p_sCaption);

}  // namespace plot
