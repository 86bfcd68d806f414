#include "Placement.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

namespace plot {

namespace {

constexpr int kGridHalfCells = 150;  // cells from the base to L1 + L2
// A page about a given centre is searched from this width [mm] to this precision [mm].
constexpr float kSmallestWidthMm = 0.5f;
constexpr float kWidthPrecisionMm = 0.01f;

float radians(float p_fDegrees) { return p_fDegrees * static_cast<float>(CV_PI) / 180.0f; }

cv::Point2f rotated(cv::Point2f p_oPoint, float p_fRadians) {
  const float l_fCos = std::cos(p_fRadians);
  const float l_fSin = std::sin(p_fRadians);
  return cv::Point2f(l_fCos * p_oPoint.x - l_fSin * p_oPoint.y,
                     l_fSin * p_oPoint.x + l_fCos * p_oPoint.y);
}

// Largest rectangle of the aspect, axis-parallel in a frame turned by p_fRadians, inside the
// cells the branch reaches; its half width in cells and centre cell.
struct GridFit {
  int iHalfWidth = 0;
  int iCentreX = 0;
  int iCentreY = 0;
};

GridFit fitOnBranch(const ArmReach& p_oArm, float p_fAspect, float p_fRadians, Elbow p_eElbow,
                    float p_fCell) {
  const int l_iSize = 2 * kGridHalfCells + 1;
  // Reached cells in the turned frame: cell (i, j) is the frame point ((i - half) * cell,
  // (j - half) * cell), turned into the arm's plane.
  cv::Mat l_oReached(l_iSize, l_iSize, CV_8U, cv::Scalar(0));
  for (int l_iY = 0; l_iY < l_iSize; ++l_iY) {
    for (int l_iX = 0; l_iX < l_iSize; ++l_iX) {
      const cv::Point2f l_oFrame(static_cast<float>(l_iX - kGridHalfCells) * p_fCell,
                                 static_cast<float>(l_iY - kGridHalfCells) * p_fCell);
      if (reachableJoints(p_oArm, rotated(l_oFrame, p_fRadians), p_eElbow)) {
        l_oReached.at<unsigned char>(l_iY, l_iX) = 1;
      }
    }
  }
  // A cell counts only when its neighbours are reached too: the edge between cell centres.
  cv::erode(l_oReached, l_oReached, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1,
            cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat l_oMissing = 1 - l_oReached;
  cv::Mat l_oSum;
  cv::integral(l_oMissing, l_oSum, CV_32S);
  const auto l_fnAllReached = [&](int p_iX, int p_iY, int p_iHalfWidth) {
    const int l_iHalfHeight =
        static_cast<int>(std::ceil(static_cast<float>(p_iHalfWidth) * p_fAspect));
    const int l_iX0 = p_iX - p_iHalfWidth, l_iX1 = p_iX + p_iHalfWidth + 1;
    const int l_iY0 = p_iY - l_iHalfHeight, l_iY1 = p_iY + l_iHalfHeight + 1;
    if (l_iX0 < 0 || l_iY0 < 0 || l_iX1 > l_iSize || l_iY1 > l_iSize) {
      return false;
    }
    return l_oSum.at<int>(l_iY1, l_iX1) - l_oSum.at<int>(l_iY0, l_iX1) -
               l_oSum.at<int>(l_iY1, l_iX0) + l_oSum.at<int>(l_iY0, l_iX0) ==
           0;
  };
  GridFit l_oBest;
  for (int l_iY = 0; l_iY < l_iSize; ++l_iY) {
    for (int l_iX = 0; l_iX < l_iSize; ++l_iX) {
      // Only a centre that beats the best so far is searched further.
      if (!l_fnAllReached(l_iX, l_iY, l_oBest.iHalfWidth + 1)) {
        continue;
      }
      int l_iLow = l_oBest.iHalfWidth + 1;
      int l_iHigh = kGridHalfCells + 1;
      while (l_iHigh - l_iLow > 1) {
        const int l_iMiddle = (l_iLow + l_iHigh) / 2;
        (l_fnAllReached(l_iX, l_iY, l_iMiddle) ? l_iLow : l_iHigh) = l_iMiddle;
      }
      l_oBest = GridFit{l_iLow, l_iX, l_iY};
    }
  }
  return l_oBest;
}

// True when one branch reaches every point of a grid over the page as placed, its edges
// included.
bool pageReached(const ArmReach& p_oArm, const Placement& p_oPlacement) {
  constexpr int l_iSteps = 20;
  for (const Elbow l_eElbow : {Elbow::kPositive, Elbow::kNegative}) {
    bool l_bAll = true;
    for (int l_iU = 0; l_iU <= l_iSteps && l_bAll; ++l_iU) {
      for (int l_iV = 0; l_iV <= l_iSteps && l_bAll; ++l_iV) {
        const cv::Point2f l_oPage(p_oPlacement.oPage.width * static_cast<float>(l_iU) / l_iSteps,
                                  p_oPlacement.oPage.height * static_cast<float>(l_iV) / l_iSteps);
        l_bAll = reachableJoints(p_oArm, p_oPlacement.toArm(l_oPage), l_eElbow).has_value();
      }
    }
    if (l_bAll) {
      return true;
    }
  }
  return false;
}

// The widest page about the placement's centre that the arm reaches, to a hundredth of a mm;
// nothing when not even a sliver of it is reached.
std::optional<float> widestAt(const ArmReach& p_oArm, Placement p_oPlacement) {
  float l_fLow = 0.0f;
  float l_fHigh = 2.0f * (p_oArm.fL1Mm + p_oArm.fL2Mm);
  p_oPlacement.fWidthMm = kSmallestWidthMm;
  if (!pageReached(p_oArm, p_oPlacement)) {
    return std::nullopt;
  }
  while (l_fHigh - l_fLow > kWidthPrecisionMm) {
    p_oPlacement.fWidthMm = 0.5f * (l_fLow + l_fHigh);
    (pageReached(p_oArm, p_oPlacement) ? l_fLow : l_fHigh) = p_oPlacement.fWidthMm;
  }
  return std::max(l_fLow, kSmallestWidthMm);
}

}  // namespace

float Placement::mmPerUnit() const { return oPage.width > 0.0f ? fWidthMm / oPage.width : 0.0f; }

float Placement::heightMm() const { return oPage.height * mmPerUnit(); }

cv::Point2f Placement::toArm(cv::Point2f p_oPagePoint) const {
  const float l_fScale = mmPerUnit();
  const cv::Point2f l_oLocal((p_oPagePoint.x - 0.5f * oPage.width) * l_fScale,
                             (0.5f * oPage.height - p_oPagePoint.y) * l_fScale);
  return oCentreMm + rotated(l_oLocal, radians(fRotateDeg));
}

cv::Point2f Placement::toPage(cv::Point2f p_oArmPoint) const {
  const float l_fScale = mmPerUnit();
  const cv::Point2f l_oLocal = rotated(p_oArmPoint - oCentreMm, -radians(fRotateDeg));
  return cv::Point2f(0.5f * oPage.width + l_oLocal.x / l_fScale,
                     0.5f * oPage.height - l_oLocal.y / l_fScale);
}

std::array<cv::Point2f, 4> Placement::corners() const {
  return {toArm(cv::Point2f(0.0f, 0.0f)), toArm(cv::Point2f(oPage.width, 0.0f)),
          toArm(cv::Point2f(oPage.width, oPage.height)), toArm(cv::Point2f(0.0f, oPage.height))};
}

std::optional<Fit> largestReachableRectangle(const ArmReach& p_oArm, float p_fAspect,
                                             float p_fRotateDeg) {
  const float l_fCell = (p_oArm.fL1Mm + p_oArm.fL2Mm) / static_cast<float>(kGridHalfCells);
  const float l_fRadians = radians(p_fRotateDeg);
  const GridFit l_oPositive = fitOnBranch(p_oArm, p_fAspect, l_fRadians, Elbow::kPositive, l_fCell);
  const GridFit l_oNegative = fitOnBranch(p_oArm, p_fAspect, l_fRadians, Elbow::kNegative, l_fCell);
  const GridFit& l_oBest =
      l_oNegative.iHalfWidth > l_oPositive.iHalfWidth ? l_oNegative : l_oPositive;
  if (l_oBest.iHalfWidth < 1) {
    return std::nullopt;
  }
  const cv::Point2f l_oFrame(static_cast<float>(l_oBest.iCentreX - kGridHalfCells) * l_fCell,
                             static_cast<float>(l_oBest.iCentreY - kGridHalfCells) * l_fCell);
  return Fit{rotated(l_oFrame, l_fRadians),
             2.0f * static_cast<float>(l_oBest.iHalfWidth) * l_fCell};
}

std::optional<Placement> placePage(const ArmReach& p_oArm, cv::Size2f p_oPage,
                                   const PlacementRequest& p_oRequest) {
  Placement l_oPlacement;
  l_oPlacement.oPage = p_oPage;
  l_oPlacement.fRotateDeg = p_oRequest.fRotateDeg;
  if (!p_oRequest.oCentreMm || !p_oRequest.oWidthMm) {
    const std::optional<Fit> l_oFit = largestReachableRectangle(
        p_oArm, p_oPage.height / std::max(p_oPage.width, 1e-6f), p_oRequest.fRotateDeg);
    if (!l_oFit) {
      return std::nullopt;
    }
    l_oPlacement.oCentreMm = l_oFit->oCentreMm;
    l_oPlacement.fWidthMm = l_oFit->fWidthMm;
  }
  if (p_oRequest.oCentreMm) {
    l_oPlacement.oCentreMm = *p_oRequest.oCentreMm;
    // About a centre of one's own the fitted width may not fit: the widest page that does.
    if (!p_oRequest.oWidthMm) {
      const std::optional<float> l_oWidest = widestAt(p_oArm, l_oPlacement);
      if (l_oWidest) {
        l_oPlacement.fWidthMm = *l_oWidest;
      }
    }
  }
  if (p_oRequest.oWidthMm) {
    l_oPlacement.fWidthMm = *p_oRequest.oWidthMm;
  }
  return l_oPlacement;
}

std::vector<Polyline> toArm(const Placement& p_oPlacement, const std::vector<Polyline>& p_vPage) {
  std::vector<Polyline> l_vArm;
  l_vArm.reserve(p_vPage.size());
  for (const Polyline& l_vLine : p_vPage) {
    Polyline l_vMapped;
    l_vMapped.reserve(l_vLine.size());
    for (const cv::Point2f& l_oPoint : l_vLine) {
      l_vMapped.push_back(p_oPlacement.toArm(l_oPoint));
    }
    l_vArm.push_back(std::move(l_vMapped));
  }
  return l_vArm;
}

}  // namespace plot
