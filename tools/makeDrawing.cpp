// makeDrawing: writes the line drawing that the plotter bench traces, 800 x 500 pixels: some
// text and a few curves in white on black.
//
//   makeDrawing OUTPUT.png
//
// Exit status 0 when the file was written, 1 otherwise (one line on standard error).

#include <cmath>
#include <iostream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;
constexpr int kLine = 6;  // [px] wide enough that each line has an outline of its own
const cv::Scalar kWhite(255, 255, 255);

cv::Mat drawing() {
  cv::Mat l_oImage(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::putText(l_oImage, "cartReach", cv::Point(60, 150), cv::FONT_HERSHEY_SIMPLEX, 3.2, kWhite,
              kLine, cv::LINE_8);
  cv::putText(l_oImage, "plots", cv::Point(470, 270), cv::FONT_HERSHEY_SCRIPT_SIMPLEX, 2.6, kWhite,
              kLine, cv::LINE_8);
  // A wave, a spiral and an arc.
  std::vector<cv::Point> l_vWave;
  for (int l_iX = 60; l_iX <= 740; l_iX += 4) {
    l_vWave.emplace_back(l_iX, 400 + static_cast<int>(std::lround(40.0 * std::sin(l_iX / 45.0))));
  }
  cv::polylines(l_oImage, l_vWave, false, kWhite, kLine, cv::LINE_8);
  std::vector<cv::Point> l_vSpiral;
  for (double l_fTurn = 0.0; l_fTurn < 2.5 * 2.0 * CV_PI; l_fTurn += 0.05) {
    const double l_fRadius = 8.0 + 9.0 * l_fTurn;
    l_vSpiral.emplace_back(230 + static_cast<int>(std::lround(l_fRadius * std::cos(l_fTurn))),
                           260 + static_cast<int>(std::lround(l_fRadius * std::sin(l_fTurn))));
  }
  cv::polylines(l_oImage, l_vSpiral, false, kWhite, kLine, cv::LINE_8);
  cv::ellipse(l_oImage, cv::Point(400, 250), cv::Size(70, 45), 0.0, 200.0, 340.0, kWhite, kLine,
              cv::LINE_8);
  return l_oImage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makeDrawing OUTPUT.png" << std::endl;
    return 1;
  }
  if (!cv::imwrite(argv[1], drawing())) {
    std::cerr << "makeDrawing: cannot write '" << argv[1] << "'" << std::endl;
    return 1;
  }
  return 0;
}
