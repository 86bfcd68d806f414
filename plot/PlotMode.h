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

  // The arm file's measurements: the servos' IDs, offsets and directions, and the pen heights.
  ChainCalibration oCalibration;
  float fPenUpDeg = arm::kPenUpDeg;      // [deg] of the middle joint
  float fPenDownDeg = arm::kPenDownDeg;  // [deg]
  std::size_t iFromStroke = 1;           // the first stroke drawn, from 1
};

// Exit status of a command line that does not fit the plan (a --from-stroke beyond it).
constexpr int kExitUsage = 2;

// The lines of an image as the plotter draws them: ink, centre lines and outlines (hatching
// with bFill), in the arm's plane [mm] on the page placed as asked; planned with
// PlanOptions::bClosedContours false. Nothing after one line on standard error when there is
// nothing to draw or no placement for the page.
struct PlacedLines {
  std::vector<plot::Polyline> vLines;
  plot::Placement oPlacement;
};
std::optional<PlacedLines> imageLines(const cv::Mat& p_oImage, const std::string& p_sImagePath,
                                      const plot::ArmReach& p_oArm, const PlotRequest& p_oRequest);

// The lines of p_oImage (imageLines) placed on the page as asked and planned for links of
// p_fL1, p_fL2 [cm] from the arm stretched along x, so that the same input and options give the
// same plan, stroke for stroke, whatever the arm's pose: a later run with iFromStroke goes on
// where an earlier one stopped. The plan's figures are printed and its preview written; a dry
// run ends there. Otherwise the arm on p_sDevice is connected and draws the plan from
// iFromStroke, with progress on standard error; SIGINT, SIGTERM, and q or the space bar on a
// terminal stop or pause it (plot::drawPlan). Returns the exit status: 0 done, 1 after one line
// on standard error (nothing to draw, part of the drawing out of reach without clipping, no
// preview written, the arm lost or late), kExitUsage when iFromStroke lies beyond the plan, 130
// or 143 stopped. Nothing moves before the drawing is known to be reachable.
int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              const PlotRequest& p_oRequest, const std::string& p_sDevice);

// The same for an SVG drawing (its strokes; its fills hatched with bFill); a file that is not
// valid SVG ends in one line naming it and what is wrong, status 1.
int plotSvg(const std::string& p_sPath, float p_fL1, float p_fL2, const PlotRequest& p_oRequest,
            const std::string& p_sDevice);

// True for a path that names an SVG file (its extension, in any case).
bool isSvgPath(const std::string& p_sPath);
