#include "CentreLines.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace plot {

namespace {

// Two pieces run on straight through a junction when their directions leaving it are within
// about 35 degrees of opposite.
constexpr float kStraightCos = 0.82f;
// Ink is wide where a disc a little wider than the line fits, over an area of at least this
// many such discs (a junction of lines fits one disc, no more).
constexpr double kWideAreaOfDisc = 3.0;
// A smaller patch where the disc fits is wide ink when at least this share of the ink it
// belongs to lies within the disc's reach of it: a blob of its own, not where lines meet.
constexpr double kBlobShare = 0.9;
// Passes of the smoothing of a centre line's pixel path.
constexpr int kSmoothingPasses = 2;
// A piece's direction at a junction is taken this many line widths along it.
constexpr float kDirectionWidths = 1.5f;

// The eight neighbours in a fixed order (clockwise from the top), so tracing is deterministic.
constexpr std::array<int, 8> kDx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, 8> kDy = {-1, -1, 0, 1, 1, 1, 0, -1};

// The skeleton on a grid with a one-pixel empty margin, so every pixel has eight neighbours.
class Skeleton {
 public:
  explicit Skeleton(const cv::Mat& p_oSkeleton) {
    cv::copyMakeBorder(p_oSkeleton > 0, m_oPixels, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  }
  int rows() const { return m_oPixels.rows; }
  int cols() const { return m_oPixels.cols; }
  bool on(int p_iX, int p_iY) const { return m_oPixels.at<unsigned char>(p_iY, p_iX) != 0; }
  void clear(int p_iX, int p_iY) { m_oPixels.at<unsigned char>(p_iY, p_iX) = 0; }
  int index(int p_iX, int p_iY) const { return p_iY * m_oPixels.cols + p_iX; }
  cv::Point pixel(int p_iIndex) const {
    return cv::Point(p_iIndex % m_oPixels.cols, p_iIndex / m_oPixels.cols);
  }
  // Bit k set when neighbour k is on.
  unsigned neighbours(int p_iX, int p_iY) const {
    unsigned l_uiSet = 0;
    for (int l_k = 0; l_k < 8; ++l_k) {
      if (on(p_iX + kDx[l_k], p_iY + kDy[l_k])) {
        l_uiSet |= 1u << l_k;
      }
    }
    return l_uiSet;
  }
  int degree(int p_iX, int p_iY) const {
    return static_cast<int>(std::bitset<8>(neighbours(p_iX, p_iY)).count());
  }
  // The centre of a pixel in the unpadded mask's coordinates.
  static cv::Point2f centre(cv::Point p_oPixel) {
    return cv::Point2f(static_cast<float>(p_oPixel.x) - 0.5f,
                       static_cast<float>(p_oPixel.y) - 0.5f);
  }

 private:
  cv::Mat m_oPixels;
};

// True when the neighbours in p_uiSet form one 8-connected group among themselves.
bool oneGroup(unsigned p_uiSet) {
  if (p_uiSet == 0) {
    return false;
  }
  unsigned l_uiReached = p_uiSet & (~p_uiSet + 1);  // the lowest one
  for (bool l_bGrew = true; l_bGrew;) {
    l_bGrew = false;
    for (int l_k = 0; l_k < 8; ++l_k) {
      if ((l_uiReached >> l_k & 1u) == 0) {
        continue;
      }
      // Neighbours of ring position k among the ring: k - 1, k + 1, and for an edge position
      // (even k, a 4-neighbour) also k - 2 and k + 2.
      for (int l_iStep : {-2, -1, 1, 2}) {
        if ((l_k % 2 == 1) && (l_iStep == 2 || l_iStep == -2)) {
          continue;
        }
        const int l_iOther = (l_k + l_iStep + 8) % 8;
        if ((p_uiSet >> l_iOther & 1u) != 0 && (l_uiReached >> l_iOther & 1u) == 0) {
          l_uiReached |= 1u << l_iOther;
          l_bGrew = true;
        }
      }
    }
  }
  return l_uiReached == p_uiSet;
}

// Removes the corner pixels of staircases: a pixel with two perpendicular 4-neighbours whose
// removal keeps its neighbours connected. Afterwards a line's pixels have two neighbours each.
void removeCorners(Skeleton& p_oSkeleton) {
  for (int l_iY = 1; l_iY + 1 < p_oSkeleton.rows(); ++l_iY) {
    for (int l_iX = 1; l_iX + 1 < p_oSkeleton.cols(); ++l_iX) {
      if (!p_oSkeleton.on(l_iX, l_iY)) {
        continue;
      }
      const unsigned l_uiSet = p_oSkeleton.neighbours(l_iX, l_iY);
      bool l_bCorner = false;
      for (int l_k = 0; l_k < 8; l_k += 2) {
        l_bCorner =
            l_bCorner || ((l_uiSet >> l_k & 1u) != 0 && (l_uiSet >> ((l_k + 2) % 8) & 1u) != 0);
      }
      if (l_bCorner && std::bitset<8>(l_uiSet).count() >= 2 && oneGroup(l_uiSet)) {
        p_oSkeleton.clear(l_iX, l_iY);
      }
    }
  }
}

struct Node {
  cv::Point2f oPosition;
  std::vector<int> vEnds;  // edge ends (2 * edge + side) at this node
};

struct Edge {
  int iFrom = -1;  // node at the start, -1 for a closed loop
  int iTo = -1;
  Polyline vPoints;  // node position to node position
  bool bRemoved = false;
};

double lengthOf(const Polyline& p_vPoints) { return polylineLength(p_vPoints); }

// The graph of the skeleton: nodes at end points and junctions (touching junction pixels are
// one node), edges along the pixels between them, and closed loops without a node.
struct Graph {
  std::vector<Node> vNodes;
  std::vector<Edge> vEdges;
};

Graph traceGraph(const Skeleton& p_oSkeleton) {
  Graph l_oGraph;
  const int l_iCount = p_oSkeleton.rows() * p_oSkeleton.cols();
  std::vector<int> l_vNodeOf(static_cast<std::size_t>(l_iCount), -1);
  std::vector<bool> l_vVisited(static_cast<std::size_t>(l_iCount), false);
  // Nodes in raster order of their first pixel.
  for (int l_iY = 1; l_iY + 1 < p_oSkeleton.rows(); ++l_iY) {
    for (int l_iX = 1; l_iX + 1 < p_oSkeleton.cols(); ++l_iX) {
      const int l_iIndex = p_oSkeleton.index(l_iX, l_iY);
      if (!p_oSkeleton.on(l_iX, l_iY) || p_oSkeleton.degree(l_iX, l_iY) == 2 ||
          l_vNodeOf[static_cast<std::size_t>(l_iIndex)] >= 0) {
        continue;
      }
      const int l_iNode = static_cast<int>(l_oGraph.vNodes.size());
      std::vector<cv::Point> l_vMembers = {cv::Point(l_iX, l_iY)};
      l_vNodeOf[static_cast<std::size_t>(l_iIndex)] = l_iNode;
      if (p_oSkeleton.degree(l_iX, l_iY) >= 3) {
        for (std::size_t l_i = 0; l_i < l_vMembers.size(); ++l_i) {
          const cv::Point l_oAt = l_vMembers[l_i];
          for (int l_k = 0; l_k < 8; ++l_k) {
            const int l_iNx = l_oAt.x + kDx[l_k];
            const int l_iNy = l_oAt.y + kDy[l_k];
            const std::size_t l_iOther = static_cast<std::size_t>(p_oSkeleton.index(l_iNx, l_iNy));
            if (p_oSkeleton.on(l_iNx, l_iNy) && p_oSkeleton.degree(l_iNx, l_iNy) >= 3 &&
                l_vNodeOf[l_iOther] < 0) {
              l_vNodeOf[l_iOther] = l_iNode;
              l_vMembers.emplace_back(l_iNx, l_iNy);
            }
          }
        }
      }
      cv::Point2f l_oSum(0.0f, 0.0f);
      for (const cv::Point& l_oMember : l_vMembers) {
        l_oSum += Skeleton::centre(l_oMember);
      }
      l_oGraph.vNodes.push_back(Node{l_oSum / static_cast<float>(l_vMembers.size()), {}});
    }
  }
  const auto l_fnAddEdge = [&](int p_iFrom, int p_iTo, Polyline p_vPoints) {
    const int l_iEdge = static_cast<int>(l_oGraph.vEdges.size());
    l_oGraph.vEdges.push_back(Edge{p_iFrom, p_iTo, std::move(p_vPoints), false});
    if (p_iFrom >= 0) {
      l_oGraph.vNodes[static_cast<std::size_t>(p_iFrom)].vEnds.push_back(2 * l_iEdge);
      l_oGraph.vNodes[static_cast<std::size_t>(p_iTo)].vEnds.push_back(2 * l_iEdge + 1);
    }
  };
  // Edges from each node pixel, in raster order; a step between two node pixels is taken
  // once, from the lower pixel index.
  std::set<std::pair<int, int>> l_oDirect;
  for (int l_iY = 1; l_iY + 1 < p_oSkeleton.rows(); ++l_iY) {
    for (int l_iX = 1; l_iX + 1 < p_oSkeleton.cols(); ++l_iX) {
      const int l_iIndex = p_oSkeleton.index(l_iX, l_iY);
      const int l_iNode = l_vNodeOf[static_cast<std::size_t>(l_iIndex)];
      if (!p_oSkeleton.on(l_iX, l_iY) || l_iNode < 0) {
        continue;
      }
      for (int l_k = 0; l_k < 8; ++l_k) {
        int l_iPx = l_iX;
        int l_iPy = l_iY;
        int l_iCx = l_iX + kDx[l_k];
        int l_iCy = l_iY + kDy[l_k];
        if (!p_oSkeleton.on(l_iCx, l_iCy)) {
          continue;
        }
        const int l_iFirst = p_oSkeleton.index(l_iCx, l_iCy);
        const int l_iFirstNode = l_vNodeOf[static_cast<std::size_t>(l_iFirst)];
        if (l_iFirstNode == l_iNode) {
          continue;
        }
        if (l_iFirstNode >= 0) {
          if (l_oDirect.insert({std::min(l_iIndex, l_iFirst), std::max(l_iIndex, l_iFirst)})
                  .second) {
            l_fnAddEdge(l_iNode, l_iFirstNode,
                        {l_oGraph.vNodes[static_cast<std::size_t>(l_iNode)].oPosition,
                         l_oGraph.vNodes[static_cast<std::size_t>(l_iFirstNode)].oPosition});
          }
          continue;
        }
        if (l_vVisited[static_cast<std::size_t>(l_iFirst)]) {
          continue;
        }
        Polyline l_vPoints = {l_oGraph.vNodes[static_cast<std::size_t>(l_iNode)].oPosition};
        int l_iEnd = -1;
        while (true) {
          const int l_iCurrent = p_oSkeleton.index(l_iCx, l_iCy);
          const int l_iCurrentNode = l_vNodeOf[static_cast<std::size_t>(l_iCurrent)];
          if (l_iCurrentNode >= 0) {
            l_iEnd = l_iCurrentNode;
            l_vPoints.push_back(l_oGraph.vNodes[static_cast<std::size_t>(l_iEnd)].oPosition);
            break;
          }
          l_vVisited[static_cast<std::size_t>(l_iCurrent)] = true;
          l_vPoints.push_back(Skeleton::centre(cv::Point(l_iCx, l_iCy)));
          // The one neighbour that is not where the walk came from; a node pixel first, so
          // a walk never runs past its junction.
          int l_iNext = -1;
          for (int l_j = 0; l_j < 8; ++l_j) {
            const int l_iNx = l_iCx + kDx[l_j];
            const int l_iNy = l_iCy + kDy[l_j];
            if (!p_oSkeleton.on(l_iNx, l_iNy) || (l_iNx == l_iPx && l_iNy == l_iPy)) {
              continue;
            }
            const int l_iOther = p_oSkeleton.index(l_iNx, l_iNy);
            if (l_vNodeOf[static_cast<std::size_t>(l_iOther)] >= 0 &&
                !(l_vNodeOf[static_cast<std::size_t>(l_iOther)] == l_iNode &&
                  l_vPoints.size() == 2)) {
              l_iNext = l_j;
              break;
            }
            if (l_vNodeOf[static_cast<std::size_t>(l_iOther)] < 0 &&
                !l_vVisited[static_cast<std::size_t>(l_iOther)] && l_iNext < 0) {
              l_iNext = l_j;
            }
          }
          if (l_iNext < 0) {
            break;  // cannot happen on a cleaned skeleton; ends the piece where it stands
          }
          l_iPx = l_iCx;
          l_iPy = l_iCy;
          l_iCx += kDx[l_iNext];
          l_iCy += kDy[l_iNext];
        }
        if (l_iEnd >= 0) {
          l_fnAddEdge(l_iNode, l_iEnd, std::move(l_vPoints));
        }
      }
    }
  }
  // Closed loops: line pixels left unvisited.
  for (int l_iY = 1; l_iY + 1 < p_oSkeleton.rows(); ++l_iY) {
    for (int l_iX = 1; l_iX + 1 < p_oSkeleton.cols(); ++l_iX) {
      const int l_iIndex = p_oSkeleton.index(l_iX, l_iY);
      if (!p_oSkeleton.on(l_iX, l_iY) || l_vNodeOf[static_cast<std::size_t>(l_iIndex)] >= 0 ||
          l_vVisited[static_cast<std::size_t>(l_iIndex)]) {
        continue;
      }
      Polyline l_vLoop;
      int l_iCx = l_iX;
      int l_iCy = l_iY;
      while (true) {
        l_vVisited[static_cast<std::size_t>(p_oSkeleton.index(l_iCx, l_iCy))] = true;
        l_vLoop.push_back(Skeleton::centre(cv::Point(l_iCx, l_iCy)));
        int l_iNext = -1;
        for (int l_j = 0; l_j < 8 && l_iNext < 0; ++l_j) {
          const int l_iNx = l_iCx + kDx[l_j];
          const int l_iNy = l_iCy + kDy[l_j];
          if (p_oSkeleton.on(l_iNx, l_iNy) &&
              !l_vVisited[static_cast<std::size_t>(p_oSkeleton.index(l_iNx, l_iNy))]) {
            l_iNext = l_j;
          }
        }
        if (l_iNext < 0) {
          break;
        }
        l_iCx += kDx[l_iNext];
        l_iCy += kDy[l_iNext];
      }
      if (l_vLoop.size() > 2) {
        l_vLoop.push_back(l_vLoop.front());
        l_fnAddEdge(-1, -1, std::move(l_vLoop));
      }
    }
  }
  return l_oGraph;
}

int liveDegree(const Graph& p_oGraph, const Node& p_oNode) {
  int l_iDegree = 0;
  for (int l_iEnd : p_oNode.vEnds) {
    l_iDegree += p_oGraph.vEdges[static_cast<std::size_t>(l_iEnd / 2)].bRemoved ? 0 : 1;
  }
  return l_iDegree;
}

// Removes spurs: pieces from a junction to a free end, shorter than the line width, the
// shortest first, while the junction keeps two pieces or more.
void pruneSpurs(Graph& p_oGraph, float p_fLineWidthPx) {
  for (bool l_bChanged = true; l_bChanged;) {
    l_bChanged = false;
    for (Node& l_oNode : p_oGraph.vNodes) {
      std::vector<std::pair<double, int>> l_vSpurs;
      for (int l_iEnd : l_oNode.vEnds) {
        const Edge& l_oEdge = p_oGraph.vEdges[static_cast<std::size_t>(l_iEnd / 2)];
        const int l_iFar = l_iEnd % 2 == 0 ? l_oEdge.iTo : l_oEdge.iFrom;
        const double l_fLength = lengthOf(l_oEdge.vPoints);
        if (!l_oEdge.bRemoved && l_oEdge.iFrom != l_oEdge.iTo &&
            liveDegree(p_oGraph, p_oGraph.vNodes[static_cast<std::size_t>(l_iFar)]) == 1 &&
            l_fLength < p_fLineWidthPx) {
          l_vSpurs.emplace_back(l_fLength, l_iEnd / 2);
        }
      }
      std::sort(l_vSpurs.begin(), l_vSpurs.end());
      for (const std::pair<double, int>& l_oSpur : l_vSpurs) {
        if (liveDegree(p_oGraph, l_oNode) <= 2) {
          break;
        }
        p_oGraph.vEdges[static_cast<std::size_t>(l_oSpur.second)].bRemoved = true;
        l_bChanged = true;
      }
    }
  }
}

// The direction in which an edge leaves its node at the given end, unit length.
cv::Point2f leaving(const Edge& p_oEdge, int p_iSide, float p_fReachPx) {
  const Polyline& l_vPoints = p_oEdge.vPoints;
  const cv::Point2f l_oStart = p_iSide == 0 ? l_vPoints.front() : l_vPoints.back();
  cv::Point2f l_oFar = l_oStart;
  double l_fWalked = 0.0;
  for (std::size_t l_i = 1; l_i < l_vPoints.size() && l_fWalked < p_fReachPx; ++l_i) {
    const std::size_t l_iAt = p_iSide == 0 ? l_i : l_vPoints.size() - 1 - l_i;
    const cv::Point2f l_oPrevious = p_iSide == 0 ? l_vPoints[l_iAt - 1] : l_vPoints[l_iAt + 1];
    l_fWalked += cv::norm(l_vPoints[l_iAt] - l_oPrevious);
    l_oFar = l_vPoints[l_iAt];
  }
  const cv::Point2f l_oDirection = l_oFar - l_oStart;
  const float l_fLength = static_cast<float>(cv::norm(l_oDirection));
  return l_fLength > 0.0f ? l_oDirection / l_fLength : cv::Point2f(0.0f, 0.0f);
}

// Which edge end continues through each node: at a node of two pieces they join; at a
// junction the pairs that run on straightest, the most nearly opposite first.
std::vector<int> partners(const Graph& p_oGraph, float p_fLineWidthPx) {
  std::vector<int> l_vPartner(2 * p_oGraph.vEdges.size(), -1);
  for (const Node& l_oNode : p_oGraph.vNodes) {
    std::vector<int> l_vEnds;
    for (int l_iEnd : l_oNode.vEnds) {
      if (!p_oGraph.vEdges[static_cast<std::size_t>(l_iEnd / 2)].bRemoved) {
        l_vEnds.push_back(l_iEnd);
      }
    }
    if (l_vEnds.size() == 2) {
      l_vPartner[static_cast<std::size_t>(l_vEnds[0])] = l_vEnds[1];
      l_vPartner[static_cast<std::size_t>(l_vEnds[1])] = l_vEnds[0];
      continue;
    }
    std::vector<std::pair<float, std::pair<int, int>>> l_vPairs;
    for (std::size_t l_i = 0; l_i < l_vEnds.size(); ++l_i) {
      for (std::size_t l_j = l_i + 1; l_j < l_vEnds.size(); ++l_j) {
        const float l_fReach = kDirectionWidths * p_fLineWidthPx;
        const cv::Point2f l_oA =
            leaving(p_oGraph.vEdges[static_cast<std::size_t>(l_vEnds[l_i] / 2)], l_vEnds[l_i] % 2,
                    l_fReach);
        const cv::Point2f l_oB =
            leaving(p_oGraph.vEdges[static_cast<std::size_t>(l_vEnds[l_j] / 2)], l_vEnds[l_j] % 2,
                    l_fReach);
        const float l_fDot = l_oA.dot(l_oB);
        if (l_fDot <= -kStraightCos) {
          l_vPairs.push_back({l_fDot, {l_vEnds[l_i], l_vEnds[l_j]}});
        }
      }
    }
    std::sort(l_vPairs.begin(), l_vPairs.end());
    for (const auto& l_oPair : l_vPairs) {
      const int l_iA = l_oPair.second.first;
      const int l_iB = l_oPair.second.second;
      if (l_vPartner[static_cast<std::size_t>(l_iA)] < 0 &&
          l_vPartner[static_cast<std::size_t>(l_iB)] < 0) {
        l_vPartner[static_cast<std::size_t>(l_iA)] = l_iB;
        l_vPartner[static_cast<std::size_t>(l_iB)] = l_iA;
      }
    }
  }
  return l_vPartner;
}

void append(Polyline& p_vTo, const Polyline& p_vPoints, bool p_bReversed) {
  const std::size_t l_iSkip = p_vTo.empty() ? 0 : 1;  // the shared node point
  if (p_bReversed) {
    for (std::size_t l_i = p_vPoints.size() - l_iSkip; l_i-- > 0;) {
      p_vTo.push_back(p_vPoints[l_i]);
    }
  } else {
    p_vTo.insert(p_vTo.end(), p_vPoints.begin() + static_cast<std::ptrdiff_t>(l_iSkip),
                 p_vPoints.end());
  }
}

// The strokes of the graph: chains of edges joined at their partnered ends.
std::vector<Polyline> chains(const Graph& p_oGraph, const std::vector<int>& p_vPartner) {
  std::vector<Polyline> l_vStrokes;
  std::vector<bool> l_vUsed(p_oGraph.vEdges.size(), false);
  const auto l_fnWalk = [&](std::size_t p_iEdge, int p_iSide) {
    Polyline l_vStroke;
    int l_iEdge = static_cast<int>(p_iEdge);
    int l_iSide = p_iSide;
    while (l_iEdge >= 0 && !l_vUsed[static_cast<std::size_t>(l_iEdge)]) {
      l_vUsed[static_cast<std::size_t>(l_iEdge)] = true;
      append(l_vStroke, p_oGraph.vEdges[static_cast<std::size_t>(l_iEdge)].vPoints, l_iSide == 1);
      const int l_iExit = 2 * l_iEdge + (1 - l_iSide);
      const int l_iNext = p_vPartner[static_cast<std::size_t>(l_iExit)];
      l_iEdge = l_iNext < 0 ? -1 : l_iNext / 2;
      l_iSide = l_iNext < 0 ? 0 : l_iNext % 2;
    }
    return l_vStroke;
  };
  // Open chains from their free ends first, then what is left is closed.
  for (std::size_t l_iEdge = 0; l_iEdge < p_oGraph.vEdges.size(); ++l_iEdge) {
    const Edge& l_oEdge = p_oGraph.vEdges[l_iEdge];
    if (l_oEdge.bRemoved || l_vUsed[l_iEdge] || l_oEdge.iFrom < 0) {
      continue;
    }
    for (int l_iSide = 0; l_iSide < 2 && !l_vUsed[l_iEdge]; ++l_iSide) {
      if (p_vPartner[2 * l_iEdge + static_cast<std::size_t>(l_iSide)] < 0) {
        l_vStrokes.push_back(l_fnWalk(l_iEdge, l_iSide));
      }
    }
  }
  for (std::size_t l_iEdge = 0; l_iEdge < p_oGraph.vEdges.size(); ++l_iEdge) {
    if (!p_oGraph.vEdges[l_iEdge].bRemoved && !l_vUsed[l_iEdge]) {
      Polyline l_vStroke = l_fnWalk(l_iEdge, 0);
      if (l_vStroke.size() > 2 && l_vStroke.front() != l_vStroke.back()) {
        l_vStroke.push_back(l_vStroke.front());
      }
      l_vStrokes.push_back(std::move(l_vStroke));
    }
  }
  return l_vStrokes;
}

// The pixel path smoothed by a [1 2 1] / 4 kernel, p_iPasses times: a staircase of pixel
// centres is some 5% longer than the line it follows. The ends of an open path stay; a closed
// one is smoothed all round.
void smooth(Polyline& p_vPath, int p_iPasses) {
  const bool l_bClosed = p_vPath.size() > 3 && p_vPath.front() == p_vPath.back();
  const std::size_t l_iCount = l_bClosed ? p_vPath.size() - 1 : p_vPath.size();
  if (l_iCount < 3) {
    return;
  }
  for (int l_iPass = 0; l_iPass < p_iPasses; ++l_iPass) {
    const Polyline l_vBefore = p_vPath;
    for (std::size_t l_i = l_bClosed ? 0 : 1; l_i < (l_bClosed ? l_iCount : l_iCount - 1); ++l_i) {
      const cv::Point2f l_oPrevious = l_vBefore[(l_i + l_iCount - 1) % l_iCount];
      const cv::Point2f l_oNext = l_vBefore[(l_i + 1) % l_iCount];
      p_vPath[l_i] = 0.25f * l_oPrevious + 0.5f * l_vBefore[l_i] + 0.25f * l_oNext;
    }
    if (l_bClosed) {
      p_vPath.back() = p_vPath.front();
    }
  }
}

// True when the point lies inside the polygons (even-odd rule), or within p_fSlack of an edge.
bool onFill(cv::Point2f p_oPoint, const std::vector<Polyline>& p_vPolygons, float p_fSlack) {
  bool l_bInside = false;
  double l_fNearest = std::numeric_limits<double>::infinity();
  const cv::Point2d l_oP(p_oPoint);
  for (const Polyline& l_vPolygon : p_vPolygons) {
    for (std::size_t l_i = 0; l_i < l_vPolygon.size(); ++l_i) {
      const cv::Point2d l_oA(l_vPolygon[l_i]);
      const cv::Point2d l_oB(l_vPolygon[(l_i + 1) % l_vPolygon.size()]);
      if ((l_oA.y <= l_oP.y) != (l_oB.y <= l_oP.y) &&
          l_oP.x < l_oA.x + (l_oP.y - l_oA.y) / (l_oB.y - l_oA.y) * (l_oB.x - l_oA.x)) {
        l_bInside = !l_bInside;
      }
      const cv::Point2d l_oAb = l_oB - l_oA;
      const double l_fLength2 = l_oAb.dot(l_oAb);
      const double l_fAlong =
          l_fLength2 > 0.0 ? std::clamp((l_oP - l_oA).dot(l_oAb) / l_fLength2, 0.0, 1.0) : 0.0;
      l_fNearest = std::min(l_fNearest, cv::norm(l_oP - (l_oA + l_fAlong * l_oAb)));
    }
  }
  return l_bInside || l_fNearest <= p_fSlack;
}

// True when the pen stepping from p_oA to p_oB stays on the fill, within half the spacing of it.
bool stepStaysOnFill(cv::Point2f p_oA, cv::Point2f p_oB, const std::vector<Polyline>& p_vPolygons,
                     float p_fSpacing) {
  const int l_iSamples =
      std::max(2, static_cast<int>(std::ceil(cv::norm(p_oB - p_oA) / (0.25f * p_fSpacing))));
  for (int l_i = 1; l_i < l_iSamples; ++l_i) {
    const cv::Point2f l_oAt = p_oA + (p_oB - p_oA) * (static_cast<float>(l_i) / l_iSamples);
    if (!onFill(l_oAt, p_vPolygons, 0.5f * p_fSpacing)) {
      return false;
    }
  }
  return true;
}

// Hatch rows joined into zigzags: a row's piece goes on into the one piece of the next row
// that it overlaps (and that overlaps only it), when the step between them stays on the fill;
// every other piece starts a stroke of its own.
std::vector<Polyline> joinedRows(const std::vector<std::vector<Polyline>>& p_vRows,
                                 const std::vector<Polyline>& p_vPolygons, float p_fSpacing) {
  const auto l_fnOverlap = [](const Polyline& p_vA, const Polyline& p_vB) {
    return std::max(p_vA.front().x, p_vA.back().x) >= std::min(p_vB.front().x, p_vB.back().x) &&
           std::max(p_vB.front().x, p_vB.back().x) >= std::min(p_vA.front().x, p_vA.back().x);
  };
  std::vector<Polyline> l_vStrokes;
  std::vector<std::size_t> l_vOpen;  // the stroke each piece of the previous row ends
  for (std::size_t l_iRow = 0; l_iRow < p_vRows.size(); ++l_iRow) {
    const std::vector<Polyline>& l_vRow = p_vRows[l_iRow];
    std::vector<std::size_t> l_vNowOpen;
    for (std::size_t l_i = 0; l_i < l_vRow.size(); ++l_i) {
      const Polyline& l_vPiece = l_vRow[l_i];
      std::size_t l_iJoined = l_vStrokes.size();
      if (l_iRow > 0) {
        const std::vector<Polyline>& l_vAbove = p_vRows[l_iRow - 1];
        std::vector<std::size_t> l_vOver;
        for (std::size_t l_j = 0; l_j < l_vAbove.size(); ++l_j) {
          if (l_fnOverlap(l_vAbove[l_j], l_vPiece)) {
            l_vOver.push_back(l_j);
          }
        }
        if (l_vOver.size() == 1) {
          std::size_t l_iUnder = 0;
          for (const Polyline& l_vOther : l_vRow) {
            l_iUnder += l_fnOverlap(l_vAbove[l_vOver[0]], l_vOther) ? 1 : 0;
          }
          const Polyline& l_vStroke = l_vStrokes[l_vOpen[l_vOver[0]]];
          if (l_iUnder == 1 &&
              stepStaysOnFill(l_vStroke.back(), l_vPiece.front(), p_vPolygons, p_fSpacing)) {
            l_iJoined = l_vOpen[l_vOver[0]];
          }
        }
      }
      if (l_iJoined == l_vStrokes.size()) {
        l_vStrokes.push_back(l_vPiece);
      } else {
        l_vStrokes[l_iJoined].insert(l_vStrokes[l_iJoined].end(), l_vPiece.begin(), l_vPiece.end());
      }
      l_vNowOpen.push_back(l_iJoined);
    }
    l_vOpen = std::move(l_vNowOpen);
  }
  return l_vStrokes;
}

// The disc that tells wide ink from lines: a little wider than the line, odd so that it is
// centred on its anchor and the opening keeps the ink's shape.
int discOf(float p_fLineWidthPx) {
  return std::max(3, static_cast<int>(std::floor(p_fLineWidthPx)) + 2) | 1;
}

// Ink wider than the line: where the disc fits, and the ink around it that the disc's
// placements leave out (a square's corners). Where lines meet or bend the disc fits too, over
// a patch from which the lines run on: such a patch is wide ink only when it is a good deal
// larger than the disc, or when it is a blob of its own, the ink it belongs to lying within
// the disc's reach of it (a small square, against a junction or a sharp bend of lines).
cv::Mat wideInk(const cv::Mat& p_oInk, float p_fLineWidthPx) {
  const int l_iDisc = discOf(p_fLineWidthPx);
  const cv::Mat l_oDisc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(l_iDisc, l_iDisc));
  cv::Mat l_oCore;
  cv::morphologyEx(p_oInk, l_oCore, cv::MORPH_OPEN, l_oDisc);
  cv::Mat l_oLabels, l_oStats, l_oCentroids;
  const int l_iParts =
      cv::connectedComponentsWithStats(l_oCore, l_oLabels, l_oStats, l_oCentroids, 8);
  cv::Mat l_oInkLabels, l_oInkStats, l_oInkCentroids;
  cv::connectedComponentsWithStats(p_oInk, l_oInkLabels, l_oInkStats, l_oInkCentroids, 8);
  const double l_fMinArea = kWideAreaOfDisc * 0.25 * CV_PI * l_iDisc * l_iDisc;
  for (int l_iPart = 1; l_iPart < l_iParts; ++l_iPart) {
    if (l_oStats.at<int>(l_iPart, cv::CC_STAT_AREA) >= l_fMinArea) {
      continue;
    }
    // The patch's ink within the disc's reach of it, counted on the patch's box grown by a disc.
    const cv::Rect l_oBox = cv::Rect(l_oStats.at<int>(l_iPart, cv::CC_STAT_LEFT) - l_iDisc,
                                     l_oStats.at<int>(l_iPart, cv::CC_STAT_TOP) - l_iDisc,
                                     l_oStats.at<int>(l_iPart, cv::CC_STAT_WIDTH) + 2 * l_iDisc,
                                     l_oStats.at<int>(l_iPart, cv::CC_STAT_HEIGHT) + 2 * l_iDisc) &
                            cv::Rect(0, 0, p_oInk.cols, p_oInk.rows);
    const cv::Mat l_oPatch = l_oLabels(l_oBox) == l_iPart;
    cv::Point l_oAt;  // a pixel of the patch, and so of the ink it belongs to
    cv::minMaxLoc(l_oPatch, nullptr, nullptr, nullptr, &l_oAt);
    const int l_iInk = l_oInkLabels.at<int>(l_oBox.y + l_oAt.y, l_oBox.x + l_oAt.x);
    cv::Mat l_oReach;
    cv::dilate(l_oPatch, l_oReach, l_oDisc);
    const int l_iNear = cv::countNonZero(l_oReach & (l_oInkLabels(l_oBox) == l_iInk));
    if (l_iNear < kBlobShare * l_oInkStats.at<int>(l_iInk, cv::CC_STAT_AREA)) {
      l_oCore(l_oBox).setTo(cv::Scalar(0), l_oPatch);
    }
  }
  cv::Mat l_oWide;
  cv::dilate(l_oCore, l_oWide, l_oDisc);
  return l_oWide & p_oInk;
}

// The pieces of thin ink that no stroke touches: a blob up to a few pixels wider than the line
// thins to a speck of a skeleton, yet it is ink. One wider than the line joins p_oWide, to be
// outlined; a narrower one is a dot in its middle, the pen put down once. Pieces less than
// half a line width across stay noise.
std::vector<Polyline> undrawnInk(const cv::Mat& p_oThin, const std::vector<Polyline>& p_vStrokes,
                                 float p_fLineWidthPx, cv::Mat& p_oWide) {
  std::vector<Polyline> l_vDots;
  cv::Mat l_oLabels, l_oStats, l_oCentroids;
  const int l_iParts =
      cv::connectedComponentsWithStats(p_oThin, l_oLabels, l_oStats, l_oCentroids, 8);
  std::vector<bool> l_vDrawn(static_cast<std::size_t>(l_iParts), false);
  for (const Polyline& l_vStroke : p_vStrokes) {
    for (const cv::Point2f& l_oPoint : l_vStroke) {
      const int l_iX = static_cast<int>(std::floor(l_oPoint.x));
      const int l_iY = static_cast<int>(std::floor(l_oPoint.y));
      for (int l_iDy = -1; l_iDy <= 1; ++l_iDy) {
        for (int l_iDx = -1; l_iDx <= 1; ++l_iDx) {
          if (l_iX + l_iDx >= 0 && l_iX + l_iDx < l_oLabels.cols && l_iY + l_iDy >= 0 &&
              l_iY + l_iDy < l_oLabels.rows) {
            l_vDrawn[static_cast<std::size_t>(l_oLabels.at<int>(l_iY + l_iDy, l_iX + l_iDx))] =
                true;
          }
        }
      }
    }
  }
  cv::Mat l_oDepth;
  cv::distanceTransform(p_oThin, l_oDepth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  std::vector<float> l_vDeepest(static_cast<std::size_t>(l_iParts), 0.0f);
  std::vector<cv::Point> l_vMiddle(static_cast<std::size_t>(l_iParts));
  for (int l_iY = 0; l_iY < l_oLabels.rows; ++l_iY) {
    for (int l_iX = 0; l_iX < l_oLabels.cols; ++l_iX) {
      const std::size_t l_iPart = static_cast<std::size_t>(l_oLabels.at<int>(l_iY, l_iX));
      if (l_iPart > 0 && l_oDepth.at<float>(l_iY, l_iX) > l_vDeepest[l_iPart]) {
        l_vDeepest[l_iPart] = l_oDepth.at<float>(l_iY, l_iX);
        l_vMiddle[l_iPart] = cv::Point(l_iX, l_iY);
      }
    }
  }
  for (int l_iPart = 1; l_iPart < l_iParts; ++l_iPart) {
    const int l_iAcross = std::max(l_oStats.at<int>(l_iPart, cv::CC_STAT_WIDTH),
                                   l_oStats.at<int>(l_iPart, cv::CC_STAT_HEIGHT));
    if (l_vDrawn[static_cast<std::size_t>(l_iPart)] || l_iAcross < 0.5f * p_fLineWidthPx) {
      continue;
    }
    // Across its middle: a run of n pixels lies n / 2 + 1/2 from the page there.
    if (2.0f * l_vDeepest[static_cast<std::size_t>(l_iPart)] - 1.0f > p_fLineWidthPx) {
      const cv::Rect l_oBox(l_oStats.at<int>(l_iPart, cv::CC_STAT_LEFT),
                            l_oStats.at<int>(l_iPart, cv::CC_STAT_TOP),
                            l_oStats.at<int>(l_iPart, cv::CC_STAT_WIDTH),
                            l_oStats.at<int>(l_iPart, cv::CC_STAT_HEIGHT));
      p_oWide(l_oBox).setTo(cv::Scalar(255), l_oLabels(l_oBox) == l_iPart);
    } else {
      const cv::Point l_oMiddle = l_vMiddle[static_cast<std::size_t>(l_iPart)];
      const cv::Point2f l_oDot(static_cast<float>(l_oMiddle.x) + 0.5f,
                               static_cast<float>(l_oMiddle.y) + 0.5f);
      l_vDots.push_back({l_oDot, l_oDot});
    }
  }
  return l_vDots;
}

}  // namespace

std::vector<Polyline> hatch(const std::vector<Polyline>& p_vPolygons, float p_fSpacing) {
  std::vector<Polyline> l_vLines;
  std::vector<std::vector<Polyline>> l_vRows;
  float l_fTop = std::numeric_limits<float>::infinity();
  float l_fBottom = -std::numeric_limits<float>::infinity();
  for (const Polyline& l_vPolygon : p_vPolygons) {
    for (const cv::Point2f& l_oPoint : l_vPolygon) {
      l_fTop = std::min(l_fTop, l_oPoint.y);
      l_fBottom = std::max(l_fBottom, l_oPoint.y);
    }
  }
  if (!(p_fSpacing > 0.0f) || !(l_fTop <= l_fBottom)) {
    return l_vLines;
  }
  bool l_bLeftToRight = true;
  for (float l_fY = l_fTop + 0.5f * p_fSpacing; l_fY < l_fBottom; l_fY += p_fSpacing) {
    std::vector<float> l_vCrossings;
    for (const Polyline& l_vPolygon : p_vPolygons) {
      const std::size_t l_iCount = l_vPolygon.size();
      for (std::size_t l_i = 0; l_i < l_iCount; ++l_i) {
        const cv::Point2f l_oA = l_vPolygon[l_i];
        const cv::Point2f l_oB = l_vPolygon[(l_i + 1) % l_iCount];
        // Half-open in y, so a vertex on the line counts once.
        if ((l_oA.y <= l_fY && l_fY < l_oB.y) || (l_oB.y <= l_fY && l_fY < l_oA.y)) {
          l_vCrossings.push_back(l_oA.x + (l_fY - l_oA.y) / (l_oB.y - l_oA.y) * (l_oB.x - l_oA.x));
        }
      }
    }
    std::sort(l_vCrossings.begin(), l_vCrossings.end());
    std::vector<Polyline> l_vRow;
    for (std::size_t l_i = 0; l_i + 1 < l_vCrossings.size(); l_i += 2) {
      if (l_vCrossings[l_i + 1] > l_vCrossings[l_i]) {
        l_vRow.push_back(
            {cv::Point2f(l_vCrossings[l_i], l_fY), cv::Point2f(l_vCrossings[l_i + 1], l_fY)});
      }
    }
    if (!l_bLeftToRight) {
      std::reverse(l_vRow.begin(), l_vRow.end());
      for (Polyline& l_vLine : l_vRow) {
        std::reverse(l_vLine.begin(), l_vLine.end());
      }
    }
    l_vRows.push_back(std::move(l_vRow));
    l_bLeftToRight = !l_bLeftToRight;
  }
  return joinedRows(l_vRows, p_vPolygons, p_fSpacing);
}

std::vector<Polyline> centreLines(const cv::Mat& p_oInk, const CentreLineOptions& p_oOptions) {
  std::vector<Polyline> l_vStrokes;
  if (p_oInk.empty()) {
    return l_vStrokes;
  }
  const cv::Mat l_oInk = p_oInk > 0;
  cv::Mat l_oWide = wideInk(l_oInk, p_oOptions.fLineWidthPx);
  // The thin ink, without the slivers along the wide ink's edge.
  cv::Mat l_oNearWide;
  cv::dilate(l_oWide, l_oNearWide, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  const cv::Mat l_oThin = l_oInk & ~l_oNearWide;

  cv::Mat l_oSkeletonPixels;
  cv::ximgproc::thinning(l_oThin, l_oSkeletonPixels, cv::ximgproc::THINNING_ZHANGSUEN);
  Skeleton l_oSkeleton(l_oSkeletonPixels);
  removeCorners(l_oSkeleton);
  Graph l_oGraph = traceGraph(l_oSkeleton);
  pruneSpurs(l_oGraph, p_oOptions.fLineWidthPx);
  for (Polyline& l_vStroke : chains(l_oGraph, partners(l_oGraph, p_oOptions.fLineWidthPx))) {
    // A lone speck shorter than half a line width is noise, not a line.
    const bool l_bClosed = l_vStroke.size() > 2 && l_vStroke.front() == l_vStroke.back();
    if (l_vStroke.size() >= 2 &&
        (l_bClosed || lengthOf(l_vStroke) >= 0.5 * p_oOptions.fLineWidthPx)) {
      smooth(l_vStroke, kSmoothingPasses);
      l_vStrokes.push_back(std::move(l_vStroke));
    }
  }
  const std::vector<Polyline> l_vDots =
      undrawnInk(l_oThin, l_vStrokes, p_oOptions.fLineWidthPx, l_oWide);
  l_vStrokes.insert(l_vStrokes.end(), l_vDots.begin(), l_vDots.end());

  std::vector<std::vector<cv::Point>> l_vContours;
  cv::findContours(l_oWide, l_vContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<Polyline> l_vOutlines;
  for (const std::vector<cv::Point>& l_vContour : l_vContours) {
    Polyline l_vOutline;
    for (const cv::Point& l_oPixel : l_vContour) {
      l_vOutline.emplace_back(static_cast<float>(l_oPixel.x) + 0.5f,
                              static_cast<float>(l_oPixel.y) + 0.5f);
    }
    if (l_vOutline.size() > 2) {
      l_vOutline.push_back(l_vOutline.front());
      l_vOutlines.push_back(std::move(l_vOutline));
    }
  }
  l_vStrokes.insert(l_vStrokes.end(), l_vOutlines.begin(), l_vOutlines.end());
  if (p_oOptions.bFill) {
    const std::vector<Polyline> l_vHatching = hatch(l_vOutlines, p_oOptions.fPenWidthPx);
    l_vStrokes.insert(l_vStrokes.end(), l_vHatching.begin(), l_vHatching.end());
  }
  return l_vStrokes;
}

}  // namespace plot
