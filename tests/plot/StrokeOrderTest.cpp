/*
 * Checks that plot::orderStrokes shortens the pen-up travel while keeping each stroke whole, and
 * that plot::PointGrid finds the nearest point still in it. Strokes, seeded random ones or a few
 * set by hand, go through orderStrokes; expectSameStrokes matches the result to the input, and
 * travel measures it. Small sets are held against the exhaustive optimalTravel, whose cost grows
 * with the factorial of the stroke count, and sets of 1500 against referenceOrder. The matching
 * relies on iContour being the stroke's index in the input, so new test data must number its
 * strokes that way.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PlotPlan.h"
#include "StrokeOrder.h"

namespace {

using plot::Polyline;
using plot::Stroke;

// Widens to double before subtracting, so the float coordinates add no rounding to the difference.
double distance(cv::Point2f p_oA, cv::Point2f p_oB) {
  return std::hypot(static_cast<double>(p_oA.x) - p_oB.x, static_cast<double>(p_oA.y) - p_oB.y);
}

// Sums only the gaps between strokes: from the tip to a stroke's first point, then on from its
// last. Neither the drawn length nor a way back to the start counts. Every stroke needs at least
// one point, since front() and back() are read unchecked.
double travel(const std::vector<Stroke>& p_vStrokes, cv::Point2f p_oStart) {
  double l_fTravel = 0.0;
  // p_oStart is a copy and serves as the moving tip.
  for (const Stroke& l_oStroke : p_vStrokes) {
    l_fTravel += distance(p_oStart, l_oStroke.vPoints.front());
    p_oStart = l_oStroke.vPoints.back();
  }
  return l_fTravel;
}

// The exact float comparison works because a closing point is a copy of the first one. A two-point
// stroke with equal ends counts as open.
bool closed(const Polyline& p_vPoints) {
  return p_vPoints.size() > 2 && p_vPoints.front() == p_vPoints.back();
}

// Random strokes in a 200 x 200 mm square: open ones of 2 to 4 points up to 10 mm long, and
// every third a closed triangle.
std::vector<Stroke> randomStrokes(std::size_t p_iCount, unsigned p_uiSeed) {
  // A fixed seed gives the same strokes on each run of a build, so a failing seed can be repeated.
  std::mt19937 l_oRandom(p_uiSeed);
  std::uniform_real_distribution<float> l_oPlace(0.0f, 200.0f), l_oStep(-5.0f, 5.0f);
  std::vector<Stroke> l_vStrokes;
  for (std::size_t l_i = 0; l_i < p_iCount; ++l_i) {
    Polyline l_vPoints = {{l_oPlace(l_oRandom), l_oPlace(l_oRandom)}};
    // Points added after the first, for l_i % 3 of 0, 1 and 2: one, two and two. That makes open
    // strokes of 2 or 3 points, and a triangle once its first point is appended again below.
    const int l_iMore = l_i % 3 == 2 ? 2 : 1 + static_cast<int>(l_i % 3);
    for (int l_j = 0; l_j < l_iMore; ++l_j) {
      l_vPoints.push_back(l_vPoints.back() + cv::Point2f(l_oStep(l_oRandom), l_oStep(l_oRandom)));
    }
    if (l_i % 3 == 2) {
      l_vPoints.push_back(l_vPoints.front());
    }
    // The index goes in as iContour, by which expectSameStrokes finds the input stroke again.
    l_vStrokes.push_back(Stroke{l_vPoints, plot::Elbow::kPositive, l_i});
  }
  return l_vStrokes;
}

// Each stroke of the input drawn once, whole: the same points, maybe reversed (open) or
// turned to another start (closed).
void expectSameStrokes(const std::vector<Stroke>& p_vInput, const std::vector<Stroke>& p_vOrder) {
  // A failed ASSERT leaves only this helper; the calling test goes on. With equal sizes, indices
  // in range and none seen twice, each input stroke must occur exactly once.
  ASSERT_EQ(p_vOrder.size(), p_vInput.size());
  std::vector<bool> l_vSeen(p_vInput.size(), false);
  for (const Stroke& l_oStroke : p_vOrder) {
    ASSERT_LT(l_oStroke.iContour, p_vInput.size());
    EXPECT_FALSE(l_vSeen[l_oStroke.iContour]) << l_oStroke.iContour;
    l_vSeen[l_oStroke.iContour] = true;
    Polyline l_vGot = l_oStroke.vPoints;
    Polyline l_vWant = p_vInput[l_oStroke.iContour].vPoints;
    if (closed(l_vWant)) {
      ASSERT_TRUE(closed(l_vGot));
      // The closing point repeats whichever vertex the stroke starts at: A B C A turned by one is
      // B C A B. Without dropping it from both, the sorted points would differ.
      l_vGot.pop_back();
      l_vWant.pop_back();
    }
    const auto l_fnLess = [](cv::Point2f p_oA, cv::Point2f p_oB) {
      return p_oA.x < p_oB.x || (p_oA.x == p_oB.x && p_oA.y < p_oB.y);
    };
    // Sorting both sides makes the comparison independent of direction and starting vertex.
    std::sort(l_vGot.begin(), l_vGot.end(), l_fnLess);
    std::sort(l_vWant.begin(), l_vWant.end(), l_fnLess);
    EXPECT_EQ(l_vGot, l_vWant) << l_oStroke.iContour;
  }
}

// The best travel over every order and every way to draw each stroke (open: either
// direction; closed: from any vertex), by brute force.
double optimalTravel(const std::vector<Stroke>& p_vStrokes, cv::Point2f p_oStart) {
  // For each stroke, its possible (entry, exit) pairs. A closed stroke ends where it was entered,
  // so both halves are the same vertex.
  std::vector<std::vector<std::pair<cv::Point2f, cv::Point2f>>> l_vWays;
  for (const Stroke& l_oStroke : p_vStrokes) {
    const Polyline& l_vPoints = l_oStroke.vPoints;
    std::vector<std::pair<cv::Point2f, cv::Point2f>> l_vEnds;
    if (closed(l_vPoints)) {
      for (std::size_t l_i = 0; l_i + 1 < l_vPoints.size(); ++l_i) {
        l_vEnds.emplace_back(l_vPoints[l_i], l_vPoints[l_i]);
      }
    } else {
      l_vEnds.emplace_back(l_vPoints.front(), l_vPoints.back());
      l_vEnds.emplace_back(l_vPoints.back(), l_vPoints.front());
    }
    l_vWays.push_back(l_vEnds);
  }
  std::vector<std::size_t> l_vOrder(p_vStrokes.size());
  // next_permutation visits every order only when it starts from the ascending one.
  std::iota(l_vOrder.begin(), l_vOrder.end(), 0);
  double l_fBest = std::numeric_limits<double>::infinity();
  do {
    // Over the ways of drawing, best per end point: a small dynamic programme.
    std::vector<std::pair<cv::Point2f, double>> l_vFront = {{p_oStart, 0.0}};
    for (const std::size_t l_iStroke : l_vOrder) {
      std::vector<std::pair<cv::Point2f, double>> l_vNext;
      // Only the cheapest way to reach each exit is kept, as the travel still to come depends on
      // the exit alone. The work per order thus grows with the number of strokes instead of
      // multiplying their ways.
      for (const auto& l_oWay : l_vWays[l_iStroke]) {
        double l_fCost = std::numeric_limits<double>::infinity();
        for (const auto& l_oAt : l_vFront) {
          l_fCost = std::min(l_fCost, l_oAt.second + distance(l_oAt.first, l_oWay.first));
        }
        l_vNext.emplace_back(l_oWay.second, l_fCost);
      }
      l_vFront = l_vNext;
    }
    for (const auto& l_oAt : l_vFront) {
      l_fBest = std::min(l_fBest, l_oAt.second);
    }
  } while (std::next_permutation(l_vOrder.begin(), l_vOrder.end()));
  // For no strokes the loop body still runs once, and the result is 0.
  return l_fBest;
}

// The former ordering, kept here as the yardstick: greedy from the tip over every entry point,
// then 2-opt over all pairs of positions until no move shortens the travel.
std::vector<Stroke> referenceOrder(std::vector<Stroke> p_vStrokes, cv::Point2f p_oStart) {
  // Works on its own copy of the strokes, taking out the chosen one each round until none is left.
  std::vector<Stroke> l_vOrder;
  cv::Point2f l_oTip = p_oStart;
  while (!p_vStrokes.empty()) {
    std::size_t l_iBest = 0, l_iVertex = 0;
    double l_fBest = std::numeric_limits<double>::infinity();
    for (std::size_t l_i = 0; l_i < p_vStrokes.size(); ++l_i) {
      const Polyline& l_vPoints = p_vStrokes[l_i].vPoints;
      const std::size_t l_iCount = closed(l_vPoints) ? l_vPoints.size() - 1 : l_vPoints.size();
      for (std::size_t l_j = 0; l_j < l_iCount; ++l_j) {
        // An open stroke can be entered only at its two ends, so its inner points are passed over.
        if (!closed(l_vPoints) && l_j != 0 && l_j + 1 != l_vPoints.size()) {
          continue;
        }
        if (distance(l_vPoints[l_j], l_oTip) < l_fBest) {
          l_fBest = distance(l_vPoints[l_j], l_oTip);
          l_iBest = l_i;
          l_iVertex = l_j;
        }
      }
    }
    Stroke l_oNext = p_vStrokes[l_iBest];
    p_vStrokes.erase(p_vStrokes.begin() + static_cast<std::ptrdiff_t>(l_iBest));
    Polyline& l_vPoints = l_oNext.vPoints;
    if (closed(l_vPoints)) {
      // Turns the loop to start at the chosen vertex and closes it again: A B C A with l_iVertex 1
      // gives B C, then A B, so B C A B.
      Polyline l_vTurned(l_vPoints.begin() + static_cast<std::ptrdiff_t>(l_iVertex),
                         l_vPoints.end() - 1);
      l_vTurned.insert(l_vTurned.end(), l_vPoints.begin(),
                       l_vPoints.begin() + static_cast<std::ptrdiff_t>(l_iVertex) + 1);
      l_vPoints = l_vTurned;
    } else if (l_iVertex != 0) {
      // For an open stroke a nonzero l_iVertex can only be the last point, so reversing makes it
      // the first.
      std::reverse(l_vPoints.begin(), l_vPoints.end());
    }
    l_oTip = l_vPoints.back();
    l_vOrder.push_back(l_oNext);
  }
  for (bool l_bImproved = true; l_bImproved;) {
    l_bImproved = false;
    for (std::size_t l_i = 0; l_i < l_vOrder.size(); ++l_i) {
      // Starting at l_i itself also tries turning a single stroke round.
      for (std::size_t l_j = l_i; l_j < l_vOrder.size(); ++l_j) {
        const cv::Point2f l_oBefore = l_i == 0 ? p_oStart : l_vOrder[l_i - 1].vPoints.back();
        const cv::Point2f l_oFirst = l_vOrder[l_i].vPoints.front();
        const cv::Point2f l_oLast = l_vOrder[l_j].vPoints.back();
        // Reversing the run l_i..l_j keeps its inner gaps, so only the links at its two ends
        // change. From a tip at (0, 0), a lone stroke from (10, 0) to (5, 0) gives 5 - 10 = -5, a
        // gain.
        double l_fDelta = distance(l_oBefore, l_oLast) - distance(l_oBefore, l_oFirst);
        // The last stroke has no link after it, because the path does not return to the start.
        if (l_j + 1 < l_vOrder.size()) {
          const cv::Point2f l_oAfter = l_vOrder[l_j + 1].vPoints.front();
          l_fDelta += distance(l_oFirst, l_oAfter) - distance(l_oLast, l_oAfter);
        }
        // The margin keeps rounding from passing as a gain, which could swap the same run back and
        // forth without end.
        if (l_fDelta < -1e-6) {
          std::reverse(l_vOrder.begin() + static_cast<std::ptrdiff_t>(l_i),
                       l_vOrder.begin() + static_cast<std::ptrdiff_t>(l_j) + 1);
          for (std::size_t l_k = l_i; l_k <= l_j; ++l_k) {
            // Each stroke must be turned as well as the run's order; otherwise the inner gaps
            // would change and the delta would not hold.
            std::reverse(l_vOrder[l_k].vPoints.begin(), l_vOrder[l_k].vPoints.end());
          }
          l_bImproved = true;
        }
      }
    }
  }
  return l_vOrder;
}

// Six strokes mean 720 orders per seed, few enough to try them all. The heuristic may miss the
// optimum by 25 % on one seed but by only 5 % on average.
TEST(StrokeOrder, SmallSetsComeCloseToTheBruteForceOptimum) {
  const cv::Point2f l_oStart(0.0f, 0.0f);
  double l_fWorst = 0.0;
  double l_fSum = 0.0;
  constexpr int l_iSeeds = 20;
  for (int l_iSeed = 0; l_iSeed < l_iSeeds; ++l_iSeed) {
    const std::vector<Stroke> l_vStrokes = randomStrokes(6, 100u + static_cast<unsigned>(l_iSeed));
    const std::vector<Stroke> l_vOrder = plot::orderStrokes(l_vStrokes, l_oStart);
    expectSameStrokes(l_vStrokes, l_vOrder);
    const double l_fOptimum = optimalTravel(l_vStrokes, l_oStart);
    const double l_fRatio = travel(l_vOrder, l_oStart) / l_fOptimum;
    // Nothing can beat the exhaustive search, so a ratio below 1 beyond rounding would point to an
    // error in the measuring itself.
    EXPECT_GE(l_fRatio, 1.0 - 1e-9) << "seed " << l_iSeed;
    l_fWorst = std::max(l_fWorst, l_fRatio);
    l_fSum += l_fRatio;
  }
  EXPECT_LE(l_fWorst, 1.25);
  EXPECT_LE(l_fSum / l_iSeeds, 1.05);
}

// 1500 strokes are far too many for optimalTravel, so referenceOrder sets the bound, with no
// tolerance. The tip starts just outside the square that holds the strokes' first points.
TEST(StrokeOrder, LargeSetsTravelNoFurtherThanTheFormerOrdering) {
  const cv::Point2f l_oStart(100.0f, -10.0f);
  for (unsigned l_uiSeed : {7u, 8u, 9u}) {
    const std::vector<Stroke> l_vStrokes = randomStrokes(1500, l_uiSeed);
    const std::vector<Stroke> l_vOrder = plot::orderStrokes(l_vStrokes, l_oStart);
    expectSameStrokes(l_vStrokes, l_vOrder);
    const double l_fReference = travel(referenceOrder(l_vStrokes, l_oStart), l_oStart);
    EXPECT_LE(travel(l_vOrder, l_oStart), l_fReference) << "seed " << l_uiSeed;
  }
}

// Three open strokes along a line, each given the wrong way round: drawn left to right from a
// tip at the left, each is reversed, and the travel is just the two gaps and the first step.
TEST(StrokeOrder, ReversesStrokesWhereThatShortensTheTravel) {
  std::vector<Stroke> l_vStrokes = {
      Stroke{{{20, 0}, {15, 0}}, plot::Elbow::kPositive, 0},
      Stroke{{{10, 0}, {5, 0}}, plot::Elbow::kPositive, 1},
      Stroke{{{30, 0}, {25, 0}}, plot::Elbow::kPositive, 2},
  };
  const std::vector<Stroke> l_vOrder = plot::orderStrokes(l_vStrokes, {0.0f, 0.0f});
  ASSERT_EQ(l_vOrder.size(), 3u);
  // iContour names the input stroke, so the expected order by x is 1, 0, 2.
  EXPECT_EQ(l_vOrder[0].iContour, 1u);
  EXPECT_EQ(l_vOrder[1].iContour, 0u);
  EXPECT_EQ(l_vOrder[2].iContour, 2u);
  for (const Stroke& l_oStroke : l_vOrder) {
    EXPECT_LT(l_oStroke.vPoints.front().x, l_oStroke.vPoints.back().x) << l_oStroke.iContour;
  }
  // The gaps are 0 to 5, 10 to 15 and 20 to 25, 5 mm each.
  EXPECT_DOUBLE_EQ(travel(l_vOrder, {0.0f, 0.0f}), 15.0);
}

// A zigzag that the nearest neighbour gets wrong: strokes alternate between two rows, and
// the greedy walk leaves a far one behind; 2-opt must bring the travel to the row order's.
TEST(StrokeOrder, TwoOptRepairsTheGreedyWalk) {
  std::vector<Stroke> l_vStrokes;
  for (int l_i = 0; l_i < 8; ++l_i) {
    const float l_fX = 10.0f * static_cast<float>(l_i);
    const float l_fY = l_i % 2 == 0 ? 0.0f : 6.0f;
    l_vStrokes.push_back(Stroke{{{l_fX, l_fY}, {l_fX + 4.0f, l_fY}},
                                plot::Elbow::kPositive,
                                static_cast<std::size_t>(l_i)});
  }
  const std::vector<Stroke> l_vOrder = plot::orderStrokes(l_vStrokes, {0.0f, 0.0f});
  expectSameStrokes(l_vStrokes, l_vOrder);
  // Eight strokes give 40320 orders to search; the factor only leaves room for rounding.
  EXPECT_LE(travel(l_vOrder, {0.0f, 0.0f}), optimalTravel(l_vStrokes, {0.0f, 0.0f}) * 1.0001);
}

// Runs the grid and a linear search side by side, removing each point found, so later queries meet
// a grid with more and more gaps.
TEST(PointGrid, FindsTheNearestRemainingPointAsABruteForceSearchDoes) {
  std::mt19937 l_oRandom(4242u);
  std::uniform_real_distribution<float> l_oPlace(-50.0f, 150.0f);
  std::vector<cv::Point2f> l_vPoints;
  for (int l_i = 0; l_i < 500; ++l_i) {
    // Clustered: half of them in a small corner.
    const float l_fScale = l_i % 2 == 0 ? 1.0f : 0.05f;
    l_vPoints.emplace_back(l_oPlace(l_oRandom) * l_fScale, l_oPlace(l_oRandom) * l_fScale);
  }
  plot::PointGrid l_oGrid(l_vPoints);
  std::vector<bool> l_vRemoved(l_vPoints.size(), false);
  for (int l_iQuery = 0; l_iQuery < 480; ++l_iQuery) {
    // Queries inside and well outside the points' box.
    const cv::Point2f l_oFrom(l_oPlace(l_oRandom) * 2.0f, l_oPlace(l_oRandom) * 2.0f);
    long l_iExpected = -1;
    for (std::size_t l_i = 0; l_i < l_vPoints.size(); ++l_i) {
      // The strict comparison keeps the lowest index on a tie, and the grid has to return that
      // same index.
      if (!l_vRemoved[l_i] &&
          (l_iExpected < 0 ||
           distance(l_oFrom, l_vPoints[l_i]) <
               distance(l_oFrom, l_vPoints[static_cast<std::size_t>(l_iExpected)]))) {
        l_iExpected = static_cast<long>(l_i);
      }
    }
    const long l_iFound = l_oGrid.nearest(l_oFrom);
    // ASSERT stops the test before a wrong or negative index reaches remove().
    ASSERT_EQ(l_iFound, l_iExpected) << "query " << l_iQuery;
    l_oGrid.remove(static_cast<std::size_t>(l_iFound));
    l_vRemoved[static_cast<std::size_t>(l_iFound)] = true;
  }
  // 500 points less one for each of the 480 queries.
  EXPECT_EQ(l_oGrid.size(), 20u);
}

}  // namespace
