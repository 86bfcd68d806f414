#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ChildProcess.h"
#include "Environment.h"
#include "LineDrawing.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestImages.h"
#include "TestText.h"

extern char** environ;

namespace {

// A hang guard only: the longest run here takes a few seconds.
constexpr double kHangGuardSeconds = 120.0;

// Environment entries dropped for a run as if no display existed.
bool namesADisplay(const std::string& p_sEntry) {
  for (const char* l_sName :
       {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "QT_LOGGING_RULES="}) {
    if (p_sEntry.rfind(l_sName, 0) == 0) {
      return true;
    }
  }
  return false;
}

// Runs the tracer with p_vArgs on the simulator's link (with p_bLiteral, the point-by-point
// tracing); with p_bNoDisplay, in an environment that names no display.
ChildRun runTracer(const std::vector<std::string>& p_vArgs, bool p_bLiteral, bool p_bNoDisplay,
                   double p_fLimitSeconds = kHangGuardSeconds) {
  std::vector<std::string> l_vArgs = {CARTREACH_TRACE_IMAGE};
  l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
  if (p_bLiteral) {
    l_vArgs.push_back("--literal");
  }
  // No leak suppressions from here: under LeakSanitizer the program carries its own for the
  // window toolkit's font library.
  std::vector<std::string> l_vEnvironment;
  for (const std::string& l_sEntry : environmentWith("CARTREACH_DEVICE", CARTREACH_SIM_DEVICE)) {
    if (!(p_bNoDisplay && namesADisplay(l_sEntry))) {
      l_vEnvironment.push_back(l_sEntry);
    }
  }
  return runChild(l_vArgs, p_fLimitSeconds, l_vEnvironment);
}

// These cases are about the point-by-point tracing.
ChildRun runTraceImage(const std::vector<std::string>& p_vArgs, bool p_bNoDisplay = false) {
  return runTracer(p_vArgs, true, p_bNoDisplay);
}

// A black 40 x 30 image with one white 4 x 3 rectangle: one contour of 10
// points, 5 of them visited. At 1 px per mm the points lie at x 1.0 to 1.2 cm
// (rows 10 to 12) and y 2.0 to 2.3 cm (columns 20 to 23).
std::string writeTinyImage(const TempDir& p_oDir) {
  cv::Mat l_oImage = cv::Mat::zeros(30, 40, CV_8UC3);
  l_oImage(cv::Rect(20, 10, 4, 3)).setTo(cv::Scalar(255, 255, 255));
  const std::string l_sPath = p_oDir.file("tiny.png");
  cv::imwrite(l_sPath, l_oImage);
  return l_sPath;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& p_vLines, const std::string& p_sLine) {
  const auto l_oAt = std::find(p_vLines.begin(), p_vLines.end(), p_sLine);
  return l_oAt == p_vLines.end() ? -1 : l_oAt - p_vLines.begin();
}

std::size_t countStartingWith(const std::vector<std::string>& p_vLines,
                              const std::string& p_sPrefix) {
  return static_cast<std::size_t>(
      std::count_if(p_vLines.begin(), p_vLines.end(),
                    [&](const std::string& p_sLine) { return p_sLine.rfind(p_sPrefix, 0) == 0; }));
}

std::string joined(const std::vector<std::string>& p_vLines) {
  std::string l_sText;
  for (const std::string& l_sLine : p_vLines) {
    l_sText += l_sLine + "\n";
  }
  return l_sText;
}

}  // namespace

struct TraceCase {
  const char* sName;
  std::vector<std::string> vArgs;  // after the image
  const char* sCountLine;
  int iGoalWrites;  // per servo
};

class TraceImageOnSimulator : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceImageOnSimulator, ConnectsReportsReachTracesAndReleasesTheArm) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sImage = writeTinyImage(l_oDir);
  SimProcess l_oSim({}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();

  std::vector<std::string> l_vArgs = {l_sImage};
  l_vArgs.insert(l_vArgs.end(), GetParam().vArgs.begin(), GetParam().vArgs.end());
  const ChildRun l_oRun = runTraceImage(l_vArgs);
  const std::optional<SimState> l_oState = l_oSim.stop();

  ASSERT_TRUE(l_oRun.bExited) << joined(l_oRun.vOut) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  ASSERT_FALSE(l_oRun.vOut.empty());
  EXPECT_EQ(l_oRun.vOut.front(), "===Initialization of the Dynamixel Motor communication====");
  const std::ptrdiff_t l_iConvert =
      indexOf(l_oRun.vOut, "[INFO] (convertContoursPixel2Mm) contour #0 , # of pts = 10");
  const std::ptrdiff_t l_iCount = indexOf(l_oRun.vOut, GetParam().sCountLine);
  const std::ptrdiff_t l_iTrace =
      indexOf(l_oRun.vOut, "[INFO] (sendContours) contour #0 , # of pts = 10");
  EXPECT_GE(l_iConvert, 0) << joined(l_oRun.vOut);
  EXPECT_GT(l_iCount, l_iConvert) << joined(l_oRun.vOut);
  EXPECT_GT(l_iTrace, l_iCount) << joined(l_oRun.vOut);
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "l_point #"), 5u);
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "CurrentPoint = ("), 5u);

  ASSERT_TRUE(l_oState.has_value());
  for (int l_iId = 1; l_iId <= 3; ++l_iId) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->goal_writes, GetParam().iGoalWrites) << "servo " << l_iId;
    EXPECT_EQ(l_pServo->torque, 0) << "servo " << l_iId << ": torque left on";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, TraceImageOnSimulator,
    ::testing::Values(
        TraceCase{"AllReachable",
                  {"2", "2"},
                  "[INFO] (traceImage) 1 contours, 5 points to visit, 5 of them reachable with "
                  "L1 = 2 cm, L2 = 2 cm",
                  5},
        TraceCase{"ShiftedOutOfReach",
                  {"2", "2", "--offset", "30", "0"},
                  "[INFO] (traceImage) 1 contours, 5 points to visit, 0 of them reachable with "
                  "L1 = 2 cm, L2 = 2 cm",
                  0},
        // A half turn and a shift bring the drawing back to the same distances.
        TraceCase{"TurnedAndShifted",
                  {"2.5", "1.5", "--angle", "3.14159265", "--offset", "20", "40"},
                  "[INFO] (traceImage) 1 contours, 5 points to visit, 5 of them reachable with "
                  "L1 = 2.5 cm, L2 = 1.5 cm",
                  5},
        TraceCase{"LinksTooShort",
                  {"1", "1"},
                  "[INFO] (traceImage) 1 contours, 5 points to visit, 0 of them reachable with "
                  "L1 = 1 cm, L2 = 1 cm",
                  0}),
    [](const ::testing::TestParamInfo<TraceCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(TraceImage, ImageWithNothingBrightFailsAfterReleasingTheArm) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sImage = l_oDir.file("dark.png");
  ASSERT_TRUE(cv::imwrite(l_sImage, cv::Mat(30, 40, CV_8UC3, cv::Scalar(200, 200, 200))));
  SimProcess l_oSim({}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();

  const ChildRun l_oRun = runTraceImage({l_sImage, "2", "2"});
  const std::optional<SimState> l_oState = l_oSim.stop();

  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_NE(l_oRun.iExitStatus, 0);
  EXPECT_NE(l_oRun.sErr.find("no bright outline"), std::string::npos) << l_oRun.sErr;
  ASSERT_TRUE(l_oState.has_value());
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.goal_writes, 0) << "servo " << l_oServo.id;
    EXPECT_EQ(l_oServo.torque, 0) << "servo " << l_oServo.id;
  }
}

TEST(TraceImage, WithNoDisplayTracesHeadlessWithoutWindowWarnings) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  SimProcess l_oSim({}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();

  const ChildRun l_oRun = runTraceImage({writeTinyImage(l_oDir), "2", "2"}, true);

  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "CurrentPoint"), 5u);
  // The window backend's complaints about a headless run are not passed on.
  EXPECT_EQ(l_oRun.sErr.find("propagateSizeHints"), std::string::npos) << l_oRun.sErr;
}

TEST(TraceImage, NoArmOnTheDeviceFailsWithAClearMessage) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  std::error_code l_oError;
  if (std::filesystem::symlink_status(CARTREACH_SIM_DEVICE, l_oError).type() !=
      std::filesystem::file_type::not_found) {
    GTEST_SKIP() << CARTREACH_SIM_DEVICE << " exists: something serves the link";
  }
  const ChildRun l_oRun = runTraceImage({writeTinyImage(l_oDir), "2", "2"});

  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_NE(l_oRun.iExitStatus, 0);
  EXPECT_NE(l_oRun.sErr.find("the arm does not answer on " CARTREACH_SIM_DEVICE), std::string::npos)
      << l_oRun.sErr;
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "CurrentPoint"), 0u);
}

// CARTREACH_DEVICE unset or empty: the build's default device, here one that does not exist.
TEST(TraceImage, WithoutTheDeviceVariableOpensTheBuildDefault) {
  if (access(CARTREACH_DEFAULT_DEVICE, F_OK) == 0) {
    GTEST_SKIP() << "this machine has a device at " << CARTREACH_DEFAULT_DEVICE;
  }
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sImage = writeTinyImage(l_oDir);
  for (const bool l_bSet : {false, true}) {
    const ChildRun l_oRun =
        runChild({CARTREACH_TRACE_IMAGE, l_sImage, "2", "2", "--literal"}, kHangGuardSeconds,
                 environmentWith("CARTREACH_DEVICE", "", l_bSet));
    ASSERT_TRUE(l_oRun.bExited);
    EXPECT_EQ(l_oRun.iExitStatus, 1) << (l_bSet ? "empty" : "unset");
    EXPECT_NE(l_oRun.sErr.find("the arm does not answer on " CARTREACH_DEFAULT_DEVICE),
              std::string::npos)
        << l_oRun.sErr;
  }
}

// A bad command line, whatever the parser found wrong.
constexpr int kUsage = 2;

struct BadCommandLine {
  const char* sName;
  // "@name" stands for the test image of that name; "--no-literal" runs the plotter
  std::vector<std::string> vArgs;
  int iStatus;
  const char* sMessage;  // part of the one error line on standard error
};

void PrintTo(const BadCommandLine& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

// The images of the bad command lines, made only when a case names them.
std::string writeTestImage(const TempDir& p_oDir, const std::string& p_sName) {
  const std::string l_sPath = p_oDir.file(p_sName);
  if (p_sName == "tiny.png") {
    return writeTinyImage(p_oDir);
  }
  if (p_sName == "notes.png") {
    writeBytes(l_sPath, "not an image\n");
  } else if (p_sName == "claims-100000-square.png") {
    writeBytes(l_sPath, pngClaiming(100000, 100000));
  } else if (p_sName == "real-20000-square.png") {
    writeGreyPng(l_sPath, 20000, 20000, cv::Rect(10000, 10000, 32, 24));
  } else if (p_sName == "above-limit.jpg") {
    // 6400 x 6400: 41 megapixels, just above the limit.
    cv::imwrite(l_sPath, cv::Mat::zeros(6400, 6400, CV_8UC1));
  } else if (p_sName == "wider-than-decoder.bmp") {
    // 2 megapixels, under the limit, but wider than OpenCV takes: imread throws.
    std::string l_sBmp = encodedImage(cv::Mat::zeros(1, 1, CV_8UC3), ".bmp");
    const std::uint32_t l_uiWidth = 2000000;
    for (int l_iByte = 0; l_iByte < 4; ++l_iByte) {
      l_sBmp[18 + l_iByte] = static_cast<char>((l_uiWidth >> (8 * l_iByte)) & 0xFF);
    }
    writeBytes(l_sPath, l_sBmp);
  } else if (p_sName == "cut-short.png") {
    writeBytes(l_sPath, pngClaiming(40, 30).substr(0, 33));
  } else if (p_sName == "picture.gif") {
    writeBytes(l_sPath, "GIF89a\x28\x00\x1e\x00");
  } else if (p_sName == "fifo.png") {
    // Nothing ever writes to it: a reader that opened it would wait forever.
    mkfifo(l_sPath.c_str(), 0600);
  } else if (p_sName == "folder.png") {
    mkdir(l_sPath.c_str(), 0700);
  }
  return l_sPath;
}

class TraceImageRejects : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(TraceImageRejects, PrintsOneErrorLineAndExitsNonZeroWithoutConnecting) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  std::vector<std::string> l_vArgs;
  bool l_bLiteral = true;  // "--no-literal": the case is about the plotter
  for (const std::string& l_sArg : GetParam().vArgs) {
    if (l_sArg == "--no-literal") {
      l_bLiteral = false;
    } else {
      l_vArgs.push_back(l_sArg[0] == '@' ? writeTestImage(l_oDir, l_sArg.substr(1)) : l_sArg);
    }
  }

  const ChildRun l_oRun = runTracer(l_vArgs, l_bLiteral, !l_bLiteral);

  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, GetParam().iStatus) << l_oRun.sErr;
  EXPECT_NE(l_oRun.sErr.find(GetParam().sMessage), std::string::npos) << l_oRun.sErr;
  EXPECT_EQ(indexOf(l_oRun.vOut, "===Initialization of the Dynamixel Motor communication===="), -1);
  if (GetParam().iStatus == kUsage) {
    // The parser's word on one line, and nothing else.
    const std::vector<std::string> l_vErr = splitLines(l_oRun.sErr);
    ASSERT_EQ(l_vErr.size(), 1u) << l_oRun.sErr;
    EXPECT_EQ(l_vErr[0].rfind("traceImage: ", 0), 0u) << l_oRun.sErr;
    EXPECT_TRUE(l_oRun.vOut.empty());
  }
  if (GetParam().iStatus == 1) {
    // A bad image: the program's own line ends the output (the image library may have
    // written its complaint before it).
    const std::vector<std::string> l_vErr = splitLines(l_oRun.sErr);
    ASSERT_FALSE(l_vErr.empty());
    EXPECT_EQ(l_vErr.back().rfind("traceImage: ", 0), 0u) << l_oRun.sErr;
    EXPECT_NE(l_vErr.back().find(GetParam().sMessage), std::string::npos) << l_oRun.sErr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, TraceImageRejects,
    ::testing::Values(
        BadCommandLine{"NoArguments", {}, kUsage, "IMAGE is required"},
        // A failure of the image, not of the command line.
        BadCommandLine{"MissingImage",
                       {"missing.png", "2", "2"},
                       1,
                       "cannot read an image from 'missing.png': there is no such file"},
        BadCommandLine{
            "UnreadableImage", {"@notes.png", "2", "2"}, 1, "cannot read an image from '"},
        BadCommandLine{"HeaderClaimsHugeImage",
                       {"@claims-100000-square.png", "2", "2"},
                       1,
                       "is 100000 x 100000 pixels, above the limit of 40 megapixels"},
        BadCommandLine{"RealImageAboveTheLimit",
                       {"@real-20000-square.png", "2", "2"},
                       1,
                       "is 20000 x 20000 pixels, above the limit of 40 megapixels"},
        BadCommandLine{"JpegAboveTheLimit",
                       {"@above-limit.jpg", "2", "2"},
                       1,
                       "is 6400 x 6400 pixels, above the limit of 40 megapixels"},
        BadCommandLine{"DecoderThrows",
                       {"@wider-than-decoder.bmp", "2", "2"},
                       1,
                       "traceImage: OpenCV failed on '"},
        BadCommandLine{"ImageCutShort", {"@cut-short.png", "2", "2"}, 1, "cannot read an image"},
        BadCommandLine{"FormatWithoutSizeCheck",
                       {"@picture.gif", "2", "2"},
                       1,
                       "it is not a PNG, JPEG or BMP file"},
        BadCommandLine{"LinkNotANumber", {"@tiny.png", "two", "2"}, kUsage, "two"},
        BadCommandLine{"LinkNotPositive", {"@tiny.png", "0", "2"}, kUsage, "L1"},
        BadCommandLine{"LinkNotFinite", {"@tiny.png", "2", "nan"}, kUsage, "L2"},
        BadCommandLine{"LinkHuge", {"@tiny.png", "1e30", "2"}, kUsage, "at most 100 [cm]"},
        // Both lengths, or neither for the arm file's.
        BadCommandLine{"SecondLinkMissing", {"@tiny.png", "2"}, kUsage, "give both link lengths"},
        BadCommandLine{
            "OffsetWithOneValue", {"@tiny.png", "2", "2", "--offset", "5"}, kUsage, "--offset"},
        BadCommandLine{"OffsetNotFinite",
                       {"@tiny.png", "2", "2", "--offset", "nan", "0"},
                       kUsage,
                       "--offset must be a number from -2000 to 2000, not 'nan'"},
        BadCommandLine{
            "OffsetHuge", {"@tiny.png", "2", "2", "--offset", "0", "1e30"}, kUsage, "not '1e30'"},
        BadCommandLine{
            "AngleNotANumber", {"@tiny.png", "2", "2", "--angle", "right"}, kUsage, "right"},
        BadCommandLine{"AngleNan",
                       {"@tiny.png", "2", "2", "--angle", "nan"},
                       kUsage,
                       "--angle must be a number from -6.2832 to 6.2832, not 'nan'"},
        BadCommandLine{
            "AngleInfinite", {"@tiny.png", "2", "2", "--angle", "-inf"}, kUsage, "not '-inf'"},
        BadCommandLine{
            "AngleHuge", {"@tiny.png", "2", "2", "--angle", "1e30"}, kUsage, "not '1e30'"},
        BadCommandLine{
            "AngleInDegrees", {"@tiny.png", "2", "2", "--angle", "90"}, kUsage, "not '90'"},
        BadCommandLine{"ImageIsAFifo", {"@fifo.png", "2", "2"}, kUsage, "is a FIFO"},
        BadCommandLine{"ImageIsADirectory", {"@folder.png", "2", "2"}, kUsage, "is a directory"},
        BadCommandLine{"ImageIsADevice", {"/dev/null", "2", "2"}, kUsage, "is a device"},
        BadCommandLine{"PreviewIsAFifo",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "@fifo.png"},
                       kUsage,
                       "--preview: '"},
        BadCommandLine{"PreviewIsADirectory",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "@folder.png"},
                       kUsage,
                       "is a directory"},
        BadCommandLine{"PreviewIsADevice",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "/dev/null"},
                       kUsage,
                       "--preview: '/dev/null' is a device"},
        BadCommandLine{"ToleranceNaN",
                       {"@tiny.png", "2", "2", "--tolerance", "nan"},
                       kUsage,
                       "--tolerance: 'nan' is not a finite number"},
        BadCommandLine{"ToleranceInf",
                       {"@tiny.png", "2", "2", "--tolerance", "inf"},
                       kUsage,
                       "--tolerance: 'inf' is not a finite number"},
        BadCommandLine{"SpeedNaN",
                       {"@tiny.png", "2", "2", "--speed", "nan"},
                       kUsage,
                       "--speed: 'nan' is not a finite number"},
        BadCommandLine{"SpeedInf",
                       {"@tiny.png", "2", "2", "--speed", "inf"},
                       kUsage,
                       "--speed: 'inf' is not a finite number"},
        BadCommandLine{"ArrivalTimeoutNaN",
                       {"@tiny.png", "2", "2", "--arrival-timeout", "nan"},
                       kUsage,
                       "--arrival-timeout: 'nan' is not a finite number"},
        BadCommandLine{"ArrivalTimeoutInf",
                       {"@tiny.png", "2", "2", "--arrival-timeout", "inf"},
                       kUsage,
                       "--arrival-timeout: 'inf' is not a finite number"},
        BadCommandLine{"LinkInf", {"@tiny.png", "inf", "2"}, kUsage, "not 'inf'"},
        BadCommandLine{"LinkInfiniteAsAFloat", {"@tiny.png", "2", "1e40"}, kUsage, "not '1e40'"},
        BadCommandLine{
            "OffsetInf", {"@tiny.png", "2", "2", "--offset", "0", "inf"}, kUsage, "not 'inf'"},
        BadCommandLine{
            "UnknownOption", {"@tiny.png", "2", "2", "--velocity", "3"}, kUsage, "--velocity"},
        BadCommandLine{"PenUpBeyondTheServo",
                       {"@tiny.png", "2", "2", "--pen-up", "151", "--no-literal"},
                       kUsage,
                       "--pen-up must be a number from -150 to 150, not '151'"},
        BadCommandLine{"PenDownNotANumber",
                       {"@tiny.png", "2", "2", "--pen-down", "low", "--no-literal"},
                       kUsage,
                       "--pen-down must be a number from -150 to 150, not 'low'"},
        BadCommandLine{
            "PenHeightsTooClose",
            {"@tiny.png", "2", "2", "--pen-up", "-86", "--pen-down", "-90", "--no-literal"},
            kUsage,
            "traceImage: --pen-up and --pen-down must be at least 5 degrees apart, "
            "not -86 and -90"},
        BadCommandLine{"FromStrokeZero",
                       {"@tiny.png", "2", "2", "--from-stroke", "0", "--no-literal"},
                       kUsage,
                       "--from-stroke"},
        BadCommandLine{"FromStrokeNotANumber",
                       {"@tiny.png", "2", "2", "--from-stroke", "two", "--no-literal"},
                       kUsage,
                       "--from-stroke"},
        BadCommandLine{"PenHeightWithLiteral",
                       {"@tiny.png", "2", "2", "--pen-up", "-60"},
                       kUsage,
                       "--pen-up excludes --literal"}),
    [](const ::testing::TestParamInfo<BadCommandLine>& p_oInfo) { return p_oInfo.param.sName; });

struct LargeImageCase {
  const char* sName;
  const char* sFile;
};

class TraceImageLargeImage : public ::testing::TestWithParam<LargeImageCase> {};

// 4000 x 2500 pixels (50 px/mm) with one white 32 x 24 rectangle on the 8-pixel grid: read
// at an eighth of its size it is a 4 x 3 rectangle, one contour of 10 points (read whole, 108).
TEST_P(TraceImageLargeImage, IsReadReducedToWhatTheDrawingNeeds) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sImage = l_oDir.file(GetParam().sFile);
  const cv::Rect l_oWhite(2000, 1200, 32, 24);
  if (l_sImage.substr(l_sImage.size() - 4) == ".png") {
    ASSERT_TRUE(writeGreyPng(l_sImage, 4000, 2500, l_oWhite));
  } else {
    cv::Mat l_oPicture = cv::Mat::zeros(2500, 4000, CV_8UC1);
    l_oPicture(l_oWhite).setTo(255);
    ASSERT_TRUE(cv::imwrite(l_sImage, l_oPicture));
  }
  SimProcess l_oSim({}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();

  const ChildRun l_oRun = runTraceImage({l_sImage, "5", "5", "--offset", "-50", "-50"});
  ASSERT_TRUE(l_oSim.stop().has_value());

  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  EXPECT_GE(indexOf(l_oRun.vOut, "[INFO] (convertContoursPixel2Mm) contour #0 , # of pts = 10"), 0)
      << joined(l_oRun.vOut);
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "[INFO] (convertContoursPixel2Mm) contour #"), 1u);
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "l_point #"), 5u);
}

INSTANTIATE_TEST_SUITE_P(Formats, TraceImageLargeImage,
                         ::testing::Values(LargeImageCase{"Png", "large.png"},
                                           LargeImageCase{"Jpeg", "large.jpg"}),
                         [](const ::testing::TestParamInfo<LargeImageCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });

TEST(TraceImage, HelpDescribesTheCommandLineAndHeadlessWindows) {
  const ChildRun l_oRun = runTraceImage({"--help"});

  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 0);
  const std::string l_sHelp = joined(l_oRun.vOut);
  for (const char* l_sPart :
       {"IMAGE", "L1", "L2", "--angle", "--offset", "QT_QPA_PLATFORM=offscreen",
        CARTREACH_SIM_DEVICE, "CARTREACH_DEVICE", CARTREACH_DEFAULT_DEVICE}) {
    EXPECT_NE(l_sHelp.find(l_sPart), std::string::npos) << l_sPart << " in\n" << l_sHelp;
  }
}

namespace {

// The plotter mode, run without --literal, on the simulator's link and with no display.
ChildRun runPlotter(const std::vector<std::string>& p_vArgs,
                    double p_fLimitSeconds = kHangGuardSeconds) {
  return runTracer(p_vArgs, false, true, p_fLimitSeconds);
}

// One sample of the simulator's trace: each servo's goal and present position [raw].
struct TraceSample {
  int iTimeMs = 0;
  int aGoal[4] = {0, 0, 0, 0};
  int aPresent[4] = {0, 0, 0, 0};
};

// The trace's samples in time order, every servo of the arm in each.
std::vector<TraceSample> traceSamples(const std::string& p_sPath) {
  std::vector<TraceSample> l_vSamples;
  std::ifstream l_oTrace(p_sPath);
  std::string l_sLine;
  TraceSample l_oSample;
  int l_iSeen = 0;
  while (std::getline(l_oTrace, l_sLine)) {
    int l_iTime = 0, l_iId = 0, l_iGoal = 0, l_iNow = 0;
    if (std::sscanf(l_sLine.c_str(), "%d,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iNow) != 4 ||
        l_iId < 1 || l_iId > 3) {
      continue;
    }
    if (l_iSeen != 0 && l_iTime != l_oSample.iTimeMs) {
      l_vSamples.push_back(l_oSample);
      l_iSeen = 0;
    }
    l_oSample.iTimeMs = l_iTime;
    l_oSample.aGoal[l_iId] = l_iGoal;
    l_oSample.aPresent[l_iId] = l_iNow;
    ++l_iSeen;
  }
  if (l_iSeen != 0) {
    l_vSamples.push_back(l_oSample);
  }
  return l_vSamples;
}

// The middle joint's angle at a raw position [deg], by the simulator's map.
double middleDegrees(int p_iRaw) { return (p_iRaw - 511.5) * 300.0 / 1023.0; }

// Where the pen was by the simulator's trace: at each line of servo 3, the tip from the present
// positions of servos 1 and 3 on links of p_fLinkMm each, and whether servo 2 held it down.
struct TracedTip {
  cv::Point2d oTip;  // [mm]
  bool bDown = false;
};

std::vector<TracedTip> tracedTips(const std::string& p_sTrace, double p_fLinkMm) {
  std::vector<TracedTip> l_vTips;
  std::ifstream l_oTrace(p_sTrace);
  std::string l_sLine;
  int l_aPresent[4] = {0, 0, 0, 0};
  while (std::getline(l_oTrace, l_sLine)) {
    int l_iTime = 0, l_iId = 0, l_iGoal = 0, l_iNow = 0;
    if (std::sscanf(l_sLine.c_str(), "%d,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iNow) != 4 ||
        l_iId < 1 || l_iId > 3) {
      continue;
    }
    l_aPresent[l_iId] = l_iNow;
    if (l_iId != 3) {
      continue;
    }
    // The simulator's own map: 300 deg over raw 0..1023, servo 3 mirrored.
    const double l_fQ1 = (l_aPresent[1] - 511.5) * (5.0 * CV_PI / 3.0) / 1023.0;
    const double l_fQ2 = -(l_aPresent[3] - 511.5) * (5.0 * CV_PI / 3.0) / 1023.0;
    const double l_fMiddleDeg = (l_aPresent[2] - 511.5) * 300.0 / 1023.0;
    l_vTips.push_back(
        {cv::Point2d(p_fLinkMm * std::cos(l_fQ1) + p_fLinkMm * std::cos(l_fQ1 + l_fQ2),
                     p_fLinkMm * std::sin(l_fQ1) + p_fLinkMm * std::sin(l_fQ1 + l_fQ2)),
         l_fMiddleDeg < -85.0});
  }
  return l_vTips;
}

TEST(TraceImagePlotter, DryRunWritesThePreviewWithoutAnyDevice) {
  TempDir l_oDir;
  const std::string l_sPreview = l_oDir.file("plan.png");
  // No simulator runs: nothing serves the device.
  const ChildRun l_oRun = runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10",
                                      "--width", "60", "--dry-run", "--preview", l_sPreview});
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const cv::Mat l_oPreview = cv::imread(l_sPreview, cv::IMREAD_COLOR);
  ASSERT_FALSE(l_oPreview.empty());
  // The ring (5 px, under 2 mm at 0.375 mm per px) along its middle, the rectangle outlined.
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "[INFO] (traceImage) plan: 2 strokes,"), 1u)
      << joined(l_oRun.vOut);
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "==="), 0u) << "connected to an arm";
}

// The sample drawn on the simulator, judged by its trace: every sample with the pen down lies
// on the drawing, and the pen is up wherever the tip is away from it.
TEST(TraceImagePlotter, DrawsTheSampleOnItsStrokesWithThePenUpBetweenThem) {
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  TempDir l_oDir;
  const std::string l_sPreview = l_oDir.file("plan.png");
  const ChildRun l_oRun =
      runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10", "--width", "60"});
  ASSERT_TRUE(l_oSim.stop().has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  // The drawing's strokes from the preview's own planner are not at hand here: the sample's
  // lines are the middle of its ring (centre and radii of makeSample) and the outline of its
  // rectangle, placed upright: 160 px over 60 mm about (60, -10) mm, its top toward +y.
  const cv::Mat l_oSample = cv::imread(CARTREACH_SAMPLE_IMAGE, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l_oSample.empty());
  constexpr double l_fMmPerPx = 60.0 / 160.0;
  const auto l_fnOnArm = [&](double p_fColumn, double p_fRow) {
    return cv::Point2d(60.0 + (p_fColumn - 80.0) * l_fMmPerPx,
                       -10.0 + (50.0 - p_fRow) * l_fMmPerPx);
  };
  cv::Mat l_oRectangle = l_oSample > 200;
  l_oRectangle(cv::Rect(0, 0, 80, 100)).setTo(0);  // the ring lies left of column 80
  std::vector<std::vector<cv::Point>> l_vContours;
  cv::findContours(l_oRectangle, l_vContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<cv::Point2d> l_vOutline;  // [mm]
  for (const std::vector<cv::Point>& l_vContour : l_vContours) {
    for (const cv::Point& l_oPixel : l_vContour) {
      l_vOutline.push_back(l_fnOnArm(l_oPixel.x + 0.5, l_oPixel.y + 0.5));
    }
  }
  for (int l_iStep = 0; l_iStep < 720; ++l_iStep) {
    const double l_fAngle = l_iStep * CV_PI / 360.0;
    l_vOutline.push_back(
        l_fnOnArm(46.5 + 11.5 * std::cos(l_fAngle), 50.5 + 11.5 * std::sin(l_fAngle)));
  }
  int l_iPenDown = 0, l_iPenUpAway = 0, l_iPenDownAway = 0;
  for (const TracedTip& l_oTraced : tracedTips(l_oSim.tracePath(), 50.0)) {
    double l_fNearest = 1e9;
    for (const cv::Point2d& l_oPoint : l_vOutline) {
      l_fNearest = std::min(l_fNearest, cv::norm(l_oTraced.oTip - l_oPoint));
    }
    const bool l_bDown = l_oTraced.bDown;
    l_iPenDown += l_bDown ? 1 : 0;
    // The pixel boundary lies up to half a pixel (0.25 mm) from the simplified stroke.
    if (l_fNearest > 1.0) {
      (l_bDown ? l_iPenDownAway : l_iPenUpAway) += 1;
    }
  }
  EXPECT_GT(l_iPenDown, 100);
  EXPECT_GT(l_iPenUpAway, 10) << "no pen-up travel away from the drawing";
  EXPECT_EQ(l_iPenDownAway, 0);
}

// The dry run's estimate of the sample against the time the simulated servos really move when
// it is drawn (first to last change of a present position in the simulator's fine trace):
// within 10 %.
TEST(TraceImagePlotter, DryRunEstimateIsTheDrawingsRealTime) {
  const ChildRun l_oDry = runPlotter(
      {CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10", "--width", "60", "--dry-run"});
  ASSERT_TRUE(l_oDry.bExited) << l_oDry.sErr;
  ASSERT_EQ(l_oDry.iExitStatus, 0) << l_oDry.sErr;
  double l_fEstimate = -1.0;
  for (const std::string& l_sLine : l_oDry.vOut) {
    const std::size_t l_iAt = l_sLine.rfind(", about ");
    if (l_sLine.rfind("[INFO] (traceImage) plan: ", 0) == 0 && l_iAt != std::string::npos) {
      l_fEstimate = std::atof(l_sLine.c_str() + l_iAt + 8);
    }
  }
  ASSERT_GT(l_fEstimate, 1.0) << joined(l_oDry.vOut);

  SimProcess l_oSim({"--trace", "", "--trace-rate", "1000"}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun =
      runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10", "--width", "60"});
  ASSERT_TRUE(l_oSim.stop().has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  std::ifstream l_oTrace(l_oSim.tracePath());
  std::string l_sLine;
  int l_aPresent[4] = {-1, -1, -1, -1};
  long l_iFirst = -1, l_iLast = -1;
  while (std::getline(l_oTrace, l_sLine)) {
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iNow = 0;
    if (std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iNow) != 4 ||
        l_iId < 1 || l_iId > 3) {
      continue;
    }
    if (l_aPresent[l_iId] >= 0 && l_aPresent[l_iId] != l_iNow) {
      l_iFirst = l_iFirst < 0 ? l_iTime : l_iFirst;
      l_iLast = l_iTime;
    }
    l_aPresent[l_iId] = l_iNow;
  }
  ASSERT_GT(l_iLast, l_iFirst);
  const double l_fReal = static_cast<double>(l_iLast - l_iFirst) / 1000.0;
  EXPECT_NEAR(l_fEstimate, l_fReal, 0.1 * l_fReal);
}

// The pen moves only over a point where the links stand: before each move of the middle joint
// the link servos are within 2 raw units of their goals, and the links hold still while it
// moves. So the pen is lowered at each stroke's start, and only once the arm has arrived.
TEST(TraceImagePlotter, MovesThePenOnlyWhereTheLinksHaveArrived) {
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun =
      runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10", "--width", "60"});
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::vector<TraceSample> l_vSamples = traceSamples(l_oSim.tracePath());
  int l_iPenDowns = 0;
  for (std::size_t l_i = 1; l_i < l_vSamples.size(); ++l_i) {
    const TraceSample& l_oBefore = l_vSamples[l_i - 1];
    const TraceSample& l_oAfter = l_vSamples[l_i];
    if (l_oAfter.aGoal[2] == l_oBefore.aGoal[2]) {
      continue;
    }
    SCOPED_TRACE("pen move at " + std::to_string(l_oAfter.iTimeMs) + " ms");
    l_iPenDowns += middleDegrees(l_oAfter.aGoal[2]) < -85.0 ? 1 : 0;
    for (const int l_iId : {1, 3}) {
      EXPECT_EQ(l_oAfter.aGoal[l_iId], l_oBefore.aGoal[l_iId]) << "servo " << l_iId;
      // Where the links stand when the pen's goal is written (the line of that write; the
      // line before may be a step earlier, while the links still moved toward their goal).
      EXPECT_LE(std::abs(l_oAfter.aPresent[l_iId] - l_oAfter.aGoal[l_iId]), 2) << "servo " << l_iId;
    }
  }
  // The sample's two strokes (the ring and the rectangle, each along its middle), each begun
  // with the pen lowered onto it.
  EXPECT_EQ(l_iPenDowns, 2);
  // And lifted after the last: the arm is left with the pen up.
  const SimServoState* l_pMiddle = l_oState->servo(2);
  ASSERT_NE(l_pMiddle, nullptr);
  EXPECT_NEAR(middleDegrees(l_pMiddle->goal), -70.0, 0.5);
  EXPECT_NEAR(middleDegrees(l_pMiddle->present), -70.0, 0.5);
}

// No device at the path: the port layer's reason and the plotter's one line, status 1. Nothing
// is tried on a port that did not open, so no driver call but the open reports a failure.
TEST(TraceImagePlotter, NoDeviceIsThePortsReasonAndOneLine) {
  std::error_code l_oError;
  if (std::filesystem::symlink_status(CARTREACH_SIM_DEVICE, l_oError).type() !=
      std::filesystem::file_type::not_found) {
    GTEST_SKIP() << CARTREACH_SIM_DEVICE << " exists: something serves the link";
  }
  const ChildRun l_oRun =
      runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10", "--width", "60"});
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_NE(l_oRun.sErr.find("(PortHandler::openPort) " CARTREACH_SIM_DEVICE ": "),
            std::string::npos)
      << l_oRun.sErr;
  EXPECT_NE(l_oRun.sErr.find("traceImage: the arm does not answer on " CARTREACH_SIM_DEVICE "\n"),
            std::string::npos)
      << l_oRun.sErr;
  for (const std::string& l_sLine : l_oRun.vOut) {
    EXPECT_TRUE(l_sLine.find("(MotorChain::") == std::string::npos ||
                l_sLine.find("(MotorChain::openPort)") != std::string::npos)
        << l_sLine;
    EXPECT_EQ(l_sLine.find("[WARNING]"), std::string::npos) << l_sLine;
  }
}

// A servo that stops answering while the arm draws ends the run after the arrival timeout
// instead of hanging it. The sample's whole drawing takes about 11 answers of each servo, fewer
// when the servos happen to be there at the first read; after 6 the servo falls silent in it.
TEST(TraceImagePlotter, ServoLostWhileDrawingEndsTheRunNamingTheServo) {
  SimProcess l_oSim({"--links", "5", "5", "--silent-after", "1:6"}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--center", "60", "-10",
                                      "--width", "60", "--arrival-timeout", "1"},
                                     60.0);
  ASSERT_TRUE(l_oSim.stop().has_value());
  ASSERT_TRUE(l_oRun.bExited) << "still drawing after 60 s";
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_NE(l_oRun.sErr.find("traceImage: servo 1 stopped answering on " CARTREACH_SIM_DEVICE
                             " at stroke "),
            std::string::npos)
      << l_oRun.sErr;
}

}  // namespace

namespace {

// The line drawing's page, 400 x 300 units, placed 80 mm wide about (0, 130) mm: upright, a
// page unit is 0.2 mm, x to the right and y up from the page's centre.
constexpr double kPageMm = 80.0 / 400.0;
const cv::Point2d kPageCentreMm(0.0, 130.0);

std::vector<linedrawing::Line> lineDrawingOnArm() {
  std::vector<linedrawing::Line> l_vLines;
  for (const linedrawing::Line& l_vPage : linedrawing::lineDrawing()) {
    linedrawing::Line l_vArm;
    for (const cv::Point2d& l_oPoint : l_vPage) {
      l_vArm.emplace_back(kPageCentreMm.x + (l_oPoint.x - 200.0) * kPageMm,
                          kPageCentreMm.y + (150.0 - l_oPoint.y) * kPageMm);
    }
    l_vLines.push_back(l_vArm);
  }
  return l_vLines;
}

// What the pen did by the simulator's trace of links of 10 + 10 cm: the pen-down length and
// the distance of each pen-down tip to the lines [mm].
struct PenRecord {
  double fDownMm = 0.0;
  std::vector<double> vDistanceMm;
};

PenRecord penRecord(const std::string& p_sTrace, const std::vector<linedrawing::Line>& p_vLines) {
  PenRecord l_oRecord;
  bool l_bWasDown = false;
  cv::Point2d l_oLast;
  for (const TracedTip& l_oTraced : tracedTips(p_sTrace, 100.0)) {
    const cv::Point2d l_oTip = l_oTraced.oTip;
    const bool l_bDown = l_oTraced.bDown;
    if (l_bDown) {
      l_oRecord.vDistanceMm.push_back(linedrawing::distanceToLines(l_oTip, p_vLines));
      if (l_bWasDown) {
        l_oRecord.fDownMm += cv::norm(l_oTip - l_oLast);
      }
    }
    l_bWasDown = l_bDown;
    l_oLast = l_oTip;
  }
  return l_oRecord;
}

struct DrawingCase {
  std::string sName;
  std::string sFile;  // written into the test's directory
};

void PrintTo(const DrawingCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class TraceImageLineDrawing : public ::testing::TestWithParam<DrawingCase> {};

// A black-on-white line drawing, as a picture and as SVG, drawn on the simulator: each line
// once (pen-down length under 1.4 times the lines'), the pen on the lines (p95 under 0.5 mm).
TEST_P(TraceImageLineDrawing, DrawsEachLineOnceAlongItsMiddle) {
  TempDir l_oDir;
  const std::string l_sPath = l_oDir.file(GetParam().sFile);
  if (GetParam().sFile.size() > 4 &&
      GetParam().sFile.substr(GetParam().sFile.size() - 4) == ".svg") {
    std::ofstream(l_sPath) << linedrawing::svgOf(linedrawing::lineDrawingPage(),
                                                 linedrawing::lineDrawing(), 5.0);
  } else {
    cv::imwrite(l_sPath,
                linedrawing::rasterise(linedrawing::lineDrawingPage(), linedrawing::lineDrawing(),
                                       5, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255)));
  }
  SimProcess l_oSim({"--links", "10", "10", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun =
      runPlotter({l_sPath, "10", "10", "--center", "0", "130", "--width", "80"});
  ASSERT_TRUE(l_oSim.stop().has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::vector<linedrawing::Line> l_vLines = lineDrawingOnArm();
  const PenRecord l_oPen = penRecord(l_oSim.tracePath(), l_vLines);
  const double l_fLinesMm = linedrawing::lengthOf(l_vLines);
  const double l_fP95 = linedrawing::quantile(l_oPen.vDistanceMm, 0.95);
  RecordProperty("pen_down_mm", std::to_string(l_oPen.fDownMm));
  RecordProperty("lines_mm", std::to_string(l_fLinesMm));
  RecordProperty("p95_mm", std::to_string(l_fP95));
  std::cout << GetParam().sName << ": pen down " << l_oPen.fDownMm << " mm for lines of "
            << l_fLinesMm << " mm, p95 distance " << l_fP95 << " mm" << std::endl;
  EXPECT_LT(l_oPen.fDownMm, 1.4 * l_fLinesMm);
  EXPECT_GT(l_oPen.fDownMm, 0.9 * l_fLinesMm) << "lines left out";
  EXPECT_LT(l_fP95, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Inputs, TraceImageLineDrawing,
                         ::testing::Values(DrawingCase{"Picture", "drawing.png"},
                                           DrawingCase{"Svg", "drawing.svg"}),
                         [](const ::testing::TestParamInfo<DrawingCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });

struct RefusalCase {
  std::string sName;
  std::vector<std::string> vArgs;  // after the drawing and the links
  std::string sError;              // how the one error line starts
};

void PrintTo(const RefusalCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class TraceImagePlotterRefuses : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything moves: one line, status 1, no goal written to any servo.
TEST_P(TraceImagePlotterRefuses, WithOneLineAndNoGoalOnTheWire) {
  TempDir l_oDir;
  const std::string l_sDrawing = l_oDir.file("drawing.png");
  cv::imwrite(l_sDrawing,
              linedrawing::rasterise(linedrawing::lineDrawingPage(), linedrawing::lineDrawing(), 5,
                                     cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255)));
  cv::imwrite(l_oDir.file("empty.png"), cv::Mat(60, 80, CV_8UC3, cv::Scalar(255, 255, 255)));
  std::ofstream(l_oDir.file("broken.svg")) << "<svg viewBox=\"0 0 10 10\"><path d=\"M 1\"/>";
  std::ofstream(l_oDir.file("page.svg")) << "<html/>";
  // The first argument names one of the files written here.
  std::vector<std::string> l_vArgs = GetParam().vArgs;
  l_vArgs[0] = l_oDir.file(l_vArgs[0]);
  SimProcess l_oSim({"--links", "10", "10"}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = runPlotter(l_vArgs);
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 1) << l_oRun.sErr;
  const std::vector<std::string> l_vErr = splitLines(l_oRun.sErr);
  ASSERT_EQ(l_vErr.size(), 1u) << l_oRun.sErr;
  EXPECT_EQ(l_vErr[0].rfind(GetParam().sError, 0), 0u) << l_vErr[0];
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.goal_writes, 0) << "servo " << l_oServo.id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TraceImagePlotterRefuses,
    ::testing::Values(
        RefusalCase{"PartlyOutOfReach",
                    {"drawing.png", "10", "10", "--center", "170", "0", "--width", "80"},
                    "traceImage: "},
        RefusalCase{"NothingToDraw", {"empty.png", "10", "10"}, "traceImage: nothing to draw in '"},
        RefusalCase{"BrokenSvg", {"broken.svg", "10", "10"}, "traceImage: cannot draw '"},
        RefusalCase{"NotSvg", {"page.svg", "10", "10"}, "traceImage: cannot draw '"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(TraceImagePlotter, OutOfReachSaysHowMuchAndAPlacementThatFits) {
  TempDir l_oDir;
  const std::string l_sDrawing = l_oDir.file("drawing.png");
  cv::imwrite(l_sDrawing,
              linedrawing::rasterise(linedrawing::lineDrawingPage(), linedrawing::lineDrawing(), 5,
                                     cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255)));
  const ChildRun l_oRun =
      runPlotter({l_sDrawing, "10", "10", "--center", "170", "0", "--width", "80", "--dry-run"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  const std::vector<std::string> l_vErr = splitLines(l_oRun.sErr);
  ASSERT_EQ(l_vErr.size(), 1u) << l_oRun.sErr;
  double l_fOut = 0.0, l_fAll = 0.0, l_fX = 0.0, l_fY = 0.0, l_fWidth = 0.0;
  ASSERT_EQ(std::sscanf(l_vErr[0].c_str(),
                        "traceImage: %lf mm of the drawing's %lf mm lie out of the arm's reach; "
                        "--center %lf %lf --width %lf fits",
                        &l_fOut, &l_fAll, &l_fX, &l_fY, &l_fWidth),
            5)
      << l_vErr[0];
  EXPECT_GT(l_fOut, 0.0);
  EXPECT_LT(l_fOut, l_fAll);
  // The suggestion draws with nothing left out.
  const ChildRun l_oFitted =
      runPlotter({l_sDrawing, "10", "10", "--center", std::to_string(l_fX), std::to_string(l_fY),
                  "--width", std::to_string(l_fWidth), "--dry-run"});
  EXPECT_EQ(l_oFitted.iExitStatus, 0) << l_oFitted.sErr;
  EXPECT_EQ(countStartingWith(l_oFitted.vOut, "[INFO] (traceImage) plan: "), 1u);
  EXPECT_NE(joined(l_oFitted.vOut).find(", 0 parts unreachable"), std::string::npos);
  // And --clip draws what is reachable of the first placement.
  const ChildRun l_oClipped = runPlotter(
      {l_sDrawing, "10", "10", "--center", "170", "0", "--width", "80", "--dry-run", "--clip"});
  EXPECT_EQ(l_oClipped.iExitStatus, 0) << l_oClipped.sErr;
}

TEST(TraceImagePlotter, LiteralPlacementOptionsNeedLiteral) {
  const ChildRun l_oRun =
      runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--angle", "0.5", "--dry-run"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_NE(l_oRun.iExitStatus, 0);
  EXPECT_NE(l_oRun.sErr.find("--literal"), std::string::npos) << l_oRun.sErr;
}

}  // namespace
