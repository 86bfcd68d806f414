#include "PlotMode.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ArmDescription.h"
#include "CentreLines.h"
#include "JointRange.h"
#include "MotorChain.h"
#include "PlotControl.h"
#include "PlotPlan.h"
#include "PlotPreview.h"
#include "PlotRun.h"
#include "RobotConnection.h"
#include "SvgDrawing.h"

namespace {

constexpr int c_iPreviewWidth = 900;  // [px]
// Of the tolerance, this share goes to flattening an SVG's curves, the rest to simplifying.
constexpr float c_fFlattenShare = 0.5f;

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

plot::ArmReach armReach(float p_fL1, float p_fL2) {
  return plot::ArmReach{p_fL1 * arm::kMmPerCm, p_fL2 * arm::kMmPerCm, joint_range::kAngleLimit};
}

// The placement as asked; nothing after the error line when the arm reaches no rectangle for
// the missing parts.
std::optional<plot::Placement> place(const plot::ArmReach& p_oArm, cv::Size2f p_oPage,
                                     const PlotRequest& p_oRequest) {
  std::optional<plot::Placement> l_oPlacement =
      plot::placePage(p_oArm, p_oPage, p_oRequest.oPlacement);
  if (!l_oPlacement) {
    std::cerr << "traceImage: links of " << p_oArm.fL1Mm << " and " << p_oArm.fL2Mm
              << " mm reach no rectangle to fit the page in; give --center and --width"
              << std::endl;
  }
  return l_oPlacement;
}

// The reach check of a plan: without --clip, a drawing partly out of reach is refused with
// how much is out and a placement that fits.
bool refusedAsOutOfReach(const plot::Plan& p_oPlan, const plot::ArmReach& p_oArm,
                         const plot::Placement& p_oPlacement, const PlotRequest& p_oRequest) {
  if (p_oPlan.vDropped.empty() || p_oRequest.bClip) {
    return false;
  }
  double l_fOut = 0.0;
  for (const plot::Polyline& l_vDropped : p_oPlan.vDropped) {
    l_fOut += plot::polylineLength(l_vDropped);
  }
  char l_aText[320];
  const std::optional<plot::Fit> l_oFit = plot::largestReachableRectangle(
      p_oArm, p_oPlacement.oPage.height / p_oPlacement.oPage.width, p_oPlacement.fRotateDeg);
  std::string l_sSuggestion = "no placement fits at this rotation";
  if (l_oFit) {
    std::snprintf(l_aText, sizeof l_aText, "--center %.1f %.1f --width %.1f fits",
                  l_oFit->oCentreMm.x, l_oFit->oCentreMm.y,
                  std::floor(l_oFit->fWidthMm * 10.0f) / 10.0f);
    l_sSuggestion = l_aText;
  }
  std::snprintf(l_aText, sizeof l_aText,
                "traceImage: %.1f mm of the drawing's %.1f mm lie out of the arm's reach; %s "
                "(or --clip to leave them out)",
                l_fOut, l_fOut + p_oPlan.fDrawnMm, l_sSuggestion.c_str());
  std::cerr << l_aText << std::endl;
  return true;
}

// Plans the lines [mm, in the arm's plane], checks their reach, and previews or draws them.
int plotLines(const std::vector<plot::Polyline>& p_vLines, const plot::ArmReach& p_oArm,
              const plot::Placement& p_oPlacement, const PlotRequest& p_oRequest,
              const std::string& p_sDevice) {
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = p_oRequest.fSpeedMmPerS;
  l_oRun.fAccelMmPerS2 = p_oRequest.fAccelMmPerS2;
  l_oRun.fArrivalTimeoutS = p_oRequest.fArrivalTimeoutS;
  l_oRun.sDevice = p_sDevice;
  l_oRun.fPenUpDeg = p_oRequest.fPenUpDeg;
  l_oRun.fPenDownDeg = p_oRequest.fPenDownDeg;
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_oRequest.fToleranceMm;
  l_oOptions.bClosedContours = false;
  const std::array<cv::Point2f, 4> l_aCorners = p_oPlacement.corners();
  // From the arm stretched along x (the servos' centres), whatever its pose: the plan does not
  // depend on where an earlier run left the arm, and the dry run's preview is what is drawn.
  l_oOptions.oStartTip = cv::Point2f(p_oArm.fL1Mm + p_oArm.fL2Mm, 0.0f);
  plot::Plan l_oPlan = plot::makePlan(p_vLines, p_oArm, l_oOptions);
  l_oPlan.vPage.assign(l_aCorners.begin(), l_aCorners.end());
  // A bad command line, though only the plan can tell: one line and nothing else.
  if (p_oRequest.iFromStroke < 1 || p_oRequest.iFromStroke > l_oPlan.vStrokes.size()) {
    std::cerr << "traceImage: --from-stroke " << p_oRequest.iFromStroke
              << " is outside the plan's strokes 1 to " << l_oPlan.vStrokes.size() << std::endl;
    return kExitUsage;
  }
  const std::string l_sFigures = figures(l_oPlan, plot::estimateSeconds(l_oPlan, p_oArm, l_oRun));
  std::cout << "[INFO] (traceImage) plan: " << l_sFigures << std::endl;
  if (!p_oRequest.sPreview.empty() &&
      !writePreview(p_oRequest.sPreview, l_oPlan, p_oArm, l_sFigures)) {
    return 1;
  }
  // Nothing moves before the drawing is known to be reachable.
  if (refusedAsOutOfReach(l_oPlan, p_oArm, p_oPlacement, p_oRequest)) {
    return 1;
  }
  if (p_oRequest.bDryRun) {
    return 0;
  }
  l_oRun.iFirstStroke = p_oRequest.iFromStroke - 1;

  MotorChain l_oMotorChain;
  l_oMotorChain.setCalibration(p_oRequest.oCalibration);
  // Before the connection: a stop asked for while it opens ends the run with the pen lifted.
  plot::RunControl l_oControl(true);
  l_oRun.pControl = &l_oControl;
  initRobot(l_oMotorChain, p_sDevice, arm::kProtocolVersion, arm::kBaudRate);
  const RobotRelease l_oRelease(l_oMotorChain);
  return plot::drawPlan(l_oPlan, p_oArm, l_oMotorChain, l_oRun, std::cerr, isatty(2) != 0);
}

void sayNothingToDraw(const std::string& p_sPath) {
  std::cerr << "traceImage: nothing to draw in '" << p_sPath << "'" << std::endl;
}

}  // namespace

bool isSvgPath(const std::string& p_sPath) {
  if (p_sPath.size() < 4) {
    return false;
  }
  std::string l_sEnd = p_sPath.substr(p_sPath.size() - 4);
  std::transform(l_sEnd.begin(), l_sEnd.end(), l_sEnd.begin(),
                 [](unsigned char p_cChar) { return static_cast<char>(std::tolower(p_cChar)); });
  return l_sEnd == ".svg";
}

std::optional<PlacedLines> imageLines(const cv::Mat& p_oImage, const std::string& p_sImagePath,
                                      const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest) {
  const plot::InkMask l_oInk = plot::findInk(p_oImage, p_oRequest.oInk);
  if (l_oInk.oMask.empty() || cv::countNonZero(l_oInk.oMask) == 0) {
    sayNothingToDraw(p_sImagePath);
    return std::nullopt;
  }
  const std::optional<plot::Placement> l_oPlacement = place(
      p_oArm, cv::Size2f(static_cast<float>(p_oImage.cols), static_cast<float>(p_oImage.rows)),
      p_oRequest);
  if (!l_oPlacement) {
    return std::nullopt;
  }
  const float l_fMmPerPixel = l_oPlacement->mmPerUnit();
  plot::CentreLineOptions l_oLines;
  l_oLines.fLineWidthPx = p_oRequest.fLineWidthMm / l_fMmPerPixel;
  l_oLines.bFill = p_oRequest.bFill;
  l_oLines.fPenWidthPx = p_oRequest.fPenWidthMm / l_fMmPerPixel;
  const std::vector<plot::Polyline> l_vLines = plot::centreLines(l_oInk.oMask, l_oLines);
  if (l_vLines.empty()) {
    sayNothingToDraw(p_sImagePath);
    return std::nullopt;
  }
  return PlacedLines{plot::toArm(*l_oPlacement, l_vLines), *l_oPlacement};
}

int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              const PlotRequest& p_oRequest, const std::string& p_sDevice) {
  const plot::ArmReach l_oArm = armReach(p_fL1, p_fL2);
  const std::optional<PlacedLines> l_oLines =
      imageLines(p_oImage, p_sImagePath, l_oArm, p_oRequest);
  if (!l_oLines) {
    return 1;
  }
  return plotLines(l_oLines->vLines, l_oArm, l_oLines->oPlacement, p_oRequest, p_sDevice);
}

int plotSvg(const std::string& p_sPath, float p_fL1, float p_fL2, const PlotRequest& p_oRequest,
            const std::string& p_sDevice) {
  const plot::ArmReach l_oArm = armReach(p_fL1, p_fL2);
  // The page's size is known only once the file is read; the placement then gives the
  // flattening tolerance in page units.
  std::optional<plot::Placement> l_oPlacement;
  bool l_bPlaced = true;
  const plot::SvgRead l_oRead = plot::readSvg(p_sPath, [&](cv::Size2f p_oPage) {
    l_oPlacement = plot::placePage(l_oArm, p_oPage, p_oRequest.oPlacement);
    l_bPlaced = l_oPlacement.has_value();
    return l_bPlaced ? c_fFlattenShare * p_oRequest.fToleranceMm / l_oPlacement->mmPerUnit() : 1.0f;
  });
  if (!l_oRead.oDrawing) {
    std::cerr << "traceImage: cannot draw '" << p_sPath << "': " << l_oRead.sError << std::endl;
    return 1;
  }
  if (!l_bPlaced || !l_oPlacement) {
    place(l_oArm, l_oRead.oDrawing->oPage, p_oRequest);  // says why
    return 1;
  }
  std::vector<plot::Polyline> l_vLines = l_oRead.oDrawing->vStrokes;
  if (p_oRequest.bFill) {
    const float l_fSpacing = p_oRequest.fPenWidthMm / l_oPlacement->mmPerUnit();
    // Each fill hatched and outlined once, as wide ink is.
    for (const plot::SvgFill& l_oFill : l_oRead.oDrawing->vFills) {
      if (!l_oFill.bStroked) {
        l_vLines.insert(l_vLines.end(), l_oFill.vPolygons.begin(), l_oFill.vPolygons.end());
      }
      const std::vector<plot::Polyline> l_vHatching = plot::hatch(l_oFill.vPolygons, l_fSpacing);
      l_vLines.insert(l_vLines.end(), l_vHatching.begin(), l_vHatching.end());
    }
  }
  if (l_vLines.empty()) {
    sayNothingToDraw(p_sPath);
    return 1;
  }
  return plotLines(plot::toArm(*l_oPlacement, l_vLines), l_oArm, *l_oPlacement, p_oRequest,
                   p_sDevice);
}
