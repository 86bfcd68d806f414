#include "PathPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "ArmPath.h"

namespace servosim {

namespace {

// Colours (BGR).
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrid(236, 236, 236);
const cv::Scalar kAxis(200, 200, 200);
const cv::Scalar kReach(215, 215, 215);
const cv::Scalar kStartPose(235, 205, 170);
const cv::Scalar kEndPose(140, 60, 20);
const cv::Scalar kPath(40, 40, 215);
const cv::Scalar kLine(60, 170, 60);
const cv::Scalar kTarget(0, 120, 0);
const cv::Scalar kText(50, 50, 50);
const cv::Scalar kTravel(160, 160, 160);

// Fonts.
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kTextScale = 0.5;
constexpr double kTitleScale = 0.6;
constexpr int kTextThickness = 1;
constexpr int kFigureDecimals = 2;       // lengths and coordinates in the text
constexpr int kSmallLengthDecimals = 2;  // scale bar and grid steps below 1 cm
constexpr int kLengthDecimals = 0;       // the same from 1 cm up

// Line widths [px].
constexpr int kLinkThickness = 7;
constexpr int kPathThickness = 2;
constexpr int kThinLine = 1;  // grid, axes, reach circle, target cross
constexpr int kStraightLineThickness = 3;
constexpr int kStraightLineLegendThickness = 2;
constexpr int kTargetRingThickness = 2;
constexpr int kScaleTickThickness = 2;

// Plot area within the picture, as fractions of its size: room above for the title and
// legend, below for the scale bar and the figures.
constexpr double kPlotLeft = 0.05, kPlotRight = 0.95, kPlotTop = 0.17, kPlotBottom = 0.89;
constexpr double kScaleBarRow = 0.925;
constexpr double kFiguresRow = 0.97;
// Content scaled to the plot area with a tenth of margin on each side; no extent below this,
// so that a point-like path still has a scale [cm].
constexpr double kContentMargin = 1.2;
constexpr double kMinContentExtent = 1e-6;
// Smallest extent of the plotted plane, as a fraction of the arm's reach.
constexpr double kMinExtentOfReach = 0.5;
// The grid: lines at least this far apart [px]; the scale bar at least this fraction of the
// picture wide.
constexpr double kGridMinSpacing = 60.0;
constexpr double kScaleBarMinFraction = 0.15;
// Bands of white over the plot edges, this far from it [px], keep the text clear.
constexpr int kBandGap = 6;

// Marks [px].
constexpr int kElbowRadius = 6;
constexpr int kElbowHoleRadius = 3;
constexpr int kTipRadius = 5;
constexpr int kEndTipRadius = 4;
constexpr int kBaseHalfWidth = 12;
constexpr int kBaseHalfHeight = 8;
constexpr int kBaseHoleRadius = 4;
constexpr int kTargetRadius = 9;
constexpr int kTargetCrossHalf = 14;
constexpr double kDashLength = 12.0;
constexpr double kDashGap = 8.0;
constexpr double kTravelDashLength = 5.0;
constexpr double kTravelDashGap = 4.0;
constexpr int kScaleBarHalfHeight = 2;
constexpr int kScaleTickHalfHeight = 7;
constexpr int kScaleTextGap = 12;

// Title and legend, on rows from the top [px].
constexpr int kTitleRow = 28;
constexpr int kLegendRow1 = 58;
constexpr int kLegendRow2 = 84;
constexpr int kLegendRow3 = 110;
constexpr int kLegendSampleLength = 36;
constexpr int kLegendLabelOffset = 46;   // from the sample's start to its label
constexpr int kLegendTargetOffset = 18;  // the target's sample ring, from the column
constexpr int kLegendTargetRadius = 7;
constexpr int kTextDrop = 5;  // a label's baseline below the middle of its mark

constexpr int kShift = 4;  // fractional bits of the points PlaneToPixels gives
constexpr double kSubpixels = 1 << kShift;

// 1, 2 or 5 times a power of ten, the first at or above p_fValue.
double niceStep(double p_fValue) {
  const double l_fPower = std::pow(10.0, std::floor(std::log10(p_fValue)));
  for (const double l_fFactor : {1.0, 2.0, 5.0, 10.0}) {
    if (l_fFactor * l_fPower >= p_fValue) {
      return l_fFactor * l_fPower;
    }
  }
  return 10.0 * l_fPower;
}

std::string formatNumber(double p_fValue, int p_iDecimals) {
  char l_aText[64];
  std::snprintf(l_aText, sizeof(l_aText), "%.*f", p_iDecimals, p_fValue);
  return l_aText;
}

std::string formatLength(double p_fLength) {
  return formatNumber(p_fLength, p_fLength < 1.0 ? kSmallLengthDecimals : kLengthDecimals);
}

// Maps the arm's plane [cm] (y up) onto picture pixels (y down).
class PlaneToPixels {
 public:
  PlaneToPixels(const PlaneBox& p_oContent, double p_fMinExtent, int p_iSize) {
    const double l_fWidth =
        std::max({p_oContent.fMaxX - p_oContent.fMinX, p_fMinExtent, kMinContentExtent});
    const double l_fHeight =
        std::max({p_oContent.fMaxY - p_oContent.fMinY, p_fMinExtent, kMinContentExtent});
    const double l_fPixelsWide = (kPlotRight - kPlotLeft) * p_iSize;
    const double l_fPixelsHigh = (kPlotBottom - kPlotTop) * p_iSize;
    // One scale for both axes.
    m_fScale = std::min(l_fPixelsWide / (kContentMargin * l_fWidth),
                        l_fPixelsHigh / (kContentMargin * l_fHeight));
    m_oCentre = cv::Point2d((p_oContent.fMinX + p_oContent.fMaxX) / 2.0,
                            (p_oContent.fMinY + p_oContent.fMaxY) / 2.0);
    m_oPixelCentre = cv::Point2d((kPlotLeft + kPlotRight) / 2.0 * p_iSize,
                                 (kPlotTop + kPlotBottom) / 2.0 * p_iSize);
  }

  cv::Point toPixel(cv::Point2d p_oPoint) const {
    const cv::Point2d l_oPixel(m_oPixelCentre.x + (p_oPoint.x - m_oCentre.x) * m_fScale,
                               m_oPixelCentre.y - (p_oPoint.y - m_oCentre.y) * m_fScale);
    // Fixed point with kShift fractional bits keeps anti-aliased lines smooth.
    return cv::Point(static_cast<int>(std::lround(l_oPixel.x * kSubpixels)),
                     static_cast<int>(std::lround(l_oPixel.y * kSubpixels)));
  }
  cv::Point2d toPlane(cv::Point2d p_oPixel) const {
    return cv::Point2d(m_oCentre.x + (p_oPixel.x - m_oPixelCentre.x) / m_fScale,
                       m_oCentre.y - (p_oPixel.y - m_oPixelCentre.y) / m_fScale);
  }
  double scale() const { return m_fScale; }  // [px/cm]

 private:
  double m_fScale = 1.0;
  cv::Point2d m_oCentre;
  cv::Point2d m_oPixelCentre;
};

// A whole pixel position as a fixed-point one.
cv::Point subpixel(int p_iX, int p_iY) { return cv::Point(p_iX << kShift, p_iY << kShift); }

void line(cv::Mat& p_oImage, cv::Point p_oFrom, cv::Point p_oTo, const cv::Scalar& p_oColour,
          int p_iThickness) {
  cv::line(p_oImage, p_oFrom, p_oTo, p_oColour, p_iThickness, cv::LINE_AA, kShift);
}

void dashedLine(cv::Mat& p_oImage, cv::Point p_oFrom, cv::Point p_oTo, const cv::Scalar& p_oColour,
                int p_iThickness) {
  constexpr double kDash = kDashLength * kSubpixels, kGap = kDashGap * kSubpixels;
  const cv::Point2d l_oDelta(p_oTo.x - p_oFrom.x, p_oTo.y - p_oFrom.y);
  const double l_fLength = std::hypot(l_oDelta.x, l_oDelta.y);
  if (l_fLength < 1.0) {
    return;
  }
  for (double l_fStart = 0.0; l_fStart < l_fLength; l_fStart += kDash + kGap) {
    const double l_fEnd = std::min(l_fLength, l_fStart + kDash);
    const cv::Point l_oA(p_oFrom.x + static_cast<int>(l_oDelta.x * l_fStart / l_fLength),
                         p_oFrom.y + static_cast<int>(l_oDelta.y * l_fStart / l_fLength));
    const cv::Point l_oB(p_oFrom.x + static_cast<int>(l_oDelta.x * l_fEnd / l_fLength),
                         p_oFrom.y + static_cast<int>(l_oDelta.y * l_fEnd / l_fLength));
    line(p_oImage, l_oA, l_oB, p_oColour, p_iThickness);
  }
}

// A dashed polyline whose dash pattern runs on across its vertices.
void dashedPolyline(cv::Mat& p_oImage, const std::vector<cv::Point>& p_vPixels,
                    const cv::Scalar& p_oColour, int p_iThickness) {
  constexpr double kDash = kTravelDashLength * kSubpixels, kGap = kTravelDashGap * kSubpixels;
  double l_fPhase = 0.0;  // distance into the current dash-and-gap period
  for (std::size_t l_i = 1; l_i < p_vPixels.size(); ++l_i) {
    const cv::Point2d l_oFrom(p_vPixels[l_i - 1]);
    const cv::Point2d l_oDelta = cv::Point2d(p_vPixels[l_i]) - l_oFrom;
    const double l_fLength = std::hypot(l_oDelta.x, l_oDelta.y);
    double l_fAt = 0.0;
    while (l_fLength - l_fAt > 1e-9) {
      const bool l_bInDash = l_fPhase < kDash;
      const double l_fLeft = (l_bInDash ? kDash : kDash + kGap) - l_fPhase;
      const double l_fEnd = std::min(l_fLength, l_fAt + l_fLeft);
      if (l_bInDash) {
        const cv::Point2d l_oA = l_oFrom + l_oDelta * (l_fAt / l_fLength);
        const cv::Point2d l_oB = l_oFrom + l_oDelta * (l_fEnd / l_fLength);
        line(p_oImage, cv::Point(l_oA), cv::Point(l_oB), p_oColour, p_iThickness);
      }
      // At a dash's or gap's end the phase steps on exactly, so rounding cannot stall it.
      const bool l_bReached = l_fAt + l_fLeft <= l_fLength;
      l_fPhase = l_bReached ? (l_bInDash ? kDash : 0.0) : l_fPhase + (l_fEnd - l_fAt);
      l_fAt = l_fEnd;
    }
  }
}

void disc(cv::Mat& p_oImage, cv::Point p_oCentre, int p_iRadius, const cv::Scalar& p_oColour) {
  cv::circle(p_oImage, p_oCentre, p_iRadius << kShift, p_oColour, cv::FILLED, cv::LINE_AA, kShift);
}

void ring(cv::Mat& p_oImage, cv::Point p_oCentre, int p_iRadius, const cv::Scalar& p_oColour,
          int p_iThickness) {
  cv::circle(p_oImage, p_oCentre, p_iRadius << kShift, p_oColour, p_iThickness, cv::LINE_AA,
             kShift);
}

void text(cv::Mat& p_oImage, const std::string& p_sText, cv::Point p_oOrigin, double p_fScale,
          const cv::Scalar& p_oColour) {
  cv::putText(p_oImage, p_sText, p_oOrigin, kFont, p_fScale, p_oColour, kTextThickness,
              cv::LINE_AA);
}

void drawPose(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, const ArmGeometry& p_oArm,
              const JointAngles& p_oAngles, const cv::Scalar& p_oColour) {
  const cv::Point l_oBase = p_oMap.toPixel({0.0, 0.0});
  const cv::Point l_oElbow = p_oMap.toPixel(elbowPoint(p_oArm, p_oAngles));
  const cv::Point l_oTip = p_oMap.toPixel(tipPoint(p_oArm, p_oAngles));
  line(p_oImage, l_oBase, l_oElbow, p_oColour, kLinkThickness);
  line(p_oImage, l_oElbow, l_oTip, p_oColour, kLinkThickness);
  disc(p_oImage, l_oElbow, kElbowRadius, p_oColour);
  disc(p_oImage, l_oElbow, kElbowHoleRadius, kWhite);
  disc(p_oImage, l_oTip, kTipRadius, p_oColour);
}

// Returns the grid step [cm].
double drawGrid(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, int p_iSize) {
  const int l_iLeft = static_cast<int>(kPlotLeft * p_iSize);
  const int l_iRight = static_cast<int>(kPlotRight * p_iSize);
  const int l_iTop = static_cast<int>(kPlotTop * p_iSize);
  const int l_iBottom = static_cast<int>(kPlotBottom * p_iSize);
  const cv::Point2d l_oLow =
      p_oMap.toPlane({static_cast<double>(l_iLeft), static_cast<double>(l_iBottom)});
  const cv::Point2d l_oHigh =
      p_oMap.toPlane({static_cast<double>(l_iRight), static_cast<double>(l_iTop)});
  const double l_fStep = niceStep(kGridMinSpacing / p_oMap.scale());
  for (double l_fX = std::ceil(l_oLow.x / l_fStep) * l_fStep; l_fX <= l_oHigh.x; l_fX += l_fStep) {
    const cv::Point l_oA = p_oMap.toPixel({l_fX, l_oLow.y});
    const cv::Point l_oB = p_oMap.toPixel({l_fX, l_oHigh.y});
    line(p_oImage, l_oA, l_oB, std::fabs(l_fX) < l_fStep / 2 ? kAxis : kGrid, kThinLine);
  }
  for (double l_fY = std::ceil(l_oLow.y / l_fStep) * l_fStep; l_fY <= l_oHigh.y; l_fY += l_fStep) {
    const cv::Point l_oA = p_oMap.toPixel({l_oLow.x, l_fY});
    const cv::Point l_oB = p_oMap.toPixel({l_oHigh.x, l_fY});
    line(p_oImage, l_oA, l_oB, std::fabs(l_fY) < l_fStep / 2 ? kAxis : kGrid, kThinLine);
  }
  return l_fStep;
}

void drawScaleBar(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, int p_iSize, double p_fGridStep) {
  const double l_fLength = niceStep(kScaleBarMinFraction * p_iSize / p_oMap.scale());  // [cm]
  const int l_iPixels = static_cast<int>(std::lround(l_fLength * p_oMap.scale()));
  const int l_iLeft = static_cast<int>(kPlotLeft * p_iSize);
  const int l_iY = static_cast<int>(kScaleBarRow * p_iSize);
  cv::rectangle(p_oImage, cv::Point(l_iLeft, l_iY - kScaleBarHalfHeight),
                cv::Point(l_iLeft + l_iPixels, l_iY + kScaleBarHalfHeight), kBlack, cv::FILLED);
  for (const int l_iX : {l_iLeft, l_iLeft + l_iPixels}) {
    cv::line(p_oImage, cv::Point(l_iX, l_iY - kScaleTickHalfHeight),
             cv::Point(l_iX, l_iY + kScaleTickHalfHeight), kBlack, kScaleTickThickness);
  }
  text(p_oImage, formatLength(l_fLength) + " cm   (grid " + formatLength(p_fGridStep) + " cm)",
       cv::Point(l_iLeft + l_iPixels + kScaleTextGap, l_iY + kTextDrop), kTextScale, kText);
}

void legendEntry(cv::Mat& p_oImage, cv::Point p_oAt, const std::string& p_sLabel,
                 const cv::Scalar& p_oColour, int p_iThickness, bool p_bDashed) {
  const cv::Point l_oFrom = subpixel(p_oAt.x, p_oAt.y);
  const cv::Point l_oTo = subpixel(p_oAt.x + kLegendSampleLength, p_oAt.y);
  if (p_bDashed) {
    dashedLine(p_oImage, l_oFrom, l_oTo, p_oColour, p_iThickness);
  } else {
    line(p_oImage, l_oFrom, l_oTo, p_oColour, p_iThickness);
  }
  text(p_oImage, p_sLabel, cv::Point(p_oAt.x + kLegendLabelOffset, p_oAt.y + kTextDrop), kTextScale,
       kText);
}

std::string formatPoint(cv::Point2d p_oPoint) {
  return "(" + formatNumber(p_oPoint.x, kFigureDecimals) + ", " +
         formatNumber(p_oPoint.y, kFigureDecimals) + ") cm";
}

// The plane: grid, reach circle, both poses, the straight line, the tip's path, base, target.
// Returns the grid step [cm].
double drawPlane(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, const ArmGeometry& p_oArm,
                 const std::vector<JointAngles>& p_vPath, const PathFigures& p_oFigures,
                 int p_iSize) {
  const double l_fGridStep = drawGrid(p_oImage, p_oMap, p_iSize);
  const cv::Point l_oBase = p_oMap.toPixel({0.0, 0.0});
  ring(p_oImage, l_oBase, static_cast<int>(std::lround(armReach(p_oArm) * p_oMap.scale())), kReach,
       kThinLine);

  drawPose(p_oImage, p_oMap, p_oArm, p_vPath.front(), kStartPose);
  if (p_oArm.oTarget) {
    dashedLine(p_oImage, p_oMap.toPixel(p_oFigures.oStartTip), p_oMap.toPixel(p_oFigures.oLineEnd),
               kLine, kStraightLineThickness);
  }
  // The path in runs of one pen state: drawn solid, travel thin, grey and dashed (the dashes
  // laid along the whole run, so that short samples still show gaps).
  const std::vector<cv::Point2d>& l_vTips = p_oFigures.vTips;
  const auto l_fnStepUp = [&](std::size_t p_iTo) {
    return p_vPath[p_iTo].bPenUp || p_vPath[p_iTo - 1].bPenUp;
  };
  for (std::size_t l_iFrom = 0; l_iFrom + 1 < l_vTips.size();) {
    const bool l_bUp = l_fnStepUp(l_iFrom + 1);
    std::size_t l_iTo = l_iFrom + 1;
    while (l_iTo + 1 < l_vTips.size() && l_fnStepUp(l_iTo + 1) == l_bUp) {
      ++l_iTo;
    }
    std::vector<cv::Point> l_vPixels;
    for (std::size_t l_k = l_iFrom; l_k <= l_iTo; ++l_k) {
      l_vPixels.push_back(p_oMap.toPixel(l_vTips[l_k]));
    }
    if (l_bUp) {
      dashedPolyline(p_oImage, l_vPixels, kTravel, kThinLine);
    } else {
      cv::polylines(p_oImage, l_vPixels, false, kPath, kPathThickness, cv::LINE_AA, kShift);
    }
    l_iFrom = l_iTo;
  }
  drawPose(p_oImage, p_oMap, p_oArm, p_vPath.back(), kEndPose);
  disc(p_oImage, p_oMap.toPixel(p_oFigures.oEndTip), kEndTipRadius, kPath);

  // Base: a block the first joint stands on.
  const cv::Point l_oBasePixel(l_oBase.x >> kShift, l_oBase.y >> kShift);
  cv::rectangle(p_oImage, l_oBasePixel + cv::Point(-kBaseHalfWidth, -kBaseHalfHeight),
                l_oBasePixel + cv::Point(kBaseHalfWidth, kBaseHalfHeight), kBlack, cv::FILLED,
                cv::LINE_AA);
  disc(p_oImage, l_oBase, kBaseHoleRadius, kWhite);

  if (p_oArm.oTarget) {
    const cv::Point l_oTarget = p_oMap.toPixel(*p_oArm.oTarget);
    const cv::Point l_oAcross = subpixel(kTargetCrossHalf, 0);
    const cv::Point l_oUp = subpixel(0, kTargetCrossHalf);
    ring(p_oImage, l_oTarget, kTargetRadius, kTarget, kTargetRingThickness);
    line(p_oImage, l_oTarget - l_oAcross, l_oTarget + l_oAcross, kTarget, kThinLine);
    line(p_oImage, l_oTarget - l_oUp, l_oTarget + l_oUp, kTarget, kThinLine);
  }
  return l_fGridStep;
}

// Title, legend, scale bar and figures, on bands kept clear of the reach circle.
void drawText(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, const ArmGeometry& p_oArm,
              const PathFigures& p_oFigures, double p_fGridStep, int p_iSize, bool p_bLive,
              double p_fSeconds) {
  cv::rectangle(p_oImage, cv::Point(0, 0),
                cv::Point(p_iSize, static_cast<int>(kPlotTop * p_iSize) - kBandGap), kWhite,
                cv::FILLED);
  cv::rectangle(p_oImage, cv::Point(0, static_cast<int>(kPlotBottom * p_iSize) + kBandGap),
                cv::Point(p_iSize, p_iSize), kWhite, cv::FILLED);
  const int l_iLeft = static_cast<int>(kPlotLeft * p_iSize);
  const std::string l_sTitle = std::string(p_bLive ? "servosim: live view" : "servosim: arm path") +
                               "   L1 = " + formatNumber(p_oArm.fLink1, kFigureDecimals) +
                               " cm, L2 = " + formatNumber(p_oArm.fLink2, kFigureDecimals) + " cm";
  text(p_oImage, l_sTitle, cv::Point(l_iLeft, kTitleRow), kTitleScale, kBlack);

  const int l_iColumn2 = p_iSize / 2;
  legendEntry(p_oImage, {l_iLeft, kLegendRow1}, "start pose", kStartPose, kLinkThickness, false);
  legendEntry(p_oImage, {l_iLeft, kLegendRow2}, p_bLive ? "current pose" : "end pose", kEndPose,
              kLinkThickness, false);
  legendEntry(p_oImage, {l_iLeft, kLegendRow3}, "path of the tip, pen down", kPath, kPathThickness,
              false);
  if (p_oArm.oTarget) {
    legendEntry(p_oImage, {l_iColumn2, kLegendRow1}, "straight line start -> target", kLine,
                kStraightLineLegendThickness, true);
  } else {
    legendEntry(p_oImage, {l_iColumn2, kLegendRow1}, "pen up (travel)", kTravel, kThinLine, true);
  }
  legendEntry(p_oImage, {l_iColumn2, kLegendRow2}, "reach L1 + L2", kReach, kThinLine, false);
  if (p_oArm.oTarget) {
    ring(p_oImage, subpixel(l_iColumn2 + kLegendTargetOffset, kLegendRow3), kLegendTargetRadius,
         kTarget, kTargetRingThickness);
    text(p_oImage, "target " + formatPoint(*p_oArm.oTarget),
         cv::Point(l_iColumn2 + kLegendLabelOffset, kLegendRow3 + kTextDrop), kTextScale, kText);
  }
  drawScaleBar(p_oImage, p_oMap, p_iSize, p_fGridStep);

  std::string l_sFigures;
  if (p_oArm.oTarget) {
    l_sFigures =
        std::string(p_bLive ? "tip now " : "tip at the end ") + formatPoint(p_oFigures.oEndTip);
    l_sFigures += ", " + formatNumber(*p_oFigures.oMiss, kFigureDecimals) + " cm from the target";
    l_sFigures +=
        ", at most " + formatNumber(p_oFigures.fMaxDeviation, kFigureDecimals) + " cm off the line";
  } else {
    // A drawing: what was drawn, what was travelled with the pen up, how long it took.
    l_sFigures = "drawn " + formatNumber(p_oFigures.oPen.fDrawn, kFigureDecimals) +
                 " cm, pen-up travel " + formatNumber(p_oFigures.oPen.fTravel, kFigureDecimals) +
                 " cm";
    if (p_fSeconds >= 0.0) {
      l_sFigures += ", time " + formatNumber(p_fSeconds, 1) + " s";
    }
  }
  text(p_oImage, l_sFigures, cv::Point(l_iLeft, static_cast<int>(kFiguresRow * p_iSize)),
       kTextScale, kText);
}

}  // namespace

cv::Mat drawArmPicture(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath,
                       int p_iSize, bool p_bLive, double p_fSeconds) {
  cv::Mat l_oImage(p_iSize, p_iSize, CV_8UC3, kWhite);
  if (p_vPath.empty()) {
    return l_oImage;
  }
  const PathFigures l_oFigures = pathFigures(p_oArm, p_vPath);
  const PlaneToPixels l_oMap(boxAroundOrigin(l_oFigures.vShown),
                             kMinExtentOfReach * armReach(p_oArm), p_iSize);
  const double l_fGridStep = drawPlane(l_oImage, l_oMap, p_oArm, p_vPath, l_oFigures, p_iSize);
  drawText(l_oImage, l_oMap, p_oArm, l_oFigures, l_fGridStep, p_iSize, p_bLive, p_fSeconds);
  return l_oImage;
}

}  // namespace servosim
