// The simulator's whole-file writes: a name planted where the temporary file goes is never
// written through.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "OutputFile.h"
#include "TempDir.h"

namespace {

std::string contentsOf(const std::string& p_sPath) {
  std::ifstream l_oFile(p_sPath, std::ios::binary);
  std::ostringstream l_oText;
  l_oText << l_oFile.rdbuf();
  return l_oText.str();
}

// Someone has put a link to another file at the name of this process's first temporary file:
// the write takes the next name and leaves that file and the link as they were.
TEST(OutputFile, ReplaceNeverWritesThroughALinkAtTheTemporaryName) {
  TempDir l_oDir;
  const std::string l_sVictim = l_oDir.file("victim.txt");
  {
    std::ofstream l_oFile(l_sVictim);
    l_oFile << "keep me";
  }
  const std::string l_sPath = l_oDir.file("state.txt");
  const std::string l_sPlanted = l_sPath + "." + std::to_string(getpid()) + "-0.tmp";
  ASSERT_EQ(::symlink(l_sVictim.c_str(), l_sPlanted.c_str()), 0);

  std::string l_sError;
  EXPECT_TRUE(servosim::replaceFile(l_sPath, "the state file", "servo 1\n", l_sError)) << l_sError;
  EXPECT_EQ(contentsOf(l_sVictim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(l_sPlanted));
  EXPECT_FALSE(std::filesystem::is_symlink(l_sPath));
  EXPECT_EQ(contentsOf(l_sPath), "servo 1\n");
}

}  // namespace
