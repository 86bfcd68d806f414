// traceImage: the arm traces the bright outlines of an image.
//
//   traceImage IMAGE L1 L2 [--angle RAD] [--offset TX TY]
//
// The image is fitted into 80 x 50 mm, rotated by RAD and shifted by TX, TY
// [mm] in the arm's plane; L1 and L2 are the link lengths [cm]. The serial
// device is fixed at build time. The program shows OpenCV windows; with no
// display they run offscreen (QT_QPA_PLATFORM=offscreen, set here when no
// display is named).

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ImageProcessing.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "RobotConnection.h"

#ifndef CARTREACH_DEVICE
#error "CARTREACH_DEVICE (the serial device of the servo bus) must be defined by the build"
#endif

namespace {

constexpr float c_fProtocolVersion = 2.0f;
constexpr int c_iBaudRate = 1000000;
constexpr float c_fMmPerCm = 10.0f;

struct Reach {
  std::size_t iVisited = 0;
  std::size_t iReachable = 0;  // two solutions: the points that will be sent
};

// The points the tracer visits (0, 2, 4 ... of each contour) and how many of
// them it sends, asked of the same inverse kinematics (two solutions), without its lines.
Reach countReachable(const std::vector<std::vector<float>>& p_vContoursMm, float p_fL1,
                     float p_fL2) {
  Reach l_oReach;
  for (const std::vector<float>& l_vPointsMm : p_vContoursMm) {
    const std::size_t l_iPoints = l_vPointsMm.size() / 2;
    for (std::size_t l_iPoint = 0; l_iPoint < l_iPoints; l_iPoint += 2) {
      ++l_oReach.iVisited;
      const InverseKinematicsResult l_oSolved =
          solveInverseKinematics(l_vPointsMm[2 * l_iPoint] / c_fMmPerCm,
                                 l_vPointsMm[2 * l_iPoint + 1] / c_fMmPerCm, p_fL1, p_fL2);
      if (l_oSolved.vSolutions.size() == 2) {
        ++l_oReach.iReachable;
      }
    }
  }
  return l_oReach;
}

// A link length: a finite number above 0.
CLI::Validator positiveLength() {
  return CLI::Validator(
      [](std::string& p_sValue) {
        char* l_pEnd = nullptr;
        const float l_fValue = std::strtof(p_sValue.c_str(), &l_pEnd);
        if (l_pEnd == p_sValue.c_str() || *l_pEnd != '\0' || !std::isfinite(l_fValue) ||
            l_fValue <= 0.0f) {
          return "a link length must be a number above 0 [cm], not '" + p_sValue + "'";
        }
        return std::string();
      },
      "POSITIVE");
}

// Qt aborts the process when it has no display to open windows on.
void useOffscreenWindowsWithoutDisplay() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen backend warns about every window it cannot size and about
    // a missing runtime directory: noise on a headless run.
    setenv("QT_LOGGING_RULES", "default.warning=false", 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App l_oApp{"Traces the bright outlines (grey value above 200) of an image with the arm."};
  std::string l_sImagePath;
  float l_fL1 = 0.0f;
  float l_fL2 = 0.0f;
  float l_fAngle = 0.0f;
  std::vector<float> l_vOffset = {0.0f, 0.0f};
  l_oApp.add_option("IMAGE", l_sImagePath, "image file to trace")
      ->required()
      ->check(CLI::ExistingFile);
  l_oApp.add_option("L1", l_fL1, "length of the first link [cm]")
      ->required()
      ->check(positiveLength());
  l_oApp.add_option("L2", l_fL2, "length of the second link [cm]")
      ->required()
      ->check(positiveLength());
  l_oApp.add_option("--angle", l_fAngle, "rotation of the drawing in the arm's plane [rad]")
      ->capture_default_str();
  l_oApp.add_option("--offset", l_vOffset, "shift TX TY of the drawing [mm]")
      ->expected(2)
      ->capture_default_str();
  l_oApp.footer(std::string("Serial device: ") + CARTREACH_DEVICE +
                "\nThe image is fitted into 80 x 50 mm; pixel row -> x, column -> y."
                "\nWindows: set QT_QPA_PLATFORM=offscreen to run without a display"
                " (used by default when no display is named).\n");
  CLI11_PARSE(l_oApp, argc, argv);
  useOffscreenWindowsWithoutDisplay();

  const cv::Mat l_oImage = cv::imread(l_sImagePath, cv::IMREAD_COLOR);
  if (l_oImage.empty()) {
    std::cerr << "traceImage: cannot read an image from '" << l_sImagePath << "'" << std::endl;
    return 1;
  }

  MotorChain l_oMotorChain;
  initRobot(l_oMotorChain, CARTREACH_DEVICE, c_fProtocolVersion, c_iBaudRate);
  std::vector<unsigned short> l_vPose;
  if (!l_oMotorChain.readCurrentJointPosition(l_vPose)) {
    std::cerr << "traceImage: the arm does not answer on " << CARTREACH_DEVICE << std::endl;
    closeRobot(l_oMotorChain);
    return 1;
  }

  std::vector<std::vector<cv::Point>> l_vContours = imageProcessing(l_oImage);
  if (l_vContours.empty()) {
    std::cerr << "traceImage: no bright outline (grey value above 200) in '" << l_sImagePath << "'"
              << std::endl;
    closeRobot(l_oMotorChain);
    return 1;
  }
  std::vector<std::vector<float>> l_vContoursMm = convertContoursPixel2Mm(
      l_vContours, l_fAngle, l_vOffset[0], l_vOffset[1], l_oImage.cols, l_oImage.rows);

  const Reach l_oReach = countReachable(l_vContoursMm, l_fL1, l_fL2);
  std::cout << "[INFO] (traceImage) " << l_vContours.size() << " contours, " << l_oReach.iVisited
            << " points to visit, " << l_oReach.iReachable
            << " of them reachable with L1 = " << l_fL1 << " cm, L2 = " << l_fL2 << " cm"
            << std::endl;

  sendContours(std::move(l_vContours), std::move(l_vContoursMm), l_oMotorChain, l_fL1, l_fL2);
  closeRobot(l_oMotorChain);
  return 0;
}
