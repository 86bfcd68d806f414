#include "ImageProcessing.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <utility>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "ArmDescription.h"
#include "ImageProcessingDetail.h"

namespace {

constexpr double kBrightThreshold = 200.0;  // grey values strictly above are foreground
constexpr double kMaskValue = 255.0;
constexpr int kColourSeed = 12345;
constexpr int kContourThickness = 2;

// The drawing area the image is fitted into [mm].
constexpr float kAreaWidthMm = arm::kDrawingAreaWidthMm;
constexpr float kAreaHeightMm = arm::kDrawingAreaHeightMm;
constexpr float kPositiveZero = 0.0f;

// Pixels per millimetre: the smallest whole number at which the image fits the
// drawing area. Extents that give less than 1 (zero or negative) give 1, so the
// conversion never divides by zero or flips the drawing.
float pixelsPerMm(int p_iWidth, int p_iHeight) {
  const float l_fRatioX = static_cast<float>(p_iWidth) / kAreaWidthMm;
  const float l_fRatioY = static_cast<float>(p_iHeight) / kAreaHeightMm;
  const float l_fScale = std::ceil(l_fRatioX >= l_fRatioY ? l_fRatioX : l_fRatioY);
  return l_fScale >= 1.0f ? l_fScale : 1.0f;
}

// (a + b) + c as the float matrix product sums it, also when a result is not a number. The
// product passes on the first NaN among its terms; the compiler may swap the operands of a
// sum, and with them which NaN (and so which sign) comes out, so that NaN is chosen here. A NaN
// made by the sum itself (infinities of both signs) is the processor's default NaN either way.
// Where all three terms are -0 the product gives +0, not -0: adding +0 last does the same and
// changes no other value.
float sumAsTheProduct(float p_fA, float p_fB, float p_fC) {
  const float l_fSum = ((p_fA + p_fB) + p_fC) + kPositiveZero;
  if (!std::isnan(l_fSum)) {
    return l_fSum;
  }
  return std::isnan(p_fA) ? p_fA : std::isnan(p_fB) ? p_fB : std::isnan(p_fC) ? p_fC : l_fSum;
}

}  // namespace

namespace vision::detail {

std::vector<cv::Scalar> contourColours(std::size_t p_iCount) {
  cv::RNG l_oRng(kColourSeed);
  std::vector<cv::Scalar> l_vColours;
  l_vColours.reserve(p_iCount);
  for (std::size_t l_iContour = 0; l_iContour < p_iCount; ++l_iContour) {
    // Separate statements: the order of the draws is the order of the channels.
    const int l_iRed = l_oRng.uniform(0, 256);
    const int l_iGreen = l_oRng.uniform(0, 256);
    const int l_iBlue = l_oRng.uniform(0, 256);
    l_vColours.emplace_back(l_iBlue, l_iGreen, l_iRed, 0);
  }
  return l_vColours;
}

std::vector<std::vector<cv::Point>> outlinesOfGrey(const cv::Mat& p_oGrey,
                                                   std::vector<cv::Vec4i>& p_vHierarchy) {
  cv::Mat l_oMask;
  cv::threshold(p_oGrey, l_oMask, kBrightThreshold, kMaskValue, cv::THRESH_BINARY);
  std::vector<std::vector<cv::Point>> l_vContours;
  cv::findContours(l_oMask, l_vContours, p_vHierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE,
                   cv::Point(0, 0));
  return l_vContours;
}

ContourExtraction extractContours(cv::Mat p_oImage) {
  cv::imshow("Original", p_oImage);

  cv::Mat l_oGrey;
  cv::cvtColor(p_oImage, l_oGrey, cv::COLOR_BGR2GRAY, 0);
  cv::imshow("Grayscale", l_oGrey);

  ContourExtraction l_oResult;
  std::vector<cv::Vec4i> l_vHierarchy;
  l_oResult.vContours = outlinesOfGrey(l_oGrey, l_vHierarchy);

  l_oResult.oCanvas = cv::Mat::zeros(l_oGrey.size(), CV_8UC3);
  const std::vector<cv::Scalar> l_vColours = contourColours(l_oResult.vContours.size());
  for (std::size_t l_iContour = 0; l_iContour < l_oResult.vContours.size(); ++l_iContour) {
    cv::drawContours(l_oResult.oCanvas, l_oResult.vContours, static_cast<int>(l_iContour),
                     l_vColours[l_iContour], kContourThickness, cv::LINE_8, l_vHierarchy, 0,
                     cv::Point(0, 0));
  }
  cv::imshow("Contours", l_oResult.oCanvas);
  return l_oResult;
}

}  // namespace vision::detail

std::vector<std::vector<cv::Point>> imageProcessing(cv::Mat p_oImage) {
  return vision::detail::extractContours(std::move(p_oImage)).vContours;
}

std::vector<std::vector<cv::Point>> brightOutlines(const cv::Mat& p_oImage) {
  cv::Mat l_oGrey;
  cv::cvtColor(p_oImage, l_oGrey, cv::COLOR_BGR2GRAY, 0);
  std::vector<cv::Vec4i> l_vHierarchy;
  return vision::detail::outlinesOfGrey(l_oGrey, l_vHierarchy);
}

std::vector<std::vector<float>> convertContoursPixel2Mm(
    std::vector<std::vector<cv::Point>> p_vContours, float p_fAngle, float p_fOffsetX,
    float p_fOffsetY, int p_iWidth, int p_iHeight) {
  for (std::size_t l_iContour = 0; l_iContour < p_vContours.size(); ++l_iContour) {
    std::cout << "[INFO] (convertContoursPixel2Mm) contour #" << l_iContour
              << " , # of pts = " << p_vContours[l_iContour].size() << std::endl;
  }
  return vision::detail::pixelsToMm(std::move(p_vContours), p_fAngle, p_fOffsetX, p_fOffsetY,
                                    p_iWidth, p_iHeight);
}

namespace vision::detail {

std::vector<std::vector<float>> pixelsToMm(std::vector<std::vector<cv::Point>> p_vContours,
                                           float p_fAngle, float p_fOffsetX, float p_fOffsetY,
                                           int p_iWidth, int p_iHeight) {
  const float l_fScale = pixelsPerMm(p_iWidth, p_iHeight);

  // Rows 0 and 1 of the homogeneous transform [cos -sin tx; sin cos ty; 0 0 1].
  const float l_fCos = std::cos(p_fAngle);
  const float l_fSin = std::sin(p_fAngle);
  const float l_fT00 = l_fCos;
  const float l_fT01 = -l_fSin;
  const float l_fT10 = l_fSin;
  const float l_fT11 = l_fCos;

  std::vector<std::vector<float>> l_vContoursMm(p_vContours.size());
  for (std::size_t l_iContour = 0; l_iContour < p_vContours.size(); ++l_iContour) {
    const std::vector<cv::Point>& l_vPixels = p_vContours[l_iContour];

    std::vector<float>& l_vPointsMm = l_vContoursMm[l_iContour];
    l_vPointsMm.resize(2 * l_vPixels.size());
    float* l_pOut = l_vPointsMm.data();
    for (const cv::Point& l_oPixel : l_vPixels) {
      // P = (row / s, column / s, 1). The sums run in the order of OpenCV's
      // float product T * P, so the values equal it bit for bit without a
      // matrix per point. The third term T[r][2] * 1 is T[r][2] exactly.
      const float l_fP0 = static_cast<float>(l_oPixel.y) / l_fScale;
      const float l_fP1 = static_cast<float>(l_oPixel.x) / l_fScale;
      *l_pOut++ = sumAsTheProduct(l_fT00 * l_fP0, l_fT01 * l_fP1, p_fOffsetX);
      *l_pOut++ = sumAsTheProduct(l_fT10 * l_fP0, l_fT11 * l_fP1, p_fOffsetY);
    }
    // The pixel contour is ours and done with: released now, its memory serves
    // the next workspace contour (same size) instead of fresh pages.
    std::vector<cv::Point>().swap(p_vContours[l_iContour]);
  }
  return l_vContoursMm;
}

}  // namespace vision::detail
