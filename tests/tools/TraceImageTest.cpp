#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "SimProcess.h"
#include "TempDir.h"
#include "TestImages.h"
#include "TestText.h"

extern char** environ;

namespace {

// A hang guard only: the longest run here takes a few seconds.
constexpr double c_fHangGuardSeconds = 120.0;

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
ChildRun runTracer(const std::vector<std::string>& p_vArgs, bool p_bLiteral, bool p_bNoDisplay) {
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
  return runChild(l_vArgs, c_fHangGuardSeconds, l_vEnvironment);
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
        runChild({CARTREACH_TRACE_IMAGE, l_sImage, "2", "2", "--literal"}, c_fHangGuardSeconds,
                 environmentWith("CARTREACH_DEVICE", "", l_bSet));
    ASSERT_TRUE(l_oRun.bExited);
    EXPECT_EQ(l_oRun.iExitStatus, 1) << (l_bSet ? "empty" : "unset");
    EXPECT_NE(l_oRun.sErr.find("the arm does not answer on " CARTREACH_DEFAULT_DEVICE),
              std::string::npos)
        << l_oRun.sErr;
  }
}

// A bad command line, whatever the parser found wrong.
constexpr int c_iUsage = 2;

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
  if (GetParam().iStatus == c_iUsage) {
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
        BadCommandLine{"NoArguments", {}, c_iUsage, "IMAGE is required"},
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
        BadCommandLine{"LinkNotANumber", {"@tiny.png", "two", "2"}, c_iUsage, "two"},
        BadCommandLine{"LinkNotPositive", {"@tiny.png", "0", "2"}, c_iUsage, "L1"},
        BadCommandLine{"LinkNotFinite", {"@tiny.png", "2", "nan"}, c_iUsage, "L2"},
        BadCommandLine{"LinkHuge", {"@tiny.png", "1e30", "2"}, c_iUsage, "at most 100 [cm]"},
        BadCommandLine{"SecondLinkMissing", {"@tiny.png", "2"}, c_iUsage, "L2 is required"},
        BadCommandLine{
            "OffsetWithOneValue", {"@tiny.png", "2", "2", "--offset", "5"}, c_iUsage, "--offset"},
        BadCommandLine{"OffsetNotFinite",
                       {"@tiny.png", "2", "2", "--offset", "nan", "0"},
                       c_iUsage,
                       "--offset must be a number from -2000 to 2000, not 'nan'"},
        BadCommandLine{
            "OffsetHuge", {"@tiny.png", "2", "2", "--offset", "0", "1e30"}, c_iUsage, "not '1e30'"},
        BadCommandLine{
            "AngleNotANumber", {"@tiny.png", "2", "2", "--angle", "right"}, c_iUsage, "right"},
        BadCommandLine{"AngleNan",
                       {"@tiny.png", "2", "2", "--angle", "nan"},
                       c_iUsage,
                       "--angle must be a number from -6.2832 to 6.2832, not 'nan'"},
        BadCommandLine{
            "AngleInfinite", {"@tiny.png", "2", "2", "--angle", "-inf"}, c_iUsage, "not '-inf'"},
        BadCommandLine{
            "AngleHuge", {"@tiny.png", "2", "2", "--angle", "1e30"}, c_iUsage, "not '1e30'"},
        BadCommandLine{
            "AngleInDegrees", {"@tiny.png", "2", "2", "--angle", "90"}, c_iUsage, "not '90'"},
        BadCommandLine{"ImageIsAFifo", {"@fifo.png", "2", "2"}, c_iUsage, "is a FIFO"},
        BadCommandLine{"ImageIsADirectory", {"@folder.png", "2", "2"}, c_iUsage, "is a directory"},
        BadCommandLine{"ImageIsADevice", {"/dev/null", "2", "2"}, c_iUsage, "is a device"},
        BadCommandLine{"PreviewIsAFifo",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "@fifo.png"},
                       c_iUsage,
                       "--preview: '"},
        BadCommandLine{"PreviewIsADirectory",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "@folder.png"},
                       c_iUsage,
                       "is a directory"},
        BadCommandLine{"PreviewIsADevice",
                       {"@tiny.png", "2", "2", "--dry-run", "--preview", "/dev/null"},
                       c_iUsage,
                       "--preview: '/dev/null' is a device"},
        BadCommandLine{"ToleranceNaN",
                       {"@tiny.png", "2", "2", "--tolerance", "nan"},
                       c_iUsage,
                       "--tolerance: 'nan' is not a finite number"},
        BadCommandLine{"ToleranceInf",
                       {"@tiny.png", "2", "2", "--tolerance", "inf"},
                       c_iUsage,
                       "--tolerance: 'inf' is not a finite number"},
        BadCommandLine{"SpeedNaN",
                       {"@tiny.png", "2", "2", "--speed", "nan"},
                       c_iUsage,
                       "--speed: 'nan' is not a finite number"},
        BadCommandLine{"SpeedInf",
                       {"@tiny.png", "2", "2", "--speed", "inf"},
                       c_iUsage,
                       "--speed: 'inf' is not a finite number"},
        BadCommandLine{"ArrivalTimeoutNaN",
                       {"@tiny.png", "2", "2", "--arrival-timeout", "nan"},
                       c_iUsage,
                       "--arrival-timeout: 'nan' is not a finite number"},
        BadCommandLine{"ArrivalTimeoutInf",
                       {"@tiny.png", "2", "2", "--arrival-timeout", "inf"},
                       c_iUsage,
                       "--arrival-timeout: 'inf' is not a finite number"},
        BadCommandLine{"LinkInf", {"@tiny.png", "inf", "2"}, c_iUsage, "not 'inf'"},
        BadCommandLine{"LinkInfiniteAsAFloat", {"@tiny.png", "2", "1e40"}, c_iUsage, "not '1e40'"},
        BadCommandLine{
            "OffsetInf", {"@tiny.png", "2", "2", "--offset", "0", "inf"}, c_iUsage, "not 'inf'"},
        BadCommandLine{
            "UnknownOption", {"@tiny.png", "2", "2", "--velocity", "3"}, c_iUsage, "--velocity"},
        BadCommandLine{"PenUpBeyondTheServo",
                       {"@tiny.png", "2", "2", "--pen-up", "151", "--no-literal"},
                       c_iUsage,
                       "--pen-up must be a number from -150 to 150, not '151'"},
        BadCommandLine{"PenDownNotANumber",
                       {"@tiny.png", "2", "2", "--pen-down", "low", "--no-literal"},
                       c_iUsage,
                       "--pen-down must be a number from -150 to 150, not 'low'"},
        BadCommandLine{
            "PenHeightsTooClose",
            {"@tiny.png", "2", "2", "--pen-up", "-86", "--pen-down", "-90", "--no-literal"},
            c_iUsage,
            "traceImage: --pen-up and --pen-down must be at least 5 degrees apart, "
            "not -86 and -90"},
        BadCommandLine{"FromStrokeZero",
                       {"@tiny.png", "2", "2", "--from-stroke", "0", "--no-literal"},
                       c_iUsage,
                       "--from-stroke"},
        BadCommandLine{"FromStrokeNotANumber",
                       {"@tiny.png", "2", "2", "--from-stroke", "two", "--no-literal"},
                       c_iUsage,
                       "--from-stroke"},
        BadCommandLine{"PenHeightWithLiteral",
                       {"@tiny.png", "2", "2", "--pen-up", "-60"},
                       c_iUsage,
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
ChildRun runPlotter(const std::vector<std::string>& p_vArgs) {
  return runTracer(p_vArgs, false, true);
}

TEST(TraceImagePlotter, DryRunWritesThePreviewWithoutAnyDevice) {
  TempDir l_oDir;
  const std::string l_sPreview = l_oDir.file("plan.png");
  // No simulator runs: nothing serves the device.
  const ChildRun l_oRun = runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--offset", "30", "-40",
                                      "--dry-run", "--preview", l_sPreview});
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const cv::Mat l_oPreview = cv::imread(l_sPreview, cv::IMREAD_COLOR);
  ASSERT_FALSE(l_oPreview.empty());
  EXPECT_EQ(countStartingWith(l_oRun.vOut, "[INFO] (traceImage) plan: 3 strokes,"), 1u)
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
  const ChildRun l_oRun = runPlotter({CARTREACH_SAMPLE_IMAGE, "5", "5", "--offset", "30", "-40"});
  ASSERT_TRUE(l_oSim.stop().has_value());
  ASSERT_TRUE(l_oRun.bExited) << l_oRun.sErr;
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  // The drawing's strokes from the preview's own planner are not at hand here: the sample's
  // outlines are a ring (centre and radii of makeSample) and a rectangle, in mm after the
  // offset. Pen-down tips must lie within 0.5 mm of one of the outlines' pixel boundaries.
  const cv::Mat l_oSample = cv::imread(CARTREACH_SAMPLE_IMAGE, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l_oSample.empty());
  std::vector<std::vector<cv::Point>> l_vContours;
  cv::findContours(l_oSample > 200, l_vContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<cv::Point2d> l_vOutline;  // [mm] at 2 px per mm, x from the row, y from the column
  for (const std::vector<cv::Point>& l_vContour : l_vContours) {
    for (const cv::Point& l_oPixel : l_vContour) {
      l_vOutline.emplace_back(l_oPixel.y / 2.0 + 30.0, l_oPixel.x / 2.0 - 40.0);
    }
  }
  std::ifstream l_oTrace(l_oSim.tracePath());
  std::string l_sLine;
  int l_aPresent[4] = {0, 0, 0, 0};
  int l_iPenDown = 0, l_iPenUpAway = 0, l_iPenDownAway = 0;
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
    const cv::Point2d l_oTip(50.0 * std::cos(l_fQ1) + 50.0 * std::cos(l_fQ1 + l_fQ2),
                             50.0 * std::sin(l_fQ1) + 50.0 * std::sin(l_fQ1 + l_fQ2));
    double l_fNearest = 1e9;
    for (const cv::Point2d& l_oPoint : l_vOutline) {
      l_fNearest = std::min(l_fNearest, std::hypot(l_oTip.x - l_oPoint.x, l_oTip.y - l_oPoint.y));
    }
    const bool l_bDown = l_fMiddleDeg < -85.0;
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

}  // namespace
