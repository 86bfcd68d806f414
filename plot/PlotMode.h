#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "ArmDescription.h"

// traceImage's plotter mode: the image's contours as a plan of simplified, ordered strokes,
// previewed as a picture or drawn with the arm at a set speed.
struct PlotRequest {
  float fToleranceMm = 0.2f;             // [mm]
  float fSpeedMmPerS = 30.0f;            // [mm/s]
  bool bDryRun = false;                  // the plan and its preview only, no arm
  std::string sPreview;                  // where to write the preview (PNG); empty: none
  double fArrivalTimeoutS = 5.0;         // [s]
  float fPenUpDeg = arm::kPenUpDeg;      // [deg] of the middle joint
  float fPenDownDeg = arm::kPenDownDeg;  // [deg]
  std::size_t iFromStroke = 1;           // the first stroke drawn, from 1
};

// Exit status of a command line that does not fit the plan (a --from-stroke beyond it).
constexpr int kExitUsage = 2;

// Contours of p_oImage (the pipeline's imageProcessing and convertContoursPixel2Mm with the
// angle [rad] and offsets [mm]), planned for links of p_fL1, p_fL2 [cm] from the arm
// stretched along x, so that the same input and options give the same plan, stroke for stroke,
// whatever the arm's pose: a later run with iFromStroke goes on where an earlier one stopped.
// The plan's figures are printed and its preview written; a dry run ends there. Otherwise the
// arm on p_sDevice is connected and draws the plan from iFromStroke, with progress on standard
// error; SIGINT, SIGTERM, and q or the space bar on a terminal stop or pause it (plot::drawPlan).
// Returns the exit status: 0 done, 1 after one line on standard error (no outline, no preview
// written, the arm lost or late), kExitUsage when iFromStroke lies beyond the plan, 130 or 143
// stopped.
int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              float p_fAngle, float p_fOffsetX, float p_fOffsetY, const PlotRequest& p_oRequest,
              const std::string& p_sDevice);
