/*
 * Checks the tracer against a fake bus that records its calls, so the exact goals, printed lines
 * and canvas marks can be compared. Tests build contours from named targets, hand them to send()
 * or sendLists(), and then read m_vLines, m_oCanvas and commands(). The record is shared between
 * tests, so SetUp() clears it before each one. The rules expected are that even points are visited
 * and printed, that a command goes out only for a target with two solutions, and that lists which
 * do not correspond are refused before anything moves.
 */
#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "ContourTracing.h"
#include "FakeBus.h"
#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "TestText.h"

namespace {

// The driver on the fake bus: its handlers come from the fake's factories.
const MotorChain::BusFactories kFakeBus{fakebus::getPortHandler, fakebus::getPacketHandler};

using PixelContours = std::vector<std::vector<cv::Point>>;
using WorkspaceContours = std::vector<std::vector<float>>;
using Command = std::array<int, 3>;  // raw goal positions of motors 1, 2, 3

constexpr int kGoalPosition = 30;
// Raw goals: the middle joint at -70 and -90 deg, q2 = +90 deg mirrored on motor 3.
constexpr int kMiddleFirstPoint = 272;
constexpr int kMiddleTracing = 204;
// The same number as kMiddleTracing by another route: the middle joint stands at -90 deg, while
// motor 3 takes +90 deg with its sign turned. The two names keep apart which joint an expectation
// is about.
constexpr int kQ2Right = 204;

// Workspace points [mm] for L1 = 10 cm, L2 = 5 cm.
struct Target {
  float fX;
  float fY;
};
constexpr Target kReachA{100.0f, 50.0f};    // (10, 5) cm: q1 = 0, q2 = 90 deg
constexpr Target kReachB{50.0f, 100.0f};    // (5, 10) cm: q1 = 36.87 deg, q2 = 90 deg
// 15 cm is exactly L1 + L2, so the arm can only be straight and its two solutions fall together;
// such a point is not sent.
constexpr Target kStretched{150.0f, 0.0f};  // (15, 0) cm: one solution
constexpr Target kOutOfReach{200.0f, 0.0f};
constexpr int kRawQ1A = 511;
constexpr int kRawQ1B = 637;

// A contour through the given targets; pixel j is (j + 1, 2 j + 3).
struct Contour {
  std::vector<cv::Point> vPixels;
  std::vector<float> vMm;
};

Contour contourThrough(const std::vector<Target>& p_vTargets) {
  Contour l_oContour;
  for (std::size_t l_iPoint = 0; l_iPoint < p_vTargets.size(); ++l_iPoint) {
    const int l_iIndex = static_cast<int>(l_iPoint);
    // x and y never agree (point 2 is pixel (3, 7)), so a printed line with the two swapped cannot
    // pass.
    l_oContour.vPixels.emplace_back(l_iIndex + 1, 2 * l_iIndex + 3);
    l_oContour.vMm.push_back(p_vTargets[l_iPoint].fX);
    l_oContour.vMm.push_back(p_vTargets[l_iPoint].fY);
  }
  return l_oContour;
}

// Uses the stream's default format, so 10.0f gives "10"; std::to_string would give "10.000000" and
// match no printed line.
std::string fmt(float p_fValue) {
  std::ostringstream l_oText;
  l_oText << p_fValue;
  return l_oText.str();
}

bool isInverseKinematicsLine(const std::string& p_sLine) {
  return p_sLine.rfind("[INFO] cos_q2= ", 0) == 0 ||
         p_sLine.rfind("[INFO] Inverse Kinematics: ", 0) == 0 ||
         p_sLine.rfind("\t(x, y)->(q1, q2) = (", 0) == 0;
}

// The tracer's own lines: everything but the inverse kinematics' working.
std::vector<std::string> ownLines(const std::vector<std::string>& p_vLines) {
  std::vector<std::string> l_vOwn;
  for (const std::string& l_sLine : p_vLines) {
    if (!isInverseKinematicsLine(l_sLine)) {
      l_vOwn.push_back(l_sLine);
    }
  }
  return l_vOwn;
}

// The tracer's lines for one contour whose visited points all have the given target.
std::vector<std::string> expectedLines(std::size_t p_iContour, const Contour& p_oContour) {
  const std::size_t l_iPoints = p_oContour.vMm.size() / 2;
  std::vector<std::string> l_vLines = {"[INFO] (sendContours) contour #" +
                                       std::to_string(p_iContour) +
                                       " , # of pts = " + std::to_string(l_iPoints)};
  for (std::size_t l_iPoint = 0; l_iPoint < l_iPoints; l_iPoint += 2) {
    const cv::Point l_oPixel = p_oContour.vPixels[l_iPoint];
    l_vLines.push_back("l_point #" + std::to_string(l_iPoint));
    // The pixel is printed y first and the target in cm: pixel (1, 3) at 100, 50 mm reads (3,1)
    // --> (10,5).
    l_vLines.push_back("CurrentPoint = (" + std::to_string(l_oPixel.y) + "," +
                       std::to_string(l_oPixel.x) + ") --> (" +
                       fmt(p_oContour.vMm[2 * l_iPoint] / 10.0f) + "," +
                       fmt(p_oContour.vMm[2 * l_iPoint + 1] / 10.0f) + ")");
  }
  return l_vLines;
}

}  // namespace

class SendContoursOnFakeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the fake is cleared first, then the chain is opened, and only then is the
    // call count taken, so the opening calls do not count as movement.
    fakebus::reset();
    ConsoleCapture l_oQuiet;
    m_oChain.setDeviceName("fake-port");
    m_oChain.setProtocolVersion(2.0f);
    m_oChain.openPort();
    m_iCallsBefore = fakebus::calls().size();
  }

  void send(const std::vector<Contour>& p_vContours, float p_fL1 = 10.0f, float p_fL2 = 5.0f) {
    PixelContours l_vPixels;
    WorkspaceContours l_vMm;
    for (const Contour& l_oContour : p_vContours) {
      l_vPixels.push_back(l_oContour.vPixels);
      l_vMm.push_back(l_oContour.vMm);
    }
    sendLists(l_vPixels, l_vMm, p_fL1, p_fL2);
  }

  void sendLists(const PixelContours& p_vPixels, const WorkspaceContours& p_vMm,
                 float p_fL1 = 10.0f, float p_fL2 = 5.0f) {
    ConsoleCapture l_oConsole;
    // Calls the inner function rather than sendContours, because it hands back the canvas for
    // checking. The lines are read while l_oConsole is still capturing.
    m_oCanvas = vision::detail::traceContours(p_vPixels, p_vMm, m_oChain, p_fL1, p_fL2, 0);
    m_vLines = l_oConsole.lines();
  }

  // The goal-position commands, three writes each to motors 1, 2, 3 in order.
  std::vector<Command> commands() const {
    const std::vector<fakebus::Call> l_vWrites = fakebus::callsOf("write2ByteTxRx");
    std::vector<Command> l_vCommands;
    // EXPECT and not ASSERT, as a function that returns a value cannot use ASSERT. An incomplete
    // group is reported here and then left out by the loop bound: 7 writes give two commands, not
    // a read past the end.
    EXPECT_EQ(l_vWrites.size() % 3, 0u);
    for (std::size_t l_iWrite = 0; l_iWrite + 2 < l_vWrites.size(); l_iWrite += 3) {
      Command l_oCommand{};
      for (int l_iMotor = 0; l_iMotor < 3; ++l_iMotor) {
        const fakebus::Call& l_oCall = l_vWrites[l_iWrite + l_iMotor];
        EXPECT_EQ(l_oCall.id, l_iMotor + 1);
        EXPECT_EQ(l_oCall.address, kGoalPosition);
        l_oCommand[l_iMotor] = l_oCall.value;
      }
      l_vCommands.push_back(l_oCommand);
    }
    return l_vCommands;
  }

  std::size_t busCallsSinceSetUp() const { return fakebus::calls().size() - m_iCallsBefore; }

  MotorChain m_oChain{kFakeBus};
  std::size_t m_iCallsBefore = 0;
  std::vector<std::string> m_vLines;
  cv::Mat m_oCanvas;
};

struct VisitCase {
  std::size_t iPoints;
  std::vector<std::size_t> vVisited;
};

class SendContoursVisits : public SendContoursOnFakeBus,
                           public ::testing::WithParamInterface<VisitCase> {};

TEST_P(SendContoursVisits, VisitsTheEvenPointsOfAContour) {
  // Every target is reachable, so the number of commands must equal the number of visits.
  const Contour l_oContour = contourThrough(std::vector<Target>(GetParam().iPoints, kReachA));
  send({l_oContour});

  EXPECT_EQ(ownLines(m_vLines), expectedLines(0, l_oContour));
  std::vector<std::string> l_vPointLines;
  for (const std::string& l_sLine : m_vLines) {
    if (l_sLine.rfind("l_point #", 0) == 0) {
      l_vPointLines.push_back(l_sLine);
    }
  }
  std::vector<std::string> l_vExpected;
  // expectedLines() steps by two just as the tracer should; the list written out in the case
  // checks the visits without relying on that loop.
  for (std::size_t l_iPoint : GetParam().vVisited) {
    l_vExpected.push_back("l_point #" + std::to_string(l_iPoint));
  }
  EXPECT_EQ(l_vPointLines, l_vExpected);
  EXPECT_EQ(commands().size(), GetParam().vVisited.size());
}

// n points give (n + 1) / 2 visits, rounded down: 3 points give 0 and 2, 6 points give 0, 2 and 4,
// and an empty contour gives only its heading line.
INSTANTIATE_TEST_SUITE_P(PointCounts, SendContoursVisits,
                         ::testing::Values(VisitCase{0, {}}, VisitCase{1, {0}}, VisitCase{2, {0}},
                                           VisitCase{3, {0, 2}}, VisitCase{6, {0, 2, 4}}),
                         [](const ::testing::TestParamInfo<VisitCase>& p_oInfo) {
                           return "Points" + std::to_string(p_oInfo.param.iPoints);
                         });

TEST_F(SendContoursOnFakeBus, PrintsEachLineExactlyAroundTheInverseKinematics) {
  const PixelContours l_vPixels = {{cv::Point(320, 240)}, {}};
  const WorkspaceContours l_vMm = {{24.0f, 32.0f}, {}};
  std::vector<std::string> l_vInverseKinematics;
  {
    // Takes the solver's own lines for the same point, 24 and 32 mm being 2.4 and 3.2 cm, so this
    // test need not know their wording. The block ends this capture before sendLists() starts
    // another.
    ConsoleCapture l_oConsole;
    computeInverseKinematics(2.4f, 3.2f, 5.0f, 5.0f);
    l_vInverseKinematics = l_oConsole.lines();
  }
  ASSERT_FALSE(l_vInverseKinematics.empty());

  sendLists(l_vPixels, l_vMm, 5.0f, 5.0f);

  std::vector<std::string> l_vExpected = {"[INFO] (sendContours) contour #0 , # of pts = 1",
                                          "l_point #0", "CurrentPoint = (240,320) --> (2.4,3.2)"};
  l_vExpected.insert(l_vExpected.end(), l_vInverseKinematics.begin(), l_vInverseKinematics.end());
  // The empty second contour still gets its heading, but no command.
  l_vExpected.push_back("[INFO] (sendContours) contour #1 , # of pts = 0");
  EXPECT_EQ(m_vLines, l_vExpected);
  EXPECT_EQ(commands().size(), 1u);
}

TEST_F(SendContoursOnFakeBus, MiddleJointIsMinus70ForPointZeroOfEachContourThenMinus90) {
  send({contourThrough({kReachA, kOutOfReach, kReachB, kOutOfReach, kReachA}),
        contourThrough({kReachB})});

  // Visited are points 0, 2 and 4 of the first contour and point 0 of the second, which starts
  // again at -70 deg.
  const std::vector<Command> l_vExpected = {{kRawQ1A, kMiddleFirstPoint, kQ2Right},
                                            {kRawQ1B, kMiddleTracing, kQ2Right},
                                            {kRawQ1A, kMiddleTracing, kQ2Right},
                                            {kRawQ1B, kMiddleFirstPoint, kQ2Right}};
  EXPECT_EQ(commands(), l_vExpected);
}

struct FirstPointCase {
  const char* sName;
  float fL1;
  float fL2;
  Target oFirst;  // fewer than two solutions
  Target oNext;   // two solutions: q1 = 0, q2 = 90 deg
};

class SendContoursFirstPointNotSent : public SendContoursOnFakeBus,
                                      public ::testing::WithParamInterface<FirstPointCase> {};

TEST_P(SendContoursFirstPointNotSent, NextCommandAlreadyCarriesMinus90) {
  const FirstPointCase l_oCase = GetParam();
  // Index 1 repeats the unsent target but is skipped anyway; index 2 is the first to be sent.
  // Since -70 deg belongs to point 0 and not to the first command, it does not appear here.
  const Contour l_oContour = contourThrough({l_oCase.oFirst, l_oCase.oFirst, l_oCase.oNext});
  send({l_oContour}, l_oCase.fL1, l_oCase.fL2);

  const std::vector<Command> l_vExpected = {{kRawQ1A, kMiddleTracing, kQ2Right}};
  EXPECT_EQ(commands(), l_vExpected);
  // The skipped point is still printed.
  EXPECT_EQ(ownLines(m_vLines), expectedLines(0, l_oContour));
}

// Each first target lacks a second solution for its own reason: 15 = 10 + 5 cm is fully stretched,
// 20 cm is beyond both links, 0 cm is nearer than 10 - 5 = 5 cm, and 2 = 1 + 1 cm repeats the
// stretched case with other links.
INSTANTIATE_TEST_SUITE_P(
    Targets, SendContoursFirstPointNotSent,
    ::testing::Values(FirstPointCase{"Stretched", 10.0f, 5.0f, kStretched, kReachA},
                      FirstPointCase{"OutOfReach", 10.0f, 5.0f, kOutOfReach, kReachA},
                      FirstPointCase{"InsideInnerCircle", 10.0f, 5.0f, Target{0.0f, 0.0f}, kReachA},
                      FirstPointCase{"StretchedShortLinks", 1.0f, 1.0f, Target{20.0f, 0.0f},
                                     Target{10.0f, 10.0f}}),
    [](const ::testing::TestParamInfo<FirstPointCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST_F(SendContoursOnFakeBus, PointsWithFewerThanTwoSolutionsAreVisitedButNotSent) {
  // Indices 0, 2, 4 and 6 are visited; 2 is stretched and 4 out of reach, so only 0 and 6 reach
  // the motors.
  const Contour l_oContour =
      contourThrough({kReachA, kReachA, kStretched, kReachA, kOutOfReach, kReachA, kReachB});
  send({l_oContour});

  const std::vector<Command> l_vExpected = {{kRawQ1A, kMiddleFirstPoint, kQ2Right},
                                            {kRawQ1B, kMiddleTracing, kQ2Right}};
  EXPECT_EQ(commands(), l_vExpected);
  EXPECT_EQ(ownLines(m_vLines), expectedLines(0, l_oContour));
}

TEST_F(SendContoursOnFakeBus, FailedCommandDoesNotStopTracing) {
  const fakebus::Reply l_oFailed{-3001, 0, 0};
  // Three failed replies cover the three writes of the first command. The fake records a write
  // even when it fails, so that command still shows up whole before the next.
  fakebus::scriptReplies("write2ByteTxRx", {l_oFailed, l_oFailed, l_oFailed});
  send({contourThrough({kReachA, kReachA, kReachB})});

  const std::vector<Command> l_vExpected = {{kRawQ1A, kMiddleFirstPoint, kQ2Right},
                                            {kRawQ1B, kMiddleTracing, kQ2Right}};
  EXPECT_EQ(commands(), l_vExpected);
}

TEST_F(SendContoursOnFakeBus, MarksVisitedPixelsOnTheCanvasAndIgnoresThoseOffIt) {
  // The visited indices 0, 2, 4 and 6 leave the 0 to 239 canvas by one pixel on the left, right,
  // top and bottom. The odd ones lie on it and would show if they were visited.
  const std::vector<cv::Point> l_vOffCanvas = {
      cv::Point(-1, 5), cv::Point(1, 1), cv::Point(240, 3), cv::Point(2, 2),
      cv::Point(5, -1), cv::Point(3, 3), cv::Point(0, 240)};
  // Visits per contour are 1, 4 and 2, hence the seven commands expected below.
  const PixelContours l_vPixels = {
      {cv::Point(10, 20)}, l_vOffCanvas, {cv::Point(239, 239), cv::Point(4, 4), cv::Point(0, 0)}};
  WorkspaceContours l_vMm;
  for (const std::vector<cv::Point>& l_vContour : l_vPixels) {
    l_vMm.emplace_back();
    for (std::size_t l_iPoint = 0; l_iPoint < l_vContour.size(); ++l_iPoint) {
      l_vMm.back().push_back(kReachA.fX);
      l_vMm.back().push_back(kReachA.fY);
    }
  }
  sendLists(l_vPixels, l_vMm);

  // The property is negative when no such window exists.
  EXPECT_GE(cv::getWindowProperty("Current contour", cv::WND_PROP_AUTOSIZE), 0);
  ASSERT_EQ(m_oCanvas.rows, 240);
  ASSERT_EQ(m_oCanvas.cols, 240);
  ASSERT_EQ(m_oCanvas.type(), CV_8UC3);
  // The marks of every contour stay; the odd points are not visited.
  std::vector<cv::Point> l_vMarked;
  // The scan goes row by row, so marks are found in the order of y and not of tracing: (0, 0)
  // comes first though it is traced last.
  for (int l_iRow = 0; l_iRow < m_oCanvas.rows; ++l_iRow) {
    for (int l_iCol = 0; l_iCol < m_oCanvas.cols; ++l_iCol) {
      const cv::Vec3b l_oPixel = m_oCanvas.at<cv::Vec3b>(l_iRow, l_iCol);
      if (l_oPixel != cv::Vec3b(0, 0, 0)) {
        EXPECT_EQ(l_oPixel, cv::Vec3b(0, 0, 255));
        l_vMarked.emplace_back(l_iCol, l_iRow);
      }
    }
  }
  const std::vector<cv::Point> l_vExpectedMarks = {cv::Point(0, 0), cv::Point(10, 20),
                                                   cv::Point(239, 239)};
  EXPECT_EQ(l_vMarked, l_vExpectedMarks);
  // Points off the canvas are still printed and sent.
  EXPECT_EQ(commands().size(), 7u);
  const std::vector<std::string> l_vOwn = ownLines(m_vLines);
  EXPECT_NE(std::find(l_vOwn.begin(), l_vOwn.end(), "CurrentPoint = (5,-1) --> (10,5)"),
            l_vOwn.end());
  EXPECT_NE(std::find(l_vOwn.begin(), l_vOwn.end(), "CurrentPoint = (3,240) --> (10,5)"),
            l_vOwn.end());
}

TEST_F(SendContoursOnFakeBus, PixelContourLongerThanItsWorkspaceContourIsTraced) {
  // Three pixel points for one workspace point; an odd value count rounds down.
  const PixelContours l_vPixels = {{cv::Point(1, 1), cv::Point(2, 2), cv::Point(3, 3)},
                                   {cv::Point(4, 4)}};
  // Two values make one point and three make one and a half, rounded down to one, so 7.0 is
  // unused. If the pixel count ruled instead, pixel 2 of the first contour would be visited with
  // no target to read.
  const WorkspaceContours l_vMm = {{kReachA.fX, kReachA.fY}, {kReachB.fX, kReachB.fY, 7.0f}};
  sendLists(l_vPixels, l_vMm);

  const std::vector<Command> l_vExpected = {{kRawQ1A, kMiddleFirstPoint, kQ2Right},
                                            {kRawQ1B, kMiddleFirstPoint, kQ2Right}};
  EXPECT_EQ(commands(), l_vExpected);
}

struct RejectedCase {
  const char* sName;
  PixelContours vPixels;
  WorkspaceContours vMm;
  const char* sLine;
};

class SendContoursRejects : public SendContoursOnFakeBus,
                            public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(SendContoursRejects, PrintsOneErrorLineAndMovesNothing) {
  // A first window starts the GUI, so that an absent window can be asked about.
  cv::imshow("probe", cv::Mat::zeros(4, 4, CV_8UC3));
  // An earlier test in the same process may have left the tracer's window open, which would hide
  // whether this call opens one.
  cv::destroyWindow("Current contour");

  sendLists(GetParam().vPixels, GetParam().vMm);

  EXPECT_EQ(m_vLines, std::vector<std::string>{GetParam().sLine});
  EXPECT_EQ(busCallsSinceSetUp(), 0u);
  EXPECT_TRUE(m_oCanvas.empty());
  EXPECT_LT(cv::getWindowProperty("Current contour", cv::WND_PROP_AUTOSIZE), 0);
}

// The public function behaves as its detail.
TEST_P(SendContoursRejects, PublicFunctionPrintsTheSameLine) {
  ConsoleCapture l_oConsole;
  sendContours(GetParam().vPixels, GetParam().vMm, m_oChain, 10.0f, 5.0f, 0);
  EXPECT_EQ(l_oConsole.lines(), std::vector<std::string>{GetParam().sLine});
  EXPECT_EQ(busCallsSinceSetUp(), 0u);
}

const char* const kEmpty = "[ERROR](sendContours) Contour vector is empty!";
const char* const kMismatch = "[ERROR](sendContours) Contour vectors do not correspond!";

// The empty check comes before the mismatch: lists of 0 and 1 contours also differ in length but
// give kEmpty. ShortPixelContour has 2 pixels for 6 / 2 = 3 points and is refused, whereas spare
// pixels are accepted.
INSTANTIATE_TEST_SUITE_P(
    Lists, SendContoursRejects,
    ::testing::Values(RejectedCase{"BothEmpty", {}, {}, kEmpty},
                      RejectedCase{"PixelListEmpty", {}, {{100.0f, 50.0f}}, kEmpty},
                      RejectedCase{"WorkspaceListEmpty", {{cv::Point(1, 1)}}, {}, kEmpty},
                      RejectedCase{"FewerPixelContours",
                                   {{cv::Point(1, 1)}},
                                   {{100.0f, 50.0f}, {100.0f, 50.0f}},
                                   kMismatch},
                      RejectedCase{"MorePixelContours",
                                   {{cv::Point(1, 1)}, {cv::Point(2, 2)}},
                                   {{100.0f, 50.0f}},
                                   kMismatch},
                      RejectedCase{"ShortPixelContour",
                                   {{cv::Point(1, 1), cv::Point(2, 2)}},
                                   {{100.0f, 50.0f, 100.0f, 50.0f, 100.0f, 50.0f}},
                                   kMismatch},
                      // A later mismatch stops the whole call before the first contour moves.
                      RejectedCase{"LaterContourShort",
                                   {{cv::Point(1, 1)}, {}},
                                   {{100.0f, 50.0f}, {100.0f, 50.0f}},
                                   kMismatch}),
    [](const ::testing::TestParamInfo<RejectedCase>& p_oInfo) { return p_oInfo.param.sName; });
