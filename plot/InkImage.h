#pragma once

#include <optional>

#include <opencv2/core.hpp>

// What a person drew on a picture: the page is the colour of the image's border, the ink is
// what differs from it, darker or lighter.
namespace plot {

enum class InkTone { kGuess, kDark, kLight };

struct InkOptions {
  InkTone eTone = InkTone::kGuess;  // kGuess: the opposite of the page's brightness
  std::optional<int> oThreshold;    // grey level 0..255; none: fitted to the image (Otsu)
};

struct InkMask {
  cv::Mat oMask;         // CV_8U, the image's size: 255 ink, 0 page
  int iPageGrey = 255;   // the page's grey level (most of the border's pixels)
  bool bDarkInk = true;  // ink darker than the page
  int iThreshold = 128;  // ink is darker (or lighter) than this grey level
};

// Ink of p_oImage (8-bit grey, BGR or BGRA; a pixel of alpha below half is page). The page's
// grey is the commonest grey level of the border pixels; the threshold splits the grey levels
// by Otsu's method unless given, and is held at least kMinContrast away from the page so that
// faint noise and paper grain stay page. Ink touching the border is kept; the border itself
// is never ink unless it differs from the page's colour.
InkMask findInk(const cv::Mat& p_oImage, const InkOptions& p_oOptions);

// Least difference in grey levels between the page and any ink when the threshold is fitted.
constexpr int kMinContrast = 48;

}  // namespace plot
