#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "PlotPlan.h"

// A drawing from an SVG file, as polylines on its page. The page is the root's viewBox, else
// its width and height in px (96 to the inch); page units are the root's user units, from the
// page's top-left corner, x to the right, y down.
namespace plot {

// A filled element: its outline as closed polygons (each ends where it starts), for hatching.
struct SvgFill {
  std::vector<Polyline> vPolygons;
  bool bStroked = false;  // its outline is among the strokes too
};

struct SvgDrawing {
  cv::Size2f oPage;                // [page units]
  std::vector<Polyline> vStrokes;  // the stroked outlines; a closed one ends where it starts
  std::vector<SvgFill> vFills;     // the filled elements (fills are not stroked)
};

struct SvgRead {
  std::optional<SvgDrawing> oDrawing;
  std::string sError;  // why there is no drawing: not XML, not SVG, malformed, no page
};

// Reads p_sPath. Elements: path (every command, absolute and relative, arcs), line, polyline,
// polygon, rect (rx, ry), circle, ellipse, nested g and svg with transform (matrix, translate,
// scale, rotate, skewX, skewY); presentation attributes and the style attribute for stroke,
// fill, display and visibility (inherited as in SVG: stroke none and fill black by default);
// defs, symbol, clipPath, mask, marker and pattern are not drawn. Curves are flattened to
// within the tolerance that p_fnTolerance gives for the page's size [page units]. No network
// access, no entity expansion.
SvgRead readSvg(const std::string& p_sPath, const std::function<float(cv::Size2f)>& p_fnTolerance);

// A length with its unit (px, mm, cm, in, pt, pc or none) in px at 96 to the inch; nothing
// when it is not one.
std::optional<double> svgLengthPx(const std::string& p_sText);

}  // namespace plot
