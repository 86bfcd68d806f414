// makeSampleImage: writes the sample image that traceImage is shown with.
//
//   makeSampleImage OUTPUT.png
//   makeSampleImage --help
//   makeSampleImage --version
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
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CartReachVersion.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 100;
const cv::Point kRingCentre(46, 50);
constexpr int kRingOuterRadius = 14;
constexpr int kRingInnerRadius = 9;
const cv::Rect kRectangle(96, 38, 28, 18);
constexpr std::string_view kPngSuffix = ".png";
constexpr std::string_view kPngSuffixUpper = ".PNG";
constexpr int kBadUsage = 2;

void printUsage(std::ostream& p_oOut) {
  p_oOut << "usage: makeSampleImage OUTPUT.png\n"
            "Writes the sample image for traceImage: 160 x 100 pixels, black, with a white ring\n"
            "and a white rectangle.\n";
}

bool endsWith(std::string_view p_sText, std::string_view p_sSuffix) {
  return p_sText.size() >= p_sSuffix.size() &&
         p_sText.substr(p_sText.size() - p_sSuffix.size()) == p_sSuffix;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view l_sFirst = argc > 1 ? argv[1] : "";
  if (argc == 2 && (l_sFirst == "--help" || l_sFirst == "-h")) {
    printUsage(std::cout);
    return 0;
  }
  if (argc == 2 && l_sFirst == "--version") {
    std::cout << "makeSampleImage " << CARTREACH_VERSION << '\n';
    return 0;
  }
  // A name that starts with '-' is an option this program does not have.
  if (argc != 2 || l_sFirst.empty() || l_sFirst.front() == '-') {
    printUsage(std::cerr);
    return kBadUsage;
  }
  const std::string l_sPath = argv[1];
  // OpenCV picks the encoder by the name's ending and throws for one it does not know.
  if (!endsWith(l_sPath, kPngSuffix) && !endsWith(l_sPath, kPngSuffixUpper)) {
    std::cerr << "makeSampleImage: the output must be a .png file, not '" << l_sPath << "'"
              << std::endl;
    return kBadUsage;
  }

  cv::Mat l_oImage = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
  const cv::Scalar l_oWhite(255, 255, 255);
  const cv::Scalar l_oBlack(0, 0, 0);
  cv::circle(l_oImage, kRingCentre, kRingOuterRadius, l_oWhite, cv::FILLED, cv::LINE_8);
  cv::circle(l_oImage, kRingCentre, kRingInnerRadius, l_oBlack, cv::FILLED, cv::LINE_8);
  cv::rectangle(l_oImage, kRectangle, l_oWhite, cv::FILLED, cv::LINE_8);

  bool l_bWritten = false;
  try {
    l_bWritten = cv::imwrite(l_sPath, l_oImage);
  } catch (const cv::Exception&) {
    l_bWritten = false;  // the line below says it
  }
  if (!l_bWritten) {
    std::cerr << "makeSampleImage: cannot write '" << l_sPath << "'" << std::endl;
    return 1;
  }
  return 0;
}
