/*
 * Runs the makeSampleImage program as a child process and checks its exit status, its console and
 * what it leaves on disk. A good run must give a readable image whose size and key pixels match. A
 * bad command line or an unwritable path must give an error message, nothing on standard output
 * and no file. The tests that look at files take a new TempDir, so nothing left by an earlier run
 * can decide the outcome.
 */
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

// A hang guard only: the program writes one small image.
constexpr double kHangGuardSeconds = 60.0;

// Runs makeSampleImage with p_vArgs; its console goes to files of runChild's own directory,
// apart from the directory a test watches.
ChildRun runMakeSample(const std::vector<std::string>& p_vArgs) {
  // The program itself comes first, as runChild expects a whole command line, and the test's
  // arguments follow in order.
  std::vector<std::string> l_vArgs = {CARTREACH_MAKE_SAMPLE_IMAGE};
  l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
  return runChild(l_vArgs, kHangGuardSeconds);
}

bool isEmptyDirectory(const std::string& p_sPath) {
  return std::filesystem::is_empty(std::filesystem::path(p_sPath));
}

TEST(MakeSampleImage, HelpPrintsTheUsageAndExitsZero) {
  const ChildRun l_oRun = runMakeSample({"--help"});
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  ASSERT_FALSE(l_oRun.vOut.empty());
  EXPECT_EQ(l_oRun.vOut.front(), "usage: makeSampleImage OUTPUT.png");
  EXPECT_EQ(l_oRun.sErr, "");
}

TEST(MakeSampleImage, WritesTheSampleOfThreeOutlines) {
  TempDir l_oWork;
  const std::string l_sPath = l_oWork.file("sample.png");
  const ChildRun l_oRun = runMakeSample({l_sPath});
  ASSERT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const cv::Mat l_oImage = cv::imread(l_sPath, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l_oImage.empty());
  EXPECT_EQ(l_oImage.cols, 160);
  EXPECT_EQ(l_oImage.rows, 100);
  // The ring's middle is black, its band and the rectangle white.
  EXPECT_EQ(l_oImage.at<uchar>(50, 46), 0);
  // at() takes the row, then the column: 12 pixels right of the ring's middle at column 46 is
  // column 58, inside the band.
  EXPECT_EQ(l_oImage.at<uchar>(50, 46 + 12), 255);
  EXPECT_EQ(l_oImage.at<uchar>(45, 110), 255);
}

struct BadCase {
  const char* sName;
  std::vector<std::string> vArgs;  // "@" stands for a path in the watched directory
  int iStatus;
  const char* sError;  // part of standard error
};

void PrintTo(const BadCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class MakeSampleImageRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(MakeSampleImageRejects, SaysWhyExitsNonZeroAndWritesNothing) {
  TempDir l_oWork;
  std::vector<std::string> l_vArgs;
  for (const std::string& l_sArg : GetParam().vArgs) {
    // "@a.png" becomes a.png inside l_oWork, while "--size" is passed as it is. The path can only
    // be built here, because the directory does not exist yet when the cases are listed.
    l_vArgs.push_back(l_sArg[0] == '@' ? l_oWork.file(l_sArg.substr(1)) : l_sArg);
  }
  const ChildRun l_oRun = runMakeSample(l_vArgs);
  EXPECT_EQ(l_oRun.iExitStatus, GetParam().iStatus);
  EXPECT_NE(l_oRun.sErr.find(GetParam().sError), std::string::npos) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.vOut, std::vector<std::string>{});
  // Catches a file created before the error was noticed, whatever its name.
  EXPECT_TRUE(isEmptyDirectory(l_oWork.path()));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, MakeSampleImageRejects,
    ::testing::Values(BadCase{"NoArgument", {}, 2, "usage: makeSampleImage OUTPUT.png"},
                      BadCase{"TwoArguments", {"@a.png", "@b.png"}, 2, "usage:"},
                      BadCase{"UnknownOption", {"--size"}, 2, "usage:"},
                      BadCase{"NotAPngName", {"@sample.jpg"}, 2, "must be a .png file"},
                      BadCase{"NoExtension", {"@sample"}, 2, "must be a .png file"},
                      BadCase{"MissingDirectory", {"@missing/sample.png"}, 1, "cannot write"}),
    [](const ::testing::TestParamInfo<BadCase>& p_oInfo) { return p_oInfo.param.sName; });

}  // namespace
