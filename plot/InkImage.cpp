#include "InkImage.h"

#include <algorithm>
#include <array>

#include <opencv2/imgproc.hpp>

namespace plot {

namespace {

constexpr int kLevels = 256;
constexpr int kOpaque = 128;  // alpha from which a pixel counts as drawn

// The image as one grey channel, transparent pixels painted p_iPage; p_iPage < 0 leaves them.
cv::Mat greyOf(const cv::Mat& p_oImage, int p_iPage) {
  cv::Mat l_oGrey;
  if (p_oImage.channels() == 1) {
    l_oGrey = p_oImage.clone();
  } else if (p_oImage.channels() == 4) {
    cv::cvtColor(p_oImage, l_oGrey, cv::COLOR_BGRA2GRAY);
    if (p_iPage >= 0) {
      cv::Mat l_oAlpha;
      cv::extractChannel(p_oImage, l_oAlpha, 3);
      l_oGrey.setTo(cv::Scalar(p_iPage), l_oAlpha < kOpaque);
    }
  } else {
    cv::cvtColor(p_oImage, l_oGrey, cv::COLOR_BGR2GRAY);
  }
  if (l_oGrey.depth() != CV_8U) {
    l_oGrey.convertTo(l_oGrey, CV_8U);
  }
  return l_oGrey;
}

// The commonest grey level among the border pixels; transparent ones count as white paper.
int pageGrey(const cv::Mat& p_oImage) {
  const cv::Mat l_oGrey = greyOf(p_oImage, kLevels - 1);
  std::array<int, kLevels> l_aCount{};
  const int l_iRows = l_oGrey.rows;
  const int l_iCols = l_oGrey.cols;
  for (int l_iCol = 0; l_iCol < l_iCols; ++l_iCol) {
    ++l_aCount[l_oGrey.at<unsigned char>(0, l_iCol)];
    if (l_iRows > 1) {
      ++l_aCount[l_oGrey.at<unsigned char>(l_iRows - 1, l_iCol)];
    }
  }
  for (int l_iRow = 1; l_iRow + 1 < l_iRows; ++l_iRow) {
    ++l_aCount[l_oGrey.at<unsigned char>(l_iRow, 0)];
    if (l_iCols > 1) {
      ++l_aCount[l_oGrey.at<unsigned char>(l_iRow, l_iCols - 1)];
    }
  }
  return static_cast<int>(std::max_element(l_aCount.begin(), l_aCount.end()) - l_aCount.begin());
}

}  // namespace

InkMask findInk(const cv::Mat& p_oImage, const InkOptions& p_oOptions) {
  InkMask l_oInk;
  if (p_oImage.empty()) {
    return l_oInk;
  }
  l_oInk.iPageGrey = pageGrey(p_oImage);
  const cv::Mat l_oGrey = greyOf(p_oImage, l_oInk.iPageGrey);
  l_oInk.bDarkInk = p_oOptions.eTone == InkTone::kGuess ? l_oInk.iPageGrey >= kLevels / 2
                                                        : p_oOptions.eTone == InkTone::kDark;
  if (p_oOptions.oThreshold) {
    l_oInk.iThreshold = std::clamp(*p_oOptions.oThreshold, 0, kLevels - 1);
  } else {
    cv::Mat l_oUnused;
    const int l_iOtsu = static_cast<int>(
        cv::threshold(l_oGrey, l_oUnused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
    l_oInk.iThreshold = l_oInk.bDarkInk ? std::min(l_iOtsu + 1, l_oInk.iPageGrey - kMinContrast)
                                        : std::max(l_iOtsu, l_oInk.iPageGrey + kMinContrast);
  }
  // Otsu's level belongs to the darker class: dark ink is below level + 1, light ink above.
  l_oInk.oMask = l_oInk.bDarkInk ? (l_oGrey < l_oInk.iThreshold) : (l_oGrey > l_oInk.iThreshold);
  return l_oInk;
}

}  // namespace plot
