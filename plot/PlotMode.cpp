#include "PlotMode.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "PlotPlan.h"
#include "PlotPreview.h"
#include "PlotRun.h"
#include "RobotConnection.h"

namespace {

constexpr float c_fMmPerCm = 10.0f;
constexpr float c_fProtocolVersion = 2.0f;
constexpr int c_iBaudRate = 1000000;
constexpr int c_iPreviewWidth = 900;  // [px]

std::string figures(const plot::Plan& p_oPlan, double p_fSeconds) {
  char l_aText[256];
  std::snprintf(l_aText, sizeof l_aText,
                "%zu strokes, drawn %.0f mm, pen-up travel %.0f mm (image order %.0f mm), "
                "%zu pen lifts, %zu parts unreachable, about %.1f s",
                p_oPlan.vStrokes.size(), p_oPlan.fDrawnMm, p_oPlan.fTravelMm,
                p_oPlan.fImageOrderTravelMm, p_oPlan.vStrokes.size(), p_oPlan.vDropped.size(),
                p_fSeconds);
  return l_aText;
}

bool writePreview(const std::string& p_sPath, const plot::Plan& p_oPlan,
                  const plot::ArmReach& p_oArm, const std::string& p_sCaption) {
  const cv::Mat l_oPicture = plot::drawPlanPicture(p_oPlan, p_oArm, c_iPreviewWidth, p_sCaption);
  if (!cv::imwrite(p_sPath, l_oPicture)) {
    std::cerr << "traceImage: cannot write the preview '" << p_sPath << "'" << std::endl;
    return false;
  }
  std::cout << "[INFO] (traceImage) preview: " << p_sPath << std::endl;
  return true;
}

}  // namespace

std::vector<plot::Polyline> imagePolylines(const cv::Mat& p_oImage, float p_fAngle,
                                           float p_fOffsetX, float p_fOffsetY) {
  return plot::contoursToPolylines(vision::detail::pixelsToMm(
      brightOutlines(p_oImage), p_fAngle, p_fOffsetX, p_fOffsetY, p_oImage.cols, p_oImage.rows));
}

int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              float p_fAngle, float p_fOffsetX, float p_fOffsetY, const PlotRequest& p_oRequest,
              const std::string& p_sDevice) {
  const plot::ArmReach l_oArm{p_fL1 * c_fMmPerCm, p_fL2 * c_fMmPerCm, joint_range::kAngleLimit};
  const std::vector<plot::Polyline> l_vPolylines =
      imagePolylines(p_oImage, p_fAngle, p_fOffsetX, p_fOffsetY);
  if (l_vPolylines.empty()) {
    std::cerr << "traceImage: no bright outline (grey value above 200) in '" << p_sImagePath << "'"
              << std::endl;
    return 1;
  }

  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = p_oRequest.fSpeedMmPerS;
  l_oRun.fAccelMmPerS2 = p_oRequest.fAccelMmPerS2;
  l_oRun.fArrivalTimeoutS = p_oRequest.fArrivalTimeoutS;
  l_oRun.sDevice = p_sDevice;
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_oRequest.fToleranceMm;

  // The plan from the tip's start, its figures printed and its preview written when asked for;
  // nothing when the preview cannot be written.
  const auto l_fnPlan = [&](cv::Point2f p_oStartTip) -> std::optional<plot::Plan> {
    l_oOptions.oStartTip = p_oStartTip;
    plot::Plan l_oPlan = plot::makePlan(l_vPolylines, l_oArm, l_oOptions);
    const std::string l_sFigures = figures(l_oPlan, plot::estimateSeconds(l_oPlan, l_oArm, l_oRun));
    std::cout << "[INFO] (traceImage) plan: " << l_sFigures << std::endl;
    if (!p_oRequest.sPreview.empty() &&
        !writePreview(p_oRequest.sPreview, l_oPlan, l_oArm, l_sFigures)) {
      return std::nullopt;
    }
    return l_oPlan;
  };

  if (p_oRequest.bDryRun) {
    // No arm to ask: the plan starts from the servos' centres, the arm stretched along x.
    return l_fnPlan(cv::Point2f(l_oArm.fL1Mm + l_oArm.fL2Mm, 0.0f)) ? 0 : 1;
  }

  MotorChain l_oMotorChain;
  initRobot(l_oMotorChain, p_sDevice, c_fProtocolVersion, c_iBaudRate);
  const RobotRelease l_oRelease(l_oMotorChain);
  std::vector<unsigned short> l_vRaw;
  if (!l_oMotorChain.readCurrentJointPositionSync(l_vRaw)) {
    std::cerr << "traceImage: the arm does not answer on " << p_sDevice << std::endl;
    return 1;
  }
  const std::array<float, 2> l_aTip =
      forwardPosition(joint_range::angleOfRaw(l_vRaw[0]), -joint_range::angleOfRaw(l_vRaw[2]),
                      l_oArm.fL1Mm, l_oArm.fL2Mm);
  const std::optional<plot::Plan> l_oPlan = l_fnPlan(cv::Point2f(l_aTip[0], l_aTip[1]));
  if (!l_oPlan) {
    return 1;
  }
  return plot::drawPlan(*l_oPlan, l_oArm, l_oMotorChain, l_oRun, std::cerr, isatty(2) != 0);
}
