#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "PlotPlan.h"
#include "PlotSchedule.h"

// traceImage's plotter mode: the image's contours as a plan of simplified, ordered strokes,
// previewed as a picture or drawn with the arm at a set speed.
struct PlotRequest {
  float fToleranceMm = 0.2f;                         // [mm]
  float fSpeedMmPerS = 30.0f;                        // [mm/s]
  float fAccelMmPerS2 = plot::kDefaultAccelMmPerS2;  // [mm/s2]
  bool bDryRun = false;                              // the plan and its preview only, no arm
  std::string sPreview;           // where to write the preview (PNG); empty: none
  double fArrivalTimeoutS = 5.0;  // [s]
};

// The outlines of p_oImage that the plotter draws, in the arm's plane [mm]: the pipeline's
// contours and conversion with the angle [rad] and offsets [mm], without its windows and
// console lines. Empty when the image has no bright outline.
std::vector<plot::Polyline> imagePolylines(const cv::Mat& p_oImage, float p_fAngle,
                                           float p_fOffsetX, float p_fOffsetY);

// Contours of p_oImage (the pipeline's imageProcessing and convertContoursPixel2Mm with the
// angle [rad] and offsets [mm]), planned for links of p_fL1, p_fL2 [cm]. A dry run prints the
// plan's figures and writes the preview; otherwise the arm on p_sDevice is connected, read,
// and draws the plan, with progress on standard error. Returns the exit status: 0 done, 1
// after one line on standard error (no outline, no preview written, the arm lost or late).
int plotImage(const cv::Mat& p_oImage, const std::string& p_sImagePath, float p_fL1, float p_fL2,
              float p_fAngle, float p_fOffsetX, float p_fOffsetY, const PlotRequest& p_oRequest,
              const std::string& p_sDevice);
