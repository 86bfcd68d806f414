#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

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

// The outlines of the grey image's regions above the threshold, with their hierarchy, in
// cv::findContours order: what imageProcessing and brightOutlines find.
std::vector<std::vector<cv::Point>> outlinesOfGrey(const cv::Mat& p_oGrey,
                                                   std::vector<cv::Vec4i>& p_vHierarchy);

// imageProcessing, also returning its canvas.
ContourExtraction extractContours(cv::Mat p_oImage);

// convertContoursPixel2Mm without its console lines: the same values.
std::vector<std::vector<float>> pixelsToMm(std::vector<std::vector<cv::Point>> p_vContours,
                                           float p_fAngle, float p_fOffsetX, float p_fOffsetY,
                                           int p_iWidth, int p_iHeight);

}  // namespace vision::detail
