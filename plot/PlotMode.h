#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ChainCalibration.h"
#include "InkImage.h"
#include "Placement.h"
#include "PlotPlan.h"
#include "PlotRun.h"
#include "PlotSchedule.h"

// traceImage's plotter mode: the lines of a picture or an SVG drawing as a plan of
// simplified, ordered strokes, previewed as a picture or drawn with the arm at a set speed.
struct PlotRequest {
  float fToleranceMm = 0.2f;                         // [mm]
  float fSpeedMmPerS = 30.0f;                        // [mm/s]
  float fAccelMmPerS2 = plot::kDefaultAccelMmPerS2;  // [mm/s2]
  bool bDryRun = false;                              // the plan and its preview only, no arm
  std::string sPreview;           // where to write the preview (PNG); empty: none
  double fArrivalTimeoutS = 5.0;  // [s]

  // What is drawn and where.
  plot::InkOptions oInk;              // a raster's ink
  float fLineWidthMm = 2.0f;          // [mm] ink up to this wide is drawn along its middle
  bool bFill = false;                 // hatch wide ink and SVG fills
  float fPenWidthMm = 0.5f;           // [mm] the hatching's spacing
  plot::PlacementRequest oPlacement;  // none given: fitted into the reach
  bool bClip = false;                 // draw the reachable part of a drawing partly out of reach

  // The arm file's measurements: the bus rate, the servos' IDs, offsets and directions, and the
  // pen heights.
  int iBaudRate = arm::kBaudRate;  // [baud]
  ChainCalibration oCalibration;
  float fPenUpDeg = arm::kPenUpDeg;      // [deg] of the middle joint
  float fPenDownDeg = arm::kPenDownDeg;  // [deg]
  std::size_t iFromStroke = 1;           // the first stroke drawn, from 1
};

// Exit status of a command line that does not fit the plan (a --from-stroke beyond it).
constexpr int kExitUsage = 2;

// A drawing planned as the plotter draws it: the page placed in the arm's plane, the plan from
// the arm stretched along x (so that the same input and options give the same plan, stroke for
// stroke, whatever the arm's pose), the run's settings and the plan's time at them [s].
struct PlannedDrawing {
  plot::ArmReach oArm;
  plot::Placement oPlacement;
  plot::Plan oPlan;
  plot::RunSettings oRun;  // no device and no control yet
  double fSeconds = 0.0;
};

// The lines of a drawing as the plotter draws them, in the arm's plane [mm] on the page placed
// as asked; planned with PlanOptions::bClosedContours false.
struct PlacedLines {
  std::vector<plot::Polyline> vLines;
  plot::Placement oPlacement;
};
// Lines, or one line (without the program's name) saying why there are none: nothing to draw,
// no placement for the page, a file that is not valid SVG.
struct LinesResult {
  std::optional<PlacedLines> oLines;
  std::string sError;
};
// An image's ink: centre lines and outlines, hatching with bFill. p_sName names the input in
// the error lines.
LinesResult findImageLines(const cv::Mat& p_oImage, const std::string& p_sName,
                           const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest);
// An SVG drawing's strokes, and its fills hatched and outlined with bFill; its curves flattened
// within half the tolerance.
LinesResult findSvgLines(const std::string& p_sPath, const std::string& p_sName,
                         const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest);

// A plan, or one line (without the program's name) saying why there is none: nothing to draw,
// no placement for the page, a file that is not valid SVG.
struct PlanOutcome {
  std::optional<PlannedDrawing> oDrawing;
  std::string sError;
};

// The lines of an image (its ink: centre lines and outlines, hatching with bFill) or of an SVG
// drawing at p_sPath (its strokes; its fills hatched with bFill), placed as asked and planned
// for links of p_fL1, p_fL2 [cm]. p_sName names the input in the error lines. Nothing moves.
PlanOutcome planImage(const cv::Mat& p_oImage, const std::string& p_sName, float p_fL1, float p_fL2,
                      const PlotRequest& p_oRequest);
PlanOutcome planSvg(const std::string& p_sPath, const std::string& p_sName, float p_fL1,
                    float p_fL2, const PlotRequest& p_oRequest);

// The plan's figures as the dry run prints them: strokes, drawn length, travel, time.
std::string planFigures(const PlannedDrawing& p_oDrawing);

// Empty when the drawing may be drawn (all of it in reach, or bClip); else the one line
// (without the program's name) that says how much is out of reach and a placement that fits.
std::string outOfReach(const PlannedDrawing& p_oDrawing, const PlotRequest& p_oRequest);

// The planned drawing, as traceImage makes it of the input (planImage, planSvg): the plan's
// figures are printed and its preview written; a dry run ends there. Otherwise the arm on
// p_sDevice is connected and draws the plan from iFromStroke, with progress on standard error;
// SIGINT, SIGTERM, and q or the space bar on a terminal stop or pause it (plot::drawPlan).
// Returns the exit status: 0 done, 1 after one line on standard error (part of the drawing out
// of reach without clipping, no preview written, the arm lost or late), kExitUsage when
// iFromStroke lies beyond the plan, 130 or 143 stopped. Nothing moves before the drawing is
// known to be reachable.
int plotPlanned(const PlannedDrawing& p_oDrawing, const PlotRequest& p_oRequest,
                const std::string& p_sDevice);

// True for a path that names an SVG file (its extension, in any case).
bool isSvgPath(const std::string& p_sPath);
