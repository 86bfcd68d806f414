/*
 * Turns a plan into a picture. The bounding box of the content fixes one scale and origin, held in
 * a PlaneMap, and toPixel then gives fixed-point coordinates with kShift fractional bits for the
 * antialiased OpenCV calls. Painting runs from back to front, so later layers cover earlier ones:
 * reach, page, pen-up travel, strokes, dropped parts, base and start tip, then the text band. The
 * helpers write into the image they are given and keep no state between calls.
 */
#include "PlotPreview.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace plot {

namespace {

// Channels are in OpenCV's blue, green, red order, so kDropped with 220 last is a red.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kReachFill(243, 240, 236);
const cv::Scalar kReachEdge(200, 190, 180);
const cv::Scalar kStroke(150, 70, 20);
const cv::Scalar kTravel(150, 150, 150);
const cv::Scalar kDropped(30, 30, 220);
const cv::Scalar kText(40, 40, 40);
const cv::Scalar kBase(0, 0, 0);
const cv::Scalar kPage(80, 160, 80);

constexpr int kShift = 4;  // fractional bits of the drawn points
constexpr double kSubpixels = 1 << kShift;
constexpr int kMarginPx = 30;
constexpr int kTextBandPx = 95;  // below the plane: scale bar and caption
constexpr int kStrokeThickness = 2;
constexpr int kDroppedThickness = 2;
constexpr int kThin = 1;
constexpr double kDashPx = 6.0, kGapPx = 5.0;
constexpr int kBaseHalfPx = 7;
constexpr double kTextScale = 0.5;
constexpr double kMaxHeightOfWidth = 1.5;  // the picture never gets taller than this

// Maps the plane [mm] (y up) to pixels (y down) with one scale.
struct PlaneMap {
  double fScale = 1.0;  // [px/mm]
  double fMinX = 0.0, fMaxY = 0.0;
  cv::Point toPixel(cv::Point2f p_oPoint) const {
    // The result is in sixteenths of a pixel and is only right for calls given kShift. With 2
    // px/mm, a point 10 mm right of fMinX gives (30 + 20) * 16 = 800, which is pixel 50.
    return cv::Point(
        static_cast<int>(std::lround((kMarginPx + (p_oPoint.x - fMinX) * fScale) * kSubpixels)),
        static_cast<int>(std::lround((kMarginPx + (fMaxY - p_oPoint.y) * fScale) * kSubpixels)));
  }
};

// Takes both ends in subpixels, so dash and gap are scaled to 96 and 80. A length of 200 gives
// dashes from 0 to 96 and from 176 to 200, the last one cut at the end. Equal ends have length 0:
// the loop never runs, and nothing is divided by it.
void dashed(cv::Mat& p_oImage, cv::Point p_oFrom, cv::Point p_oTo) {
  const cv::Point2d l_oDelta(p_oTo - p_oFrom);
  const double l_fLength = std::hypot(l_oDelta.x, l_oDelta.y);
  const double l_fDash = kDashPx * kSubpixels, l_fGap = kGapPx * kSubpixels;
  for (double l_fAt = 0.0; l_fAt < l_fLength; l_fAt += l_fDash + l_fGap) {
    const double l_fEnd = std::min(l_fLength, l_fAt + l_fDash);
    const cv::Point l_oA = p_oFrom + cv::Point(l_oDelta * (l_fAt / l_fLength));
    const cv::Point l_oB = p_oFrom + cv::Point(l_oDelta * (l_fEnd / l_fLength));
    cv::line(p_oImage, l_oA, l_oB, kTravel, kThin, cv::LINE_AA, kShift);
  }
}

void polyline(cv::Mat& p_oImage, const PlaneMap& p_oMap, const Polyline& p_vPoints,
              const cv::Scalar& p_oColour, int p_iThickness) {
  std::vector<cv::Point> l_vPixels;
  for (const cv::Point2f& l_oPoint : p_vPoints) {
    l_vPixels.push_back(p_oMap.toPixel(l_oPoint));
  }
  // A dot (the pen put down once) has no length to draw: it shows as a spot of the pen's trace.
  if (!l_vPixels.empty() &&
      std::all_of(l_vPixels.begin(), l_vPixels.end(),
                  [&](const cv::Point& p_oPixel) { return p_oPixel == l_vPixels.front(); })) {
    // The radius needs the shift as well as the centre: a thickness of 2 gives 2 px, passed as 32.
    cv::circle(p_oImage, l_vPixels.front(), std::max(1, p_iThickness / 2 + 1) << kShift, p_oColour,
               cv::FILLED, cv::LINE_AA, kShift);
    return;
  }
  cv::polylines(p_oImage, l_vPixels, false, p_oColour, p_iThickness, cv::LINE_AA, kShift);
}

// 1, 2 or 5 times a power of ten, the last at or below p_fValue.
double niceLength(double p_fValue) {
  // p_fValue must be above zero for the logarithm. For 53.3 the power is 10; 2 * 10 = 20 fits,
  // then 5 * 10 = 50 fits and replaces it, so the factors must stay in rising order.
  const double l_fPower = std::pow(10.0, std::floor(std::log10(p_fValue)));
  double l_fNice = l_fPower;
  for (const double l_fFactor : {2.0, 5.0}) {
    if (l_fFactor * l_fPower <= p_fValue) {
      l_fNice = l_fFactor * l_fPower;
    }
  }
  return l_fNice;
}

}  // namespace

cv::Mat drawPlanPicture(const Plan& p_oPlan, const ArmReach& p_oArm, int p_iWidth,
                        const std::string& p_sCaption) {
  // The content: the drawing, the dropped parts, the start tip and the base.
  std::vector<cv::Point2f> l_vShown = {cv::Point2f(0.0f, 0.0f), p_oPlan.oStartTip};
  for (const Stroke& l_oStroke : p_oPlan.vStrokes) {
    l_vShown.insert(l_vShown.end(), l_oStroke.vPoints.begin(), l_oStroke.vPoints.end());
  }
  for (const Polyline& l_vDropped : p_oPlan.vDropped) {
    l_vShown.insert(l_vShown.end(), l_vDropped.begin(), l_vDropped.end());
  }
  l_vShown.insert(l_vShown.end(), p_oPlan.vPage.begin(), p_oPlan.vPage.end());
  // The base and the start tip are in the list from the beginning, so front() exists even for an
  // empty plan.
  cv::Point2f l_oLow = l_vShown.front(), l_oHigh = l_vShown.front();
  for (const cv::Point2f& l_oPoint : l_vShown) {
    l_oLow = cv::Point2f(std::min(l_oLow.x, l_oPoint.x), std::min(l_oLow.y, l_oPoint.y));
    l_oHigh = cv::Point2f(std::max(l_oHigh.x, l_oPoint.x), std::max(l_oHigh.y, l_oPoint.y));
  }
  const cv::Rect2f l_oBox(l_oLow, l_oHigh);
  // At least 1 mm each way, so that a plan whose points coincide or lie on one line does not
  // divide by zero below.
  const double l_fWidthMm = std::max(1.0f, l_oBox.width);
  const double l_fHeightMm = std::max(1.0f, l_oBox.height);
  PlaneMap l_oMap;
  l_oMap.fScale = (p_iWidth - 2.0 * kMarginPx) / l_fWidthMm;
  // The smaller scale wins, so both directions fit. At 800 px wide, content of 100 by 400 mm would
  // get 7.4 px/mm from its width but 1200 / 400 = 3 from its height, and 3 is used. The limit
  // holds for the plane alone; margins and text band are added to it.
  l_oMap.fScale = std::min(l_oMap.fScale, kMaxHeightOfWidth * p_iWidth / l_fHeightMm);
  l_oMap.fMinX = l_oBox.x;
  // A cv::Rect's y is its lowest value; with the plane's y up, y + height is the top edge, which
  // lands on the upper margin.
  l_oMap.fMaxY = l_oBox.y + l_oBox.height;
  const int l_iHeight =
      static_cast<int>(std::ceil(l_fHeightMm * l_oMap.fScale)) + 2 * kMarginPx + kTextBandPx;
  cv::Mat l_oImage(l_iHeight, p_iWidth, CV_8UC3, kWhite);

  // Reach: the annulus between |L1 - L2| and L1 + L2 filled, its edges drawn.
  const cv::Point l_oBase = l_oMap.toPixel(cv::Point2f(0.0f, 0.0f));
  const int l_iOuter =
      static_cast<int>(std::lround((p_oArm.fL1Mm + p_oArm.fL2Mm) * l_oMap.fScale * kSubpixels));
  const int l_iInner = static_cast<int>(
      std::lround(std::fabs(p_oArm.fL1Mm - p_oArm.fL2Mm) * l_oMap.fScale * kSubpixels));
  // The annulus is a full disc with its middle painted white again, so this must come before
  // anything else is drawn. The reach is not part of the bounding box, and the circles may run
  // past the picture's edges.
  cv::circle(l_oImage, l_oBase, l_iOuter, kReachFill, cv::FILLED, cv::LINE_AA, kShift);
  cv::circle(l_oImage, l_oBase, l_iOuter, kReachEdge, kThin, cv::LINE_AA, kShift);
  // Links of equal length reach the base itself and leave no hole to paint.
  if (l_iInner > 0) {
    cv::circle(l_oImage, l_oBase, l_iInner, kWhite, cv::FILLED, cv::LINE_AA, kShift);
    cv::circle(l_oImage, l_oBase, l_iInner, kReachEdge, kThin, cv::LINE_AA, kShift);
  }

  if (!p_oPlan.vPage.empty()) {
    Polyline l_vPage = p_oPlan.vPage;
    // polyline() draws open lines, so the first corner is repeated to close the outline.
    l_vPage.push_back(l_vPage.front());
    polyline(l_oImage, l_oMap, l_vPage, kPage, kThin);
  }
  // Follows the tip in drawing order, from each stroke's last point to the next one's first. A
  // stroke must hold at least one point for front() and back().
  cv::Point2f l_oTip = p_oPlan.oStartTip;
  for (const Stroke& l_oStroke : p_oPlan.vStrokes) {
    dashed(l_oImage, l_oMap.toPixel(l_oTip), l_oMap.toPixel(l_oStroke.vPoints.front()));
    l_oTip = l_oStroke.vPoints.back();
  }
  for (const Stroke& l_oStroke : p_oPlan.vStrokes) {
    polyline(l_oImage, l_oMap, l_oStroke.vPoints, kStroke, kStrokeThickness);
  }
  for (const Polyline& l_vDropped : p_oPlan.vDropped) {
    polyline(l_oImage, l_oMap, l_vDropped, kDropped, kDroppedThickness);
  }
  // The rectangle is drawn without a shift, so the base goes back to whole pixels.
  const cv::Point l_oBasePx(l_oBase.x >> kShift, l_oBase.y >> kShift);
  cv::rectangle(l_oImage, l_oBasePx - cv::Point(kBaseHalfPx, kBaseHalfPx),
                l_oBasePx + cv::Point(kBaseHalfPx, kBaseHalfPx), kBase, cv::FILLED);
  cv::circle(l_oImage, l_oMap.toPixel(p_oPlan.oStartTip), 4 << kShift, kTravel, cv::FILLED,
             cv::LINE_AA, kShift);

  // Scale bar and caption below the plane, on white.
  cv::rectangle(l_oImage, cv::Point(0, l_iHeight - kTextBandPx), cv::Point(p_iWidth, l_iHeight),
                kWhite, cv::FILLED);
  const int l_iBarRow = l_iHeight - kTextBandPx + 20;
  // Aims at a fifth of the picture's width and rounds down: 800 px at 3 px/mm gives 160 / 3 = 53.3
  // mm, so a bar of 50 mm, 150 px long.
  const double l_fBarMm = niceLength(0.2 * p_iWidth / l_oMap.fScale);
  const int l_iBarPx = static_cast<int>(std::lround(l_fBarMm * l_oMap.fScale));
  cv::rectangle(l_oImage, cv::Point(kMarginPx, l_iBarRow - 2),
                cv::Point(kMarginPx + l_iBarPx, l_iBarRow + 2), kText, cv::FILLED);
  char l_aBar[64];
  std::snprintf(l_aBar, sizeof l_aBar, "%g mm", l_fBarMm);
  // The colours are named in fixed text, which has to follow kStroke, kDropped and kPage when they
  // change.
  cv::putText(
      l_oImage,
      std::string(l_aBar) + "   blue: strokes   dashed: pen up   red: out of reach   green: page",
      cv::Point(kMarginPx + l_iBarPx + 10, l_iBarRow + 5), cv::FONT_HERSHEY_SIMPLEX, kTextScale,
      kText, 1, cv::LINE_AA);
  // The caption on lines of its own, broken after its commas.
  int l_iRow = l_iBarRow + 30;
  std::string l_sLine;
  std::size_t l_iFrom = 0;
  // Each part keeps its comma and space, so joining the parts gives the caption back unchanged.
  // l_iFrom moves past the part at once, and the last part takes it to the end of the text.
  while (l_iFrom < p_sCaption.size()) {
    std::size_t l_iComma = p_sCaption.find(", ", l_iFrom);
    const std::string l_sPart = p_sCaption.substr(
        l_iFrom, l_iComma == std::string::npos ? std::string::npos : l_iComma + 2 - l_iFrom);
    l_iFrom = l_iComma == std::string::npos ? p_sCaption.size() : l_iComma + 2;
    int l_iBaseline = 0;
    // The line is measured with the next part added and written out before it would grow too wide.
    // A single part wider than the picture is not broken: with l_sLine empty it is taken as it is.
    if (!l_sLine.empty() &&
        cv::getTextSize(l_sLine + l_sPart, cv::FONT_HERSHEY_SIMPLEX, kTextScale, 1, &l_iBaseline)
                .width > p_iWidth - 2 * kMarginPx) {
      cv::putText(l_oImage, l_sLine, cv::Point(kMarginPx, l_iRow), cv::FONT_HERSHEY_SIMPLEX,
                  kTextScale, kText, 1, cv::LINE_AA);
      // Baselines fall 50, 72 and 94 px below the top of the band, so its 95 px take three caption
      // lines.
      l_iRow += 22;
      l_sLine.clear();
    }
    l_sLine += l_sPart;
  }
  // The loop writes a line only when another part follows it, so the last one is still held here.
  cv::putText(l_oImage, l_sLine, cv::Point(kMarginPx, l_iRow), cv::FONT_HERSHEY_SIMPLEX, kTextScale,
              kText, 1, cv::LINE_AA);
  return l_oImage;
}

}  // namespace plot
