// The arm file: good files and what they set, bad files and their one line, where the file is
// looked for, and the order environment over file over defaults.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ArmFile.h"
#include "TempDir.h"

namespace {

using armfile::ArmSettings;
using armfile::LoadResult;
using armfile::Source;

// Only a name for the messages: parseArmText is handed the text itself, so the parsing tests need
// no file on disk.
const std::string kPath = "arm.toml";

// The device name differs from those the tests put in files and in the environment, so a value
// shows which source it came from.
ArmSettings defaults() { return armfile::defaultSettings("/dev/ttyDEFAULT"); }

// The stream is closed when the function returns, so the text is on disk before a loader opens the
// path.
void writeText(const std::string& p_sPath, const std::string& p_sText) {
  std::ofstream l_oFile(p_sPath);
  l_oFile << p_sText;
}

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readText(const std::string& p_sPath) {
  std::ifstream l_oFile(p_sPath);
  std::ostringstream l_oText;
  l_oText << l_oFile.rdbuf();
  return l_oText.str();
}

// Sets or clears an environment variable for one test, and puts it back.
class ScopedEnv {
 public:
  // A null value clears the variable, while "" sets it to an empty text; the loader treats the two
  // differently for CARTREACH_ARM. The old value is copied before the change because setenv may
  // invalidate the pointer from getenv.
  ScopedEnv(const char* p_sName, const char* p_sValue) : m_sName(p_sName) {
    const char* l_sOld = std::getenv(p_sName);
    if (l_sOld != nullptr) {
      m_oOld = l_sOld;
    }
    if (p_sValue != nullptr) {
      setenv(p_sName, p_sValue, 1);
    } else {
      unsetenv(p_sName);
    }
  }
  // Runs also when an ASSERT leaves the test early, so a failing test does not pass its
  // environment on to the next one.
  ~ScopedEnv() {
    if (m_oOld) {
      setenv(m_sName.c_str(), m_oOld->c_str(), 1);
    } else {
      unsetenv(m_sName.c_str());
    }
  }
  // A copy would put the old value back a second time, possibly after another test had set its
  // own.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_sName;
  // Empty when the variable was not set at all, which is not the same as set to an empty text; the
  // destructor then unsets it.
  std::optional<std::string> m_oOld;
};

// --- good files ------------------------------------------------------------------------------

TEST(ArmFile, EmptyFileKeepsEveryDefault) {
  const LoadResult l_oResult = armfile::parseArmText("", kPath, defaults());
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  const ArmSettings& l_oSettings = *l_oResult.oSettings;
  // Empty text still counts as a file that was read, although each value and its mark stay those
  // of the defaults.
  EXPECT_TRUE(l_oSettings.bFileRead);
  EXPECT_EQ(l_oSettings.oDevice.value, "/dev/ttyDEFAULT");
  EXPECT_EQ(l_oSettings.oBaud.value, 1000000);
  EXPECT_EQ(l_oSettings.oIds.value, (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(l_oSettings.oLinksCm.value, (std::array<float, 2>{10.0f, 5.0f}));
  EXPECT_EQ(l_oSettings.oZeroDeg.value, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(l_oSettings.oReversed.value, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(l_oSettings.oPenUpDeg.value, -70.0f);
  EXPECT_EQ(l_oSettings.oPenDownDeg.value, -90.0f);
  for (const std::string& l_sLine : armfile::describeSettings(l_oSettings)) {
    EXPECT_NE(l_sLine.find("# default"), std::string::npos) << l_sLine;
  }
}

TEST(ArmFile, EveryKeyIsTakenAndMarkedAsFromTheFile) {
  // Each key gets a value unlike its default, so a key that was skipped would show. Whole numbers
  // stand among the fractions on purpose of the check: 5 and -4 must be taken as floats and are
  // described as 5.0 and -4.0.
  const std::string l_sText =
      "# a measured arm\n"
      "device = \"/dev/ttyACM3\"\n"
      "baud = 57600\n"
      "ids = [4, 7, 9]\n"
      "links_cm = [10.5, 5]\n"
      "zero_deg = [7.0, -4, 5.25]\n"
      "reversed = [false, true, false]\n"
      "pen_up_deg = -65\n"
      "pen_down_deg = -88.5\n";
  const LoadResult l_oResult = armfile::parseArmText(l_sText, kPath, defaults());
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  const ArmSettings& l_oSettings = *l_oResult.oSettings;
  EXPECT_EQ(l_oSettings.oDevice.value, "/dev/ttyACM3");
  EXPECT_EQ(l_oSettings.oBaud.value, 57600);
  EXPECT_EQ(l_oSettings.oIds.value, (std::array<int, 3>{4, 7, 9}));
  // Exact comparison works here because 10.5, like 5.25 and -88.5 below, has an exact float value.
  EXPECT_EQ(l_oSettings.oLinksCm.value, (std::array<float, 2>{10.5f, 5.0f}));
  EXPECT_EQ(l_oSettings.oZeroDeg.value, (std::array<float, 3>{7.0f, -4.0f, 5.25f}));
  EXPECT_EQ(l_oSettings.oReversed.value, (std::array<bool, 3>{false, true, false}));
  EXPECT_EQ(l_oSettings.oPenUpDeg.value, -65.0f);
  EXPECT_EQ(l_oSettings.oPenDownDeg.value, -88.5f);
  EXPECT_EQ(armfile::describeSettings(l_oSettings),
            (std::vector<std::string>{
                "device = \"/dev/ttyACM3\"  # file", "baud = 57600  # file",
                "ids = [4, 7, 9]  # file", "links_cm = [10.5, 5.0]  # file",
                "zero_deg = [7.0, -4.0, 5.25]  # file", "reversed = [false, true, false]  # file",
                "pen_up_deg = -65.0  # file", "pen_down_deg = -88.5  # file"}));
}

TEST(ArmFile, SomeKeysLeaveTheOthersAtTheirDefaults) {
  const LoadResult l_oResult = armfile::parseArmText("links_cm = [12, 6]\n", kPath, defaults());
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  // The source is kept per key: a file that sets one key does not mark the others as coming from
  // it.
  EXPECT_EQ(l_oResult.oSettings->oLinksCm.eSource, Source::kFile);
  EXPECT_EQ(l_oResult.oSettings->oIds.eSource, Source::kDefault);
  EXPECT_EQ(l_oResult.oSettings->oPenDownDeg.value, -90.0f);
}

TEST(ArmFile, WrittenTextReadsBackToTheSameValues) {
  ArmSettings l_oSettings = defaults();
  // The space and the quotes make the writer escape the string; unescaped, the inner quote would
  // end it early and the text would not parse.
  l_oSettings.oDevice.value = "/dev/tty \"odd\"";
  l_oSettings.oIds.value = {11, 12, 13};
  l_oSettings.oLinksCm.value = {9.875f, 5.125f};
  // 6.891 has no exact float value, so the written text must carry enough digits to give back the
  // very same float.
  l_oSettings.oZeroDeg.value = {6.891f, -0.5f, 5.125f};
  l_oSettings.oReversed.value = {true, false, true};
  l_oSettings.oPenUpDeg.value = -68.0f;
  l_oSettings.oPenDownDeg.value = -88.0f;
  const LoadResult l_oResult =
      armfile::parseArmText(armfile::armFileText(l_oSettings), kPath, defaults());
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError << "\n" << armfile::armFileText(l_oSettings);
  // The settings written are marked as defaults and those read back as from the file, so an empty
  // list also shows that a different source alone is not a change.
  EXPECT_TRUE(armfile::changedKeys(l_oSettings, *l_oResult.oSettings).empty());
  EXPECT_EQ(l_oResult.oSettings->oDevice.value, l_oSettings.oDevice.value);
  EXPECT_EQ(l_oResult.oSettings->oZeroDeg.value, l_oSettings.oZeroDeg.value);
}

// --- bad files: one line naming the file, the line and the key, status 2 ----------------

struct BadFile {
  std::string sName;
  std::string sText;
  std::string sError;  // the whole line
};

// GoogleTest calls this to print the parameter, which it would otherwise show as raw bytes. The
// instantiation passes no name function, so the tests are numbered and this name tells which row
// failed.
void PrintTo(const BadFile& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ArmFileRefuses : public ::testing::TestWithParam<BadFile> {};

// Compares the whole message, so any change of wording in the parser has to be made in the table
// too. Status 2 stands for bad content; a file that cannot be read gives 1.
TEST_P(ArmFileRefuses, WithOneLineAndStatusTwo) {
  const LoadResult l_oResult = armfile::parseArmText(GetParam().sText, kPath, defaults());
  EXPECT_FALSE(l_oResult.oSettings);
  EXPECT_EQ(l_oResult.sError, GetParam().sError);
  EXPECT_EQ(l_oResult.sError.find('\n'), std::string::npos);
  EXPECT_EQ(l_oResult.iExitStatus, 2);
}

// Ends the message for an unknown key, so it must list the same keys in the same order as the
// parser does.
const std::string kKnown =
    " (known: device, baud, ids, links_cm, zero_deg, reversed, pen_up_deg, pen_down_deg)";

INSTANTIATE_TEST_SUITE_P(
    Table, ArmFileRefuses,
    ::testing::Values(
        BadFile{"UnknownKey", "baud = 1000000\n\nlink_cm = [10, 5]\n",
                "arm.toml:3: unknown key 'link_cm'" + kKnown},
        BadFile{"Table", "[arm]\ndevice = \"/dev/ttyUSB0\"\n",
                "arm.toml:1: unknown key 'arm'" + kKnown},
        BadFile{"IdsAsString", "ids = \"1, 2, 3\"\n",
                "arm.toml:1: ids: expected an array of 3 different integers from 0 to 252"},
        BadFile{"TwoIds", "ids = [1, 2]\n",
                "arm.toml:1: ids: expected an array of 3 different integers from 0 to 252"},
        BadFile{"SameIdTwice", "ids = [1, 2, 1]\n",
                "arm.toml:1: ids: expected an array of 3 different integers from 0 to 252"},
        BadFile{"BroadcastId", "ids = [1, 2, 254]\n",
                "arm.toml:1: ids: expected an array of 3 different integers from 0 to 252"},
        BadFile{"FloatId", "ids = [1, 2, 3.0]\n",
                "arm.toml:1: ids: expected an array of 3 different integers from 0 to 252"},
        BadFile{"ZeroLink", "links_cm = [0, 5]\n",
                "arm.toml:1: links_cm: expected an array of 2 numbers above 0 up to 100"},
        BadFile{"LinkAsText", "links_cm = [\"10\", 5]\n",
                "arm.toml:1: links_cm: expected an array of 2 numbers above 0 up to 100"},
        BadFile{"InfiniteLink", "links_cm = [inf, 5]\n",
                "arm.toml:1: links_cm: expected an array of 2 numbers above 0 up to 100"},
        BadFile{"ZeroBeyondTravel", "device = \"/dev/ttyUSB0\"\nzero_deg = [0, 151, 0]\n",
                "arm.toml:2: zero_deg: expected an array of 3 numbers from -150 to 150"},
        BadFile{"ReversedAsNumbers", "reversed = [0, 1, 0]\n",
                "arm.toml:1: reversed: expected an array of 3 booleans (true or false)"},
        BadFile{"OddBaud", "baud = 12345\n",
                "arm.toml:1: baud: expected 9600, 57600, 115200 or 1000000"},
        BadFile{"BaudAsText", "baud = \"1000000\"\n",
                "arm.toml:1: baud: expected 9600, 57600, 115200 or 1000000"},
        BadFile{"EmptyDevice", "device = \"\"\n",
                "arm.toml:1: device: expected the path of the serial device as a string"},
        BadFile{"PenBeyondTravel", "pen_up_deg = -70\npen_down_deg = -190\n",
                "arm.toml:2: pen_down_deg: expected a number from -150 to 150 [deg]"},
        BadFile{"PenAsBoolean", "pen_up_deg = true\n",
                "arm.toml:1: pen_up_deg: expected a number from -150 to 150 [deg]"}));

TEST(ArmFile, TextThatIsNotTomlNamesItsLine) {
  const LoadResult l_oResult =
      armfile::parseArmText("baud = 1000000\nids = [1, 2, 3\n", kPath, defaults());
  EXPECT_FALSE(l_oResult.oSettings);
  EXPECT_EQ(l_oResult.iExitStatus, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // words after "not TOML" are left unchecked apart from having no line break.
  EXPECT_EQ(l_oResult.sError.rfind("arm.toml:", 0), 0u) << l_oResult.sError;
  EXPECT_NE(l_oResult.sError.find(": not TOML: "), std::string::npos) << l_oResult.sError;
  EXPECT_EQ(l_oResult.sError.find('\n'), std::string::npos);
}

// --- where the file is, and what wins ---------------------------------------------------

TEST(ArmFile, NamedFileIsReadAndTheEnvironmentsDeviceWins) {
  TempDir l_oDir;
  writeText(l_oDir.file("arm.toml"), "device = \"/dev/ttyFILE\"\nids = [5, 6, 7]\n");
  // Stays set for both loads below; only CARTREACH_DEVICE changes between them.
  const ScopedEnv l_oArm("CARTREACH_ARM", l_oDir.file("arm.toml").c_str());
  {
    // Cleared so that a device set in the tester's own shell cannot win over the file. The block
    // ends before the variable is set below, so the two guards do not overlap.
    const ScopedEnv l_oDevice("CARTREACH_DEVICE", nullptr);
    const LoadResult l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
    ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
    EXPECT_EQ(l_oResult.oSettings->oDevice.value, "/dev/ttyFILE");
    EXPECT_EQ(l_oResult.oSettings->oDevice.eSource, Source::kFile);
    EXPECT_EQ(l_oResult.oSettings->sPath, l_oDir.file("arm.toml"));
  }
  const ScopedEnv l_oDevice("CARTREACH_DEVICE", "/dev/ttyENV");
  const LoadResult l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  EXPECT_EQ(l_oResult.oSettings->oDevice.value, "/dev/ttyENV");
  EXPECT_EQ(l_oResult.oSettings->oDevice.eSource, Source::kEnvironment);
  // The environment replaces the device alone: the ids still come from the file, with its mark.
  EXPECT_EQ(l_oResult.oSettings->oIds.value, (std::array<int, 3>{5, 6, 7}));
  EXPECT_EQ(l_oResult.oSettings->oIds.eSource, Source::kFile);
}

TEST(ArmFile, FileInHomeIsFoundAndItsAbsenceIsNoError) {
  TempDir l_oHome;
  // With CARTREACH_ARM unset the loader falls back to the path under HOME, which points to an
  // empty folder here so that the tester's real arm file plays no part.
  const ScopedEnv l_oArm("CARTREACH_ARM", nullptr);
  const ScopedEnv l_oHomeEnv("HOME", l_oHome.path().c_str());
  const ScopedEnv l_oDevice("CARTREACH_DEVICE", nullptr);
  LoadResult l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  EXPECT_FALSE(l_oResult.oSettings->bFileRead);
  // The path is filled in even when no file is there, so a caller can tell where one would be
  // looked for.
  EXPECT_EQ(l_oResult.oSettings->sPath, l_oHome.file(".config/cartreach/arm.toml"));

  // mkdir makes one level at a time, so the parent has to come first.
  ASSERT_EQ(mkdir(l_oHome.file(".config").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(l_oHome.file(".config/cartreach").c_str(), 0755), 0);
  writeText(l_oHome.file(".config/cartreach/arm.toml"), "pen_down_deg = -87\n");
  l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  EXPECT_TRUE(l_oResult.oSettings->bFileRead);
  EXPECT_EQ(l_oResult.oSettings->oPenDownDeg.value, -87.0f);
}

TEST(ArmFile, EmptyNameMeansNoFileEvenWithOneInHome) {
  TempDir l_oHome;
  ASSERT_EQ(mkdir(l_oHome.file(".config").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(l_oHome.file(".config/cartreach").c_str(), 0755), 0);
  // This text is not valid TOML, so the load below could not succeed if the file were read.
  writeText(l_oHome.file(".config/cartreach/arm.toml"), "bad key\n");
  const ScopedEnv l_oHomeEnv("HOME", l_oHome.path().c_str());
  // Set but empty, unlike the null in the test before: it switches the file off and does not fall
  // back to HOME.
  const ScopedEnv l_oArm("CARTREACH_ARM", "");
  const LoadResult l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
  ASSERT_TRUE(l_oResult.oSettings) << l_oResult.sError;
  EXPECT_FALSE(l_oResult.oSettings->bFileRead);
}

struct UnreadableCase {
  std::string sName;
  bool bMakeFolder;  // the path is a folder rather than missing
  std::string sErrorPart;
};

void PrintTo(const UnreadableCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ArmFileUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// A file named through CARTREACH_ARM has to be readable, whereas a missing one under HOME just
// leaves the defaults. The path is put in front of the expected text here because the temporary
// folder is known only at run time.
TEST_P(ArmFileUnreadable, IsAFileFailureWithStatusOne) {
  TempDir l_oDir;
  const std::string l_sPath = l_oDir.file("arm.toml");
  if (GetParam().bMakeFolder) {
    ASSERT_EQ(mkdir(l_sPath.c_str(), 0755), 0);
  }
  const ScopedEnv l_oArm("CARTREACH_ARM", l_sPath.c_str());
  const LoadResult l_oResult = armfile::loadArmSettings("/dev/ttyDEFAULT");
  EXPECT_FALSE(l_oResult.oSettings);
  EXPECT_EQ(l_oResult.iExitStatus, 1);
  EXPECT_EQ(l_oResult.sError, l_sPath + GetParam().sErrorPart);
}

// The first message ends with the system's own text for a missing file; a folder gets a separate
// message, which does not name the variable.
INSTANTIATE_TEST_SUITE_P(
    Table, ArmFileUnreadable,
    ::testing::Values(UnreadableCase{"Missing", false,
                                     ": the arm file (CARTREACH_ARM) cannot be read: No such "
                                     "file or directory"},
                      UnreadableCase{"Folder", true,
                                     ": the arm file cannot be read: not a regular file"}));

// --- writing -----------------------------------------------------------------------------

TEST(ArmFile, WritingKeepsTheOldFileAsBackupAndMakesTheFolder) {
  TempDir l_oDir;
  ArmSettings l_oSettings = defaults();
  // Nothing in the test makes a or a/b, so writeArmFile has to create both levels itself.
  l_oSettings.sPath = l_oDir.file("a/b/arm.toml");
  std::string l_sError;
  ASSERT_TRUE(armfile::writeArmFile(l_oSettings, l_sError)) << l_sError;
  const std::string l_sFirst = readText(l_oSettings.sPath);
  EXPECT_EQ(l_sFirst, armfile::armFileText(l_oSettings));

  // The second write finds a file in place: the first text must end up in the .bak file and the
  // new offsets in the file proper.
  l_oSettings.oZeroDeg.value = {1.5f, 0.0f, -2.0f};
  ASSERT_TRUE(armfile::writeArmFile(l_oSettings, l_sError)) << l_sError;
  EXPECT_EQ(readText(l_oSettings.sPath + ".bak"), l_sFirst);
  EXPECT_NE(readText(l_oSettings.sPath).find("zero_deg = [1.5, 0.0, -2.0]\n"), std::string::npos);
  // One entry for the one changed key, as old and new value. The two settings also differ in
  // sPath, which is not a key and is not listed.
  EXPECT_EQ(armfile::changedKeys(defaults(), l_oSettings),
            (std::vector<std::string>{"zero_deg: [0.0, 0.0, 0.0] -> [1.5, 0.0, -2.0]"}));
}

TEST(ArmFile, CalibrationTakesIdsReversalsAndOffsetsInRadians) {
  ArmSettings l_oSettings = defaults();
  ChainCalibration l_oCalibration = armfile::calibrationOf(l_oSettings);
  // No offset stays exactly zero: an arm without a file is driven bit for bit as before.
  EXPECT_EQ(l_oCalibration.aZeroRad, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // The three ids differ from one another and the offsets and reversals vary, so values landing on
  // the wrong joint would show.
  l_oSettings.oIds.value = {4, 5, 6};
  l_oSettings.oZeroDeg.value = {90.0f, -45.0f, 0.0f};
  l_oSettings.oReversed.value = {false, true, true};
  l_oCalibration = armfile::calibrationOf(l_oSettings);
  EXPECT_EQ(l_oCalibration.aIds, (std::array<int, 3>{4, 5, 6}));
  // 90 degrees are 1.570796 rad and -45 degrees are -0.785398 rad. The tolerance covers float
  // rounding against the double M_PI, about 1e-7 at this size.
  EXPECT_NEAR(l_oCalibration.aZeroRad[0], M_PI / 2, 1e-6);
  EXPECT_NEAR(l_oCalibration.aZeroRad[1], -M_PI / 4, 1e-6);
  EXPECT_EQ(l_oCalibration.aReversed, (std::array<bool, 3>{false, true, true}));
}

}  // namespace
