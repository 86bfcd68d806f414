// makeSampleImage: writes the sample image that traceImage is shown with.
//
//   makeSampleImage OUTPUT.png
//
// 160 x 100 pixels, black, with a white ring and a filled white rectangle:
// three outlines (the ring's outer and inner boundaries and the rectangle),
// 108 points for the arm to visit, about a minute at half a second each. At 2
// pixels per mm the visited points span x 18 to 32 mm and y 16 to 62 mm (x
// from the pixel row, y from the column); shifted by --offset 30 -40 they lie
// 5.0 to 6.5 cm from the base, inside the reach of two 5 cm links, with q1
// between -81 and -31 deg and q2 between 99 and 121 deg.

#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int c_iWidth = 160;
constexpr int c_iHeight = 100;
const cv::Point c_oRingCentre(46, 50);
constexpr int c_iRingOuterRadius = 14;
constexpr int c_iRingInnerRadius = 9;
const cv::Rect c_oRectangle(96, 38, 28, 18);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makeSampleImage OUTPUT.png" << std::endl;
    return 2;
  }
  const std::string l_sPath = argv[1];

  cv::Mat l_oImage = cv::Mat::zeros(c_iHeight, c_iWidth, CV_8UC3);
  const cv::Scalar l_oWhite(255, 255, 255);
  const cv::Scalar l_oBlack(0, 0, 0);
  cv::circle(l_oImage, c_oRingCentre, c_iRingOuterRadius, l_oWhite, cv::FILLED, cv::LINE_8);
  cv::circle(l_oImage, c_oRingCentre, c_iRingInnerRadius, l_oBlack, cv::FILLED, cv::LINE_8);
  cv::rectangle(l_oImage, c_oRectangle, l_oWhite, cv::FILLED, cv::LINE_8);

  if (!cv::imwrite(l_sPath, l_oImage)) {
    std::cerr << "makeSampleImage: cannot write '" << l_sPath << "'" << std::endl;
    return 1;
  }
  return 0;
}
