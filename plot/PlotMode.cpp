#include "PlotMode.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ArmDescription.h"
#include "ImageProcessing.h"
#include "JointRange.h"
#include "MotorChain.h"
#include "PlotControl.h"
#include "PlotPlan.h"
#include "PlotPreview.h"
#include "PlotRun.h"
#include "RobotConnection.h"

namespace {

constexpr int c_iPreviewWidth = 900;  // [px]

std::string figures(const plot::Plan& p_oPlan, double p_fSeconds) {
  char l_aText[256];
  std::snprintf(l_aText, sizeof l_aText,
                "%zu strokes, drawn %.0f mm, pen-up travel %.0f mm (image order %.0f mm), "
                "%zu pen lifts, %zu parts unreachable, about %.0f s",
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

int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              float p_fAngle, float p_fOffsetX, float p_fOffsetY, const PlotRequest& p_oRequest,
              const std::string& p_sDevice) {
  const plot::ArmReach l_oArm{p_fL1 * arm::kMmPerCm, p_fL2 * arm::kMmPerCm,
                              joint_range::kAngleLimit};
  std::vector<std::vector<cv::Point>> l_vContours = imageProcessing(p_oImage);
  if (l_vContours.empty()) {
    std::cerr << "traceImage: no bright outline (grey value above 200) in '" << p_sImagePath << "'"
              << std::endl;
    return 1;
  }
  const int l_iWidth = p_oImage.cols;
  const int l_iHeight = p_oImage.rows;
  const std::vector<plot::Polyline> l_vPolylines =
      plot::contoursToPolylines(convertContoursPixel2Mm(
          std::move(l_vContours), p_fAngle, p_fOffsetX, p_fOffsetY, l_iWidth, l_iHeight));

  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = p_oRequest.fSpeedMmPerS;
  l_oRun.fArrivalTimeoutS = p_oRequest.fArrivalTimeoutS;
  l_oRun.sDevice = p_sDevice;
  l_oRun.fPenUpDeg = p_oRequest.fPenUpDeg;
  l_oRun.fPenDownDeg = p_oRequest.fPenDownDeg;
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_oRequest.fToleranceMm;
  // From the arm stretched along x (the servos' centres), whatever its pose: the plan does not
  // depend on where an earlier run left the arm.
  l_oOptions.oStartTip = cv::Point2f(l_oArm.fL1Mm + l_oArm.fL2Mm, 0.0f);
  const plot::Plan l_oPlan = plot::makePlan(l_vPolylines, l_oArm, l_oOptions);
  // A bad command line, though only the plan can tell: one line and nothing else.
  if (p_oRequest.iFromStroke < 1 || p_oRequest.iFromStroke > l_oPlan.vStrokes.size()) {
    std::cerr << "traceImage: --from-stroke " << p_oRequest.iFromStroke
              << " is outside the plan's strokes 1 to " << l_oPlan.vStrokes.size() << std::endl;
    return kExitUsage;
  }
  const std::string l_sFigures = figures(l_oPlan, plot::estimateSeconds(l_oPlan, l_oArm, l_oRun));
  std::cout << "[INFO] (traceImage) plan: " << l_sFigures << std::endl;
  if (!p_oRequest.sPreview.empty() &&
      !writePreview(p_oRequest.sPreview, l_oPlan, l_oArm, l_sFigures)) {
    return 1;
  }
  if (p_oRequest.bDryRun) {
    return 0;
  }
  l_oRun.iFirstStroke = p_oRequest.iFromStroke - 1;

  MotorChain l_oMotorChain;
  // Before the connection: a stop asked for while it opens ends the run with the pen lifted.
  plot::RunControl l_oControl(true);
  l_oRun.pControl = &l_oControl;
  initRobot(l_oMotorChain, p_sDevice, arm::kProtocolVersion, arm::kBaudRate);
  const RobotRelease l_oRelease(l_oMotorChain);
  return plot::drawPlan(l_oPlan, l_oArm, l_oMotorChain, l_oRun, std::cerr, isatty(2) != 0);
}
