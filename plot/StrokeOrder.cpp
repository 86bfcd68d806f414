#include "StrokeOrder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace plot {

namespace {

constexpr double kPointsPerCell = 2.0;
// A side of the grid has at most this many cells, so a spread of far-apart points cannot
// ask for a grid larger than the points.
constexpr int kMaxCellsPerSide = 2048;
constexpr std::size_t kNeighbours = 10;
constexpr int kMaxTwoOptPasses = 50;
// The passes end once one shortens the travel by less than this share of it: on a dense field
// of like shapes the late passes trade ties for a few hundredths of a percent, at the cost of
// most of the planning time.
constexpr double kMinPassShare = 1e-3;
// A move must shorten the travel by more than this [mm]: rounding alone never loops.
constexpr double kMinGainMm = 1e-6;

double distance(cv::Point2f p_oA, cv::Point2f p_oB) {
  return std::hypot(static_cast<double>(p_oA.x) - p_oB.x, static_cast<double>(p_oA.y) - p_oB.y);
}

// A closed polyline turned to start (and end) at vertex p_iVertex.
Polyline rotatedTo(const Polyline& p_vPoints, std::size_t p_iVertex) {
  Polyline l_vRotated(p_vPoints.begin() + static_cast<std::ptrdiff_t>(p_iVertex),
                      p_vPoints.end() - 1);
  l_vRotated.insert(l_vRotated.end(), p_vPoints.begin(),
                    p_vPoints.begin() + static_cast<std::ptrdiff_t>(p_iVertex) + 1);
  return l_vRotated;
}

// The strokes in nearest-neighbour order, each turned to start where it was entered.
std::vector<Stroke> nearestNeighbourOrder(std::vector<Stroke> p_vStrokes, cv::Point2f p_oStart) {
  std::vector<cv::Point2f> l_vEntries;
  std::vector<std::size_t> l_vOwner;
  std::vector<std::size_t> l_vVertex;
  std::vector<std::size_t> l_vFirstEntry;
  for (std::size_t l_iStroke = 0; l_iStroke < p_vStrokes.size(); ++l_iStroke) {
    const Polyline& l_vPoints = p_vStrokes[l_iStroke].vPoints;
    l_vFirstEntry.push_back(l_vEntries.size());
    const auto l_fnAdd = [&](std::size_t p_iVertex) {
      l_vEntries.push_back(l_vPoints[p_iVertex]);
      l_vOwner.push_back(l_iStroke);
      l_vVertex.push_back(p_iVertex);
    };
    if (isClosed(l_vPoints)) {
      for (std::size_t l_i = 0; l_i + 1 < l_vPoints.size(); ++l_i) {
        l_fnAdd(l_i);
      }
    } else if (!l_vPoints.empty()) {
      l_fnAdd(0);
      if (l_vPoints.size() > 1) {
        l_fnAdd(l_vPoints.size() - 1);
      }
    }
  }
  l_vFirstEntry.push_back(l_vEntries.size());
  PointGrid l_oGrid(l_vEntries);
  std::vector<Stroke> l_vOrdered;
  l_vOrdered.reserve(p_vStrokes.size());
  cv::Point2f l_oTip = p_oStart;
  while (true) {
    const long l_iEntry = l_oGrid.nearest(l_oTip);
    if (l_iEntry < 0) {
      break;
    }
    const std::size_t l_iStroke = l_vOwner[static_cast<std::size_t>(l_iEntry)];
    const std::size_t l_iVertex = l_vVertex[static_cast<std::size_t>(l_iEntry)];
    for (std::size_t l_i = l_vFirstEntry[l_iStroke]; l_i < l_vFirstEntry[l_iStroke + 1]; ++l_i) {
      l_oGrid.remove(l_i);
    }
    Stroke l_oStroke = std::move(p_vStrokes[l_iStroke]);
    if (isClosed(l_oStroke.vPoints)) {
      if (l_iVertex != 0) {
        l_oStroke.vPoints = rotatedTo(l_oStroke.vPoints, l_iVertex);
      }
    } else if (l_iVertex != 0) {
      std::reverse(l_oStroke.vPoints.begin(), l_oStroke.vPoints.end());
    }
    l_oTip = l_oStroke.vPoints.back();
    l_vOrdered.push_back(std::move(l_oStroke));
  }
  // Strokes with no points have no entry: they come last.
  for (std::size_t l_iStroke = 0; l_iStroke < p_vStrokes.size(); ++l_iStroke) {
    if (l_vFirstEntry[l_iStroke] == l_vFirstEntry[l_iStroke + 1]) {
      l_vOrdered.push_back(std::move(p_vStrokes[l_iStroke]));
    }
  }
  return l_vOrdered;
}

// 2-opt over the order with each stroke end's nearest neighbours. Drawing the strokes at
// positions i..j backwards (each reversed) replaces the travel e(i-1) -> s(i) and
// e(j) -> s(j+1) by e(i-1) -> e(j) and s(i) -> s(j+1); a gain needs one of the new legs short,
// so j is sought among the neighbours of e(i-1) and i among those of s(j+1).
class TwoOpt {
 public:
  TwoOpt(const std::vector<Stroke>& p_vStrokes, cv::Point2f p_oStart)
      : m_oStart(p_oStart), m_iCount(p_vStrokes.size()) {
    std::vector<cv::Point2f> l_vEnds;
    for (const Stroke& l_oStroke : p_vStrokes) {
      const bool l_bEmpty = l_oStroke.vPoints.empty();
      m_vFront.push_back(l_bEmpty ? p_oStart : l_oStroke.vPoints.front());
      m_vBack.push_back(l_bEmpty ? p_oStart : l_oStroke.vPoints.back());
      m_vClosed.push_back(isClosed(l_oStroke.vPoints));
      m_vEmpty.push_back(l_bEmpty);
      l_vEnds.push_back(m_vFront.back());
      l_vEnds.push_back(m_vBack.back());
    }
    for (std::size_t l_i = 0; l_i < m_iCount; ++l_i) {
      m_vOrder.push_back(l_i);
      m_vPosition.push_back(l_i);
      m_vReversed.push_back(false);
    }
    // Ends 2k (first point) and 2k + 1 (last point) of stroke k; a closed stroke's are one
    // place, so only its first goes into the grid.
    PointGrid l_oGrid(l_vEnds);
    for (std::size_t l_i = 0; l_i < m_iCount; ++l_i) {
      if (m_vClosed[l_i] || m_vEmpty[l_i]) {
        l_oGrid.remove(2 * l_i + 1);
      }
      if (m_vEmpty[l_i]) {
        l_oGrid.remove(2 * l_i);
      }
    }
    m_vNeighbours.resize(l_vEnds.size());
    for (std::size_t l_iEnd = 0; l_iEnd < l_vEnds.size(); ++l_iEnd) {
      const std::size_t l_iOwner = l_iEnd / 2;
      if (m_vEmpty[l_iOwner] || (m_vClosed[l_iOwner] && l_iEnd % 2 == 1)) {
        continue;
      }
      m_vNeighbours[l_iEnd] =
          l_oGrid.nearestFew(l_vEnds[l_iEnd], kNeighbours,
                             [l_iOwner](std::size_t p_iOther) { return p_iOther / 2 == l_iOwner; });
    }
    m_vStartNeighbours =
        l_oGrid.nearestFew(p_oStart, kNeighbours, [](std::size_t) { return false; });
  }

  void improve() {
    double l_fTravel = 0.0;
    for (std::size_t l_iAt = 0; l_iAt < m_iCount; ++l_iAt) {
      l_fTravel += distance(endBefore(l_iAt), front(m_vOrder[l_iAt]));
    }
    for (int l_iPass = 0; l_iPass < kMaxTwoOptPasses; ++l_iPass) {
      m_fGain = 0.0;
      bool l_bImproved = false;
      for (std::size_t l_iAt = 0; l_iAt < m_iCount; ++l_iAt) {
        // A short new leg from the end before position l_iAt to another stroke's end: the
        // run between them drawn backwards, whichever side of l_iAt that stroke lies.
        for (const std::size_t l_iEnd : neighboursBefore(l_iAt)) {
          const std::size_t l_iOther = m_vPosition[l_iEnd / 2];
          if (!isBack(l_iEnd)) {
            continue;
          }
          if (l_iOther >= l_iAt) {
            l_bImproved = tryMove(l_iAt, l_iOther) || l_bImproved;
          } else if (l_iOther + 1 < l_iAt - 1) {
            l_bImproved = tryMove(l_iOther + 1, l_iAt - 1) || l_bImproved;
          }
        }
        // A short new leg from the start of the stroke at l_iAt to another stroke's start.
        for (const std::size_t l_iEnd : m_vNeighbours[frontEnd(m_vOrder[l_iAt])]) {
          const std::size_t l_iOther = m_vPosition[l_iEnd / 2];
          if (!isFront(l_iEnd)) {
            continue;
          }
          if (l_iOther < l_iAt) {
            l_bImproved = tryMove(l_iOther, l_iAt - 1) || l_bImproved;
          } else if (l_iOther > l_iAt + 1) {
            l_bImproved = tryMove(l_iAt, l_iOther - 1) || l_bImproved;
          }
        }
      }
      for (std::size_t l_iAt = 0; l_iAt < m_iCount; ++l_iAt) {
        l_bImproved = tryRelocate(l_iAt) || l_bImproved;
      }
      if (!l_bImproved || m_fGain < kMinPassShare * l_fTravel) {
        return;
      }
      l_fTravel -= m_fGain;
    }
  }

  // The strokes in the improved order, turned as drawn.
  std::vector<Stroke> ordered(std::vector<Stroke> p_vStrokes) const {
    std::vector<Stroke> l_vOrdered;
    l_vOrdered.reserve(m_iCount);
    for (const std::size_t l_iStroke : m_vOrder) {
      Stroke l_oStroke = std::move(p_vStrokes[l_iStroke]);
      if (m_vReversed[l_iStroke]) {
        std::reverse(l_oStroke.vPoints.begin(), l_oStroke.vPoints.end());
      }
      l_vOrdered.push_back(std::move(l_oStroke));
    }
    return l_vOrdered;
  }

 private:
  cv::Point2f front(std::size_t p_iStroke) const {
    return m_vReversed[p_iStroke] ? m_vBack[p_iStroke] : m_vFront[p_iStroke];
  }
  cv::Point2f back(std::size_t p_iStroke) const {
    return m_vReversed[p_iStroke] ? m_vFront[p_iStroke] : m_vBack[p_iStroke];
  }
  // The end (2k or 2k + 1) where stroke k is now entered, and where it is now left.
  std::size_t frontEnd(std::size_t p_iStroke) const {
    return m_vClosed[p_iStroke] || !m_vReversed[p_iStroke] ? 2 * p_iStroke : 2 * p_iStroke + 1;
  }
  std::size_t backEnd(std::size_t p_iStroke) const {
    return m_vClosed[p_iStroke] ? 2 * p_iStroke
                                : (m_vReversed[p_iStroke] ? 2 * p_iStroke : 2 * p_iStroke + 1);
  }
  bool isFront(std::size_t p_iEnd) const {
    return m_vClosed[p_iEnd / 2] || frontEnd(p_iEnd / 2) == p_iEnd;
  }
  bool isBack(std::size_t p_iEnd) const {
    return m_vClosed[p_iEnd / 2] || backEnd(p_iEnd / 2) == p_iEnd;
  }
  const std::vector<std::size_t>& neighboursBefore(std::size_t p_iAt) const {
    return p_iAt == 0 ? m_vStartNeighbours : m_vNeighbours[backEnd(m_vOrder[p_iAt - 1])];
  }

  // The travel into and out of a stroke drawn from p_oFirst to p_oLast between p_oBefore and
  // the stroke at position p_iAfter (none past the end).
  double legs(cv::Point2f p_oBefore, cv::Point2f p_oFirst, cv::Point2f p_oLast,
              std::size_t p_iAfter) const {
    double l_fLegs = distance(p_oBefore, p_oFirst);
    if (p_iAfter < m_iCount) {
      l_fLegs += distance(p_oLast, front(m_vOrder[p_iAfter]));
    }
    return l_fLegs;
  }
  double gap(cv::Point2f p_oBefore, std::size_t p_iAfter) const {
    return p_iAfter < m_iCount ? distance(p_oBefore, front(m_vOrder[p_iAfter])) : 0.0;
  }
  cv::Point2f endBefore(std::size_t p_iAt) const {
    return p_iAt == 0 ? m_oStart : back(m_vOrder[p_iAt - 1]);
  }

  // Or-opt: the stroke at p_iAt taken out and drawn, either way round, between two strokes
  // near one of its ends (or first), when that shortens the travel.
  bool tryRelocate(std::size_t p_iAt) {
    const std::size_t l_iStroke = m_vOrder[p_iAt];
    const cv::Point2f l_oFront = front(l_iStroke);
    const cv::Point2f l_oBack = back(l_iStroke);
    const double l_fSaved =
        legs(endBefore(p_iAt), l_oFront, l_oBack, p_iAt + 1) - gap(endBefore(p_iAt), p_iAt + 1);
    double l_fBest = kMinGainMm;
    std::size_t l_iBestSlot = 0;  // drawn right after this many strokes of the rest
    bool l_bBestReversed = false;
    bool l_bFound = false;
    // Slot k: after the k-th stroke of the order without this one (0: first of all).
    const auto l_fnTry = [&](std::size_t p_iSlot) {
      const std::size_t l_iAfter = p_iSlot >= p_iAt ? p_iSlot + 1 : p_iSlot;
      const std::size_t l_iBeforeAt = p_iSlot >= p_iAt ? p_iSlot + 1 : p_iSlot;
      if (p_iSlot == p_iAt || l_iAfter > m_iCount) {
        return;  // its own place
      }
      const cv::Point2f l_oBefore = endBefore(l_iBeforeAt);
      const double l_fGap = gap(l_oBefore, l_iAfter);
      for (const bool l_bReversed : {false, true}) {
        if (l_bReversed && m_vClosed[l_iStroke]) {
          continue;
        }
        const double l_fCost = legs(l_oBefore, l_bReversed ? l_oBack : l_oFront,
                                    l_bReversed ? l_oFront : l_oBack, l_iAfter) -
                               l_fGap;
        if (l_fSaved - l_fCost > l_fBest) {
          l_fBest = l_fSaved - l_fCost;
          l_iBestSlot = p_iSlot;
          l_bBestReversed = l_bReversed;
          l_bFound = true;
        }
      }
    };
    for (const std::size_t l_iEnd :
         {2 * l_iStroke, m_vClosed[l_iStroke] ? 2 * l_iStroke : 2 * l_iStroke + 1}) {
      for (const std::size_t l_iNeighbour : m_vNeighbours[l_iEnd]) {
        const std::size_t l_iOther = m_vPosition[l_iNeighbour / 2];
        // After the other stroke when this is its end, before it when its start.
        const std::size_t l_iRestPosition = l_iOther > p_iAt ? l_iOther - 1 : l_iOther;
        if (isBack(l_iNeighbour)) {
          l_fnTry(l_iRestPosition + 1);
        }
        if (isFront(l_iNeighbour)) {
          l_fnTry(l_iRestPosition);
        }
      }
    }
    if (!l_bFound) {
      return false;
    }
    m_fGain += l_fBest;
    m_vOrder.erase(m_vOrder.begin() + static_cast<std::ptrdiff_t>(p_iAt));
    m_vOrder.insert(m_vOrder.begin() + static_cast<std::ptrdiff_t>(l_iBestSlot), l_iStroke);
    if (l_bBestReversed) {
      m_vReversed[l_iStroke] = !m_vReversed[l_iStroke];
    }
    for (std::size_t l_i = std::min(p_iAt, l_iBestSlot); l_i <= std::max(p_iAt, l_iBestSlot);
         ++l_i) {
      m_vPosition[m_vOrder[l_i]] = l_i;
    }
    return true;
  }

  // Reverses positions p_iFirst..p_iLast when that shortens the travel.
  bool tryMove(std::size_t p_iFirst, std::size_t p_iLast) {
    const cv::Point2f l_oBefore = p_iFirst == 0 ? m_oStart : back(m_vOrder[p_iFirst - 1]);
    const cv::Point2f l_oFirst = front(m_vOrder[p_iFirst]);
    const cv::Point2f l_oLast = back(m_vOrder[p_iLast]);
    double l_fDelta = distance(l_oBefore, l_oLast) - distance(l_oBefore, l_oFirst);
    if (p_iLast + 1 < m_iCount) {
      const cv::Point2f l_oAfter = front(m_vOrder[p_iLast + 1]);
      l_fDelta += distance(l_oFirst, l_oAfter) - distance(l_oLast, l_oAfter);
    }
    if (l_fDelta >= -kMinGainMm) {
      return false;
    }
    m_fGain -= l_fDelta;
    std::reverse(m_vOrder.begin() + static_cast<std::ptrdiff_t>(p_iFirst),
                 m_vOrder.begin() + static_cast<std::ptrdiff_t>(p_iLast) + 1);
    for (std::size_t l_i = p_iFirst; l_i <= p_iLast; ++l_i) {
      m_vPosition[m_vOrder[l_i]] = l_i;
      m_vReversed[m_vOrder[l_i]] = !m_vReversed[m_vOrder[l_i]];
    }
    return true;
  }

  cv::Point2f m_oStart;
  std::size_t m_iCount;
  double m_fGain = 0.0;               // [mm] of travel the moves of the current pass saved
  std::vector<cv::Point2f> m_vFront;  // as the nearest-neighbour order turned it
  std::vector<cv::Point2f> m_vBack;
  std::vector<bool> m_vClosed;
  std::vector<bool> m_vEmpty;
  std::vector<std::size_t> m_vOrder;     // stroke at each position
  std::vector<std::size_t> m_vPosition;  // position of each stroke
  std::vector<bool> m_vReversed;
  std::vector<std::vector<std::size_t>> m_vNeighbours;  // per end
  std::vector<std::size_t> m_vStartNeighbours;
};

}  // namespace

PointGrid::PointGrid(const std::vector<cv::Point2f>& p_vPoints)
    : m_vPoints(p_vPoints),
      m_vSlot(p_vPoints.size(), 0),
      m_vRemoved(p_vPoints.size(), false),
      m_iLeft(p_vPoints.size()) {
  if (m_vPoints.empty()) {
    m_vCells.resize(1);
    return;
  }
  cv::Point2f l_oLow = m_vPoints.front();
  cv::Point2f l_oHigh = m_vPoints.front();
  for (const cv::Point2f& l_oPoint : m_vPoints) {
    l_oLow = cv::Point2f(std::min(l_oLow.x, l_oPoint.x), std::min(l_oLow.y, l_oPoint.y));
    l_oHigh = cv::Point2f(std::max(l_oHigh.x, l_oPoint.x), std::max(l_oHigh.y, l_oPoint.y));
  }
  const double l_fWidth = std::max(1e-3, static_cast<double>(l_oHigh.x) - l_oLow.x);
  const double l_fHeight = std::max(1e-3, static_cast<double>(l_oHigh.y) - l_oLow.y);
  double l_fCell =
      std::sqrt(l_fWidth * l_fHeight * kPointsPerCell / static_cast<double>(m_vPoints.size()));
  l_fCell = std::max({l_fCell, l_fWidth / kMaxCellsPerSide, l_fHeight / kMaxCellsPerSide});
  m_oOrigin = l_oLow;
  m_fCell = static_cast<float>(l_fCell);
  m_iWidth = static_cast<int>(l_fWidth / l_fCell) + 1;
  m_iHeight = static_cast<int>(l_fHeight / l_fCell) + 1;
  m_vCells.resize(static_cast<std::size_t>(m_iWidth) * static_cast<std::size_t>(m_iHeight));
  for (std::size_t l_i = 0; l_i < m_vPoints.size(); ++l_i) {
    std::vector<std::size_t>& l_vCell =
        m_vCells[static_cast<std::size_t>(cellY(m_vPoints[l_i].y)) * m_iWidth +
                 static_cast<std::size_t>(cellX(m_vPoints[l_i].x))];
    m_vSlot[l_i] = l_vCell.size();
    l_vCell.push_back(l_i);
  }
}

int PointGrid::cellX(float p_fX) const {
  return std::clamp(static_cast<int>(std::floor((p_fX - m_oOrigin.x) / m_fCell)), 0, m_iWidth - 1);
}

int PointGrid::cellY(float p_fY) const {
  return std::clamp(static_cast<int>(std::floor((p_fY - m_oOrigin.y) / m_fCell)), 0, m_iHeight - 1);
}

template <typename Visit>
bool PointGrid::visitRing(int p_iX, int p_iY, int p_iRing, Visit p_fnVisit) const {
  if (p_iX - p_iRing < 0 && p_iY - p_iRing < 0 && p_iX + p_iRing >= m_iWidth &&
      p_iY + p_iRing >= m_iHeight) {
    return false;
  }
  const auto l_fnCell = [&](int p_iCellX, int p_iCellY) {
    if (p_iCellX < 0 || p_iCellY < 0 || p_iCellX >= m_iWidth || p_iCellY >= m_iHeight) {
      return;
    }
    for (const std::size_t l_iPoint : m_vCells[static_cast<std::size_t>(p_iCellY) * m_iWidth +
                                               static_cast<std::size_t>(p_iCellX)]) {
      p_fnVisit(l_iPoint);
    }
  };
  if (p_iRing == 0) {
    l_fnCell(p_iX, p_iY);
    return true;
  }
  for (int l_iX = p_iX - p_iRing; l_iX <= p_iX + p_iRing; ++l_iX) {
    l_fnCell(l_iX, p_iY - p_iRing);
    l_fnCell(l_iX, p_iY + p_iRing);
  }
  for (int l_iY = p_iY - p_iRing + 1; l_iY <= p_iY + p_iRing - 1; ++l_iY) {
    l_fnCell(p_iX - p_iRing, l_iY);
    l_fnCell(p_iX + p_iRing, l_iY);
  }
  return true;
}

long PointGrid::nearest(cv::Point2f p_oFrom) const {
  if (m_iLeft == 0) {
    return -1;
  }
  const int l_iX = cellX(p_oFrom.x);
  const int l_iY = cellY(p_oFrom.y);
  long l_iBest = -1;
  double l_fBest = std::numeric_limits<double>::infinity();
  for (int l_iRing = 0;; ++l_iRing) {
    const bool l_bInside = visitRing(l_iX, l_iY, l_iRing, [&](std::size_t p_iPoint) {
      const double l_fDistance = distance(p_oFrom, m_vPoints[p_iPoint]);
      if (l_fDistance < l_fBest ||
          (l_fDistance == l_fBest && static_cast<long>(p_iPoint) < l_iBest)) {
        l_fBest = l_fDistance;
        l_iBest = static_cast<long>(p_iPoint);
      }
    });
    // Every point beyond this ring lies at least l_iRing cells away.
    if (!l_bInside || (l_iBest >= 0 && l_fBest < static_cast<double>(l_iRing) * m_fCell)) {
      return l_iBest;
    }
  }
}

std::vector<std::size_t> PointGrid::nearestFew(
    cv::Point2f p_oFrom, std::size_t p_iCount,
    const std::function<bool(std::size_t)>& p_fnSkip) const {
  std::vector<std::pair<double, std::size_t>> l_vFound;
  const int l_iX = cellX(p_oFrom.x);
  const int l_iY = cellY(p_oFrom.y);
  for (int l_iRing = 0;; ++l_iRing) {
    const bool l_bInside = visitRing(l_iX, l_iY, l_iRing, [&](std::size_t p_iPoint) {
      if (!p_fnSkip(p_iPoint)) {
        l_vFound.emplace_back(distance(p_oFrom, m_vPoints[p_iPoint]), p_iPoint);
      }
    });
    std::sort(l_vFound.begin(), l_vFound.end());
    if (l_vFound.size() > p_iCount) {
      l_vFound.resize(p_iCount);
    }
    if (!l_bInside || (l_vFound.size() == p_iCount &&
                       l_vFound.back().first < static_cast<double>(l_iRing) * m_fCell)) {
      break;
    }
  }
  std::vector<std::size_t> l_vNearest;
  l_vNearest.reserve(l_vFound.size());
  for (const std::pair<double, std::size_t>& l_oFound : l_vFound) {
    l_vNearest.push_back(l_oFound.second);
  }
  return l_vNearest;
}

void PointGrid::remove(std::size_t p_iPoint) {
  if (m_vRemoved[p_iPoint]) {
    return;
  }
  std::vector<std::size_t>& l_vCell =
      m_vCells[static_cast<std::size_t>(cellY(m_vPoints[p_iPoint].y)) * m_iWidth +
               static_cast<std::size_t>(cellX(m_vPoints[p_iPoint].x))];
  const std::size_t l_iSlot = m_vSlot[p_iPoint];
  l_vCell[l_iSlot] = l_vCell.back();
  m_vSlot[l_vCell[l_iSlot]] = l_iSlot;
  l_vCell.pop_back();
  m_vRemoved[p_iPoint] = true;
  --m_iLeft;
}

std::size_t PointGrid::size() const { return m_iLeft; }

std::vector<Stroke> orderStrokes(std::vector<Stroke> p_vStrokes, cv::Point2f p_oStart) {
  std::vector<Stroke> l_vOrdered = nearestNeighbourOrder(std::move(p_vStrokes), p_oStart);
  TwoOpt l_oTwoOpt(l_vOrdered, p_oStart);
  l_oTwoOpt.improve();
  return l_oTwoOpt.ordered(std::move(l_vOrdered));
}

}  // namespace plot
