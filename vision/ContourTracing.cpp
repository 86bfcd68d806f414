#include "ContourTracing.h"

#include <cstddef>
#include <iostream>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "ArmDescription.h"
#include "Kinematics.h"
#include "MotorChain.h"

namespace {

constexpr int kCanvasSize = 240;  // preview of the traced points [px]
// The pen is lifted on the way to a contour's first point and on the paper after it.
constexpr float kFirstPointMiddleJointDeg = arm::kPenUpDeg;
constexpr float kTracingMiddleJointDeg = arm::kPenDownDeg;

// The tracer reads point j of pixel contour i for every point j of workspace
// contour i; anything else would read past a list.
bool listsCorrespond(const std::vector<std::vector<cv::Point>>& p_vContours,
                     const std::vector<std::vector<float>>& p_vContoursMm) {
  if (p_vContours.size() != p_vContoursMm.size()) {
    return false;
  }
  for (std::size_t l_iContour = 0; l_iContour < p_vContours.size(); ++l_iContour) {
    if (p_vContours[l_iContour].size() < p_vContoursMm[l_iContour].size() / 2) {
      return false;
    }
  }
  return true;
}

// Marks the visited pixel on the preview and shows it.
void markPixel(cv::Mat& p_oCanvas, const cv::Point& p_oPixel) {
  // A radius-0 filled circle sets the one pixel, and nothing when it lies off the canvas.
  cv::circle(p_oCanvas, p_oPixel, 0, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_8, 0);
  cv::imshow("Current contour", p_oCanvas);
}

}  // namespace

namespace vision::detail {

PointCommand commandForPoint(float p_fXMm, float p_fYMm, float p_fMiddleJoint, float p_fL1,
                             float p_fL2) {
  PointCommand l_oCommand;
  const InverseKinematicsResult l_oSolved =
      reportInverseKinematics(p_fXMm / arm::kMmPerCm, p_fYMm / arm::kMmPerCm, p_fL1, p_fL2);
  // Only two solutions are sent, the first (elbow q2 >= 0); a single one (full stretch,
  // folded) is skipped like a point out of reach.
  if (l_oSolved.vSolutions.size() == 2) {
    l_oCommand.bSend = true;
    l_oCommand.vJointPosition = {l_oSolved.vSolutions[0].fQ1, p_fMiddleJoint,
                                 l_oSolved.vSolutions[0].fQ2};
  }
  return l_oCommand;
}

cv::Mat traceContours(const std::vector<std::vector<cv::Point>>& p_vContours,
                      const std::vector<std::vector<float>>& p_vContoursMm,
                      MotorChain& p_oMotorChain, float p_fL1, float p_fL2, int p_iPauseMs) {
  if (p_vContours.empty() || p_vContoursMm.empty()) {
    std::cout << "[ERROR](sendContours) Contour vector is empty!" << std::endl;
    return cv::Mat();
  }
  if (!listsCorrespond(p_vContours, p_vContoursMm)) {
    std::cout << "[ERROR](sendContours) Contour vectors do not correspond!" << std::endl;
    return cv::Mat();
  }

  cv::Mat l_oCanvas = cv::Mat::zeros(kCanvasSize, kCanvasSize, CV_8UC3);
  cv::imshow("Current contour", l_oCanvas);

  for (std::size_t l_iContour = 0; l_iContour < p_vContoursMm.size(); ++l_iContour) {
    const std::vector<float>& l_vPointsMm = p_vContoursMm[l_iContour];
    const std::vector<cv::Point>& l_vPixels = p_vContours[l_iContour];
    float l_fMiddleJoint = deg2rad(kFirstPointMiddleJointDeg);
    const std::size_t l_iPointCount = l_vPointsMm.size() / 2;
    std::cout << "[INFO] (sendContours) contour #" << l_iContour
              << " , # of pts = " << l_iPointCount << std::endl;

    for (std::size_t l_iPoint = 0; l_iPoint < l_iPointCount; l_iPoint += 2) {
      std::cout << "l_point #" << l_iPoint << std::endl;
      const float l_fXMm = l_vPointsMm[2 * l_iPoint];
      const float l_fYMm = l_vPointsMm[2 * l_iPoint + 1];
      const cv::Point l_oPixel = l_vPixels[l_iPoint];
      markPixel(l_oCanvas, l_oPixel);
      std::cout << "CurrentPoint = (" << static_cast<float>(l_oPixel.y) << ","
                << static_cast<float>(l_oPixel.x) << ") --> (" << l_fXMm / arm::kMmPerCm << ","
                << l_fYMm / arm::kMmPerCm << ")" << std::endl;

      PointCommand l_oCommand = commandForPoint(l_fXMm, l_fYMm, l_fMiddleJoint, p_fL1, p_fL2);
      if (l_oCommand.bSend) {
        p_oMotorChain.sendTargetJointPosition(l_oCommand.vJointPosition);
      }
      l_fMiddleJoint = deg2rad(kTracingMiddleJointDeg);
      // cv::waitKey(0) would wait for a key for ever.
      if (p_iPauseMs > 0) {
        cv::waitKey(p_iPauseMs);
      }
    }
  }
  return l_oCanvas;
}

}  // namespace vision::detail

void sendContours(std::vector<std::vector<cv::Point>> p_vContours,
                  std::vector<std::vector<float>> p_vContoursMm, MotorChain& p_oMotorChain,
                  float p_fL1, float p_fL2, int p_iPauseMs) {
  vision::detail::traceContours(p_vContours, p_vContoursMm, p_oMotorChain, p_fL1, p_fL2,
                                p_iPauseMs);
}
