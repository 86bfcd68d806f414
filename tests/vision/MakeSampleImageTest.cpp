#include <sys/wait.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Spawn.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

struct ProgramRun {
  int iStatus = -1;  // exit status; -1 when it did not exit by itself
  std::string sOut;
  std::string sErr;
};

// Runs makeSampleImage with p_vArgs; its console goes to files in p_oOutputDir, apart from
// the directory a test watches.
ProgramRun runMakeSample(const TempDir& p_oOutputDir, const std::vector<std::string>& p_vArgs) {
  std::vector<std::string> l_vArgs = {CARTREACH_MAKE_SAMPLE_IMAGE};
  l_vArgs.insert(l_vArgs.end(), p_vArgs.begin(), p_vArgs.end());
  ProgramRun l_oRun;
  const pid_t l_iPid = spawnWithOutputFiles(l_vArgs, p_oOutputDir.file("stdout.txt"),
                                            p_oOutputDir.file("stderr.txt"));
  int l_iWait = 0;
  if (l_iPid > 0 && waitpid(l_iPid, &l_iWait, 0) == l_iPid && WIFEXITED(l_iWait)) {
    l_oRun.iStatus = WEXITSTATUS(l_iWait);
  }
  l_oRun.sOut = readFile(p_oOutputDir.file("stdout.txt"));
  l_oRun.sErr = readFile(p_oOutputDir.file("stderr.txt"));
  return l_oRun;
}

bool isEmptyDirectory(const std::string& p_sPath) {
  return std::filesystem::is_empty(std::filesystem::path(p_sPath));
}

TEST(MakeSampleImage, HelpPrintsTheUsageAndExitsZero) {
  TempDir l_oOutput;
  const ProgramRun l_oRun = runMakeSample(l_oOutput, {"--help"});
  EXPECT_EQ(l_oRun.iStatus, 0) << l_oRun.sErr;
  EXPECT_EQ(splitLines(l_oRun.sOut).front(), "usage: makeSampleImage OUTPUT.png");
  EXPECT_EQ(l_oRun.sErr, "");
}

TEST(MakeSampleImage, WritesTheSampleOfThreeOutlines) {
  TempDir l_oOutput;
  TempDir l_oWork;
  const std::string l_sPath = l_oWork.file("sample.png");
  const ProgramRun l_oRun = runMakeSample(l_oOutput, {l_sPath});
  ASSERT_EQ(l_oRun.iStatus, 0) << l_oRun.sErr;
  const cv::Mat l_oImage = cv::imread(l_sPath, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l_oImage.empty());
  EXPECT_EQ(l_oImage.cols, 160);
  EXPECT_EQ(l_oImage.rows, 100);
  // The ring's middle is black, its band and the rectangle white.
  EXPECT_EQ(l_oImage.at<uchar>(50, 46), 0);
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
  TempDir l_oOutput;
  TempDir l_oWork;
  std::vector<std::string> l_vArgs;
  for (const std::string& l_sArg : GetParam().vArgs) {
    l_vArgs.push_back(l_sArg[0] == '@' ? l_oWork.file(l_sArg.substr(1)) : l_sArg);
  }
  const ProgramRun l_oRun = runMakeSample(l_oOutput, l_vArgs);
  EXPECT_EQ(l_oRun.iStatus, GetParam().iStatus);
  EXPECT_NE(l_oRun.sErr.find(GetParam().sError), std::string::npos) << l_oRun.sErr;
  EXPECT_EQ(l_oRun.sOut, "");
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
