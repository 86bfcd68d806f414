#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "MotorChain.h"

// Image-to-path pipeline: bright outlines of an image -> millimetres in the
// arm's plane -> points visited by the arm.

// Outlines (outer and hole boundaries, every pixel) of the regions whose grey
// value is above 200, in cv::findContours order. Shows "Original",
// "Grayscale" and "Contours". OpenCV errors (an empty image) pass through.
std::vector<std::vector<cv::Point>> imageProcessing(cv::Mat p_oImage);

// Pixel contours -> interleaved X0, Y0, X1, Y1 ... [mm]. The image is fitted
// into 80 x 50 mm at s = ceil(max(width / 80, height / 50)) pixels per mm
// (at least 1), then X = cos a (y/s) - sin a (x/s) + tx, Y = sin a (y/s) + cos a (x/s) + ty.
std::vector<std::vector<float>> convertContoursPixel2Mm(
    std::vector<std::vector<cv::Point>> p_vContours, float p_fAngle, float p_fOffsetX,
    float p_fOffsetY, int p_iWidth, int p_iHeight);

// Visits every second point of each contour through inverse kinematics (link
// lengths [cm]), sending the first of two solutions; shows "Current contour"
// and waits 500 ms per visited point.
void sendContours(std::vector<std::vector<cv::Point>> p_vContours,
                  std::vector<std::vector<float>> p_vContoursMm, MotorChain& p_oMotorChain,
                  float p_fL1, float p_fL2);
