#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Image-to-path pipeline: bright outlines of an image -> millimetres in the
// arm's plane; ContourTracing.h has the points visited by the arm. Console lines
// end with std::endl.

// Outlines (outer and hole boundaries, every boundary pixel, x the column and
// y the row) of the regions whose grey value is above 200, in cv::findContours
// order. The image is 8-bit BGR. Shows "Original", "Grayscale" and "Contours"
// (contour i in its own colour, the same on every call) and does not wait on
// them. No bright pixel: an empty list. OpenCV errors (an empty image, a wrong
// type) pass through as cv::Exception.
std::vector<std::vector<cv::Point>> imageProcessing(cv::Mat p_oImage);

// The outlines imageProcessing finds, the same contours in the same order, without its
// windows and the canvas it draws for them (whose cost grows with the number of contours).
std::vector<std::vector<cv::Point>> brightOutlines(const cv::Mat& p_oImage);

// Pixel contours -> one list per contour of interleaved X0, Y0, X1, Y1 ... [mm].
// The image (width x height [px]) is fitted into 80 x 50 mm at
// s = ceil(max(width / 80, height / 50)) pixels per mm, taken as 1 when that is
// below 1; then, with the angle a [rad] and the offsets tx, ty [mm]:
//   X = cos a (y/s) - sin a (x/s) + tx,  Y = sin a (y/s) + cos a (x/s) + ty,
// in float, bit-identical to the CV_32F product of the homogeneous transform
// with (y/s, x/s, 1). Prints one line per contour.
std::vector<std::vector<float>> convertContoursPixel2Mm(
    std::vector<std::vector<cv::Point>> p_vContours, float p_fAngle, float p_fOffsetX,
    float p_fOffsetY, int p_iWidth, int p_iHeight);
