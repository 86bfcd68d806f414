#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "PlotPlan.h"

// The strokes a person drew, from an ink mask: thin lines by their middles, wide ink by its
// outline (and hatched when asked). Lengths in pixels of the mask; a pixel's centre lies at
// (column + 0.5, row + 0.5), the page spanning (0, 0) to (columns, rows).
namespace plot {

struct CentreLineOptions {
  float fLineWidthPx = 4.0f;  // ink up to this wide is drawn along its middle
  bool bFill = false;         // hatch the wide ink too
  float fPenWidthPx = 1.0f;   // the hatching's spacing
};

// Polylines of the ink: a closed one ends where it starts. The order is the mask's raster
// order of the pieces' first pixels (the same mask and options give the same polylines).
//
// Ink no wider than the line width is thinned to a one-pixel skeleton (Zhang-Suen), its pixel
// graph traced into pieces between end points and junctions, spurs shorter than the line
// width pruned, and pieces joined through a junction where they run on straight (a cross is
// two strokes, a ring one closed stroke). Wider ink (where a disc a little wider than the line
// fits, but for the patches where lines meet) is outlined once along its boundary pixels, and
// so is a blob wider than the line that thins to no stroke; with bFill both are also hatched.
// A blob no wider than the line that thins to no stroke is a dot in its middle.
std::vector<Polyline> centreLines(const cv::Mat& p_oInk, const CentreLineOptions& p_oOptions);

// Hatching of the regions inside closed polygons (even-odd rule): horizontal rows every
// p_fSpacing, the first half a spacing below the topmost point, drawn in turn from left to
// right and back; a row's piece goes on into the next row's where the step between them stays
// on the fill, within half a spacing of it (a disc is one zigzag), otherwise each piece is an
// open polyline of its own.
std::vector<Polyline> hatch(const std::vector<Polyline>& p_vPolygons, float p_fSpacing);

}  // namespace plot
