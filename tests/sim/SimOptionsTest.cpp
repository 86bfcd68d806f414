/*
 * Tests the step that turns textual simulator options into a SimSetup, or into an error text when
 * a value is bad. Most tests fill in a SimOptions, pass it through the local setup() helper to
 * buildSetup(), and compare the servos and fault tables that come out. Two tables drive
 * parameterised tests: one pairs angles with raw positions, the other pairs a bad option with a
 * piece of the message it must cause. The list parsers are also called directly. Each test builds
 * its own options, so the tests share no state and can run in any order.
 */
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArmGeometry.h"
#include "SimOptions.h"

namespace {

using servosim::SimOptions;
using servosim::SimSetup;

struct AngleCase {
  float fDegrees;
  int iRaw;
};

class SimOptionsAngles : public ::testing::TestWithParam<AngleCase> {};

// The driver's conversion of the same angles (its documented values for 0, +-1 rad, +-pi/2,
// +-150 degrees).
TEST_P(SimOptionsAngles, DegreesBecomeTheRawValueTheDriverSends) {
  // The table fits 511.5 + degrees * 1023 / 300 with the fraction dropped: 90 gives 818.4 and so
  // 818, -90 gives 204.6 and so 204. Rounding to nearest would give 205 for -90, 707 for one
  // radian and 512 for 0, so these rows also pin the truncation.
  EXPECT_EQ(servosim::angleDegreesToRaw(GetParam().fDegrees), GetParam().iRaw);
}

// The rows at -150 and 150 degrees pin both ends of the raw range, 0 and 1023.
INSTANTIATE_TEST_SUITE_P(Table, SimOptionsAngles,
                         ::testing::Values(AngleCase{0.0f, 511}, AngleCase{90.0f, 818},
                                           AngleCase{-90.0f, 204}, AngleCase{150.0f, 1023},
                                           AngleCase{-150.0f, 0}, AngleCase{57.2957795f, 706},
                                           AngleCase{-57.2957795f, 316}, AngleCase{-45.0f, 358}));

// Wraps buildSetup() so that a test interested in the result alone needs no error string. An empty
// optional means the options were refused; the reason is then available through p_pError, which
// may be null.
std::optional<SimSetup> setup(const SimOptions& p_oOptions, std::string* p_pError = nullptr) {
  std::string l_sError;
  std::optional<SimSetup> l_oSetup = servosim::buildSetup(p_oOptions, l_sError);
  // The text is copied whether or not a setup was built, so a test that expects success can print
  // it when the build fails.
  if (p_pError != nullptr) {
    *p_pError = l_sError;
  }
  return l_oSetup;
}

// Keeps the order of vServos, so comparing the result with a vector checks which servo got which
// position as well as the values.
std::vector<int> startPositions(const SimSetup& p_oSetup) {
  std::vector<int> l_vRaw;
  for (const servosim::ServoConfig& l_oServo : p_oSetup.vServos) {
    l_vRaw.push_back(l_oServo.iStartPosition);
  }
  return l_vRaw;
}

TEST(SimOptions, DefaultsServeThreeServosAtTheMiddle) {
  const std::optional<SimSetup> l_oSetup = setup(SimOptions{});
  // ASSERT ends the test here on failure; with EXPECT the lines below would go on to dereference
  // an empty optional.
  ASSERT_TRUE(l_oSetup.has_value());
  ASSERT_EQ(l_oSetup->vServos.size(), 3u);
  for (std::size_t l_iIndex = 0; l_iIndex < 3; ++l_iIndex) {
    EXPECT_EQ(l_oSetup->vServos[l_iIndex].uiId, l_iIndex + 1);
    // The default start is raw 512, not the 511 that 0 degrees converts to, so the default can't
    // be replaced by a start angle of 0 without moving the servos by one step.
    EXPECT_EQ(l_oSetup->vServos[l_iIndex].iStartPosition, 512);
    EXPECT_EQ(l_oSetup->vServos[l_iIndex].iReturnDelay, 250);
    EXPECT_EQ(l_oSetup->vServos[l_iIndex].iModelNumber, 350);
  }
}

TEST(SimOptions, StartRawGoesToTheIdsInTheirOrder) {
  SimOptions l_oOptions;
  // The IDs are deliberately not ascending. Servo 4 must come first and take 10, and servo 2 takes
  // 1023; sorting the IDs would swap the positions.
  l_oOptions.sIds = "4,2";
  l_oOptions.sStartRaw = "10,1023";
  const std::optional<SimSetup> l_oSetup = setup(l_oOptions);
  ASSERT_TRUE(l_oSetup.has_value());
  EXPECT_EQ(l_oSetup->vServos[0].uiId, 4);
  EXPECT_EQ(startPositions(*l_oSetup), (std::vector<int>{10, 1023}));
}

TEST(SimOptions, StartDegMirrorsTheThirdServo) {
  SimOptions l_oOptions;
  // The third angle is positive so that a lost sign change shows: 45 degrees unmirrored would give
  // 664 (511.5 + 153.45, truncated) instead of 358.
  l_oOptions.sStartDeg = "90,-90,45";
  const std::optional<SimSetup> l_oSetup = setup(l_oOptions);
  ASSERT_TRUE(l_oSetup.has_value());
  // Servo 3 gets -45 degrees.
  EXPECT_EQ(startPositions(*l_oSetup), (std::vector<int>{818, 204, 358}));
}

TEST(SimOptions, FaultsAndReturnDelayReachTheSetup) {
  SimOptions l_oOptions;
  // Zero differs from the default of 250, so this also shows that 0 is taken as a real delay and
  // not as "not set".
  l_oOptions.iReturnDelay = 0;
  l_oOptions.vSilent = {3};
  l_oOptions.vCorruptCrc = {1, 2};
  l_oOptions.vTruncate = {2};
  // A delay of 0 ms is valid and must still produce an entry, {3, 0}, rather than being dropped.
  l_oOptions.vLate = {"1:25", "3:0"};
  l_oOptions.vSilentAfter = {"2:12"};
  l_oOptions.vTorqueOffAfter = {"2:1500"};
  l_oOptions.iGarbage = 7;
  const std::optional<SimSetup> l_oSetup = setup(l_oOptions);
  ASSERT_TRUE(l_oSetup.has_value());
  EXPECT_EQ(l_oSetup->vServos[0].iReturnDelay, 0);
  EXPECT_EQ(l_oSetup->oFaults.oSilent, (std::set<int>{3}));
  EXPECT_EQ(l_oSetup->oFaults.oCorruptCrc, (std::set<int>{1, 2}));
  EXPECT_EQ(l_oSetup->oFaults.oTruncate, (std::set<int>{2}));
  EXPECT_EQ(l_oSetup->oFaults.oLateMs, (std::map<int, int>{{1, 25}, {3, 0}}));
  EXPECT_EQ(l_oSetup->oFaults.oSilentAfter, (std::map<int, long>{{2, 12}}));
  EXPECT_EQ(l_oSetup->oFaults.oTorqueOffAfterMs, (std::map<int, long>{{2, 1500}}));
  EXPECT_EQ(l_oSetup->oFaults.iGarbageBytes, 7);
}

// A servo set up with a new ID takes its faults there: they may name an ID no servo has yet.
TEST(SimOptions, FaultsMayNameAnIdAServoWillBeGiven) {
  SimOptions l_oOptions;
  // The default servos are 1 to 3, so 7, 0, 9, 12 and 252 match none of them. 0 and 252 are also
  // the two ends of the range accepted for fault IDs.
  l_oOptions.vSilent = {7};
  l_oOptions.vTruncate = {0};
  l_oOptions.vLate = {"9:5"};
  l_oOptions.vLateOnce = {"2:40", "12:3"};
  l_oOptions.vSilentAfter = {"252:1"};
  const std::optional<SimSetup> l_oSetup = setup(l_oOptions);
  ASSERT_TRUE(l_oSetup.has_value());
  EXPECT_EQ(l_oSetup->oFaults.oSilent, (std::set<int>{7}));
  EXPECT_EQ(l_oSetup->oFaults.oTruncate, (std::set<int>{0}));
  EXPECT_EQ(l_oSetup->oFaults.oLateMs, (std::map<int, int>{{9, 5}}));
  EXPECT_EQ(l_oSetup->oFaults.oLateOnceMs, (std::map<int, int>{{2, 40}, {12, 3}}));
  EXPECT_EQ(l_oSetup->oFaults.oSilentAfter, (std::map<int, long>{{252, 1}}));
}

// One refused set of options. sName becomes the last part of the test's name, so it must be unique
// in the table and hold only letters, digits and underscores; sMessagePart need only occur
// somewhere in the error text.
struct BadCase {
  std::string sName;
  SimOptions oOptions;
  std::string sMessagePart;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const BadCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

// Starts from the defaults and applies one change, so a table row states just what makes it bad.
// The parameter is a plain function pointer, which accepts a lambda only if it captures nothing.
SimOptions with(void (*p_pChange)(SimOptions&)) {
  SimOptions l_oOptions;
  p_pChange(l_oOptions);
  return l_oOptions;
}

class SimOptionsRejects : public ::testing::TestWithParam<BadCase> {};

// Both checks use EXPECT, so a wrong message is still reported when the options were wrongly
// accepted.
TEST_P(SimOptionsRejects, BadValueGivesNoSetupAndSaysWhy) {
  std::string l_sError;
  EXPECT_FALSE(setup(GetParam().oOptions, &l_sError).has_value());
  EXPECT_NE(l_sError.find(GetParam().sMessagePart), std::string::npos) << l_sError;
}

// Rows differ in how IDs are judged: fault options accept 0..252 whether or not a servo has the
// ID, while baud, horn offset, temperature and load need an existing servo. 4294967297 is 2^32 +
// 1, which would become the valid ID 1 if narrowed to 32 bits, so the range check must come before
// narrowing. Likewise -1e30 degrees must be refused before conversion, since casting an
// out-of-range float to int is undefined.
INSTANTIATE_TEST_SUITE_P(
    Table, SimOptionsRejects,
    ::testing::Values(
        BadCase{"IdsNotNumbers", with([](SimOptions& o) { o.sIds = "1,x"; }), "--ids"},
        BadCase{"IdsEmptyItem", with([](SimOptions& o) { o.sIds = "1,,3"; }), "--ids"},
        BadCase{"IdTooLarge", with([](SimOptions& o) { o.sIds = "1,253"; }), "253"},
        BadCase{"BaudNotARate", with([](SimOptions& o) { o.vBaud = {"1:38400"}; }), "--baud"},
        BadCase{"BaudUnknownId", with([](SimOptions& o) { o.vBaud = {"7:57600"}; }), "no servo"},
        BadCase{"BaudNoColon", with([](SimOptions& o) { o.vBaud = {"57600"}; }), "--baud"},
        BadCase{"StartRawCount", with([](SimOptions& o) { o.sStartRaw = "1,2"; }), "--start-raw"},
        BadCase{"StartRawRange", with([](SimOptions& o) { o.sStartRaw = "1,2,1024"; }), "1024"},
        BadCase{"StartDegCount", with([](SimOptions& o) { o.sStartDeg = "0,0"; }), "--start-deg"},
        BadCase{"StartDegNotANumber", with([](SimOptions& o) { o.sStartDeg = "0,nan,0"; }),
                "--start-deg"},
        BadCase{"StartDegBeyondTravel", with([](SimOptions& o) { o.sStartDeg = "0,0,160"; }),
                "ID 3"},
        BadCase{"SilentIdAbove252", with([](SimOptions& o) { o.vSilent = {253}; }),
                "--silent 253: ID 253 is outside 0..252"},
        BadCase{"TruncateNegativeId", with([](SimOptions& o) { o.vTruncate = {-1}; }),
                "--truncate -1"},
        BadCase{"LateWithoutColon", with([](SimOptions& o) { o.vLate = {"1"}; }), "--late 1"},
        BadCase{"LateNegative", with([](SimOptions& o) { o.vLate = {"1:-5"}; }), "--late"},
        BadCase{"LateOnceWithoutColon", with([](SimOptions& o) { o.vLateOnce = {"1"}; }),
                "--late-once 1"},
        BadCase{"LateOnceIdAbove252", with([](SimOptions& o) { o.vLateOnce = {"253:5"}; }),
                "outside 0..252"},
        BadCase{"SilentAfterWithoutColon", with([](SimOptions& o) { o.vSilentAfter = {"2"}; }),
                "--silent-after 2"},
        BadCase{"SilentAfterNegative", with([](SimOptions& o) { o.vSilentAfter = {"2:-1"}; }),
                "--silent-after"},
        BadCase{"TorqueOffAfterWithoutColon",
                with([](SimOptions& o) { o.vTorqueOffAfter = {"2"}; }), "--torque-off-after 2"},
        BadCase{"SilentAfterIdAbove252", with([](SimOptions& o) { o.vSilentAfter = {"253:3"}; }),
                "outside 0..252"},
        BadCase{"LateIdBeyondLong", with([](SimOptions& o) { o.vLate = {"4294967297:5"}; }),
                "ID 4294967297 is outside 0..252"},
        BadCase{"LateIdNegative", with([](SimOptions& o) { o.vLate = {"-1:5"}; }),
                "ID -1 is outside 0..252"},
        BadCase{"IdsLeadingBlank", with([](SimOptions& o) { o.sIds = " 1"; }), "--ids"},
        BadCase{"StartDegFarOutside", with([](SimOptions& o) { o.sStartDeg = "0,-1e30,0"; }),
                "ID 2"},
        BadCase{"HornOffsetUnknownId", with([](SimOptions& o) { o.vHornOffset = {"4:7"}; }),
                "--horn-offset 4:7: no servo has this ID"},
        BadCase{"HornOffsetNotANumber", with([](SimOptions& o) { o.vHornOffset = {"1:x"}; }),
                "--horn-offset 1:x: expected ID:DEG"},
        BadCase{"HornOffsetBeyondTravel", with([](SimOptions& o) { o.vHornOffset = {"1:151"}; }),
                "DEG from -150 to 150"},
        BadCase{"HornOffsetWithoutColon", with([](SimOptions& o) { o.vHornOffset = {"7"}; }),
                "--horn-offset 7"},
        BadCase{"TemperatureAbove255", with([](SimOptions& o) { o.vTemperature = {"1:256"}; }),
                "--temperature 1:256: expected ID:DEG_C"},
        BadCase{"TemperatureUnknownId", with([](SimOptions& o) { o.vTemperature = {"4:40"}; }),
                "no servo has this ID"},
        BadCase{"LoadAbove2047", with([](SimOptions& o) { o.vLoad = {"2:2048"}; }),
                "--load 2:2048: expected ID:RAW"},
        BadCase{"LoadWithoutColon", with([](SimOptions& o) { o.vLoad = {"40"}; }), "--load 40"},
        BadCase{"PictureNotPng", with([](SimOptions& o) {
                  o.vLinks = {10, 5};
                  // The default IDs include servos 1 and 3, so the file ending is what gets this
                  // case refused.
                  o.sPicture = "path.jpg";
                }),
                ".png"},
        BadCase{"PictureWithoutArmServos", with([](SimOptions& o) {
                  // Leaves out servo 3 while the picture name ends in .png, so the refusal comes
                  // from the missing servo and not from the file name.
                  o.sIds = "1,2";
                  o.vLinks = {10, 5};
                  o.sPicture = "path.png";
                }),
                "servos 1 and 3"}),
    [](const ::testing::TestParamInfo<BadCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(SimOptions, HornOffsetsReachTheSetupByIdTheLastOneKept) {
  SimOptions l_oOptions;
  // ID 1 appears twice on purpose: 6.5 must replace 7, whereas a plain map insert would keep the
  // first value.
  l_oOptions.vHornOffset = {"1:7", "3:-4.5", "1:6.5"};
  std::string l_sError;
  const std::optional<servosim::SimSetup> l_oSetup = setup(l_oOptions, &l_sError);
  ASSERT_TRUE(l_oSetup.has_value()) << l_sError;
  // Exact comparison of doubles works here because 6.5 and -4.5 have exact binary representations.
  EXPECT_EQ(l_oSetup->mHornOffsetDeg, (std::map<int, double>{{1, 6.5}, {3, -4.5}}));
}

TEST(SimOptions, ListParsersRejectAnythingButNumbers) {
  // Negative numbers pass the parser; whether a value suits an option is decided later, as the
  // refused ID -1 in the table above shows.
  EXPECT_EQ(servosim::parseIntegerList("3,-1,0"), (std::vector<long>{3, -1, 0}));
  EXPECT_FALSE(servosim::parseIntegerList("").has_value());
  EXPECT_FALSE(servosim::parseIntegerList("1.5").has_value());
  EXPECT_FALSE(servosim::parseIntegerList("1 ,2").has_value());
  // Exponent notation is accepted, and both values are exact in float, so comparing with == is
  // sound.
  EXPECT_EQ(servosim::parseFloatList("1.5,-2e1"), (std::vector<float>{1.5f, -20.0f}));
  // Common library conversions read "inf" as a number, so the parser has to refuse non-finite
  // values itself.
  EXPECT_FALSE(servosim::parseFloatList("1,inf").has_value());
}

}  // namespace

// Standing outside the unnamed namespace, this test can still call setup(), because those names
// stay visible throughout the same source file.
TEST(SimOptions, TemperatureAndLoadReachTheirServosOnlyTheOthersKeepTheDefaults) {
  SimOptions l_oOptions;
  l_oOptions.vTemperature = {"2:58"};
  // The IDs are given out of order, so 1124 reaches the third servo and 40 the first only if
  // entries are matched by ID and not by position in the list.
  l_oOptions.vLoad = {"3:1124", "1:40"};
  std::string l_sError;
  const std::optional<servosim::SimSetup> l_oSetup = setup(l_oOptions, &l_sError);
  ASSERT_TRUE(l_oSetup.has_value()) << l_sError;
  ASSERT_EQ(l_oSetup->vServos.size(), 3u);
  // Servos without an entry are compared with the named constants, so changing a default doesn't
  // require editing this test.
  EXPECT_EQ(l_oSetup->vServos[0].iTemperature, servosim::kPresentTemperatureValue);
  EXPECT_EQ(l_oSetup->vServos[1].iTemperature, 58);
  EXPECT_EQ(l_oSetup->vServos[2].iTemperature, servosim::kPresentTemperatureValue);
  EXPECT_EQ(l_oSetup->vServos[0].iLoad, 40);
  EXPECT_EQ(l_oSetup->vServos[1].iLoad, servosim::kPresentLoadValue);
  EXPECT_EQ(l_oSetup->vServos[2].iLoad, 1124);
}
