/*
 * Checks how command-line arguments are judged: wholeNumber reads a text as a number,
 * isFiniteFloat tests its range, and pathProblem names what is wrong with a path or gives an empty
 * string. The number cases come from a table that runs one test per row. The path cases build real
 * entries in a temporary directory and ask about them both as input and as output.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ArgumentChecks.h"
#include "TempDir.h"

namespace {

struct NumberCase {
  const char* sName;
  std::string sText;
  std::optional<double> oValue;  // nothing: not a number as a whole
};

class WholeNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, IsWhatStrtodReadsToTheEndOrNothing) {
  const std::optional<double> l_oValue = wholeNumber(GetParam().sText);
  // Has to stop the test on a mismatch: if a number came back where none is expected, reading the
  // empty expected value below would be undefined.
  ASSERT_EQ(l_oValue.has_value(), GetParam().oValue.has_value());
  if (l_oValue) {
    EXPECT_EQ(*l_oValue, *GetParam().oValue);
    // -0.0 compares equal to 0.0, so only the sign bit shows whether the minus of "-0" was kept.
    EXPECT_EQ(std::signbit(*l_oValue), std::signbit(*GetParam().oValue));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentChecks, WholeNumber,
    ::testing::Values(
        NumberCase{"Integer", "8", 8.0}, NumberCase{"Decimal", "8.5", 8.5},
        NumberCase{"Exponent", "6e0", 6.0}, NumberCase{"Hexadecimal", "0x10", 16.0},
        NumberCase{"NegativeZero", "-0", -0.0}, NumberCase{"BlanksAround", " \t8 \n", 8.0},
        NumberCase{"BeyondAFloat", "1e40", 1e40}, NumberCase{"TextAfter", "8x", std::nullopt},
        NumberCase{"UnitAfter", "8.5cm", std::nullopt},
        NumberCase{"TextBefore", "x8", std::nullopt}, NumberCase{"TwoNumbers", "8 6", std::nullopt},
        NumberCase{"Empty", "", std::nullopt}, NumberCase{"OnlyBlanks", "  ", std::nullopt},
        NumberCase{"NulInside",
                   std::string("8\0"
                               "5",
                               3),
                   std::nullopt}),
    [](const ::testing::TestParamInfo<NumberCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(ArgumentChecks, NotANumberAndInfinityAreNumbersForTheCallerToJudge) {
  ASSERT_TRUE(wholeNumber("nan").has_value());
  EXPECT_TRUE(std::isnan(*wholeNumber("nan")));
  ASSERT_TRUE(wholeNumber("-inf").has_value());
  EXPECT_EQ(*wholeNumber("-inf"), -INFINITY);
  EXPECT_FALSE(isFiniteFloat(*wholeNumber("nan")));
  // 1e40 is finite as a double but above the largest float, about 3.4028e38, so it fails here
  // although wholeNumber accepts it; 3.4e38 still fits.
  EXPECT_FALSE(isFiniteFloat(1e40));
  EXPECT_FALSE(isFiniteFloat(-1e39));
  EXPECT_TRUE(isFiniteFloat(3.4e38));
  EXPECT_TRUE(isFiniteFloat(-0.0));
}

TEST(ArgumentChecks, OnlyRegularFilesServeAndNewOnesOnlyForOutput) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sFile = l_oDir.file("plain.png");
  const std::string l_sFifo = l_oDir.file("fifo.png");
  const std::string l_sFolder = l_oDir.file("folder.png");
  const std::string l_sLink = l_oDir.file("link.png");
  // Only the path is formed; nothing is created there, so it stands for a file that is still to be
  // written.
  const std::string l_sNew = l_oDir.file("new.png");
  {
    FILE* l_pFile = std::fopen(l_sFile.c_str(), "w");
    ASSERT_NE(l_pFile, nullptr);
    std::fclose(l_pFile);
  }
  ASSERT_EQ(mkfifo(l_sFifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(l_sFolder.c_str(), 0700), 0);
  // The link leads to the FIFO, so the answer "is a FIFO" for it shows that the target is judged
  // and not the link.
  ASSERT_EQ(symlink(l_sFifo.c_str(), l_sLink.c_str()), 0);
  for (const PathUse l_eUse : {PathUse::kInput, PathUse::kOutput}) {
    EXPECT_EQ(pathProblem(l_sFile, l_eUse), "");
    EXPECT_EQ(pathProblem(l_sFifo, l_eUse), "is a FIFO");
    EXPECT_EQ(pathProblem(l_sLink, l_eUse), "is a FIFO");
    EXPECT_EQ(pathProblem(l_sFolder, l_eUse), "is a directory");
    EXPECT_EQ(pathProblem("/dev/null", l_eUse), "is a device");
    EXPECT_EQ(pathProblem("", l_eUse), "is empty");
  }
  EXPECT_EQ(pathProblem(l_sNew, PathUse::kInput), "does not exist");
  EXPECT_EQ(pathProblem(l_sNew, PathUse::kOutput), "");
}

}  // namespace
