#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "MotorChain.h"

// The work of the pipeline functions with their preview canvases handed back,
// so that tests can look at what the windows show. The public functions in
// ImageProcessing.h are thin wrappers around these.
namespace vision::detail {

// Colour of contour i in the "Contours" preview: the generator seeded with
// 12345 draws three values per contour in contour order; the first becomes the
// red channel, the second green, the third blue (cv::Scalar is B, G, R).
std::vector<cv::Scalar> contourColours(std::size_t p_iCount);

struct ContourExtraction {
  std::vector<std::vector<cv::Point>> vContours;
  cv::Mat oCanvas;  // what "Contours" shows: CV_8UC3, the image's size
};

// imageProcessing, also returning its canvas.
ContourExtraction extractContours(cv::Mat p_oImage);

// sendContours, also returning what "Current contour" shows last (CV_8UC3,
// 240 x 240); an empty matrix when the lists were rejected and nothing was traced.
cv::Mat traceContours(const std::vector<std::vector<cv::Point>>& p_vContours,
                      const std::vector<std::vector<float>>& p_vContoursMm,
                      MotorChain& p_oMotorChain, float p_fL1, float p_fL2);

}  // namespace vision::detail
