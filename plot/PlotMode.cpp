/*
 * Turns a picture or an SVG drawing into an ordered pen plan and, on request, has the arm draw it.
 * The finders extract lines in page units (pixels or SVG units) and convert them to millimetres in
 * the arm's plane through the page's placement; planLines then makes the strokes and the time
 * estimate. Widths and tolerances are requested in millimetres, so the placement must be known
 * before they can act on lines in page units. Up to the plan, failures travel as text in the
 * result; plotPlanned prints its own and returns an exit status. It reports, previews and checks
 * reach before it opens the port.
 */
#include "PlotMode.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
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

constexpr int kPreviewWidth = 900;  // [px]
// Of the tolerance, this share goes to flattening an SVG's curves, the rest to simplifying.
constexpr float kFlattenShare = 0.5f;

// The stroke count is printed twice, the second time as pen lifts, since each stroke costs one.
// Text beyond 255 characters would be cut by snprintf, not overflow the buffer.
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
  const cv::Mat l_oPicture = plot::drawPlanPicture(p_oPlan, p_oArm, kPreviewWidth, p_sCaption);
  if (!cv::imwrite(p_sPath, l_oPicture)) {
    std::cerr << "traceImage: cannot write the preview '" << p_sPath << "'" << std::endl;
    return false;
  }
  std::cout << "[INFO] (traceImage) preview: " << p_sPath << std::endl;
  return true;
}

// Why the page has no placement: the arm reaches no rectangle for the missing parts.
std::string noPlacement(const plot::ArmReach& p_oArm) {
  std::ostringstream l_oText;
  l_oText << "links of " << p_oArm.fL1Mm << " and " << p_oArm.fL2Mm
          << " mm reach no rectangle to fit the page in; give --center and --width";
  return l_oText.str();
}

// Shared by both finders, so that an empty image and an empty SVG give the same message.
std::string nothingToDraw(const std::string& p_sName) {
  return "nothing to draw in '" + p_sName + "'";
}

// Plans the lines [mm, in the arm's plane] on the page placed at p_oPlacement.
PlannedDrawing planLines(const std::vector<plot::Polyline>& p_vLines, const plot::ArmReach& p_oArm,
                         const plot::Placement& p_oPlacement, const PlotRequest& p_oRequest) {
  PlannedDrawing l_oDrawing{p_oArm, p_oPlacement, plot::Plan(), plot::RunSettings(), 0.0};
  plot::RunSettings& l_oRun = l_oDrawing.oRun;
  l_oRun.fSpeedMmPerS = p_oRequest.fSpeedMmPerS;
  l_oRun.fAccelMmPerS2 = p_oRequest.fAccelMmPerS2;
  l_oRun.fArrivalTimeoutS = p_oRequest.fArrivalTimeoutS;
  l_oRun.fPenUpDeg = p_oRequest.fPenUpDeg;
  l_oRun.fPenDownDeg = p_oRequest.fPenDownDeg;
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_oRequest.fToleranceMm;
  // makePlan then closes only lines whose last point repeats the first. With true it would also
  // join the two ends of every open centre line, drawing a segment that is not in the picture.
  l_oOptions.bClosedContours = false;
  // From the arm stretched along x (the servos' centres), whatever its pose: the plan does not
  // depend on where an earlier run left the arm, and the dry run's preview is what is drawn.
  l_oOptions.oStartTip = cv::Point2f(p_oArm.fL1Mm + p_oArm.fL2Mm, 0.0f);
  l_oDrawing.oPlan = plot::makePlan(p_vLines, p_oArm, l_oOptions);
  const std::array<cv::Point2f, 4> l_aCorners = p_oPlacement.corners();
  // makePlan knows nothing of the page, so its corners are added to the finished plan here.
  l_oDrawing.oPlan.vPage.assign(l_aCorners.begin(), l_aCorners.end());
  // Comes last because the estimate needs both the finished strokes and the speed settings filled
  // in above.
  l_oDrawing.fSeconds = plot::estimateSeconds(l_oDrawing.oPlan, p_oArm, l_oRun);
  return l_oDrawing;
}

}  // namespace

std::string planFigures(const PlannedDrawing& p_oDrawing) {
  return figures(p_oDrawing.oPlan, p_oDrawing.fSeconds);
}

// An empty result is the permission to draw. With bClip the dropped parts are accepted without
// measuring them.
std::string outOfReach(const PlannedDrawing& p_oDrawing, const PlotRequest& p_oRequest) {
  const plot::Plan& l_oPlan = p_oDrawing.oPlan;
  const plot::Placement& l_oPlacement = p_oDrawing.oPlacement;
  if (l_oPlan.vDropped.empty() || p_oRequest.bClip) {
    return std::string();
  }
  // fDrawnMm counts only the reachable runs, so the drawing's full length is the dropped length
  // plus it: 12 mm dropped and 188 mm drawn read as "12.0 mm of the drawing's 200.0 mm".
  double l_fOut = 0.0;
  for (const plot::Polyline& l_vDropped : l_oPlan.vDropped) {
    l_fOut += plot::polylineLength(l_vDropped);
  }
  char l_aText[320];
  // Asks for a rectangle of the page's own shape and rotation: a page 200 wide and 100 high gives
  // the ratio 0.5. The requested centre and width play no part in the suggestion.
  const std::optional<plot::Fit> l_oFit = plot::largestReachableRectangle(
      p_oDrawing.oArm, l_oPlacement.oPage.height / l_oPlacement.oPage.width,
      l_oPlacement.fRotateDeg);
  std::string l_sSuggestion = "no placement fits at this rotation";
  if (l_oFit) {
    // The width is rounded down to a tenth, 123.47 to 123.4, because %.1f alone would print 123.5,
    // wider than the rectangle found.
    std::snprintf(l_aText, sizeof l_aText, "--center %.1f %.1f --width %.1f fits",
                  l_oFit->oCentreMm.x, l_oFit->oCentreMm.y,
                  std::floor(l_oFit->fWidthMm * 10.0f) / 10.0f);
    // Copied out of l_aText, which the next snprintf overwrites while it reads the suggestion.
    l_sSuggestion = l_aText;
  }
  std::snprintf(l_aText, sizeof l_aText,
                "%.1f mm of the drawing's %.1f mm lie out of the arm's reach; %s "
                "(or --clip to leave them out)",
                l_fOut, l_fOut + l_oPlan.fDrawnMm, l_sSuggestion.c_str());
  return l_aText;
}

// The order of the steps matters: the stroke number is checked before anything is printed, and the
// preview is written before the reach check, so a drawing refused for its reach still leaves a
// picture to look at.
int plotPlanned(const PlannedDrawing& p_oDrawing, const PlotRequest& p_oRequest,
                const std::string& p_sDevice) {
  const plot::Plan& l_oPlan = p_oDrawing.oPlan;
  // A bad command line, though only the plan can tell: one line and nothing else.
  if (p_oRequest.iFromStroke < 1 || p_oRequest.iFromStroke > l_oPlan.vStrokes.size()) {
    std::cerr << "traceImage: --from-stroke " << p_oRequest.iFromStroke
              << " is outside the plan's strokes 1 to " << l_oPlan.vStrokes.size() << std::endl;
    return kExitUsage;
  }
  const std::string l_sFigures = planFigures(p_oDrawing);
  std::cout << "[INFO] (traceImage) plan: " << l_sFigures << std::endl;
  if (!p_oRequest.sPreview.empty() &&
      !writePreview(p_oRequest.sPreview, l_oPlan, p_oDrawing.oArm, l_sFigures)) {
    return 1;
  }
  // Nothing moves before the drawing is known to be reachable.
  const std::string l_sOut = outOfReach(p_oDrawing, p_oRequest);
  if (!l_sOut.empty()) {
    std::cerr << "traceImage: " << l_sOut << std::endl;
    return 1;
  }
  // Placed after the reach check, so a dry run also returns 1 for a drawing that the real run
  // would refuse.
  if (p_oRequest.bDryRun) {
    return 0;
  }
  plot::RunSettings l_oRun = p_oDrawing.oRun;
  l_oRun.sDevice = p_sDevice;
  // The request counts strokes from 1, the runner from 0: --from-stroke 5 becomes index 4. The
  // range check above excludes 0, which would wrap round in this unsigned subtraction.
  l_oRun.iFirstStroke = p_oRequest.iFromStroke - 1;

  MotorChain l_oMotorChain;
  l_oMotorChain.setCalibration(p_oRequest.oCalibration);
  // Before the connection: a stop asked for while it opens ends the run with the pen lifted.
  plot::RunControl l_oControl(true);
  // The runner gets a pointer to a local object, which stays alive until drawPlan has returned.
  l_oRun.pControl = &l_oControl;
  if (!openRobot(l_oMotorChain, p_sDevice, arm::kProtocolVersion, p_oRequest.iBaudRate)) {
    // The port layer has said why; the servos behind it were never reached.
    std::cerr << "traceImage: the arm does not answer on " << p_sDevice << std::endl;
    return 1;
  }
  // Created only once the port is open. Locals are destroyed in reverse order, so this goes first
  // after drawPlan, while the signal handlers are still installed and the motor chain it refers to
  // still exists.
  const RobotRelease l_oRelease(l_oMotorChain);
  return plot::drawPlan(l_oPlan, p_oDrawing.oArm, l_oMotorChain, l_oRun, std::cerr, isatty(2) != 0);
}

bool isSvgPath(const std::string& p_sPath) {
  // For a shorter path, size() - 4 would wrap to a huge position and substr would throw.
  if (p_sPath.size() < 4) {
    return false;
  }
  std::string l_sEnd = p_sPath.substr(p_sPath.size() - 4);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes. "Plan.SVG" ends in ".svg" after this.
  std::transform(l_sEnd.begin(), l_sEnd.end(), l_sEnd.begin(),
                 [](unsigned char p_cChar) { return static_cast<char>(std::tolower(p_cChar)); });
  return l_sEnd == ".svg";
}

// Ink is looked for before the page is placed, so a blank image is reported as having nothing to
// draw even when no placement exists either.
LinesResult findImageLines(const cv::Mat& p_oImage, const std::string& p_sName,
                           const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest) {
  const plot::InkMask l_oInk = plot::findInk(p_oImage, p_oRequest.oInk);
  if (l_oInk.oMask.empty() || cv::countNonZero(l_oInk.oMask) == 0) {
    return {std::nullopt, nothingToDraw(p_sName)};
  }
  // The page is the image's size in pixels, which makes mmPerUnit() the millimetres per pixel.
  const std::optional<plot::Placement> l_oPlacement = plot::placePage(
      p_oArm, cv::Size2f(static_cast<float>(p_oImage.cols), static_cast<float>(p_oImage.rows)),
      p_oRequest.oPlacement);
  if (!l_oPlacement) {
    return {std::nullopt, noPlacement(p_oArm)};
  }
  const float l_fMmPerPixel = l_oPlacement->mmPerUnit();
  plot::CentreLineOptions l_oLines;
  // At 0.25 mm per pixel, a line width of 2 mm becomes 8 px and a pen width of 0.5 mm becomes 2
  // px. The same picture placed larger therefore has smaller limits in pixels.
  l_oLines.fLineWidthPx = p_oRequest.fLineWidthMm / l_fMmPerPixel;
  l_oLines.bFill = p_oRequest.bFill;
  l_oLines.fPenWidthPx = p_oRequest.fPenWidthMm / l_fMmPerPixel;
  const std::vector<plot::Polyline> l_vLines = plot::centreLines(l_oInk.oMask, l_oLines);
  if (l_vLines.empty()) {
    return {std::nullopt, nothingToDraw(p_sName)};
  }
  return {PlacedLines{plot::toArm(*l_oPlacement, l_vLines), *l_oPlacement}, std::string()};
}

LinesResult findSvgLines(const std::string& p_sPath, const std::string& p_sName,
                         const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest) {
  // The page's size is known only once the file is read; the placement then gives the
  // flattening tolerance in page units.
  std::optional<plot::Placement> l_oPlacement;
  // The callback also stores the placement for use after the read. A tolerance of 0.2 mm at 0.5 mm
  // per unit returns 0.5 * 0.2 / 0.5 = 0.2 units. Without a placement it returns 1 merely to let
  // the read go on; those lines are discarded below.
  const plot::SvgRead l_oRead = plot::readSvg(p_sPath, [&](cv::Size2f p_oPage) {
    l_oPlacement = plot::placePage(p_oArm, p_oPage, p_oRequest.oPlacement);
    return l_oPlacement ? kFlattenShare * p_oRequest.fToleranceMm / l_oPlacement->mmPerUnit()
                        : 1.0f;
  });
  // Tested before the placement: a read that fails before the page size is known leaves
  // l_oPlacement empty, and the arm would be blamed for a bad file.
  if (!l_oRead.oDrawing) {
    std::string l_sError = l_oRead.sError;
    // The reason names the drawing as the caller named it.
    for (std::size_t l_iAt = l_sError.find(p_sPath);
         p_sPath != p_sName && l_iAt != std::string::npos; l_iAt = l_sError.find(p_sPath)) {
      l_sError.replace(l_iAt, p_sPath.size(), p_sName);
    }
    return {std::nullopt, "cannot draw '" + p_sName + "': " + l_sError};
  }
  if (!l_oPlacement) {
    return {std::nullopt, noPlacement(p_oArm)};
  }
  // A copy, because the read result is const and the fills' outlines and hatching are appended.
  std::vector<plot::Polyline> l_vLines = l_oRead.oDrawing->vStrokes;
  if (p_oRequest.bFill) {
    const float l_fSpacing = p_oRequest.fPenWidthMm / l_oPlacement->mmPerUnit();
    // Each fill hatched and outlined once, as wide ink is.
    for (const plot::SvgFill& l_oFill : l_oRead.oDrawing->vFills) {
      // A fill that is also stroked adds only its hatching; adding its polygons as well would draw
      // the outline twice.
      if (!l_oFill.bStroked) {
        l_vLines.insert(l_vLines.end(), l_oFill.vPolygons.begin(), l_oFill.vPolygons.end());
      }
      const std::vector<plot::Polyline> l_vHatching = plot::hatch(l_oFill.vPolygons, l_fSpacing);
      l_vLines.insert(l_vLines.end(), l_vHatching.begin(), l_vHatching.end());
    }
  }
  if (l_vLines.empty()) {
    return {std::nullopt, nothingToDraw(p_sName)};
  }
  return {PlacedLines{plot::toArm(*l_oPlacement, l_vLines), *l_oPlacement}, std::string()};
}

namespace {

// Converts the links from centimetres to the millimetres used throughout planning. The one angle
// limit is applied to both the first and the second link's joint when reach is tested.
plot::ArmReach armReach(float p_fL1, float p_fL2) {
  return plot::ArmReach{p_fL1 * arm::kMmPerCm, p_fL2 * arm::kMmPerCm, joint_range::kAngleLimit};
}

// Passes a finder's error on unchanged, so the outcome holds either a drawing or the reason for
// its absence. The placement planned with is the one the lines were converted with.
PlanOutcome planned(const LinesResult& p_oLines, const plot::ArmReach& p_oArm,
                    const PlotRequest& p_oRequest) {
  if (!p_oLines.oLines) {
    return {std::nullopt, p_oLines.sError};
  }
  return {planLines(p_oLines.oLines->vLines, p_oArm, p_oLines.oLines->oPlacement, p_oRequest),
          std::string()};
}

}  // namespace

// One ArmReach serves both the placing and the planning; with different ones, a page fitted to the
// reach could still have parts dropped as unreachable.
PlanOutcome planImage(const cv::Mat& p_oImage, const std::string& p_sName, float p_fL1, float p_fL2,
                      const PlotRequest& p_oRequest) {
  const plot::ArmReach l_oArm = armReach(p_fL1, p_fL2);
  return planned(findImageLines(p_oImage, p_sName, l_oArm, p_oRequest), l_oArm, p_oRequest);
}

PlanOutcome planSvg(const std::string& p_sPath, const std::string& p_sName, float p_fL1,
                    float p_fL2, const PlotRequest& p_oRequest) {
  const plot::ArmReach l_oArm = armReach(p_fL1, p_fL2);
  return planned(findSvgLines(p_sPath, p_sName, l_oArm, p_oRequest), l_oArm, p_oRequest);
}
