// armctl end to end: each test starts its own simulator, runs the program on it and judges the
// servos by the simulator's final state. Only the scan and read, whose product is what they
// print, are judged by their lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArmReference.h"
#include "ChildProcess.h"
#include "Environment.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

// Hang guards only: a scan of all rates takes about a minute on the simulator (each silent ID
// is asked twice).
constexpr double kHangGuardSeconds = 280.0;
// Applies to each wait on its own: every call of waitForPrompt() starts a new span of this length,
// and finish() gets one more for the program's exit.
constexpr double kPromptWaitSeconds = 60.0;

// Callers pass only the arguments after the program name, which is inserted in front here. The
// device travels in CARTREACH_DEVICE, so a command line under test holds nothing but what the test
// is about. The call returns once the run is over, so several calls on one simulator act on it
// strictly in turn.
ChildRun armctl(const std::string& p_sDevice, std::vector<std::string> p_vArgs) {
  p_vArgs.insert(p_vArgs.begin(), CARTREACH_ARMCTL);
  return runChild(p_vArgs, kHangGuardSeconds, environmentWith("CARTREACH_DEVICE", p_sDevice));
}

// The servo of the state in bus slot p_iSlot (the place in --ids), or null.
const SimServoState* slot(const SimState& p_oState, int p_iSlot) {
  for (const SimServoState& l_oServo : p_oState.servos) {
    if (l_oServo.slot == p_iSlot) {
      // The pointer aims into p_oState, so it is good only as long as that state lives and its
      // servo list is not changed.
      return &l_oServo;
    }
  }
  return nullptr;
}

// Lists the IDs in the order of --ids, whatever order the state holds them in. A slot that is
// missing gives -1 instead of shifting the rest: servos with ID 4 in slot 0 and ID 6 in slot 2
// give {4, -1}, since only slots below the number of servos are looked up.
std::vector<int> idsBySlot(const SimState& p_oState) {
  std::vector<int> l_vIds;
  for (std::size_t l_iSlot = 0; l_iSlot < p_oState.servos.size(); ++l_iSlot) {
    const SimServoState* l_pServo = slot(p_oState, static_cast<int>(l_iSlot));
    l_vIds.push_back(l_pServo == nullptr ? -1 : l_pServo->id);
  }
  return l_vIds;
}

// The raw goal of a joint angle [deg] by the servos' documented map, servo 3 mirrored.
int rawGoal(int p_iId, float p_fDegrees) {
  // The mirroring is a change of sign before the conversion: 60 degrees for joint 3 becomes -60
  // servo degrees, about -1.047 rad.
  const float l_fRad = static_cast<float>((p_iId == 3 ? -p_fDegrees : p_fDegrees) / 180.0 * M_PI);
  // 2.6179938 rad is 150 degrees, so the 1023 raw steps span 300 degrees, about 195.4 steps per
  // radian. The offset below then comes to 511.5, the middle of the range.
  const float l_fSlope = 1023.0f / (2.6179938f - -2.6179938f);
  const float l_fOffset = 0.0f - -2.6179938f * l_fSlope;
  // The cast cuts the fraction off and does not round: 30 degrees on servo 1 gives 102.3 + 511.5 =
  // 613.8 and so 613, not 614. Tests compare goals for equality, so rounding here would make them
  // fail.
  return static_cast<int>(l_fSlope * l_fRad + l_fOffset);
}

// --- failures and bad command lines ------------------------------------------------------

struct FailureCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and made of
  // letters and digits only.
  std::string sName;
  std::vector<std::string> vSimArgs;  // empty: no simulator, the device does not exist
  std::vector<std::string> vArgs;
  // In the table, 1 stands for a command that was understood but failed in its work, and 2 for a
  // command line that was refused.
  int iStatus;
  std::vector<int> vIdsAfter;  // by slot; empty: no simulator
  std::string sErrPart;        // in standard error
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter. Without it, a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

// Holds no state; it only ties the parameter type to TEST_P. Each case starts its own simulator in
// the test body.
class ArmctlFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ArmctlFails, WithItsStatusAndChangesNoServo) {
  const FailureCase& l_oCase = GetParam();
  if (l_oCase.vSimArgs.empty()) {
    TempDir l_oDir;
    // Nothing creates this path, so opening it fails with the system's own text, which the
    // NoDevice row looks for in standard error.
    const ChildRun l_oRun = armctl(l_oDir.file("no-such-tty"), l_oCase.vArgs);
    ASSERT_TRUE(l_oRun.bExited);
    EXPECT_EQ(l_oRun.iExitStatus, l_oCase.iStatus) << l_oRun.sErr;
    EXPECT_NE(l_oRun.sErr.find(l_oCase.sErrPart), std::string::npos) << l_oRun.sErr;
    return;
  }
  SimProcess l_oSim(l_oCase.vSimArgs);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), l_oCase.vArgs);
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, l_oCase.iStatus) << l_oRun.sErr;
  EXPECT_NE(l_oRun.sErr.find(l_oCase.sErrPart), std::string::npos) << l_oRun.sErr;
  // The final state is taken only after the program has ended, so it shows all that the run did to
  // the servos.
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // Compared by slot because some rows have several servos on one ID, and a lookup by ID could not
  // tell those apart.
  EXPECT_EQ(idsBySlot(*l_oState), l_oCase.vIdsAfter);
  for (const SimServoState& l_oServo : l_oState->servos) {
    // No row gives the simulator a --baud option, so this is the rate at which the servos began.
    EXPECT_EQ(l_oServo.baud, 1000000) << "servo " << l_oServo.id;
  }
}

// In every row with a simulator, the IDs expected afterwards repeat the --ids list, which is how
// the table states that a failed command changed nothing. A new row for a command that fails
// should keep to that.
INSTANTIATE_TEST_SUITE_P(
    Table, ArmctlFails,
    ::testing::Values(
        FailureCase{"NoDevice", {}, {"scan"}, 1, {}, "No such file or directory"},
        FailureCase{"NothingAnswers",
                    {"--ids", "4", "--silent", "4"},
                    {"scan"},
                    1,
                    {4},
                    "no servo answers"},
        FailureCase{
            "IdTaken", {"--ids", "1,2,3"}, {"set-id", "1", "2"}, 1, {1, 2, 3}, "ID 2 is taken"},
        FailureCase{"TwoServosOneIdScan", {"--ids", "1,1"}, {"scan"}, 1, {1, 1}, ""},
        FailureCase{"TwoServosOneIdSetId",
                    {"--ids", "1,1"},
                    {"set-id", "1", "5"},
                    1,
                    {1, 1},
                    "several servos answer on ID 1"},
        FailureCase{"IdOutOfRange", {"--ids", "1"}, {"set-id", "1", "253"}, 2, {1}, "253"},
        FailureCase{
            "RateNotOfTheModel", {"--ids", "1"}, {"set-baud", "1", "38400"}, 2, {1}, "38400"},
        FailureCase{"NotOnOrOff", {"--ids", "1"}, {"torque", "maybe"}, 2, {1}, "maybe"},
        FailureCase{
            "AngleBeyondTheRange", {"--ids", "1"}, {"move", "160", "0", "0"}, 2, {1}, "160"},
        FailureCase{"NoSubcommand", {"--ids", "1"}, {}, 2, {1}, "subcommand"},
        FailureCase{"UnknownSubcommand", {"--ids", "1"}, {"frobnicate"}, 2, {1}, "subcommand"},
        FailureCase{"SetupWithoutInput",
                    {"--ids", "1,1,1"},
                    {"setup"},
                    1,
                    {1, 1, 1},
                    "standard input ended"}),
    [](const ::testing::TestParamInfo<FailureCase>& p_oInfo) { return p_oInfo.param.sName; });

// --- values that are not finite numbers -----------------------------------------------------

struct NotANumberCase {
  std::string sName;
  std::vector<std::string> vArgs;
  std::string sLine;  // the one line on standard error
};

void PrintTo(const NotANumberCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

// Like ArmctlFails, an empty fixture that only carries the parameter type.
class ArmctlRefusesNotANumber : public ::testing::TestWithParam<NotANumberCase> {};

TEST_P(ArmctlRefusesNotANumber, WithOneLineAndStatusTwoBeforeTheBusIsOpened) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), GetParam().vArgs);
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 2) << l_oRun.sErr;
  // The whole list of lines is compared, so a usage text or a second message after the expected
  // line fails the test as well.
  EXPECT_EQ(splitLines(l_oRun.sErr), std::vector<std::string>{GetParam().sLine});
  EXPECT_TRUE(l_oRun.vOut.empty());
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // This is the proof that the value was refused before any bus traffic: even a single ping sent
  // ahead of the argument check would be counted.
  EXPECT_EQ(l_oState->packets, 0);
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.goal_writes, 0) << "servo " << l_oServo.id;
    // The goal the servos start with, near the middle of the raw range. Together with the count of
    // goal writes it shows that no part of the move was carried out.
    EXPECT_EQ(l_oServo.goal, 512) << "servo " << l_oServo.id;
  }
}

// Each of the three angles of move, with each kind of value that is not a finite float.
std::vector<NotANumberCase> notANumberCases() {
  // Builds 18 move cases, three places times six values, and then adds single cases for the speed
  // option and for the numbers that other subcommands and the bus rate take.
  std::vector<NotANumberCase> l_vCases;
  // The order must match the order of the angles after "move", because the index into this list
  // also picks the argument to replace. The names are those the program prints in its message.
  const std::vector<std::string> l_vNames = {"Q1", "QM", "Q2"};
  // The value 1e308 is finite as a double but far above the largest float, about 3.4e38. It
  // therefore tests the narrowing to float and has a message of its own.
  const std::vector<std::pair<std::string, std::string>> l_vValues = {
      {"NaN", "nan"},
      {"Inf", "inf"},
      {"InfinitySpelledOut", "infinity"},
      {"TooLargeForAFloat", "1e308"},
      {"Empty", ""},
      {"Text", "x"}};
  for (std::size_t l_iPlace = 0; l_iPlace < l_vNames.size(); ++l_iPlace) {
    for (const auto& [l_sKind, l_sValue] : l_vValues) {
      // All three angles are acceptable to begin with, so the one replaced below is the only
      // possible cause of the refusal.
      std::vector<std::string> l_vArgs = {"move", "10", "-80", "40"};
      // The 1 skips the subcommand itself. Place 1 (QM) with "nan" gives: move 10 nan 40.
      l_vArgs[l_iPlace + 1] = l_sValue;
      // Three reasons are told apart: a number beyond the float range, text that cannot be read as
      // a number, and text that is read as one but is not finite. Only nan, inf and infinity come
      // to the last.
      const std::string l_sWhy = l_sValue == "1e308"                   ? "is too large"
                                 : l_sValue.empty() || l_sValue == "x" ? "is not a number"
                                                                       : "is not a finite number";
      // For place QM and kind NaN this gives the case MoveQMNaN with the line "armctl: QM: 'nan'
      // is not a finite number".
      l_vCases.push_back({"Move" + l_vNames[l_iPlace] + l_sKind, l_vArgs,
                          "armctl: " + l_vNames[l_iPlace] + ": '" + l_sValue + "' " + l_sWhy});
    }
  }
  l_vCases.push_back({"MoveSpeedNaN",
                      {"move", "10", "-80", "40", "--speed", "nan"},
                      "armctl: --speed: 'nan' is not a finite number"});
  // Both values of --links are tried, here the first and in the next case the second. The message
  // names the option for either, and the quoted value tells which one was meant.
  l_vCases.push_back({"ReadFirstLinkNaN",
                      {"read", "--links", "nan", "5"},
                      "armctl: --links: 'nan' is not a finite number"});
  l_vCases.push_back({"ReadSecondLinkInf",
                      {"read", "--links", "5", "inf"},
                      "armctl: --links: 'inf' is not a finite number"});
  // From here on whole-number arguments get the same treatment as the angles. Positional ones are
  // named by their placeholder (OLD, RATE, ID), options by their flag.
  l_vCases.push_back(
      {"SetIdNaN", {"set-id", "nan", "2"}, "armctl: OLD: 'nan' is not a finite number"});
  l_vCases.push_back(
      {"SetBaudRateInf", {"set-baud", "1", "inf"}, "armctl: RATE: 'inf' is not a finite number"});
  l_vCases.push_back(
      {"TorqueIdNaN", {"torque", "on", "nan"}, "armctl: ID: 'nan' is not a finite number"});
  // --baud stands before the subcommand, since it belongs to the program as a whole and not to the
  // scan.
  l_vCases.push_back(
      {"BusRateNaN", {"--baud", "nan", "scan"}, "armctl: --baud: 'nan' is not a finite number"});
  return l_vCases;
}

INSTANTIATE_TEST_SUITE_P(Table, ArmctlRefusesNotANumber, ::testing::ValuesIn(notANumberCases()),
                         [](const ::testing::TestParamInfo<NotANumberCase>& p_oInfo) {
                           return p_oInfo.param.sName;
                         });

// --- the scan -----------------------------------------------------------------------------

TEST(Armctl, ScanReportsACollisionAndAServoAtAnotherRateOnlyWithAllBauds) {
  // Two servos share ID 1 at the usual rate, and the servo with ID 4 is set to 57600 baud, where a
  // scan of one rate cannot hear it.
  SimProcess l_oSim({"--ids", "1,1,4", "--baud", "4:57600"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const std::string kCollision =
      "ID 1 at 1000000 baud: collision: several servos answer on this ID; plug them in one at a "
      "time and give each its own ID (armctl setup)";
  const ChildRun l_oOne = armctl(l_oSim.linkPath(), {"scan"});
  ASSERT_TRUE(l_oOne.bExited);
  EXPECT_EQ(l_oOne.iExitStatus, 1);
  // The exact comparison also shows that servo 4 is not reported here.
  EXPECT_EQ(l_oOne.vOut, std::vector<std::string>{kCollision});
  const ChildRun l_oAll = armctl(l_oSim.linkPath(), {"scan", "--all-bauds"});
  ASSERT_TRUE(l_oAll.bExited);
  EXPECT_EQ(l_oAll.iExitStatus, 1);
  // The lines are grouped by rate and not sorted by ID over the whole scan: ID 4 at 57600 comes
  // before ID 1 at 1000000. The status stays 1 because of the collision, although a working servo
  // was found.
  EXPECT_EQ(l_oAll.vOut, (std::vector<std::string>{
                             "ID 4 at 57600 baud: model 350 (XL-320), firmware 1", kCollision}));
}

TEST(Armctl, ScanFlagsAnotherModelAsUnsupported) {
  SimProcess l_oSim({"--ids", "7", "--model", "1060", "--firmware", "45"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"--baud", "1000000", "scan"});
  ASSERT_TRUE(l_oRun.bExited);
  // A servo of another model is a finding and not a failure: it is flagged in its line, and the
  // scan still succeeds.
  EXPECT_EQ(l_oRun.iExitStatus, 0);
  EXPECT_EQ(l_oRun.vOut,
            std::vector<std::string>{"ID 7 at 1000000 baud: model 1060 (XL430-W250), firmware 45: "
                                     "unsupported, the arm's programs drive model 350 only"});
}

// A reply that comes once too late for its window is asked for again, not taken for absence.
TEST(Armctl, ScanFindsAServoWhoseFirstReplyIsLate) {
  SimProcess l_oSim({"--late-once", "2:40"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"scan"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const std::string kFound = " at 1000000 baud: model 350 (XL-320), firmware 1";
  EXPECT_EQ(l_oRun.vOut,
            (std::vector<std::string>{"ID 1" + kFound, "ID 2" + kFound, "ID 3" + kFound}));
  // The notice about absent arm servos goes to standard error, so the lines checked above would
  // not reveal it.
  EXPECT_EQ(l_oRun.sErr.find("not found"), std::string::npos) << l_oRun.sErr;
}

TEST(Armctl, ScanNamesTheArmServosItDidNotFind) {
  SimProcess l_oSim({"--ids", "2,7"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"scan"});
  ASSERT_TRUE(l_oRun.bExited);
  // One line each for servos 2 and 7. The absent servos 1 and 3 are named on standard error only,
  // so standard output lists just what was found.
  EXPECT_EQ(l_oRun.vOut.size(), 2u);
  EXPECT_NE(l_oRun.sErr.find("armctl: the arm's servos 1 and 3 were not found as a working servo "
                             "of model 350: check power and cable"),
            std::string::npos)
      << l_oRun.sErr;
}

// One servo whose replies are damaged is not several servos; an alert is named, not hidden.
struct ServoFaultCase {
  std::string sName;
  std::vector<std::string> vSimArgs;
  std::string sScanLine;
  // Kept apart from the outcome of set-id because the two can differ: a servo with a hardware
  // alert still scans with status 0, while set-id on it ends with 1.
  int iScanStatus;
  std::string sSetIdErr;  // empty: set-id succeeds
};

void PrintTo(const ServoFaultCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ArmctlServoFault : public ::testing::TestWithParam<ServoFaultCase> {};

TEST_P(ArmctlServoFault, ScanAndSetIdNameWhatIsWrong) {
  const ServoFaultCase& l_oCase = GetParam();
  SimProcess l_oSim(l_oCase.vSimArgs);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  // The scan has to come first, as it expects the servo on ID 1 and set-id tries to move it away
  // from there.
  const ChildRun l_oScan = armctl(l_oSim.linkPath(), {"scan"});
  ASSERT_TRUE(l_oScan.bExited);
  EXPECT_EQ(l_oScan.iExitStatus, l_oCase.iScanStatus) << l_oScan.sErr;
  EXPECT_EQ(l_oScan.vOut, std::vector<std::string>{l_oCase.sScanLine});
  const ChildRun l_oSetId = armctl(l_oSim.linkPath(), {"set-id", "1", "5"});
  ASSERT_TRUE(l_oSetId.bExited);
  if (l_oCase.sSetIdErr.empty()) {
    EXPECT_EQ(l_oSetId.iExitStatus, 0) << l_oSetId.sErr;
  } else {
    EXPECT_EQ(l_oSetId.iExitStatus, 1);
    EXPECT_NE(l_oSetId.sErr.find(l_oCase.sSetIdErr), std::string::npos) << l_oSetId.sErr;
    // A single servo with damaged replies or an alert must not be mistaken for a collision, whose
    // message speaks of several servos.
    EXPECT_EQ(l_oSetId.sErr.find("several"), std::string::npos) << l_oSetId.sErr;
  }
}

// Replies cut short and replies with a bad checksum expect the same words: the program reports
// damage without telling the two kinds apart.
INSTANTIATE_TEST_SUITE_P(
    Table, ArmctlServoFault,
    ::testing::Values(
        ServoFaultCase{"CutShort",
                       {"--ids", "1", "--truncate", "1"},
                       "ID 1 at 1000000 baud: corrupt replies: a servo answers but its replies "
                       "arrive damaged every time (check its cable and connectors)",
                       1,
                       "ID 1 answers with corrupt replies every time"},
        ServoFaultCase{"BadCrc",
                       {"--ids", "1", "--corrupt-crc", "1"},
                       "ID 1 at 1000000 baud: corrupt replies: a servo answers but its replies "
                       "arrive damaged every time (check its cable and connectors)",
                       1,
                       "ID 1 answers with corrupt replies every time"},
        ServoFaultCase{"HardwareAlert",
                       {"--ids", "1", "--alert", "1"},
                       "ID 1 at 1000000 baud: model 350 (XL-320), firmware 1: hardware alert "
                       "(overheating, overload or bad voltage): let it cool, check its supply and "
                       "load, then power it off and on",
                       0,
                       "alert: hardware fault"}),
    [](const ::testing::TestParamInfo<ServoFaultCase>& p_oInfo) { return p_oInfo.param.sName; });

// A fault named for the ID a servo is given: set-id (and setup, which changes IDs the same way)
// reports what came from the new ID.
TEST(Armctl, SetIdSaysWhenTheServoAnswersCorruptFromItsNewId) {
  // The damage is tied to ID 1, while the servo starts on ID 7. Its replies are therefore sound
  // until the change and turn corrupt only when it answers from the new ID.
  SimProcess l_oSim({"--ids", "7", "--truncate", "1"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"set-id", "7", "1"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_NE(l_oRun.sErr.find("armctl: ID 7 did not take ID 1: its replies from the new ID arrive "
                             "corrupt"),
            std::string::npos)
      << l_oRun.sErr;
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // The servo did take the new ID although the run reports a failure. The message is about the
  // answer from there, not about the servo's stored ID.
  EXPECT_EQ(idsBySlot(*l_oState), std::vector<int>{1});
}

// --- subcommands that change the servos ---------------------------------------------------

TEST(Armctl, SetIdAndSetBaudChangeTheServoAndItAnswersThere) {
  SimProcess l_oSim({"--ids", "1,2,3"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"torque", "on", "3"}).iExitStatus, 0);
  // Torque on locks the EEPROM: set-id must turn it off first.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"set-id", "3", "9"}).iExitStatus, 0);
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"set-baud", "2", "115200"}).iExitStatus, 0);
  // Reached at its new rate, no longer at the old one.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"--baud", "115200", "led", "on", "2"}).iExitStatus, 0);
  // Without --baud the program looks at the usual rate, where no servo has ID 2 any more, so the
  // command fails.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"led", "on", "2"}).iExitStatus, 1);
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(idsBySlot(*l_oState), (std::vector<int>{1, 2, 9}));
  EXPECT_EQ(slot(*l_oState, 1)->baud, 115200);
  // LED on is stored as 7, the three colour bits together, and not as 1.
  EXPECT_EQ(slot(*l_oState, 1)->led, 7);
  // Torque was on before set-id and is off afterwards: the command does not switch it back on.
  EXPECT_EQ(slot(*l_oState, 2)->torque, 0);
  EXPECT_EQ(slot(*l_oState, 0)->baud, 1000000);
}

TEST(Armctl, SetBaudRefusesARateWhereItsIdIsTaken) {
  SimProcess l_oSim({"--ids", "2,5"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  // This first change is what makes the clash possible: it frees ID 2 at the usual rate while
  // keeping it in use at 57600.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"set-baud", "2", "57600"}).iExitStatus, 0);
  // ID 2 is free at 1,000,000 baud now, but taken at 57600.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"set-id", "5", "2"}).iExitStatus, 0);
  // Addresses the servo in slot 1, the only one with ID 2 at the usual rate. Moving it to 57600
  // would put two servos on one ID at one rate.
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"set-baud", "2", "57600"});
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_NE(l_oRun.sErr.find("ID 2 is taken at 57600 baud"), std::string::npos) << l_oRun.sErr;
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // Both servos end on ID 2, which works only while their rates differ. That is why the rates
  // below are looked up by slot and not by ID.
  EXPECT_EQ(idsBySlot(*l_oState), (std::vector<int>{2, 2}));
  EXPECT_EQ(slot(*l_oState, 0)->baud, 57600);
  EXPECT_EQ(slot(*l_oState, 1)->baud, 1000000);
}

TEST(Armctl, TorqueAndLedReachOnlyTheNamedServos) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  // Without IDs the command covers all three servos of the arm; the next one then takes servo 2
  // out again.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"torque", "on"}).iExitStatus, 0);
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"torque", "off", "2"}).iExitStatus, 0);
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"led", "on", "1", "3"}).iExitStatus, 0);
  // A missing ID fails the run, the others are still done.
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"led", "off", "9", "3"}).iExitStatus, 1);
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  std::vector<int> l_vTorque, l_vLed;
  for (const int l_iId : {1, 2, 3}) {
    l_vTorque.push_back(l_oState->servo(l_iId)->torque);
    l_vLed.push_back(l_oState->servo(l_iId)->led);
  }
  EXPECT_EQ(l_vTorque, (std::vector<int>{1, 0, 1}));
  // Servo 3 was switched on and then off again by the run that failed over ID 9. The missing ID
  // stood first in that command, so this shows the run went on past it.
  EXPECT_EQ(l_vLed, (std::vector<int>{7, 0, 0}));
}

TEST(Armctl, ReadGivesRawServoAndJointAnglesAndTheTip) {
  // Raw 614, 205, 307: 30.1, -89.9 and -60.1 servo degrees.
  SimProcess l_oSim({"--start-raw", "614,205,307"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"read", "--links", "10", "5"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 0) << l_oRun.sErr;
  const auto l_fDeg = [](int p_iRaw) { return degreesOfRadians(angleOfRaw(p_iRaw)); };
  char l_aTip[96];
  // The second angle is negated because servo 3 is mirrored against its joint. Servo 2 does not
  // enter the tip position at all.
  const std::array<float, 2> l_aPoint = armPoint(angleOfRaw(614), -angleOfRaw(307), 10.0f, 5.0f);
  std::snprintf(l_aTip, sizeof(l_aTip), "tip: x %.2f cm, y %.2f cm (links 10.00 and 5.00 cm)",
                l_aPoint[0], l_aPoint[1]);
  char l_aLines[3][96];
  std::snprintf(l_aLines[0], 96, "servo 1: raw 614, servo %.1f deg, joint q1 %.1f deg", l_fDeg(614),
                l_fDeg(614));
  std::snprintf(l_aLines[1], 96, "servo 2: raw 205, servo %.1f deg, joint qm %.1f deg", l_fDeg(205),
                l_fDeg(205));
  // The one line in which servo and joint angle have opposite signs, again because of the mirrored
  // servo.
  std::snprintf(l_aLines[2], 96, "servo 3: raw 307, servo %.1f deg, joint q2 %.1f deg", l_fDeg(307),
                -l_fDeg(307));
  EXPECT_EQ(l_oRun.vOut, (std::vector<std::string>{l_aLines[0], l_aLines[1], l_aLines[2], l_aTip}));
}

TEST(Armctl, MoveAndHomeReachTheirGoalsAtTheirSpeeds) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  EXPECT_EQ(armctl(l_oSim.linkPath(), {"move", "-20", "-45", "40", "--speed", "50"}).iExitStatus,
            0);
  std::optional<SimState> l_oState;
  {
    const ChildRun l_oHome = armctl(l_oSim.linkPath(), {"home"});
    EXPECT_EQ(l_oHome.iExitStatus, 0) << l_oHome.sErr;
  }
  l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // Joint angles in degrees in the order q1, qm, q2, so the servo with ID n finds its own at index
  // n - 1.
  const std::array<float, 3> l_aHome = {30.0f, -90.0f, 60.0f};
  for (const int l_iId : {1, 2, 3}) {
    const SimServoState* l_pServo = l_oState->servo(l_iId);
    ASSERT_NE(l_pServo, nullptr);
    // The expected raw goals are 613 for 30 degrees, 204 for -90, and 306 for 60 on the mirrored
    // servo 3.
    EXPECT_EQ(l_pServo->goal, rawGoal(l_iId, l_aHome[static_cast<std::size_t>(l_iId - 1)]));
    // Two raw steps are about 0.6 degrees, room for a servo that settles just beside its goal.
    EXPECT_LE(std::abs(l_pServo->present - l_pServo->goal), 2);
    EXPECT_EQ(l_pServo->torque, 1);
    // Home goes at a tenth of top speed (1023 units).
    EXPECT_EQ(l_pServo->moving_speed, 102);
    // One write from move and one from home. A goal sent twice, or a path cut into intermediate
    // goals, would raise the count.
    EXPECT_EQ(l_pServo->goal_writes, 2);
  }
}

TEST(Armctl, MoveThatCannotArriveEndsWithStatusOne) {
  // Servo 2 carries out the goal but stops answering: the wait ends in a failure.
  SimProcess l_oSim({"--silent-after", "2:3"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"move", "10", "-10", "10"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
}

// Servo 2 stops answering before its goal: servo 1, already on its way, and servo 3 are held
// where they stand instead of going on alone.
TEST(Armctl, MoveThatFailsOnOneServoStopsTheOthers) {
  // One less than in the test before: there servo 2 still gets its goal, here it falls silent
  // ahead of it. The start is fixed at 512 so that the checks below can tell whether a servo has
  // moved.
  SimProcess l_oSim({"--silent-after", "2:2", "--start-raw", "512,512,512"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const ChildRun l_oRun = armctl(l_oSim.linkPath(), {"move", "-100", "-45", "100"});
  ASSERT_TRUE(l_oRun.bExited);
  EXPECT_EQ(l_oRun.iExitStatus, 1);
  EXPECT_NE(l_oRun.sErr.find("armctl: ID 2: sending the goal failed: no reply; stopped 1 and 3 "
                             "where they stand"),
            std::string::npos)
      << l_oRun.sErr;
  // Let any motion left play out before the state is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const SimServoState* l_pFirst = l_oState->servo(1);
  const SimServoState* l_pThird = l_oState->servo(3);
  ASSERT_NE(l_pFirst, nullptr);
  ASSERT_NE(l_pThird, nullptr);
  // The stop shows as a goal brought to where the servo stands. Had it been left to go on, the
  // goal would still be the 170 that belongs to -100 degrees.
  EXPECT_LE(std::abs(l_pFirst->goal - l_pFirst->present), 2);
  // The full way is from 512 to 170, or 342 steps. Being more than 100 short of the end shows that
  // the servo was really halted and had not simply arrived.
  EXPECT_GT(std::abs(l_pFirst->present - rawGoal(1, -100.0f)), 100);
  // Servo 3 comes after the one that failed, so it must not have set off: goal and position both
  // stay at the start value.
  EXPECT_EQ(l_pThird->goal, 512);
  EXPECT_EQ(l_pThird->present, 512);
}

// --- the new arm, from the box to cartReach -----------------------------------------------

// armctl setup with its standard input on a FIFO the test writes, one Enter per prompt.
class SetupRun {
 public:
  explicit SetupRun(const std::string& p_sDevice) {
    m_sFifo = m_oDir.file("input");
    // If the FIFO cannot be made, m_iWrite stays at -1 and no program is started; pressEnter()
    // then returns false.
    if (mkfifo(m_sFifo.c_str(), 0600) != 0) {
      return;
    }
    // The program has to be started before the FIFO is opened for writing, because that open
    // blocks until someone has the other end open for reading.
    m_oChild = ChildProcess({CARTREACH_ARMCTL, "setup"}, m_oDir.file("out"), m_oDir.file("err"),
                            environmentWith("CARTREACH_DEVICE", p_sDevice), m_sFifo);
    // Stays open for the whole run: closing it between prompts would end the program's standard
    // input. O_CLOEXEC keeps programs started later from inheriting this end, which would hold the
    // input open after the close here.
    m_iWrite = open(m_sFifo.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~SetupRun() {
    if (m_iWrite >= 0) {
      close(m_iWrite);
    }
  }
  // A copy would share the descriptor, and both destructors would close it.
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;

  // Waits until the program has asked p_iCount times; false when it ended or took too long.
  bool waitForPrompt(int p_iCount) {
    const auto l_oDeadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kPromptWaitSeconds);
    while (std::chrono::steady_clock::now() < l_oDeadline) {
      // The whole output is read anew each time, so p_iCount counts prompts from the start of the
      // run and not since the last call.
      const std::string l_sOut = readFile(m_oDir.file("out"));
      int l_iCount = 0;
      for (std::size_t l_iAt = l_sOut.find("press Enter"); l_iAt != std::string::npos;
           l_iAt = l_sOut.find("press Enter", l_iAt + 1)) {
        ++l_iCount;
      }
      // Checked before the program's state, so prompts already in the file count even if it has
      // ended in the meantime.
      if (l_iCount >= p_iCount) {
        return true;
      }
      if (!m_oChild.isRunning()) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool pressEnter() { return m_iWrite >= 0 && write(m_iWrite, "\n", 1) == 1; }
  // Call it after the last Enter. The FIFO is still open for writing at this point, so the program
  // has to end by itself and not because its input ended.
  int finish() {
    m_oChild.waitForExit(kPromptWaitSeconds);
    return m_oChild.exitStatus();
  }
  std::string out() const { return readFile(m_oDir.file("out")); }
  std::string err() const { return readFile(m_oDir.file("err")); }

 private:
  // The order of the members matters: they are destroyed from last to first, so the child goes
  // before the directory that holds its FIFO and output files.
  TempDir m_oDir;
  std::string m_sFifo;
  ChildProcess m_oChild;
  int m_iWrite = -1;
};

// Three servos out of the box (all ID 1 at 1,000,000 baud), plugged in one at a time as the
// README says, set up with armctl setup, checked with scan and read, sent home, and then
// cartReach draws its line on them.
TEST(Armctl, NewArmFromThreeServosWithIdOneToCartReach) {
  SimProcess l_oSim({"--ids", "1,1,1", "--hot-plug", "--start-raw", "400,600,512"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    SetupRun l_oSetup(l_oSim.linkPath());
    for (int l_iPrompt = 1; l_iPrompt <= 4; ++l_iPrompt) {
      // Waiting for the prompt first keeps both sides in step: the servo plugged in next belongs
      // to the question just asked.
      ASSERT_TRUE(l_oSetup.waitForPrompt(l_iPrompt)) << l_oSetup.out() << l_oSetup.err();
      // Prompts 2 and 3: the next servo alone; prompt 4: all three together.
      if (l_iPrompt > 1) {
        // Sent before Enter, so the change on the bus is requested before the program carries on.
        // Prompt 1 needs no signal, as the first servo is already connected.
        ASSERT_TRUE(l_oSim.sendSignal(SIGUSR1));
      }
      ASSERT_TRUE(l_oSetup.pressEnter());
    }
    ASSERT_EQ(l_oSetup.finish(), 0) << l_oSetup.out() << l_oSetup.err();
  }
  // All on the same simulator and in this order: scan and read check what setup left behind, and
  // home then brings the arm to the pose from which cartReach starts.
  for (const std::vector<std::string>& l_vArgs :
       {std::vector<std::string>{"scan"}, std::vector<std::string>{"read", "--links", "10", "5"},
        std::vector<std::string>{"home"}}) {
    const ChildRun l_oRun = armctl(l_oSim.linkPath(), l_vArgs);
    ASSERT_EQ(l_oRun.iExitStatus, 0) << l_vArgs[0] << ": " << l_oRun.sErr;
  }
  // Links of 10 and 5 cm and the target (8, 6), which is 10 cm from the base and so well within
  // the reach of 5 to 15 cm.
  const ChildRun l_oCartReach =
      runChild({CARTREACH_CART_REACH, "10", "5", "8", "6"}, kHangGuardSeconds,
               environmentWith("CARTREACH_DEVICE", l_oSim.linkPath()));
  ASSERT_TRUE(l_oCartReach.bExited);
  EXPECT_EQ(l_oCartReach.iExitStatus, 0) << l_oCartReach.sErr;

  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // The servo plugged in first is ID 1, the second 2, the third 3, all at the shipped rate.
  EXPECT_EQ(idsBySlot(*l_oState), (std::vector<int>{1, 2, 3}));
  for (const SimServoState& l_oServo : l_oState->servos) {
    EXPECT_EQ(l_oServo.baud, 1000000);
    EXPECT_EQ(l_oServo.torque, 1);
  }
  const std::array<double, 2> l_aTip = armPosition(*l_oState, 10.0, 5.0);
  // The tip is worked out from the simulator's state and not from anything cartReach prints; it
  // may miss the target by less than half a centimetre.
  EXPECT_LT(std::hypot(l_aTip[0] - 8.0, l_aTip[1] - 6.0), 0.5)
      << "tip at " << l_aTip[0] << ", " << l_aTip[1];
}

}  // namespace
