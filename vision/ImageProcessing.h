#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "MotorChain.h"

// Image-to-path pipeline: bright outlines of an image -> millimetres in the
// arm's plane -> points visited by the arm. Console lines end with std::endl.

// Outlines (outer and hole boundaries, every boundary pixel, x the column and
// y the row) of the regions whose grey value is above 200, in cv::findContours
// order. The image is 8-bit BGR. Shows "Original", "Grayscale" and "Contours"
// (contour i in its own colour, the same on every call) and does not wait on
// them. No bright pixel: an empty list. OpenCV errors (an empty image, a wrong
// type) pass through as cv::Exception.
std::vector<std::vector<cv::Point>> imageProcessing(cv::Mat p_oImage);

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

// Visits the points 0, 2, 4 ... of each contour: the workspace point / 10 [cm]
// goes to the inverse kinematics with the link lengths [cm], and when it has two
// solutions the first is sent as [q1, middle joint, q2] (middle joint -70 deg
// for point 0 of a contour, -90 deg after it). Marks each visited pixel on a
// 240 x 240 "Current contour" window and waits 500 ms per visited point.
// Either list empty, or lists that do not correspond (another contour count, a
// pixel contour shorter than its workspace contour): one error line, no motion.
void sendContours(std::vector<std::vector<cv::Point>> p_vContours,
                  std::vector<std::vector<float>> p_vContoursMm, MotorChain& p_oMotorChain,
                  float p_fL1, float p_fL2);
