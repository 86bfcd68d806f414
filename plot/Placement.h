#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "PlotPlan.h"

// Where the page lies in the arm's plane. The page has its own units (pixels of a raster,
// user units of an SVG), x to the right and y down from its top-left corner. Upright, its
// top faces +y and its right +x:
//
//   arm = centre + R(rotate) * ((x - W / 2) * s, (H / 2 - y) * s),   s = width [mm] / W
//   page: x = W / 2 + (u . e_x) / s,  y = H / 2 - (u . e_y) / s,     u = R(-rotate) * (arm -
//   centre)
//
// with R(a) the counter-clockwise rotation by a. Lengths in mm, angles in degrees.
namespace plot {

struct PlacementRequest {
  std::optional<cv::Point2f> oCentreMm;  // none: the fitted rectangle's centre
  std::optional<float> oWidthMm;         // none: as wide as fits (see placePage)
  float fRotateDeg = 0.0f;               // counter-clockwise
};

struct Placement {
  cv::Size2f oPage;       // [page units]
  cv::Point2f oCentreMm;  // [mm] of the page's centre
  float fWidthMm = 0.0f;  // [mm]; the height follows the page's aspect
  float fRotateDeg = 0.0f;

  float mmPerUnit() const;
  float heightMm() const;
  cv::Point2f toArm(cv::Point2f p_oPagePoint) const;
  cv::Point2f toPage(cv::Point2f p_oArmPoint) const;
  // The page's corners in the arm's plane: top-left, top-right, bottom-right, bottom-left.
  std::array<cv::Point2f, 4> corners() const;
};

// The largest rectangle of the page's aspect (height / width), turned by p_fRotateDeg, that
// one elbow branch reaches everywhere (outside the inner radius, inside L1 + L2, both joints
// within their limit), found on a grid of 1/150 of L1 + L2 and kept a grid step inside the
// edge. Nothing when the arm reaches no such rectangle.
struct Fit {
  cv::Point2f oCentreMm;
  float fWidthMm = 0.0f;
};
std::optional<Fit> largestReachableRectangle(const ArmReach& p_oArm, float p_fAspect,
                                             float p_fRotateDeg);

// The page placed as asked. Without a width the page is as wide as the arm reaches about the
// centre (the fitted rectangle's width when that centre is not reached at all); without a
// centre it is the fitted rectangle's. Nothing when something is missing and no rectangle fits.
std::optional<Placement> placePage(const ArmReach& p_oArm, cv::Size2f p_oPage,
                                   const PlacementRequest& p_oRequest);

// Polylines in page units mapped into the arm's plane.
std::vector<Polyline> toArm(const Placement& p_oPlacement, const std::vector<Polyline>& p_vPage);

}  // namespace plot
