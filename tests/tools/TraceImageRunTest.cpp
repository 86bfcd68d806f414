// The plotter's run on the simulator when a person stops, pauses or goes on with it, and when
// the arm fails under it: judged by the simulator's trace (where the servos were) and its
// final state, against a reference drawing of the same image by an uninterrupted run.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ArmReference.h"
#include "ChildProcess.h"
#include "Environment.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHangGuardSeconds = 120.0;
constexpr double kLinkMm = 50.0;  // both links, --links 5 5 and "5 5" on the command line
constexpr int kSquares = 4;
// Middle joint on the wire: the defaults, and the tests' own raw map of them.
constexpr double kPenUpDeg = -70.0;
constexpr double kPenDownDeg = -90.0;
// A pen-down sample lies this close to the reference drawing [mm], and the reference is
// covered this closely: the servos settle within 2 raw units (about 0.3 mm at the tip).
constexpr double kOnTheDrawingMm = 1.0;
// A servo's answers before a fault strikes: part way through the drawing of the squares. The
// run takes about 3 answers of each servo to start and about 24 for the whole drawing, fewer
// when the servos happen to be there at the first read; 10 falls in the second stroke.
#define FAULT_AFTER "10"

double degreesOfRaw(int p_iRaw) { return degreesOfRadians(angleOfRaw(p_iRaw)); }

// Raw goal the driver sends for an angle [deg]: the nearest raw unit on its map.
int rawOfDegrees(double p_fDeg) {
  return static_cast<int>(std::lround(p_fDeg * CV_PI / 180.0 * 1023.0 / (2.0 * 2.6179938) + 511.5));
}

// One moment of the trace: the servos' goals and present positions in motor order.
struct Sample {
  long iTimeMs = 0;
  std::array<int, 3> aGoal{};
  std::array<int, 3> aPresent{};
  double penDeg() const { return degreesOfRaw(aPresent[1]); }
  bool penDown(double p_fThresholdDeg) const { return penDeg() < p_fThresholdDeg; }
  cv::Point2d tip() const {
    const float l_fQ1 = angleOfRaw(aPresent[0]);
    const float l_fQ2 = -angleOfRaw(aPresent[2]);  // servo 3 is mounted mirrored
    const std::array<float, 2> l_aTip = armPoint(l_fQ1, l_fQ2, kLinkMm, kLinkMm);
    return cv::Point2d(l_aTip[0], l_aTip[1]);
  }
};

// The trace as it grows: t_ms,id,goal,present lines, a sample at each line of servo 3.
class TraceReader {
 public:
  explicit TraceReader(std::string p_sPath) : m_sPath(std::move(p_sPath)) {}
  // Reads what was added since the last call; returns all samples so far.
  const std::vector<Sample>& update() {
    std::ifstream l_oFile(m_sPath);
    l_oFile.seekg(m_iOffset);
    std::string l_sLine;
    while (std::getline(l_oFile, l_sLine)) {
      if (l_oFile.eof()) {
        break;  // a line still being written
      }
      m_iOffset += static_cast<std::streamoff>(l_sLine.size() + 1);
      long l_iTime = 0;
      int l_iId = 0, l_iGoal = 0, l_iNow = 0;
      if (std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d", &l_iTime, &l_iId, &l_iGoal, &l_iNow) != 4 ||
          l_iId < 1 || l_iId > 3) {
        continue;
      }
      m_oNow.iTimeMs = l_iTime;
      m_oNow.aGoal[l_iId - 1] = l_iGoal;
      m_oNow.aPresent[l_iId - 1] = l_iNow;
      if (l_iId == 3) {
        m_vSamples.push_back(m_oNow);
      }
    }
    return m_vSamples;
  }

 private:
  std::string m_sPath;
  std::streamoff m_iOffset = 0;
  Sample m_oNow;
  std::vector<Sample> m_vSamples;
};

std::vector<cv::Point2d> penDownTips(const std::vector<Sample>& p_vSamples, std::size_t p_iFrom,
                                     std::size_t p_iTo, double p_fThresholdDeg) {
  std::vector<cv::Point2d> l_vTips;
  for (std::size_t l_i = p_iFrom; l_i < p_iTo && l_i < p_vSamples.size(); ++l_i) {
    if (p_vSamples[l_i].penDown(p_fThresholdDeg)) {
      l_vTips.push_back(p_vSamples[l_i].tip());
    }
  }
  return l_vTips;
}

double nearest(const cv::Point2d& p_oPoint, const std::vector<cv::Point2d>& p_vPoints) {
  double l_fBest = 1e9;
  for (const cv::Point2d& l_oOther : p_vPoints) {
    l_fBest = std::min(l_fBest, std::hypot(p_oPoint.x - l_oOther.x, p_oPoint.y - l_oOther.y));
  }
  return l_fBest;
}

// Points farther than p_fMm from every point of p_vOn.
std::size_t countAway(const std::vector<cv::Point2d>& p_vPoints,
                      const std::vector<cv::Point2d>& p_vOn, double p_fMm) {
  return static_cast<std::size_t>(
      std::count_if(p_vPoints.begin(), p_vPoints.end(),
                    [&](const cv::Point2d& p_oPoint) { return nearest(p_oPoint, p_vOn) > p_fMm; }));
}

// kSquares white squares of 10 px, far apart, on black: one closed stroke each.
std::string writeSquares(const TempDir& p_oDir) {
  cv::Mat l_oImage = cv::Mat::zeros(100, 160, CV_8UC3);
  const std::array<cv::Point, kSquares> l_aCorners = {cv::Point(20, 20), cv::Point(120, 20),
                                                      cv::Point(20, 65), cv::Point(120, 65)};
  for (const cv::Point& l_oCorner : l_aCorners) {
    l_oImage(cv::Rect(l_oCorner.x, l_oCorner.y, 10, 10)).setTo(cv::Scalar(255, 255, 255));
  }
  const std::string l_sPath = p_oDir.file("squares.png");
  cv::imwrite(l_sPath, l_oImage);
  return l_sPath;
}

// The drawing's arguments after the image: links, placement inside the reach, a brisk speed;
// the default line width, under which the 5 mm squares are wide ink, outlined.
std::vector<std::string> drawingArgs(const std::string& p_sImage) {
  return {CARTREACH_TRACE_IMAGE,
          p_sImage,
          "5",
          "5",
          "--center",
          "60",
          "-10",
          "--width",
          "80",
          "--speed",
          "40"};
}

// Environment of a run: the simulator's device, no display; under LeakSanitizer, no report of
// the suppressions the program carries after its last line.
std::vector<std::string> runEnvironment() {
  std::vector<std::string> l_vEnvironment;
  const char* l_sLeakOptions = std::getenv("LSAN_OPTIONS");
  for (const std::string& l_sEntry : environmentWith(
           "LSAN_OPTIONS", std::string(l_sLeakOptions == nullptr ? "" : l_sLeakOptions) +
                               ":print_suppressions=0")) {
    if (l_sEntry.rfind("DISPLAY=", 0) != 0 && l_sEntry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
        l_sEntry.rfind("CARTREACH_DEVICE=", 0) != 0) {
      l_vEnvironment.push_back(l_sEntry);
    }
  }
  l_vEnvironment.push_back("CARTREACH_DEVICE=" CARTREACH_SIM_DEVICE);
  l_vEnvironment.push_back("QT_QPA_PLATFORM=offscreen");
  l_vEnvironment.push_back("QT_LOGGING_RULES=default.warning=false");
  return l_vEnvironment;
}

// A drawing by traceImage in the background, its output in files of p_oDir.
class Drawing {
 public:
  Drawing(const TempDir& p_oDir, const std::string& p_sName, std::vector<std::string> p_vArgs,
          const std::string& p_sTerminal = "")
      : m_sErr(p_oDir.file(p_sName + ".err")),
        m_oChild(p_vArgs, p_oDir.file(p_sName + ".out"), p_sTerminal.empty() ? m_sErr : p_sTerminal,
                 runEnvironment(), p_sTerminal) {}
  ChildProcess& child() { return m_oChild; }
  int finish() {
    m_oChild.waitForExit(kHangGuardSeconds);
    if (m_oChild.isRunning()) {
      m_oChild.kill();
    }
    return m_oChild.exitStatus();
  }
  std::vector<std::string> errLines() const { return splitLines(readFile(m_sErr)); }
  std::string lastErrLine() const {
    const std::vector<std::string> l_vLines = errLines();
    return l_vLines.empty() ? std::string() : l_vLines.back();
  }

 private:
  std::string m_sErr;
  ChildProcess m_oChild;
};

// Waits until p_fnWhen holds for the trace's samples (true) or the drawing ends (false).
bool waitFor(TraceReader& p_oTrace, Drawing& p_oDrawing,
             const std::function<bool(const std::vector<Sample>&)>& p_fnWhen) {
  const Clock::time_point l_oGiveUp =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHangGuardSeconds));
  while (Clock::now() < l_oGiveUp && p_oDrawing.child().isRunning()) {
    if (p_fnWhen(p_oTrace.update())) {
      return true;
    }
    if (p_oDrawing.child().waitForExit(0.0)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

double penThreshold() { return (kPenUpDeg + kPenDownDeg) / 2.0; }

// An uninterrupted drawing of the squares, made once per test program: its trace and its
// pen-down tips.
struct Reference {
  std::vector<Sample> vSamples;
  std::vector<cv::Point2d> vTips;
};

const Reference& reference() {
  static const Reference s_oReference = [] {
    TempDir l_oDir;
    SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
    if (!l_oSim.isReady()) {
      return Reference();
    }
    Drawing l_oDrawing(l_oDir, "reference", drawingArgs(writeSquares(l_oDir)));
    const int l_iStatus = l_oDrawing.finish();
    l_oSim.stop();
    TraceReader l_oTrace(l_oSim.tracePath());
    Reference l_oReference;
    if (l_iStatus == 0) {
      l_oReference.vSamples = l_oTrace.update();
      l_oReference.vTips =
          penDownTips(l_oReference.vSamples, 0, l_oReference.vSamples.size(), penThreshold());
    }
    return l_oReference;
  }();
  return s_oReference;
}

const std::vector<cv::Point2d>& referenceDrawing() { return reference().vTips; }

// In the reference, from the first goal to the middle of the second stroke's pen-down time
// [ms]: a fault timed so strikes with the pen on the paper, before the travel to the third.
long millisecondsToSecondStroke() {
  const std::vector<Sample>& l_vSamples = reference().vSamples;
  long l_iFirstGoal = -1;
  std::vector<std::pair<long, long>> l_vDown;  // pen-down intervals [ms]
  bool l_bDown = false;
  for (std::size_t l_i = 1; l_i < l_vSamples.size(); ++l_i) {
    const Sample& l_oSample = l_vSamples[l_i];
    if (l_iFirstGoal < 0 && l_oSample.aGoal != l_vSamples[0].aGoal) {
      l_iFirstGoal = l_oSample.iTimeMs;
    }
    const bool l_bNow = l_oSample.penDown(penThreshold());
    if (l_bNow && !l_bDown) {
      l_vDown.emplace_back(l_oSample.iTimeMs, l_oSample.iTimeMs);
    }
    if (l_bNow) {
      l_vDown.back().second = l_oSample.iTimeMs;
    }
    l_bDown = l_bNow;
  }
  if (l_iFirstGoal < 0 || l_vDown.size() < 2) {
    return -1;
  }
  return (l_vDown[1].first + l_vDown[1].second) / 2 - l_iFirstGoal;
}

// The square of the reference each point is nearest to: the reference's tips grouped where
// they lie within a few mm of one another.
class Squares {
 public:
  explicit Squares(const std::vector<cv::Point2d>& p_vReference) : m_vReference(p_vReference) {
    m_vLabel.assign(p_vReference.size(), -1);
    for (std::size_t l_iSeed = 0; l_iSeed < p_vReference.size(); ++l_iSeed) {
      if (m_vLabel[l_iSeed] >= 0) {
        continue;
      }
      std::vector<std::size_t> l_vOpen = {l_iSeed};
      m_vLabel[l_iSeed] = m_iCount;
      while (!l_vOpen.empty()) {
        const std::size_t l_iAt = l_vOpen.back();
        l_vOpen.pop_back();
        for (std::size_t l_i = 0; l_i < p_vReference.size(); ++l_i) {
          if (m_vLabel[l_i] < 0 && std::hypot(p_vReference[l_i].x - p_vReference[l_iAt].x,
                                              p_vReference[l_i].y - p_vReference[l_iAt].y) < 3.0) {
            m_vLabel[l_i] = m_iCount;
            l_vOpen.push_back(l_i);
          }
        }
      }
      ++m_iCount;
    }
  }
  int count() const { return m_iCount; }
  int squareOf(const cv::Point2d& p_oPoint) const {
    double l_fBest = 1e9;
    int l_iSquare = -1;
    for (std::size_t l_i = 0; l_i < m_vReference.size(); ++l_i) {
      const double l_fDistance =
          std::hypot(p_oPoint.x - m_vReference[l_i].x, p_oPoint.y - m_vReference[l_i].y);
      if (l_fDistance < l_fBest) {
        l_fBest = l_fDistance;
        l_iSquare = m_vLabel[l_i];
      }
    }
    return l_iSquare;
  }
  std::vector<cv::Point2d> tipsOf(int p_iSquare) const {
    std::vector<cv::Point2d> l_vTips;
    for (std::size_t l_i = 0; l_i < m_vReference.size(); ++l_i) {
      if (m_vLabel[l_i] == p_iSquare) {
        l_vTips.push_back(m_vReference[l_i]);
      }
    }
    return l_vTips;
  }

 private:
  const std::vector<cv::Point2d>& m_vReference;
  std::vector<int> m_vLabel;
  int m_iCount = 0;
};

struct StoppedLine {
  int iStroke = 0;
  int iStrokes = 0;
  int iPercent = 0;
  int iGoOn = 0;
};

std::optional<StoppedLine> parseStopped(const std::string& p_sLine) {
  static const std::regex s_oLine(
      R"(traceImage: stopped at stroke (\d+) of (\d+) \((\d+)% drawn\); to go on: --from-stroke (\d+))");
  std::smatch l_oMatch;
  if (!std::regex_match(p_sLine, l_oMatch, s_oLine)) {
    return std::nullopt;
  }
  return StoppedLine{std::stoi(l_oMatch[1]), std::stoi(l_oMatch[2]), std::stoi(l_oMatch[3]),
                     std::stoi(l_oMatch[4])};
}

bool penIsUpIn(const SimState& p_oState) {
  const SimServoState* l_pPen = p_oState.servo(2);
  return l_pPen != nullptr && std::abs(l_pPen->present - rawOfDegrees(kPenUpDeg)) <= 2;
}

// The moments a stop is asked for.
enum class Moment { kPenDownMidStroke, kTravelling, kLifting };

struct StopCase {
  const char* sName;
  int iSignal;
  Moment eMoment;
  int iStatus;
  // Squares both runs may draw on: the one a stop cut short (none when the signal comes as its
  // last goal is out).
  int iShared;
};

// Whether the samples show the moment: the pen down well into a stroke; the pen up and the
// links moving after a stroke; the pen's goal up while it is still on its way.
bool atMoment(Moment p_eMoment, const std::vector<Sample>& p_vSamples) {
  int l_iDownSamples = 0;
  bool l_bWasDown = false;
  for (const Sample& l_oSample : p_vSamples) {
    const bool l_bDown = l_oSample.penDown(penThreshold());
    l_iDownSamples += l_bDown ? 1 : 0;
    l_bWasDown = l_bWasDown || l_bDown;
  }
  if (p_vSamples.size() < 2) {
    return false;
  }
  const Sample& l_oLast = p_vSamples.back();
  const Sample& l_oBefore = p_vSamples[p_vSamples.size() - 2];
  switch (p_eMoment) {
    case Moment::kPenDownMidStroke:
      return l_iDownSamples > 60 && l_oLast.penDown(penThreshold()) &&
             l_oLast.aGoal[0] != l_oBefore.aGoal[0];
    case Moment::kTravelling:
      return l_bWasDown && !l_oLast.penDown(penThreshold()) &&
             std::abs(l_oLast.aPresent[1] - rawOfDegrees(kPenUpDeg)) <= 2 &&
             (l_oLast.aGoal[0] != l_oBefore.aGoal[0] || l_oLast.aGoal[2] != l_oBefore.aGoal[2]);
    case Moment::kLifting: {
      // The pen's goal last changed upward (raw up lies above raw down), and it is not there.
      std::size_t l_iChange = p_vSamples.size() - 1;
      while (l_iChange > 0 && p_vSamples[l_iChange - 1].aGoal[1] == l_oLast.aGoal[1]) {
        --l_iChange;
      }
      return l_iDownSamples > 20 && l_iChange > 0 &&
             p_vSamples[l_iChange - 1].aGoal[1] < l_oLast.aGoal[1] &&
             l_oLast.aPresent[1] < rawOfDegrees(kPenUpDeg) - 2;
    }
  }
  return false;
}

void PrintTo(const StopCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class TraceImageStop : public ::testing::TestWithParam<StopCase> {};

// Stopped at a moment, then gone on with --from-stroke: the two runs together draw every
// square once, each whole in one of them.
TEST_P(TraceImageStop, LiftsThePenNamesTheStrokeAndGoesOnFromIt) {
  const std::vector<cv::Point2d>& l_vReference = referenceDrawing();
  ASSERT_FALSE(l_vReference.empty()) << "no reference drawing";
  const Squares l_oSquares(l_vReference);
  ASSERT_EQ(l_oSquares.count(), kSquares);

  TempDir l_oDir;
  const std::string l_sImage = writeSquares(l_oDir);
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  TraceReader l_oTrace(l_oSim.tracePath());

  Drawing l_oFirst(l_oDir, "first", drawingArgs(l_sImage));
  ASSERT_TRUE(waitFor(l_oTrace, l_oFirst, [](const std::vector<Sample>& p_vSamples) {
    return atMoment(GetParam().eMoment, p_vSamples);
  })) << "the moment never came";
  const long l_iSignalMs = l_oTrace.update().back().iTimeMs;
  l_oFirst.child().sendSignal(GetParam().iSignal);
  EXPECT_EQ(l_oFirst.finish(), GetParam().iStatus);
  const std::size_t l_iFirstEnd = l_oTrace.update().size();
  const std::optional<StoppedLine> l_oStopped = parseStopped(l_oFirst.lastErrLine());
  ASSERT_TRUE(l_oStopped.has_value()) << l_oFirst.lastErrLine();
  EXPECT_EQ(l_oStopped->iStrokes, kSquares);
  // The links' goals stop changing within 0.2 s of the signal (and a little for the trace).
  long l_iLastLinkGoalMs = 0;
  for (std::size_t l_i = 1; l_i < l_iFirstEnd; ++l_i) {
    const Sample& l_oSample = l_oTrace.update()[l_i];
    const Sample& l_oBefore = l_oTrace.update()[l_i - 1];
    if (l_oSample.aGoal[0] != l_oBefore.aGoal[0] || l_oSample.aGoal[2] != l_oBefore.aGoal[2]) {
      l_iLastLinkGoalMs = l_oSample.iTimeMs;
    }
  }
  EXPECT_LE(l_iLastLinkGoalMs - l_iSignalMs, 250);
  const Sample& l_oAtEnd = l_oTrace.update()[l_iFirstEnd - 1];
  EXPECT_NEAR(l_oAtEnd.aPresent[1], rawOfDegrees(kPenUpDeg), 2) << "the pen left down";

  std::vector<std::string> l_vArgs = drawingArgs(l_sImage);
  l_vArgs.insert(l_vArgs.end(), {"--from-stroke", std::to_string(l_oStopped->iGoOn)});
  Drawing l_oSecond(l_oDir, "second", l_vArgs);
  EXPECT_EQ(l_oSecond.finish(), 0) << l_oSecond.lastErrLine();
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_TRUE(penIsUpIn(*l_oState));

  const std::vector<Sample>& l_vSamples = l_oTrace.update();
  const std::vector<cv::Point2d> l_vFirst = penDownTips(l_vSamples, 0, l_iFirstEnd, penThreshold());
  const std::vector<cv::Point2d> l_vSecond =
      penDownTips(l_vSamples, l_iFirstEnd, l_vSamples.size(), penThreshold());
  EXPECT_EQ(countAway(l_vFirst, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
  EXPECT_EQ(countAway(l_vSecond, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
  std::map<int, int> l_oFirstBySquare, l_oSecondBySquare;
  for (const cv::Point2d& l_oTip : l_vFirst) {
    ++l_oFirstBySquare[l_oSquares.squareOf(l_oTip)];
  }
  for (const cv::Point2d& l_oTip : l_vSecond) {
    ++l_oSecondBySquare[l_oSquares.squareOf(l_oTip)];
  }
  // The squares the second run draws are the strokes from the one it went on from.
  EXPECT_EQ(static_cast<int>(l_oSecondBySquare.size()), kSquares - l_oStopped->iGoOn + 1);
  int l_iBoth = 0;
  for (int l_iSquare = 0; l_iSquare < kSquares; ++l_iSquare) {
    const bool l_bFirst = l_oFirstBySquare.count(l_iSquare) != 0;
    const bool l_bSecond = l_oSecondBySquare.count(l_iSquare) != 0;
    // Whole in the run that drew it last: none left out.
    const std::vector<cv::Point2d>& l_vBy = l_bSecond ? l_vSecond : l_vFirst;
    EXPECT_EQ(countAway(l_oSquares.tipsOf(l_iSquare), l_vBy, kOnTheDrawingMm), 0u)
        << "square " << l_iSquare << " not drawn whole";
    // Only a stroke the stop cut short is begun again.
    l_iBoth += l_bFirst && l_bSecond ? 1 : 0;
  }
  EXPECT_LE(l_iBoth, GetParam().iShared);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TraceImageStop,
    ::testing::Values(StopCase{"InterruptPenDown", SIGINT, Moment::kPenDownMidStroke, 130, 1},
                      StopCase{"InterruptTravelling", SIGINT, Moment::kTravelling, 130, 0},
                      StopCase{"InterruptLifting", SIGINT, Moment::kLifting, 130, 0},
                      StopCase{"TerminatePenDown", SIGTERM, Moment::kPenDownMidStroke, 143, 1},
                      StopCase{"TerminateTravelling", SIGTERM, Moment::kTravelling, 143, 0}),
    [](const ::testing::TestParamInfo<StopCase>& p_oInfo) { return p_oInfo.param.sName; });

struct FailureCase {
  const char* sName;
  std::vector<std::string> vSimArgs;
  const char* sCause;   // the start of the last line, after "traceImage: "
  bool bPenServoObeys;  // the pen is lifted, and found up in the final state
};

void PrintTo(const FailureCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

struct FailedLine {
  std::string sCause;
  int iStroke = 0;
  int iStrokes = 0;
  std::string sPen;
  int iGoOn = 0;
};

std::optional<FailedLine> parseFailed(const std::string& p_sLine) {
  static const std::regex s_oLine(
      R"(traceImage: (.+) at stroke (\d+) of (\d+) \(\d+% drawn\); (the pen is lifted|the pen could not be lifted); to go on: --from-stroke (\d+))");
  std::smatch l_oMatch;
  if (!std::regex_match(p_sLine, l_oMatch, s_oLine)) {
    return std::nullopt;
  }
  return FailedLine{l_oMatch[1], std::stoi(l_oMatch[2]), std::stoi(l_oMatch[3]), l_oMatch[4],
                    std::stoi(l_oMatch[5])};
}

class TraceImageFailure : public ::testing::TestWithParam<FailureCase> {};

// A servo lost or a pen that does not lift part way through: one line names the servo and
// the stroke, the pen is lifted where its servo obeys, and no pen-down sample lies off the
// drawing (no travel with the pen down).
TEST_P(TraceImageFailure, NamesTheServoAndTheStrokeWithThePenLiftedWhereItCanBe) {
  const std::vector<cv::Point2d>& l_vReference = referenceDrawing();
  ASSERT_FALSE(l_vReference.empty()) << "no reference drawing";
  TempDir l_oDir;
  const long l_iFaultMs = millisecondsToSecondStroke();
  ASSERT_GT(l_iFaultMs, 0);
  std::vector<std::string> l_vSimArgs = {"--links", "5", "5", "--trace", ""};
  for (const std::string& l_sArg : GetParam().vSimArgs) {
    // "@" stands for the time of the fault.
    l_vSimArgs.push_back(l_sArg.back() == '@'
                             ? l_sArg.substr(0, l_sArg.size() - 1) + std::to_string(l_iFaultMs)
                             : l_sArg);
  }
  SimProcess l_oSim(l_vSimArgs, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();

  std::vector<std::string> l_vArgs = drawingArgs(writeSquares(l_oDir));
  l_vArgs.insert(l_vArgs.end(), {"--arrival-timeout", "1"});
  Drawing l_oDrawing(l_oDir, "failing", l_vArgs);
  EXPECT_EQ(l_oDrawing.finish(), 1);
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());

  const std::optional<FailedLine> l_oLine = parseFailed(l_oDrawing.lastErrLine());
  ASSERT_TRUE(l_oLine.has_value()) << l_oDrawing.lastErrLine();
  EXPECT_EQ(l_oLine->sCause.rfind(GetParam().sCause, 0), 0u) << l_oLine->sCause;
  EXPECT_EQ(l_oLine->iStrokes, kSquares);
  // Part way through, not after the last stroke (how far depends on the bus's timing).
  EXPECT_GE(l_oLine->iGoOn, 1) << l_oDrawing.lastErrLine();
  EXPECT_LE(l_oLine->iGoOn, kSquares) << l_oDrawing.lastErrLine();
  EXPECT_EQ(l_oLine->sPen,
            GetParam().bPenServoObeys ? "the pen is lifted" : "the pen could not be lifted");
  if (GetParam().bPenServoObeys) {
    EXPECT_TRUE(penIsUpIn(*l_oState));
    EXPECT_EQ(l_oState->servo(2)->goal_writes, l_oState->servo(1)->goal_writes);
  }
  TraceReader l_oTrace(l_oSim.tracePath());
  const std::vector<Sample>& l_vSamples = l_oTrace.update();
  const std::vector<cv::Point2d> l_vTips =
      penDownTips(l_vSamples, 0, l_vSamples.size(), penThreshold());
  EXPECT_EQ(countAway(l_vTips, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TraceImageFailure,
    ::testing::Values(FailureCase{"FirstLinkFallsSilent",
                                  {"--silent-after", "1:" FAULT_AFTER},
                                  "servo 1 stopped answering on " CARTREACH_SIM_DEVICE,
                                  true},
                      FailureCase{"PenServoFallsSilent",
                                  {"--silent-after", "2:" FAULT_AFTER},
                                  "servo 2 stopped answering on " CARTREACH_SIM_DEVICE,
                                  false},
                      FailureCase{"SecondLinkFallsSilent",
                                  {"--silent-after", "3:" FAULT_AFTER},
                                  "servo 3 stopped answering on " CARTREACH_SIM_DEVICE,
                                  true},
                      FailureCase{"PenServoLosesTorque",
                                  {"--torque-off-after", "2:@"},
                                  "servo 2 did not reach the pen up",
                                  false}),
    [](const ::testing::TestParamInfo<FailureCase>& p_oInfo) { return p_oInfo.param.sName; });

// The simulator gone in the middle of a stroke: the run ends at once (no wait on one spot),
// naming every servo and the stroke.
TEST(TraceImageFailure, SimulatorStoppedEndsAtOnceNamingEveryServo) {
  TempDir l_oDir;
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  TraceReader l_oTrace(l_oSim.tracePath());
  Drawing l_oDrawing(l_oDir, "orphaned", drawingArgs(writeSquares(l_oDir)));
  ASSERT_TRUE(waitFor(l_oTrace, l_oDrawing, [](const std::vector<Sample>& p_vSamples) {
    return atMoment(Moment::kPenDownMidStroke, p_vSamples);
  }));
  l_oSim.kill();
  const Clock::time_point l_oKilled = Clock::now();
  EXPECT_EQ(l_oDrawing.finish(), 1);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - l_oKilled).count(), 2.0);
  const std::optional<FailedLine> l_oLine = parseFailed(l_oDrawing.lastErrLine());
  ASSERT_TRUE(l_oLine.has_value()) << l_oDrawing.lastErrLine();
  EXPECT_EQ(l_oLine->sCause, "servos 1, 2 and 3 stopped answering on " CARTREACH_SIM_DEVICE);
  EXPECT_EQ(l_oLine->sPen, "the pen could not be lifted");
  EXPECT_EQ(l_oLine->iGoOn, l_oLine->iStroke);
}

// A second Ctrl-C while the pen is being lifted ends the run at once.
TEST(TraceImageStopAtOnce, SecondInterruptDoesNotWaitForThePen) {
  TempDir l_oDir;
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  TraceReader l_oTrace(l_oSim.tracePath());
  Drawing l_oDrawing(l_oDir, "impatient", drawingArgs(writeSquares(l_oDir)));
  ASSERT_TRUE(waitFor(l_oTrace, l_oDrawing, [](const std::vector<Sample>& p_vSamples) {
    return atMoment(Moment::kPenDownMidStroke, p_vSamples);
  }));
  l_oDrawing.child().sendSignal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  l_oDrawing.child().sendSignal(SIGINT);
  const Clock::time_point l_oSent = Clock::now();
  EXPECT_EQ(l_oDrawing.finish(), 130);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - l_oSent).count(), 0.5);
  EXPECT_NE(l_oDrawing.lastErrLine().find("the pen could not be lifted; to go on: --from-stroke"),
            std::string::npos)
      << l_oDrawing.lastErrLine();
  ASSERT_TRUE(l_oSim.stop().has_value());
}

// A pseudo-terminal for the drawing's standard input and error, as a person's terminal.
class Terminal {
 public:
  Terminal() {
    m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_iMaster >= 0 && grantpt(m_iMaster) == 0 && unlockpt(m_iMaster) == 0) {
      m_sSlave = ptsname(m_iMaster);
    }
  }
  ~Terminal() {
    if (m_iMaster >= 0) {
      close(m_iMaster);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  const std::string& slave() const { return m_sSlave; }
  // Takes what the program wrote so far (it would block once the buffer is full).
  const std::string& drain() {
    while (true) {
      struct pollfd l_oOutput {};
      l_oOutput.fd = m_iMaster;
      l_oOutput.events = POLLIN;
      if (poll(&l_oOutput, 1, 0) <= 0 || (l_oOutput.revents & POLLIN) == 0) {
        return m_sText;
      }
      char l_aBytes[4096];
      const ssize_t l_iRead = read(m_iMaster, l_aBytes, sizeof l_aBytes);
      if (l_iRead <= 0) {
        return m_sText;
      }
      m_sText.append(l_aBytes, static_cast<std::size_t>(l_iRead));
    }
  }
  bool type(char p_cKey) { return write(m_iMaster, &p_cKey, 1) == 1; }
  // The line discipline's flags as the program left them.
  tcflag_t localFlags() const {
    struct termios l_oMode {};
    tcgetattr(m_iMaster, &l_oMode);
    return l_oMode.c_lflag;
  }

 private:
  int m_iMaster = -1;
  std::string m_sSlave;
  std::string m_sText;
};

// The space bar pauses with the pen lifted and the arm held, and again goes on; the drawing
// is then the uninterrupted one, its progress never going back.
TEST(TraceImagePause, SpaceLiftsThePenHoldsTheArmAndGoesOnWhereItWas) {
  const std::vector<cv::Point2d>& l_vReference = referenceDrawing();
  ASSERT_FALSE(l_vReference.empty()) << "no reference drawing";
  TempDir l_oDir;
  Terminal l_oTerminal;
  ASSERT_FALSE(l_oTerminal.slave().empty());
  const tcflag_t l_uiFlagsBefore = l_oTerminal.localFlags();
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  TraceReader l_oTrace(l_oSim.tracePath());
  Drawing l_oDrawing(l_oDir, "paused", drawingArgs(writeSquares(l_oDir)), l_oTerminal.slave());
  ASSERT_TRUE(waitFor(l_oTrace, l_oDrawing, [&](const std::vector<Sample>& p_vSamples) {
    l_oTerminal.drain();
    return atMoment(Moment::kPenDownMidStroke, p_vSamples);
  }));
  ASSERT_TRUE(l_oTerminal.type(' '));
  std::size_t l_iPaused = 0;
  ASSERT_TRUE(waitFor(l_oTrace, l_oDrawing, [&](const std::vector<Sample>& p_vSamples) {
    l_oTerminal.drain();
    l_iPaused = p_vSamples.size();
    return std::abs(p_vSamples.back().aPresent[1] - rawOfDegrees(kPenUpDeg)) <= 2;
  })) << "the pen was not lifted";
  const std::chrono::duration<double> l_oHeld(1.0);
  const Clock::time_point l_oUntil =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(l_oHeld);
  while (Clock::now() < l_oUntil) {
    l_oTerminal.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<Sample> l_vWhilePaused = l_oTrace.update();
  ASSERT_GT(l_vWhilePaused.size(), l_iPaused + 10);
  for (std::size_t l_i = l_iPaused; l_i < l_vWhilePaused.size(); ++l_i) {
    EXPECT_EQ(l_vWhilePaused[l_i].aGoal[0], l_vWhilePaused[l_iPaused - 1].aGoal[0]);
    EXPECT_EQ(l_vWhilePaused[l_i].aGoal[2], l_vWhilePaused[l_iPaused - 1].aGoal[2]);
    EXPECT_NEAR(l_vWhilePaused[l_i].aPresent[1], rawOfDegrees(kPenUpDeg), 2);
  }
  EXPECT_NE(l_oTerminal.drain().find("paused"), std::string::npos);
  ASSERT_TRUE(l_oTerminal.type(' '));
  while (l_oDrawing.child().isRunning() && !l_oDrawing.child().waitForExit(0.01)) {
    l_oTerminal.drain();
  }
  EXPECT_EQ(l_oDrawing.finish(), 0);
  const std::string l_sShown = l_oTerminal.drain();
  ASSERT_TRUE(l_oSim.stop().has_value());

  const std::vector<Sample>& l_vSamples = l_oTrace.update();
  const std::vector<cv::Point2d> l_vTips =
      penDownTips(l_vSamples, 0, l_vSamples.size(), penThreshold());
  EXPECT_EQ(countAway(l_vTips, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
  EXPECT_EQ(countAway(l_vReference, l_vTips, kOnTheDrawingMm), 0u) << "left out";

  // The progress shown: whole percentages that never go back, 100 only at the last stroke,
  // then what was drawn.
  std::vector<std::string> l_vShown;
  std::string l_sPart;
  for (const char l_cChar : l_sShown) {
    if (l_cChar == '\r' || l_cChar == '\n') {
      if (!l_sPart.empty()) {
        l_vShown.push_back(l_sPart);
      }
      l_sPart.clear();
    } else {
      l_sPart += l_cChar;
    }
  }
  static const std::regex s_oProgress(R"(traceImage: stroke (\d+) of 4, +(\d+)% drawn, .*)");
  int l_iLast = -1;
  int l_iLines = 0;
  for (const std::string& l_sLine : l_vShown) {
    std::smatch l_oMatch;
    if (!std::regex_search(l_sLine, l_oMatch, s_oProgress)) {
      continue;
    }
    ++l_iLines;
    const int l_iPercent = std::stoi(l_oMatch[2]);
    EXPECT_GE(l_iPercent, l_iLast) << l_sLine;
    if (l_iPercent == 100) {
      EXPECT_EQ(l_oMatch[1], "4") << l_sLine;
    }
    l_iLast = l_iPercent;
  }
  EXPECT_GT(l_iLines, 5);
  EXPECT_EQ(l_iLast, 100);
  ASSERT_FALSE(l_vShown.empty());
  EXPECT_EQ(l_vShown.back().rfind("traceImage: drew strokes 1 to 4 of 4 (", 0), 0u)
      << l_vShown.back();
  // The terminal's own mode is back.
  EXPECT_EQ(l_oTerminal.localFlags() & (ICANON | ECHO), l_uiFlagsBefore & (ICANON | ECHO));
}

// Only the plan knows its strokes: a --from-stroke beyond it is a bad command line all the same,
// refused before any device is opened.
TEST(TraceImageFromStroke, BeyondThePlanIsRefusedWithOneLine) {
  TempDir l_oDir;
  std::vector<std::string> l_vArgs = drawingArgs(writeSquares(l_oDir));
  l_vArgs.insert(l_vArgs.end(), {"--from-stroke", "5"});
  // No simulator: nothing may be opened.
  const ChildRun l_oRun = runChild(l_vArgs, kHangGuardSeconds, runEnvironment());
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 2);
  EXPECT_EQ(splitLines(l_oRun.sErr),
            std::vector<std::string>{"traceImage: --from-stroke 5 is outside the plan's strokes 1 "
                                     "to 4"});
  for (const std::string& l_sLine : l_oRun.vOut) {
    EXPECT_EQ(l_sLine.find("MotorChain"), std::string::npos) << l_sLine;
  }
}

// --pen-up and --pen-down are the middle joint's goals on the wire.
TEST(TraceImagePenHeights, MiddleJointGoalsAreTheGivenAngles) {
  const std::vector<cv::Point2d>& l_vReference = referenceDrawing();
  ASSERT_FALSE(l_vReference.empty()) << "no reference drawing";
  TempDir l_oDir;
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  std::vector<std::string> l_vArgs = drawingArgs(writeSquares(l_oDir));
  l_vArgs.insert(l_vArgs.end(), {"--pen-up", "-55", "--pen-down", "-80"});
  Drawing l_oDrawing(l_oDir, "heights", l_vArgs);
  EXPECT_EQ(l_oDrawing.finish(), 0) << l_oDrawing.lastErrLine();
  ASSERT_TRUE(l_oSim.stop().has_value());
  TraceReader l_oTrace(l_oSim.tracePath());
  const std::vector<Sample>& l_vSamples = l_oTrace.update();
  const int l_iUp = rawOfDegrees(-55.0);
  const int l_iDown = rawOfDegrees(-80.0);
  std::map<int, int> l_oHeld;  // servo 2's goals after it first went up, and how often
  bool l_bUp = false;
  for (const Sample& l_oSample : l_vSamples) {
    l_bUp = l_bUp || l_oSample.aGoal[1] == l_iUp;
    if (l_bUp) {
      ++l_oHeld[l_oSample.aGoal[1]];
      EXPECT_GE(l_oSample.aGoal[1], l_iDown);
      EXPECT_LE(l_oSample.aGoal[1], l_iUp);
    }
  }
  ASSERT_GE(l_oHeld.size(), 2u);
  // The two most held goals are the two heights; the others are the ramp between them.
  std::vector<std::pair<int, int>> l_vByCount;
  for (const auto& [l_iGoal, l_iCount] : l_oHeld) {
    l_vByCount.emplace_back(l_iCount, l_iGoal);
  }
  std::sort(l_vByCount.rbegin(), l_vByCount.rend());
  EXPECT_EQ((std::set<int>{l_vByCount[0].second, l_vByCount[1].second}),
            (std::set<int>{l_iUp, l_iDown}));
  const std::vector<cv::Point2d> l_vTips =
      penDownTips(l_vSamples, 0, l_vSamples.size(), (-55.0 - 80.0) / 2.0);
  EXPECT_EQ(countAway(l_vTips, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
  EXPECT_EQ(countAway(l_vReference, l_vTips, kOnTheDrawingMm), 0u) << "left out";
}

// The dry run's time estimate counts the pen's travel between the heights given.
TEST(TraceImagePenHeights, DryRunEstimateTakesTheHeights) {
  TempDir l_oDir;
  const std::string l_sImage = writeSquares(l_oDir);
  const auto l_fnSeconds = [&](const std::vector<std::string>& p_vMore) {
    std::vector<std::string> l_vArgs = drawingArgs(l_sImage);
    l_vArgs.push_back("--dry-run");
    l_vArgs.insert(l_vArgs.end(), p_vMore.begin(), p_vMore.end());
    const ChildRun l_oRun = runChild(l_vArgs, kHangGuardSeconds, runEnvironment());
    static const std::regex s_oPlan(R"(\[INFO\] \(traceImage\) plan: .*, about (\d+(?:\.\d+)?) s)");
    for (const std::string& l_sLine : l_oRun.vOut) {
      std::smatch l_oMatch;
      if (std::regex_match(l_sLine, l_oMatch, s_oPlan)) {
        return std::stod(l_oMatch[1]);
      }
    }
    return -1.0;
  };
  const double l_fDefault = l_fnSeconds({});
  const double l_fFarApart = l_fnSeconds({"--pen-up", "150", "--pen-down", "-150"});
  ASSERT_GT(l_fDefault, 0.0);
  // 300 degrees instead of 20, twice for each of the four strokes: over 0.4 s each way.
  EXPECT_GE(l_fFarApart, l_fDefault + 3.0);
}

// After armctl home (which leaves the servos at a tenth of their speed) the drawing is the
// one a fresh arm makes: the moving speed is set at the start.
TEST(TraceImageSpeed, DrawingAfterArmctlHomeIsTheFreshArmsDrawing) {
  const std::vector<cv::Point2d>& l_vReference = referenceDrawing();
  ASSERT_FALSE(l_vReference.empty()) << "no reference drawing";
  TempDir l_oDir;
  SimProcess l_oSim({"--links", "5", "5", "--trace", ""}, CARTREACH_SIM_DEVICE);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oHome =
      runChild({CARTREACH_ARMCTL, "home"}, kHangGuardSeconds, runEnvironment());
  ASSERT_TRUE(l_oHome.bExited);
  ASSERT_EQ(l_oHome.iExitStatus, 0) << l_oHome.sErr;
  TraceReader l_oTrace(l_oSim.tracePath());
  const std::size_t l_iHomed = l_oTrace.update().size();
  Drawing l_oDrawing(l_oDir, "after-home", drawingArgs(writeSquares(l_oDir)));
  EXPECT_EQ(l_oDrawing.finish(), 0) << l_oDrawing.lastErrLine();
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.moving_speed, 0) << "servo " << l_oServo.id;
  }
  const std::vector<Sample>& l_vSamples = l_oTrace.update();
  // Home has the pen down (-90 deg): the drawing begins by lifting it where it stands.
  std::size_t l_iLifted = l_iHomed;
  while (l_iLifted < l_vSamples.size() && l_vSamples[l_iLifted].penDown(penThreshold())) {
    EXPECT_EQ(l_vSamples[l_iLifted].aGoal[0], l_vSamples[l_iHomed].aGoal[0]);
    EXPECT_EQ(l_vSamples[l_iLifted].aGoal[2], l_vSamples[l_iHomed].aGoal[2]);
    ++l_iLifted;
  }
  const std::vector<cv::Point2d> l_vTips =
      penDownTips(l_vSamples, l_iLifted, l_vSamples.size(), penThreshold());
  EXPECT_EQ(countAway(l_vTips, l_vReference, kOnTheDrawingMm), 0u) << "off the drawing";
  EXPECT_EQ(countAway(l_vReference, l_vTips, kOnTheDrawingMm), 0u) << "left out";
}

}  // namespace
