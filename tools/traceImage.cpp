// traceImage: the arm draws the lines of an image or an SVG drawing.
//
//   traceImage IMAGE L1 L2 [--center X Y] [--width W] [--rotate DEG] ...
//   traceImage IMAGE L1 L2 --literal [--angle RAD] [--offset TX TY]
//
// L1 and L2 are the link lengths [cm]. The plotter (the default) draws the
// image's ink along the middles of its lines, or an SVG's strokes, on a page
// placed in the arm's plane [mm, deg]. With --literal the image's bright
// outlines are fitted into 80 x 50 mm, rotated by RAD and shifted by TX, TY
// [mm], and visited point by point. The serial
// device is fixed at build time. The program shows OpenCV windows; with no
// display they run offscreen (QT_QPA_PLATFORM=offscreen, set here when no
// display is named).
//
// Bad input ends in one line on standard error and exit status 1 (a bad
// command line: status 2, before anything is opened): the image's size is read from its header
// first, an image above 40 megapixels is refused, a large one is decoded
// reduced, and an OpenCV failure never escapes main.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ArmDescription.h"
#include "ArmFile.h"
#include "CartReachVersion.h"
#include "CliValidators.h"
#include "ContourTracing.h"
#include "ImageDecode.h"
#include "ImageProcessing.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "PlotMode.h"
#include "RobotConnection.h"

#ifndef CARTREACH_DEVICE
#error "CARTREACH_DEVICE (the serial device of the servo bus) must be defined by the build"
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRACE_IMAGE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRACE_IMAGE_LEAK_CHECKED 1
#endif

#ifdef TRACE_IMAGE_LEAK_CHECKED
// The window toolkit's font library keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace {

// Bounds of the numbers on the command line: beyond them a value is a slip (degrees for
// radians, mm for cm), and the arithmetic of the kinematics stays far from overflow.
constexpr double kMaxAngleRad = 6.2832;  // [rad] one turn, either way
constexpr double kMaxOffsetMm = 2000.0;  // [mm] twice the longest link
constexpr double kMaxRotateDeg = 360.0;  // [deg] one turn, either way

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
          solveInverseKinematics(l_vPointsMm[2 * l_iPoint] / arm::kMmPerCm,
                                 l_vPointsMm[2 * l_iPoint + 1] / arm::kMmPerCm, p_fL1, p_fL2);
      if (l_oSolved.vSolutions.size() == 2) {
        ++l_oReach.iReachable;
      }
    }
  }
  return l_oReach;
}

// A number on the command line as the parser will read it; nothing unless it is all number
// and finite as a float.
std::optional<double> finiteValue(const std::string& p_sValue) {
  const std::optional<double> l_oValue = wholeNumber(p_sValue);
  if (!l_oValue || !isFiniteFloat(*l_oValue)) {
    return std::nullopt;
  }
  return l_oValue;
}

// A limit as the error lines show it: 6.2832, 2000.
std::string numberText(double p_fValue) {
  std::ostringstream l_oText;
  l_oText << p_fValue;
  return l_oText.str();
}

// A link length: a finite number above 0, at most kMaxLinkCm.
CLI::Validator linkLength() {
  return CLI::Validator(
      [](std::string& p_sValue) {
        const std::optional<double> l_oValue = finiteValue(p_sValue);
        if (!l_oValue || *l_oValue <= 0.0 || *l_oValue > kMaxLinkCm) {
          return "a link length must be a number above 0 and at most " + numberText(kMaxLinkCm) +
                 " [cm], not '" + p_sValue + "'";
        }
        return std::string();
      },
      "(0, " + numberText(kMaxLinkCm) + "]");
}

// A finite number from -p_fLimit to p_fLimit; p_sWhat names it in the error.
CLI::Validator boundedNumber(double p_fLimit, const std::string& p_sWhat) {
  const std::string l_sRange = "-" + numberText(p_fLimit) + " to " + numberText(p_fLimit);
  return CLI::Validator(
      [p_fLimit, p_sWhat, l_sRange](std::string& p_sValue) {
        const std::optional<double> l_oValue = finiteValue(p_sValue);
        if (!l_oValue || std::fabs(*l_oValue) > p_fLimit) {
          return p_sWhat + " must be a number from " + l_sRange + ", not '" + p_sValue + "'";
        }
        return std::string();
      },
      "[" + l_sRange + "]");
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

// The image decoded as the plotter's bench decodes it; an empty matrix after the error line.
cv::Mat readImage(const std::string& p_sPath) {
  std::string l_sError;
  cv::Mat l_oImage = imageprobe::decodeImage(p_sPath, l_sError);
  if (l_oImage.empty()) {
    std::cerr << "traceImage: " << l_sError << std::endl;
  }
  return l_oImage;
}

struct TraceRequest {
  std::string sDevice;
  std::string sImagePath;
  float fL1 = 0.0f;
  float fL2 = 0.0f;
  float fAngle = 0.0f;
  std::vector<float> vOffset = {0.0f, 0.0f};
  bool bLiteral = false;
  PlotRequest oPlot;
  int iArmFileStatus = 0;  // the exit status when the arm file is refused
};

// The plotter's plan of the input, and its dry run or drawing.
int plot(const TraceRequest& p_oRequest, const cv::Mat& p_oImage) {
  const PlanOutcome l_oOutcome = p_oImage.empty()
                                     ? planSvg(p_oRequest.sImagePath, p_oRequest.sImagePath,
                                               p_oRequest.fL1, p_oRequest.fL2, p_oRequest.oPlot)
                                     : planImage(p_oImage, p_oRequest.sImagePath, p_oRequest.fL1,
                                                 p_oRequest.fL2, p_oRequest.oPlot);
  if (!l_oOutcome.oDrawing) {
    std::cerr << "traceImage: " << l_oOutcome.sError << std::endl;
    return 1;
  }
  return plotPlanned(*l_oOutcome.oDrawing, p_oRequest.oPlot, p_oRequest.sDevice);
}

int trace(const TraceRequest& p_oRequest) {
  if (!p_oRequest.bLiteral && isSvgPath(p_oRequest.sImagePath)) {
    return plot(p_oRequest, cv::Mat());
  }
  const cv::Mat l_oImage = readImage(p_oRequest.sImagePath);
  if (l_oImage.empty()) {
    return 1;
  }
  if (!p_oRequest.bLiteral) {
    return plot(p_oRequest, l_oImage);
  }

  MotorChain l_oMotorChain;
  l_oMotorChain.setCalibration(p_oRequest.oPlot.oCalibration);
  const std::string& l_sDevice = p_oRequest.sDevice;
  initRobot(l_oMotorChain, l_sDevice, arm::kProtocolVersion, p_oRequest.oPlot.iBaudRate);
  const RobotRelease l_oRelease(l_oMotorChain);
  std::vector<unsigned short> l_vPose;
  if (!l_oMotorChain.readCurrentJointPosition(l_vPose)) {
    std::cerr << "traceImage: the arm does not answer on " << l_sDevice << std::endl;
    return 1;
  }

  std::vector<std::vector<cv::Point>> l_vContours = imageProcessing(l_oImage);
  if (l_vContours.empty()) {
    std::cerr << "traceImage: no bright outline (grey value above 200) in '"
              << p_oRequest.sImagePath << "'" << std::endl;
    return 1;
  }
  std::vector<std::vector<float>> l_vContoursMm =
      convertContoursPixel2Mm(l_vContours, p_oRequest.fAngle, p_oRequest.vOffset[0],
                              p_oRequest.vOffset[1], l_oImage.cols, l_oImage.rows);

  const Reach l_oReach = countReachable(l_vContoursMm, p_oRequest.fL1, p_oRequest.fL2);
  std::cout << "[INFO] (traceImage) " << l_vContours.size() << " contours, " << l_oReach.iVisited
            << " points to visit, " << l_oReach.iReachable
            << " of them reachable with L1 = " << p_oRequest.fL1 << " cm, L2 = " << p_oRequest.fL2
            << " cm" << std::endl;

  sendContours(std::move(l_vContours), std::move(l_vContoursMm), l_oMotorChain, p_oRequest.fL1,
               p_oRequest.fL2);
  return 0;
}

// What the plotter draws of the input and where it puts the page; none of them with --literal.
void addDrawingOptions(CLI::App& p_oApp, PlotRequest& p_oPlot, CLI::Option* p_pLiteral) {
  const std::vector<CLI::Option*> l_vOptions = {
      p_oApp
          .add_option_function<std::string>(
              "--ink",
              [&p_oPlot](const std::string& p_sTone) {
                p_oPlot.oInk.eTone =
                    p_sTone == "dark" ? plot::InkTone::kDark : plot::InkTone::kLight;
              },
              "the ink's tone: dark or light (default: the opposite of the page's)")
          ->check(CLI::IsMember({"dark", "light"})),
      p_oApp
          .add_option_function<int>(
              "--threshold", [&p_oPlot](int p_iGrey) { p_oPlot.oInk.oThreshold = p_iGrey; },
              "grey level that splits ink from page, 0-255 (default: fitted to the image)")
          ->check(CLI::Range(0, 255)),
      p_oApp
          .add_option("--line-width", p_oPlot.fLineWidthMm,
                      "ink up to this wide is drawn once along its middle, wider ink outlined [mm]")
          ->check(finiteNumberIn(CLI::Range(0.05, 50.0)))
          ->capture_default_str(),
      p_oApp.add_flag("--fill", p_oPlot.bFill, "hatch wide ink and SVG fills at the pen's width"),
      p_oApp
          .add_option("--pen-width", p_oPlot.fPenWidthMm,
                      "the pen's width, the hatching's spacing [mm]")
          ->check(finiteNumberIn(CLI::Range(0.05, 10.0)))
          ->capture_default_str(),
      p_oApp
          .add_option_function<std::vector<float>>(
              "--center",
              [&p_oPlot](const std::vector<float>& p_vCentre) {
                p_oPlot.oPlacement.oCentreMm = cv::Point2f(p_vCentre[0], p_vCentre[1]);
              },
              "the page's centre X Y in the arm's plane [mm] (default: fitted into the reach)")
          ->expected(2)
          ->check(boundedNumber(kMaxOffsetMm, "--center")),
      p_oApp
          .add_option_function<float>(
              "--width", [&p_oPlot](float p_fWidth) { p_oPlot.oPlacement.oWidthMm = p_fWidth; },
              "the page's width [mm]; its height follows its aspect (default: fitted)")
          ->check(finiteNumberIn(CLI::Range(0.5, kMaxOffsetMm))),
      p_oApp
          .add_option("--rotate", p_oPlot.oPlacement.fRotateDeg,
                      "turn of the page, counter-clockwise [deg]")
          ->check(boundedNumber(kMaxRotateDeg, "--rotate"))
          ->capture_default_str(),
      p_oApp.add_flag("--clip", p_oPlot.bClip,
                      "draw the reachable part of a drawing partly out of reach"),
  };
  for (CLI::Option* l_pOption : l_vOptions) {
    p_pLiteral->excludes(l_pOption);
  }
}

// regularFile for a path that exists; a missing one passes, for the image reader to report as a
// failure of the image.
CLI::Validator regularFileUnlessMissing() {
  const CLI::Validator l_oRegular = regularFile(PathUse::kInput);
  return CLI::Validator(
      [l_oRegular](std::string& p_sValue) {
        std::error_code l_oError;
        if (std::filesystem::symlink_status(p_sValue, l_oError).type() ==
            std::filesystem::file_type::not_found) {
          return std::string();
        }
        std::string l_sValue = p_sValue;
        return l_oRegular(l_sValue);
      },
      "");
}

// Stopping and going on, and the pen's heights: one block, checked together after parsing.
struct RunOptions {
  CLI::Option* pFromStroke = nullptr;
  CLI::Option* pPenUp = nullptr;
  CLI::Option* pPenDown = nullptr;
};

// Up and down of the pen lift at least this far apart [deg]: closer, the pen would not leave
// the paper.
constexpr float kMinPenTravelDeg = 5.0f;
constexpr double kServoLimitDeg = 150.0;  // [deg] either side of the centre

RunOptions addRunOptions(CLI::App& p_oApp, PlotRequest& p_oPlot) {
  RunOptions l_oOptions;
  l_oOptions.pFromStroke =
      p_oApp
          .add_option("--from-stroke", p_oPlot.iFromStroke,
                      "draw the plan from stroke N to its end (as a stopped run says)")
          ->check(CLI::PositiveNumber);
  l_oOptions.pPenUp =
      p_oApp
          .add_option("--pen-up", p_oPlot.fPenUpDeg, "middle joint's angle with the pen up [deg]")
          ->check(boundedNumber(kServoLimitDeg, "--pen-up"))
          ->capture_default_str();
  l_oOptions.pPenDown = p_oApp
                            .add_option("--pen-down", p_oPlot.fPenDownDeg,
                                        "middle joint's angle with the pen on the paper [deg]")
                            ->check(boundedNumber(kServoLimitDeg, "--pen-down"))
                            ->capture_default_str();
  return l_oOptions;
}

// What the parser cannot check alone; an empty text when the values fit together.
std::string checkRunOptions(const PlotRequest& p_oPlot) {
  if (std::fabs(p_oPlot.fPenUpDeg - p_oPlot.fPenDownDeg) < kMinPenTravelDeg) {
    return "--pen-up and --pen-down must be at least " + numberText(kMinPenTravelDeg) +
           " degrees apart, not " + numberText(p_oPlot.fPenUpDeg) + " and " +
           numberText(p_oPlot.fPenDownDeg);
  }
  return std::string();
}

// The plotter's options, and --literal for the point-by-point tracing.
void addPlotOptions(CLI::App& p_oApp, TraceRequest& p_oRequest) {
  PlotRequest& l_oPlot = p_oRequest.oPlot;
  CLI::Option* l_pTolerance =
      p_oApp.add_option("--tolerance", l_oPlot.fToleranceMm, "simplification tolerance [mm]")
          ->check(finiteNumberIn(CLI::Range(0.01, 10.0)))
          ->capture_default_str();
  CLI::Option* l_pSpeed =
      p_oApp.add_option("--speed", l_oPlot.fSpeedMmPerS, "drawing speed of the tip [mm/s]")
          ->check(finiteNumberIn(CLI::Range(1.0, 200.0)))
          ->capture_default_str();
  CLI::Option* l_pAccel = p_oApp
                              .add_option("--accel", l_oPlot.fAccelMmPerS2,
                                          "acceleration of the tip along the strokes [mm/s2]")
                              ->check(finiteNumberIn(CLI::Range(100.0, 20000.0)))
                              ->capture_default_str();
  CLI::Option* l_pDryRun = p_oApp.add_flag(
      "--dry-run", l_oPlot.bDryRun, "plan and preview only, no arm (the arm taken as stretched)");
  CLI::Option* l_pPreview = p_oApp
                                .add_option("--preview", l_oPlot.sPreview,
                                            "write the plan as a picture (PNG) before drawing")
                                ->check(regularFile(PathUse::kOutput));
  CLI::Option* l_pTimeout = p_oApp
                                .add_option("--arrival-timeout", l_oPlot.fArrivalTimeoutS,
                                            "time the arm has to arrive at a stroke's start [s]")
                                ->check(finiteNumberIn(CLI::Range(0.1, 60.0)))
                                ->capture_default_str();
  const RunOptions l_oRun = addRunOptions(p_oApp, l_oPlot);
  CLI::Option* l_pLiteral =
      p_oApp
          .add_flag("--literal", p_oRequest.bLiteral,
                    "visit every second contour point, half a second each, in image order")
          ->excludes(l_oRun.pFromStroke)
          ->excludes(l_oRun.pPenUp)
          ->excludes(l_oRun.pPenDown)
          ->excludes(l_pTolerance)
          ->excludes(l_pSpeed)
          ->excludes(l_pAccel)
          ->excludes(l_pDryRun)
          ->excludes(l_pPreview)
          ->excludes(l_pTimeout);
  addDrawingOptions(p_oApp, l_oPlot, l_pLiteral);
  // The literal tracing's own placement.
  p_oApp.get_option("--angle")->needs(l_pLiteral);
  p_oApp.get_option("--offset")->needs(l_pLiteral);
}

// The arm file under the command line: the device and its rate, the links when L1 L2 are not
// given, the servos' IDs, offsets and directions, and the pen heights. false after one line on
// standard error when the file is bad (iArmFileStatus says which status) or the links are half
// given.
bool applyArmFile(const CLI::App& p_oApp, TraceRequest& p_oRequest) {
  const armfile::LoadResult l_oArm = armfile::loadArmSettings(CARTREACH_DEVICE);
  if (!l_oArm.oSettings) {
    std::cerr << "traceImage: " << l_oArm.sError << std::endl;
    p_oRequest.iArmFileStatus = l_oArm.iExitStatus;
    return false;
  }
  const armfile::ArmSettings& l_oSettings = *l_oArm.oSettings;
  const std::size_t l_iLinksGiven =
      p_oApp.get_option("L1")->count() + p_oApp.get_option("L2")->count();
  if (l_iLinksGiven == 1) {
    std::cerr << "traceImage: give both link lengths L1 L2, or neither (the arm file's)"
              << std::endl;
    p_oRequest.iArmFileStatus = 2;
    return false;
  }
  if (l_iLinksGiven == 0) {
    p_oRequest.fL1 = l_oSettings.oLinksCm.value[0];
    p_oRequest.fL2 = l_oSettings.oLinksCm.value[1];
  }
  p_oRequest.sDevice = l_oSettings.oDevice.value;
  p_oRequest.oPlot.iBaudRate = l_oSettings.oBaud.value;
  p_oRequest.oPlot.oCalibration = armfile::calibrationOf(l_oSettings);
  // The command line's pen heights over the file's.
  if (p_oApp.get_option("--pen-up")->count() == 0) {
    p_oRequest.oPlot.fPenUpDeg = l_oSettings.oPenUpDeg.value;
  }
  if (p_oApp.get_option("--pen-down")->count() == 0) {
    p_oRequest.oPlot.fPenDownDeg = l_oSettings.oPenDownDeg.value;
  }
  return true;
}

// An exception's text on one line.
std::string oneLine(std::string p_sText) {
  for (char& l_cChar : p_sText) {
    if (l_cChar == '\n' || l_cChar == '\r') {
      l_cChar = ' ';
    }
  }
  while (!p_sText.empty() && p_sText.back() == ' ') {
    p_sText.pop_back();
  }
  return p_sText;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App l_oApp{
      "Draws the lines of an image or an SVG drawing with the arm; with --literal, visits the "
      "bright outlines (grey value above 200) of an image point by point."};
  TraceRequest l_oRequest;
  // A missing or unreadable image is a failure of the image (status 1, one line from the
  // reader); a path that names no regular file is a bad command line.
  l_oApp
      .add_option("IMAGE", l_oRequest.sImagePath,
                  "image file to trace (PNG, JPEG or BMP), or an SVG drawing")
      ->required()
      ->check(regularFileUnlessMissing());
  CLI::Option* l_pL1 = l_oApp
                           .add_option("L1", l_oRequest.fL1,
                                       "length of the first link [cm] (default: the arm file's)")
                           ->check(linkLength());
  l_oApp.add_option("L2", l_oRequest.fL2, "length of the second link [cm]")
      ->check(linkLength())
      ->needs(l_pL1);
  l_oApp
      .add_option("--angle", l_oRequest.fAngle, "rotation of the drawing in the arm's plane [rad]")
      ->check(boundedNumber(kMaxAngleRad, "--angle"))
      ->capture_default_str();
  l_oApp.add_option("--offset", l_oRequest.vOffset, "shift TX TY of the drawing [mm]")
      ->expected(2)
      ->check(boundedNumber(kMaxOffsetMm, "--offset"))
      ->capture_default_str();
  addPlotOptions(l_oApp, l_oRequest);
  l_oApp.footer("Serial device: " + busDevice(CARTREACH_DEVICE) +
                " (the environment variable CARTREACH_DEVICE when set, else " CARTREACH_DEVICE ")" +
                "\nThe plotter draws an image's ink (the colours that differ from its border)"
                " along the middles of its lines, or an SVG drawing's strokes; the page is"
                " placed upright (its top toward +y) into the reach unless --center, --width"
                " or --rotate say otherwise."
                "\nWith --literal the image is fitted into 80 x 50 mm; pixel row -> x, column"
                " -> y; --angle and --offset place it."
                "\nImages above 40 megapixels are refused; large ones are read reduced."
                "\nWindows: set QT_QPA_PLATFORM=offscreen to run without a display"
                " (used by default when no display is named)."
                "\nWhile it draws: Ctrl-C (or SIGTERM) lifts the pen and stops, naming the"
                " --from-stroke that goes on; on a terminal the space bar pauses and goes on, q"
                " stops."
                "\nExit status: 0 drawn, 1 a failure of the device, the bus, the image or the"
                " placement (one line), 2 a bad command line, 130 or 143 stopped by SIGINT or"
                " SIGTERM.\n");
  l_oApp.set_version_flag("--version", std::string("traceImage ") + CARTREACH_VERSION);
  reportErrorsOnOneLine(l_oApp, "traceImage");
  try {
    l_oApp.parse(argc, argv);
  } catch (const CLI::ParseError& p_oError) {
    return exitStatusOf(l_oApp, p_oError);
  }
  if (!applyArmFile(l_oApp, l_oRequest)) {
    return l_oRequest.iArmFileStatus;
  }
  const std::string l_sMismatch = checkRunOptions(l_oRequest.oPlot);
  if (!l_sMismatch.empty()) {
    std::cerr << "traceImage: " << l_sMismatch << std::endl;
    return kExitUsage;
  }
  useOffscreenWindowsWithoutDisplay();

  // The library's own code lets OpenCV's exceptions pass; here they end the run with one line.
  try {
    return trace(l_oRequest);
  } catch (const cv::Exception& p_oError) {
    std::cerr << "traceImage: OpenCV failed on '" << l_oRequest.sImagePath
              << "': " << oneLine(p_oError.err) << std::endl;
  } catch (const std::exception& p_oError) {
    std::cerr << "traceImage: failed on '" << l_oRequest.sImagePath
              << "': " << oneLine(p_oError.what()) << std::endl;
  }
  return 1;
}
