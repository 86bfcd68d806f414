#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "PlotPlan.h"

// The order in which the plotter draws its strokes, chosen to keep the pen-up travel short,
// in time close to linear in the number of strokes. Lengths in mm. Deterministic: the same
// strokes give the same order, stroke for stroke.
namespace plot {

// Nearest-neighbour search over a uniform grid of points (about two points a cell), with
// points taken out as they are used.
class PointGrid {
 public:
  explicit PointGrid(const std::vector<cv::Point2f>& p_vPoints);

  // The nearest point still in the grid to p_oFrom (the lowest index among equally near
  // ones); -1 when none is left.
  long nearest(cv::Point2f p_oFrom) const;
  // Up to p_iCount points still in the grid nearest to p_oFrom, nearest first, leaving out
  // those for which p_fnSkip(index) is true.
  std::vector<std::size_t> nearestFew(cv::Point2f p_oFrom, std::size_t p_iCount,
                                      const std::function<bool(std::size_t)>& p_fnSkip) const;
  // Takes the point out of the grid (once).
  void remove(std::size_t p_iPoint);
  std::size_t size() const;  // points still in the grid

 private:
  int cellX(float p_fX) const;
  int cellY(float p_fY) const;
  // Calls p_fnVisit(index) for every point in the cells at Chebyshev distance p_iRing from
  // the cell (p_iX, p_iY); false when the ring lies wholly outside the grid.
  template <typename Visit>
  bool visitRing(int p_iX, int p_iY, int p_iRing, Visit p_fnVisit) const;

  std::vector<cv::Point2f> m_vPoints;
  std::vector<std::vector<std::size_t>> m_vCells;
  std::vector<std::size_t> m_vSlot;  // each point's place in its cell
  std::vector<bool> m_vRemoved;
  cv::Point2f m_oOrigin;
  float m_fCell = 1.0f;  // [mm]
  int m_iWidth = 1;
  int m_iHeight = 1;
  std::size_t m_iLeft = 0;
};

// The strokes in drawing order from the tip at p_oStart: nearest neighbour over the grid of
// every place a stroke can be entered (a closed stroke at any vertex, turned to start there;
// an open one at either end, reversed to start there), then, while one shortens the travel,
// 2-opt moves (a run of strokes drawn backwards, each reversed, one open stroke alone
// included) and Or-opt moves (one stroke drawn elsewhere, either way round), both tried among
// each stroke end's ten nearest neighbours.
std::vector<Stroke> orderStrokes(std::vector<Stroke> p_vStrokes, cv::Point2f p_oStart);

}  // namespace plot
