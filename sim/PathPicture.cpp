#include "PathPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "OutputFile.h"

namespace servosim {

namespace {

constexpr double kJointAngleMax = 2.6179938;  // [rad] at raw 1023
constexpr double kRawSpan = 1023.0;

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

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kTextScale = 0.5;
constexpr double kTitleScale = 0.6;
constexpr int kLinkThickness = 7;
constexpr int kPathThickness = 2;

// Plot area within the picture, as fractions of its size: room above for the title and
// legend, below for the scale bar and the figures.
constexpr double kPlotLeft = 0.05, kPlotRight = 0.95, kPlotTop = 0.17, kPlotBottom = 0.89;
constexpr double kScaleBarRow = 0.925;
constexpr double kFiguresRow = 0.97;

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

// Maps the arm's plane [cm] (y up) onto picture pixels (y down).
class PlaneToPixels {
 public:
  PlaneToPixels(const std::vector<cv::Point2d>& p_vContent, double p_fMinExtent, int p_iSize) {
    double l_fMinX = 0.0, l_fMaxX = 0.0, l_fMinY = 0.0, l_fMaxY = 0.0;
    for (const cv::Point2d& l_oPoint : p_vContent) {
      l_fMinX = std::min(l_fMinX, l_oPoint.x);
      l_fMaxX = std::max(l_fMaxX, l_oPoint.x);
      l_fMinY = std::min(l_fMinY, l_oPoint.y);
      l_fMaxY = std::max(l_fMaxY, l_oPoint.y);
    }
    const double l_fWidth = std::max({l_fMaxX - l_fMinX, p_fMinExtent, 1e-6});
    const double l_fHeight = std::max({l_fMaxY - l_fMinY, p_fMinExtent, 1e-6});
    const double l_fPixelsWide = (kPlotRight - kPlotLeft) * p_iSize;
    const double l_fPixelsHigh = (kPlotBottom - kPlotTop) * p_iSize;
    // A margin of a tenth around the content, one scale for both axes.
    m_fScale = std::min(l_fPixelsWide / (1.2 * l_fWidth), l_fPixelsHigh / (1.2 * l_fHeight));
    m_oCentre = cv::Point2d((l_fMinX + l_fMaxX) / 2.0, (l_fMinY + l_fMaxY) / 2.0);
    m_oPixelCentre = cv::Point2d((kPlotLeft + kPlotRight) / 2.0 * p_iSize,
                                 (kPlotTop + kPlotBottom) / 2.0 * p_iSize);
  }

  cv::Point toPixel(cv::Point2d p_oPoint) const {
    const cv::Point2d l_oPixel(m_oPixelCentre.x + (p_oPoint.x - m_oCentre.x) * m_fScale,
                               m_oPixelCentre.y - (p_oPoint.y - m_oCentre.y) * m_fScale);
    // Fixed point with 4 fractional bits keeps anti-aliased lines smooth.
    return cv::Point(static_cast<int>(std::lround(l_oPixel.x * 16.0)),
                     static_cast<int>(std::lround(l_oPixel.y * 16.0)));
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

constexpr int kShift = 4;  // fractional bits of the points PlaneToPixels gives

void line(cv::Mat& p_oImage, cv::Point p_oFrom, cv::Point p_oTo, const cv::Scalar& p_oColour,
          int p_iThickness) {
  cv::line(p_oImage, p_oFrom, p_oTo, p_oColour, p_iThickness, cv::LINE_AA, kShift);
}

void dashedLine(cv::Mat& p_oImage, cv::Point p_oFrom, cv::Point p_oTo, const cv::Scalar& p_oColour,
                int p_iThickness) {
  constexpr double kDash = 12.0 * 16.0, kGap = 8.0 * 16.0;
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
  cv::putText(p_oImage, p_sText, p_oOrigin, kFont, p_fScale, p_oColour, 1, cv::LINE_AA);
}

void drawPose(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, const ArmGeometry& p_oArm,
              const JointAngles& p_oAngles, const cv::Scalar& p_oColour) {
  const cv::Point l_oBase = p_oMap.toPixel({0.0, 0.0});
  const cv::Point l_oElbow = p_oMap.toPixel(elbowPoint(p_oArm, p_oAngles));
  const cv::Point l_oTip = p_oMap.toPixel(tipPoint(p_oArm, p_oAngles));
  line(p_oImage, l_oBase, l_oElbow, p_oColour, kLinkThickness);
  line(p_oImage, l_oElbow, l_oTip, p_oColour, kLinkThickness);
  disc(p_oImage, l_oElbow, 6, p_oColour);
  disc(p_oImage, l_oElbow, 3, kWhite);
  disc(p_oImage, l_oTip, 5, p_oColour);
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
  const double l_fStep = niceStep(60.0 / p_oMap.scale());
  for (double l_fX = std::ceil(l_oLow.x / l_fStep) * l_fStep; l_fX <= l_oHigh.x; l_fX += l_fStep) {
    const cv::Point l_oA = p_oMap.toPixel({l_fX, l_oLow.y});
    const cv::Point l_oB = p_oMap.toPixel({l_fX, l_oHigh.y});
    line(p_oImage, l_oA, l_oB, std::fabs(l_fX) < l_fStep / 2 ? kAxis : kGrid, 1);
  }
  for (double l_fY = std::ceil(l_oLow.y / l_fStep) * l_fStep; l_fY <= l_oHigh.y; l_fY += l_fStep) {
    const cv::Point l_oA = p_oMap.toPixel({l_oLow.x, l_fY});
    const cv::Point l_oB = p_oMap.toPixel({l_oHigh.x, l_fY});
    line(p_oImage, l_oA, l_oB, std::fabs(l_fY) < l_fStep / 2 ? kAxis : kGrid, 1);
  }
  return l_fStep;
}

void drawScaleBar(cv::Mat& p_oImage, const PlaneToPixels& p_oMap, int p_iSize, double p_fGridStep) {
  const double l_fLength = niceStep(0.15 * p_iSize / p_oMap.scale());  // [cm]
  const int l_iPixels = static_cast<int>(std::lround(l_fLength * p_oMap.scale()));
  const int l_iLeft = static_cast<int>(kPlotLeft * p_iSize);
  const int l_iY = static_cast<int>(kScaleBarRow * p_iSize);
  cv::rectangle(p_oImage, cv::Point(l_iLeft, l_iY - 2), cv::Point(l_iLeft + l_iPixels, l_iY + 2),
                kBlack, cv::FILLED);
  for (const int l_iX : {l_iLeft, l_iLeft + l_iPixels}) {
    cv::line(p_oImage, cv::Point(l_iX, l_iY - 7), cv::Point(l_iX, l_iY + 7), kBlack, 2);
  }
  const int l_iDecimals = l_fLength < 1.0 ? 2 : 0;
  const int l_iGridDecimals = p_fGridStep < 1.0 ? 2 : 0;
  text(p_oImage,
       formatNumber(l_fLength, l_iDecimals) + " cm   (grid " +
           formatNumber(p_fGridStep, l_iGridDecimals) + " cm)",
       cv::Point(l_iLeft + l_iPixels + 12, l_iY + 5), kTextScale, kText);
}

void legendEntry(cv::Mat& p_oImage, cv::Point p_oAt, const std::string& p_sLabel,
                 const cv::Scalar& p_oColour, int p_iThickness, bool p_bDashed) {
  const cv::Point l_oFrom(p_oAt.x << kShift, p_oAt.y << kShift);
  const cv::Point l_oTo((p_oAt.x + 36) << kShift, p_oAt.y << kShift);
  if (p_bDashed) {
    dashedLine(p_oImage, l_oFrom, l_oTo, p_oColour, p_iThickness);
  } else {
    line(p_oImage, l_oFrom, l_oTo, p_oColour, p_iThickness);
  }
  text(p_oImage, p_sLabel, cv::Point(p_oAt.x + 46, p_oAt.y + 5), kTextScale, kText);
}

}  // namespace

double rawToAngle(double p_fRaw) {
  return p_fRaw * (2.0 * kJointAngleMax / kRawSpan) - kJointAngleMax;
}

JointAngles armAngles(double p_fServo1Raw, double p_fServo3Raw) {
  // Servo 3 is mounted mirrored.
  return JointAngles{rawToAngle(p_fServo1Raw), -rawToAngle(p_fServo3Raw)};
}

cv::Point2d elbowPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles) {
  return cv::Point2d(p_oArm.fLink1 * std::cos(p_oAngles.fQ1),
                     p_oArm.fLink1 * std::sin(p_oAngles.fQ1));
}

cv::Point2d tipPoint(const ArmGeometry& p_oArm, const JointAngles& p_oAngles) {
  const cv::Point2d l_oElbow = elbowPoint(p_oArm, p_oAngles);
  const double l_fSum = p_oAngles.fQ1 + p_oAngles.fQ2;
  return cv::Point2d(l_oElbow.x + p_oArm.fLink2 * std::cos(l_fSum),
                     l_oElbow.y + p_oArm.fLink2 * std::sin(l_fSum));
}

double positionInHistory(const std::vector<MotionSegment>& p_vHistory, double p_fTime) {
  if (p_vHistory.empty()) {
    return 0.0;
  }
  // The last segment that began at or before p_fTime.
  auto l_itAfter = std::upper_bound(
      p_vHistory.begin(), p_vHistory.end(), p_fTime,
      [](double p_fT, const MotionSegment& p_oSegment) { return p_fT < p_oSegment.fStartTime; });
  if (l_itAfter == p_vHistory.begin()) {
    return p_vHistory.front().fStartPosition;
  }
  return std::prev(l_itAfter)->positionAt(p_fTime);
}

std::vector<JointAngles> sampleArmPath(const std::vector<MotionSegment>& p_vServo1,
                                       const std::vector<MotionSegment>& p_vServo3, double p_fEnd,
                                       double p_fStep) {
  std::vector<JointAngles> l_vPath;
  const long l_iSteps = static_cast<long>(std::floor(std::max(0.0, p_fEnd) / p_fStep));
  for (long l_iStep = 0; l_iStep <= l_iSteps + 1; ++l_iStep) {
    const double l_fTime = l_iStep > l_iSteps ? p_fEnd : l_iStep * p_fStep;
    const JointAngles l_oAngles =
        armAngles(positionInHistory(p_vServo1, l_fTime), positionInHistory(p_vServo3, l_fTime));
    if (l_vPath.empty() || l_vPath.back().fQ1 != l_oAngles.fQ1 ||
        l_vPath.back().fQ2 != l_oAngles.fQ2) {
      l_vPath.push_back(l_oAngles);
    }
  }
  return l_vPath;
}

double maxDeviationFromSegment(const std::vector<cv::Point2d>& p_vPath, cv::Point2d p_oFrom,
                               cv::Point2d p_oTo) {
  const cv::Point2d l_oDirection = p_oTo - p_oFrom;
  const double l_fLengthSquared = l_oDirection.dot(l_oDirection);
  double l_fMax = 0.0;
  for (const cv::Point2d& l_oPoint : p_vPath) {
    double l_fAlong = 0.0;
    if (l_fLengthSquared > 0.0) {
      l_fAlong = std::clamp((l_oPoint - p_oFrom).dot(l_oDirection) / l_fLengthSquared, 0.0, 1.0);
    }
    const cv::Point2d l_oNearest = p_oFrom + l_fAlong * l_oDirection;
    l_fMax = std::max(l_fMax, std::hypot(l_oPoint.x - l_oNearest.x, l_oPoint.y - l_oNearest.y));
  }
  return l_fMax;
}

cv::Mat drawArmPicture(const ArmGeometry& p_oArm, const std::vector<JointAngles>& p_vPath,
                       int p_iSize, bool p_bLive) {
  cv::Mat l_oImage(p_iSize, p_iSize, CV_8UC3, kWhite);
  if (p_vPath.empty()) {
    return l_oImage;
  }
  const JointAngles& l_oStart = p_vPath.front();
  const JointAngles& l_oEnd = p_vPath.back();
  std::vector<cv::Point2d> l_vTips;
  l_vTips.reserve(p_vPath.size());
  for (const JointAngles& l_oAngles : p_vPath) {
    l_vTips.push_back(tipPoint(p_oArm, l_oAngles));
  }
  const cv::Point2d l_oStartTip = l_vTips.front();
  const cv::Point2d l_oEndTip = l_vTips.back();
  const cv::Point2d l_oLineEnd = p_oArm.oTarget ? *p_oArm.oTarget : l_oEndTip;

  std::vector<cv::Point2d> l_vContent = l_vTips;
  l_vContent.push_back(elbowPoint(p_oArm, l_oStart));
  l_vContent.push_back(elbowPoint(p_oArm, l_oEnd));
  l_vContent.push_back(l_oLineEnd);
  const double l_fReach = p_oArm.fLink1 + p_oArm.fLink2;
  const PlaneToPixels l_oMap(l_vContent, 0.5 * l_fReach, p_iSize);

  const double l_fGridStep = drawGrid(l_oImage, l_oMap, p_iSize);
  ring(l_oImage, l_oMap.toPixel({0.0, 0.0}),
       static_cast<int>(std::lround(l_fReach * l_oMap.scale())), kReach, 1);

  drawPose(l_oImage, l_oMap, p_oArm, l_oStart, kStartPose);
  dashedLine(l_oImage, l_oMap.toPixel(l_oStartTip), l_oMap.toPixel(l_oLineEnd), kLine, 3);
  std::vector<cv::Point> l_vPixels;
  l_vPixels.reserve(l_vTips.size());
  for (const cv::Point2d& l_oTip : l_vTips) {
    l_vPixels.push_back(l_oMap.toPixel(l_oTip));
  }
  cv::polylines(l_oImage, l_vPixels, false, kPath, kPathThickness, cv::LINE_AA, kShift);
  drawPose(l_oImage, l_oMap, p_oArm, l_oEnd, kEndPose);
  disc(l_oImage, l_oMap.toPixel(l_oEndTip), 4, kPath);

  // Base: a block the first joint stands on.
  const cv::Point l_oBase = l_oMap.toPixel({0.0, 0.0});
  const cv::Point l_oBasePixel(l_oBase.x >> kShift, l_oBase.y >> kShift);
  cv::rectangle(l_oImage, l_oBasePixel + cv::Point(-12, -8), l_oBasePixel + cv::Point(12, 8),
                kBlack, cv::FILLED, cv::LINE_AA);
  disc(l_oImage, l_oBase, 4, kWhite);

  if (p_oArm.oTarget) {
    const cv::Point l_oTarget = l_oMap.toPixel(*p_oArm.oTarget);
    ring(l_oImage, l_oTarget, 9, kTarget, 2);
    line(l_oImage, l_oTarget - cv::Point(14 << kShift, 0), l_oTarget + cv::Point(14 << kShift, 0),
         kTarget, 1);
    line(l_oImage, l_oTarget - cv::Point(0, 14 << kShift), l_oTarget + cv::Point(0, 14 << kShift),
         kTarget, 1);
  }

  // Title, legend, scale bar and figures, on bands kept clear of the reach circle.
  cv::rectangle(l_oImage, cv::Point(0, 0),
                cv::Point(p_iSize, static_cast<int>(kPlotTop * p_iSize) - 6), kWhite, cv::FILLED);
  cv::rectangle(l_oImage, cv::Point(0, static_cast<int>(kPlotBottom * p_iSize) + 6),
                cv::Point(p_iSize, p_iSize), kWhite, cv::FILLED);
  const std::string l_sTitle = std::string(p_bLive ? "servosim: live view" : "servosim: arm path") +
                               "   L1 = " + formatNumber(p_oArm.fLink1, 2) +
                               " cm, L2 = " + formatNumber(p_oArm.fLink2, 2) + " cm";
  text(l_oImage, l_sTitle, cv::Point(static_cast<int>(kPlotLeft * p_iSize), 28), kTitleScale,
       kBlack);
  const int l_iLegendX = static_cast<int>(kPlotLeft * p_iSize);
  const int l_iLegendX2 = p_iSize / 2;
  legendEntry(l_oImage, {l_iLegendX, 58}, "start pose", kStartPose, kLinkThickness, false);
  legendEntry(l_oImage, {l_iLegendX, 84}, p_bLive ? "current pose" : "end pose", kEndPose,
              kLinkThickness, false);
  legendEntry(l_oImage, {l_iLegendX, 110}, "path of the tip", kPath, kPathThickness, false);
  legendEntry(l_oImage, {l_iLegendX2, 58},
              p_oArm.oTarget ? "straight line start -> target" : "straight line start -> end",
              kLine, 2, true);
  legendEntry(l_oImage, {l_iLegendX2, 84}, "reach L1 + L2", kReach, 1, false);
  if (p_oArm.oTarget) {
    ring(l_oImage, cv::Point((l_iLegendX2 + 18) << kShift, 110 << kShift), 7, kTarget, 2);
    text(l_oImage,
         "target (" + formatNumber(p_oArm.oTarget->x, 2) + ", " +
             formatNumber(p_oArm.oTarget->y, 2) + ") cm",
         cv::Point(l_iLegendX2 + 46, 115), kTextScale, kText);
  }
  drawScaleBar(l_oImage, l_oMap, p_iSize, l_fGridStep);
  std::string l_sFigures = std::string(p_bLive ? "tip now (" : "tip at the end (") +
                           formatNumber(l_oEndTip.x, 2) + ", " + formatNumber(l_oEndTip.y, 2) +
                           ") cm";
  if (p_oArm.oTarget) {
    const double l_fMiss =
        std::hypot(l_oEndTip.x - p_oArm.oTarget->x, l_oEndTip.y - p_oArm.oTarget->y);
    l_sFigures += ", " + formatNumber(l_fMiss, 2) + " cm from the target";
  }
  l_sFigures += ", at most " +
                formatNumber(maxDeviationFromSegment(l_vTips, l_oStartTip, l_oLineEnd), 2) +
                " cm off the line";
  text(l_oImage, l_sFigures,
       cv::Point(static_cast<int>(kPlotLeft * p_iSize), static_cast<int>(kFiguresRow * p_iSize)),
       kTextScale, kText);
  return l_oImage;
}

bool writePicture(const std::string& p_sPath, const cv::Mat& p_oImage, std::string& p_sError) {
  std::vector<uchar> l_vPng;
  if (!cv::imencode(".png", p_oImage, l_vPng)) {
    p_sError = "cannot encode the picture " + p_sPath + " as PNG";
    return false;
  }
  return replaceFile(p_sPath, "the picture", std::string(l_vPng.begin(), l_vPng.end()), p_sError);
}

bool displayAvailable() {
  const char* l_sDisplay = std::getenv("DISPLAY");
  const char* l_sWayland = std::getenv("WAYLAND_DISPLAY");
  const char* l_sQt = std::getenv("QT_QPA_PLATFORM");
  return (l_sDisplay != nullptr && *l_sDisplay != '\0') ||
         (l_sWayland != nullptr && *l_sWayland != '\0') ||
         (l_sQt != nullptr && std::strcmp(l_sQt, "offscreen") == 0);
}

}  // namespace servosim
