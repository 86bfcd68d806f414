/*
 * Exercises ServoModel, a servo simulated as a table of registers, through its public calls alone.
 * Every call that depends on time gets the moment in seconds as an argument, so no clock runs and
 * each position can be computed exactly. Two value tables check the power-up contents and the
 * answer to each kind of write. The single tests then drive motion, wheel mode, held writes,
 * reboot and the motion history. Most follow one order: build a servo, write torque, goal or speed
 * at a chosen time, then ask for the position at a later one.
 */
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServoModel.h"

namespace {

using servosim::MotionSegment;
using servosim::ServoConfig;
using servosim::ServoModel;

// Splits a value into two bytes, low byte first, as two-byte registers hold it: 1023 gives 0xFF,
// 0x03. Bits above the sixteenth are dropped, so a caller must stay within 0 to 65535.
std::vector<uint8_t> bytes16(int p_iValue) {
  return {static_cast<uint8_t>(p_iValue & 0xFF), static_cast<uint8_t>((p_iValue >> 8) & 0xFF)};
}

// Sets just the ID and the start position; the other configuration fields keep their defaults, on
// which the expected values in the tests below depend.
ServoModel makeServo(int p_iStart = 512, uint8_t p_uiId = 1) {
  ServoConfig l_oConfig;
  l_oConfig.uiId = p_uiId;
  l_oConfig.iStartPosition = p_iStart;
  return ServoModel(l_oConfig);
}

// Raw units covered in p_fSeconds at full speed (moving speed 0).
double fullSpeedTravel(double p_fSeconds) {
  // Proportional to time with no acceleration phase, so the motion tests can add or subtract
  // travels.
  return servosim::kFullSpeedUnitsPerSecond * p_fSeconds;
}

struct DefaultCase {
  uint16_t uiAddress;
  int iExpected;
};

// Each case gets a freshly built servo, so no register value can leak from one case into the next.
class ServoModelDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(ServoModelDefaults, RegisterReadsItsPowerUpValue) {
  ServoConfig l_oConfig;
  l_oConfig.uiId = 7;
  l_oConfig.iStartPosition = 300;
  l_oConfig.iReturnDelay = 10;
  ServoModel l_oServo(l_oConfig);
  // The register's own width decides how many bytes are read, which lets one test body serve
  // one-byte and two-byte registers.
  const servosim::RegisterInfo* l_pInfo = servosim::findRegister(GetParam().uiAddress);
  ASSERT_NE(l_pInfo, nullptr);
  const ServoModel::ReadResult l_oRead = l_oServo.read(GetParam().uiAddress, l_pInfo->size, 0.0);
  ASSERT_EQ(l_oRead.uiError, servosim::kErrorNone);
  int l_iValue = 0;
  for (std::size_t l_iByte = 0; l_iByte < l_oRead.vData.size(); ++l_iByte) {
    // Puts the bytes back together, lowest first: 0x5E and 0x01 give 94 + 256 = 350, the value
    // expected at address 0.
    l_iValue |= l_oRead.vData[l_iByte] << (8 * l_iByte);
  }
  EXPECT_EQ(l_iValue, GetParam().iExpected) << l_pInfo->name;
}

// Addresses 3, 5, 30 and 37 must show the configured 7, 10, 300 and 300; goal and present position
// both start at the start position. The other rows are values this test does not configure.
INSTANTIATE_TEST_SUITE_P(
    Table, ServoModelDefaults,
    ::testing::Values(DefaultCase{0, 350}, DefaultCase{2, 1}, DefaultCase{3, 7}, DefaultCase{4, 3},
                      DefaultCase{5, 10}, DefaultCase{6, 0}, DefaultCase{8, 1023},
                      DefaultCase{11, 2}, DefaultCase{12, 65}, DefaultCase{13, 60},
                      DefaultCase{14, 90}, DefaultCase{15, 1023}, DefaultCase{17, 2},
                      DefaultCase{18, 3}, DefaultCase{24, 0}, DefaultCase{25, 0},
                      DefaultCase{27, 0}, DefaultCase{28, 0}, DefaultCase{29, 32},
                      DefaultCase{30, 300}, DefaultCase{32, 0}, DefaultCase{35, 1023},
                      DefaultCase{37, 300}, DefaultCase{39, 0}, DefaultCase{41, 0},
                      DefaultCase{47, 0}, DefaultCase{49, 0}, DefaultCase{50, 0},
                      DefaultCase{51, 32}));

// One write and its expected answer. bTorqueOn switches torque on first, which locks some
// registers; uiError 0 means the bytes must be stored.
struct WriteCase {
  std::string sName;
  uint16_t uiAddress;
  std::vector<uint8_t> vData;
  bool bTorqueOn;
  uint8_t uiError;
};

// GoogleTest finds this overload by its name and argument types and prints the case name in place
// of a raw dump of the struct.
void PrintTo(const WriteCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ServoModelWrites : public ::testing::TestWithParam<WriteCase> {};

// Each case checks the error number and, on an error, that no register changed.
TEST_P(ServoModelWrites, AnswersWithTheErrorNumberAndStoresNothingOnError) {
  const WriteCase& l_oCase = GetParam();
  ServoModel l_oServo = makeServo(512);
  if (l_oCase.bTorqueOn) {
    ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  }
  // Snapshot of the whole table. Both snapshots and the write use time 0.0, so registers that
  // follow motion cannot differ merely because time went by.
  const ServoModel::ReadResult l_oBefore = l_oServo.read(0, servosim::kTableEnd, 0.0);
  EXPECT_EQ(l_oServo.write(l_oCase.uiAddress, l_oCase.vData, 0.0), l_oCase.uiError);
  const ServoModel::ReadResult l_oAfter = l_oServo.read(0, servosim::kTableEnd, 0.0);
  if (l_oCase.uiError != servosim::kErrorNone) {
    EXPECT_EQ(l_oAfter.vData, l_oBefore.vData);
  } else {
    // The snapshot starts at address 0, so an address is also an index into it. Goal and speed
    // written together at 30 are compared with bytes 30 to 33.
    const std::vector<uint8_t> l_vStored(
        l_oAfter.vData.begin() + l_oCase.uiAddress,
        l_oAfter.vData.begin() + l_oCase.uiAddress + l_oCase.vData.size());
    EXPECT_EQ(l_vStored, l_oCase.vData);
  }
}

// Values sit at the edges of their ranges: goal 1023 passes and 1024 fails, speed 2047 passes and
// 0x0800 = 2048 fails. 65462 is -74 stored in sixteen bits and must be refused as too large. A
// write has to begin at a register's first byte and cover whole registers: address 31 is the
// middle of the goal, and three bytes from 24 run into the gap at 26.
INSTANTIATE_TEST_SUITE_P(
    Table, ServoModelWrites,
    ::testing::Values(
        WriteCase{"GoalInRange", 30, bytes16(1023), false, 0},
        WriteCase{"GoalAboveRange", 30, bytes16(1024), false, 4},
        WriteCase{"GoalWrappedNegative", 30, bytes16(65462), false, 4},
        WriteCase{"GoalOneByte", 30, {0x10}, false, 5},
        WriteCase{"GoalAndSpeedTogether", 30, {0x00, 0x02, 0x64, 0x00}, false, 0},
        WriteCase{"GoalFineSpeedOutOfRangeStoresNeither", 30, {0x00, 0x02, 0x00, 0x08}, false, 4},
        WriteCase{"GoalAndHalfTheSpeed", 30, {0x00, 0x02, 0x64}, false, 5},
        WriteCase{"MiddleOfGoal", 31, {0x01}, false, 7},
        WriteCase{"ModelNumberReadOnly", 0, bytes16(350), false, 7},
        WriteCase{"PresentPositionReadOnly", 37, bytes16(100), false, 7},
        WriteCase{"MovingFlagReadOnly", 49, {0}, false, 7},
        WriteCase{"GapAddress", 19, {0}, false, 7},
        WriteCase{"SpanOverGap", 24, {1, 0, 0}, false, 7},
        WriteCase{"BeyondTable", 60, {0}, false, 7}, WriteCase{"NoData", 24, {}, false, 5},
        WriteCase{"ControlModeTorqueOff", 11, {1}, false, 0},
        WriteCase{"ControlModeTorqueOnLocked", 11, {1}, true, 7},
        WriteCase{"IdTorqueOnLocked", 3, {5}, true, 7},
        WriteCase{"ReturnDelayZero", 5, {0}, false, 0},
        WriteCase{"ReturnDelayTooLarge", 5, {255}, false, 4},
        WriteCase{"ControlModeZero", 11, {0}, false, 4},
        WriteCase{"TorqueEnableTwo", 24, {2}, false, 4}, WriteCase{"LedEight", 25, {8}, false, 4},
        WriteCase{"GainsAtOnce", 27, {1, 2, 3}, false, 0},
        WriteCase{"SpeedTopOfRange", 32, bytes16(2047), true, 0},
        WriteCase{"StatusReturnLevelThree", 17, {3}, false, 4}),
    [](const ::testing::TestParamInfo<WriteCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(ServoModel, GoalOutsideAngleLimitsIsRefusedWithLimitError) {
  ServoModel l_oServo = makeServo(512);
  // The limits are written while torque is still off. They narrow the goal to 100 to 900, both
  // ends included.
  ASSERT_EQ(l_oServo.write(servosim::kCwAngleLimit, bytes16(100), 0.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kCcwAngleLimit, bytes16(900), 0.0), servosim::kErrorNone);
  // 99 and 901 lie inside the register's own range up to 1023, so the answer must be the limit
  // error and not the range error.
  EXPECT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(99), 0.0), servosim::kErrorLimit);
  EXPECT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(901), 0.0), servosim::kErrorLimit);
  EXPECT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(900), 0.0), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.goalPosition(), 900);
}

TEST(ServoModel, TorqueOffUnlocksTheEepromAgain) {
  ServoModel l_oServo = makeServo();
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  // Mode 2 is what the register already holds and is a legal value, so the refusal can come only
  // from the lock.
  EXPECT_EQ(l_oServo.write(servosim::kControlMode, {2}, 0.0), servosim::kErrorAccess);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {0}, 0.0), servosim::kErrorNone);
  // Mode 1 differs from the power-up value 2, so reading it back proves that the write was stored.
  EXPECT_EQ(l_oServo.write(servosim::kControlMode, {1}, 0.0), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.controlMode(), 1);
}

TEST(ServoModel, HandMovesAServoWithoutTorqueOnlyAndLeavesItsGoal) {
  ServoModel l_oServo = makeServo();
  // A fractional position reads as the nearest raw value; the goal stays where it was.
  EXPECT_TRUE(l_oServo.moveByHand(600.4, 1.0));
  // Nothing moves between 1.0 and 2.0 because torque is off, although the goal is 88 units away.
  EXPECT_EQ(l_oServo.presentPosition(2.0), 600);
  EXPECT_EQ(l_oServo.goalPosition(), 512);
  EXPECT_FALSE(l_oServo.isMoving(2.0));
  // Under torque the servo holds against the hand.
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 3.0), servosim::kErrorNone);
  EXPECT_FALSE(l_oServo.moveByHand(100.0, 3.0));
  EXPECT_NE(l_oServo.presentPosition(3.0), 100);
  // Torque on heads back to the goal from where the hand left it.
  EXPECT_TRUE(l_oServo.isMoving(3.0));
  // A minute is far more than the 88 units need; the servo must stop at the goal and not run past
  // it.
  EXPECT_EQ(l_oServo.presentPosition(60.0), 512);
}

TEST(ServoModel, ReadsWithinTheTableGiveLittleEndianBytesAndZerosInGaps) {
  ServoModel l_oServo = makeServo(0x0123);
  const ServoModel::ReadResult l_oGoal = l_oServo.read(servosim::kGoalPosition, 2, 0.0);
  EXPECT_EQ(l_oGoal.uiError, servosim::kErrorNone);
  EXPECT_EQ(l_oGoal.vData, (std::vector<uint8_t>{0x23, 0x01}));
  // 18 shutdown, 19..23 gap, 24 torque enable.
  const ServoModel::ReadResult l_oSpan = l_oServo.read(18, 7, 0.0);
  // Gaps are readable as zeros, whereas a write that touches one is refused. The seven bytes are
  // shutdown 3, five gap bytes and torque 0.
  EXPECT_EQ(l_oSpan.vData, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0}));
}

TEST(ServoModel, ReadBeyondTheTableGivesAccessErrorAndNoData) {
  ServoModel l_oServo = makeServo();
  // Address 52 is the second byte of the two-byte register at 51. Reads may begin in the middle of
  // a register, unlike writes.
  const ServoModel::ReadResult l_oLastByte = l_oServo.read(52, 1, 0.0);
  EXPECT_EQ(l_oLastByte.uiError, servosim::kErrorNone);
  EXPECT_EQ(l_oLastByte.vData.size(), 1u);
  // Each span ends past byte 52: two bytes from 52 reach 53, and 54 bytes from 0 do the same. An
  // access error returns no bytes at all, not the part that would fit.
  for (const auto& [l_uiAddress, l_iCount] :
       std::vector<std::pair<uint16_t, std::size_t>>{{52, 2}, {53, 1}, {200, 4}, {0, 54}}) {
    const ServoModel::ReadResult l_oRead = l_oServo.read(l_uiAddress, l_iCount, 0.0);
    EXPECT_EQ(l_oRead.uiError, servosim::kErrorAccess) << l_uiAddress << "+" << l_iCount;
    EXPECT_TRUE(l_oRead.vData.empty());
  }
  // A count of zero at a valid address is a length error, not an empty success.
  EXPECT_EQ(l_oServo.read(30, 0, 0.0).uiError, servosim::kErrorLength);
}

TEST(ServoModel, MovesTowardTheGoalAtFullSpeedAndStopsThere) {
  ServoModel l_oServo = makeServo(100);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 1.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(900), 1.0), servosim::kErrorNone);
  // At the very moment of the write no time has passed, so the servo is still at its start.
  EXPECT_EQ(l_oServo.presentPosition(1.0), 100);
  EXPECT_EQ(l_oServo.presentPosition(1.1),
            static_cast<int>(std::lround(100 + fullSpeedTravel(0.1))));
  EXPECT_TRUE(l_oServo.isMoving(1.1));
  EXPECT_EQ(l_oServo.registerValue(servosim::kMoving, 1.1), 1);
  // The 800 units from 100 to 900 must fit into this one second at full speed.
  EXPECT_EQ(l_oServo.presentPosition(2.0), 900);
  EXPECT_FALSE(l_oServo.isMoving(2.0));
  EXPECT_EQ(l_oServo.registerValue(servosim::kMoving, 2.0), 0);
  EXPECT_EQ(l_oServo.registerValue(servosim::kPresentSpeed, 2.0), 0);
}

TEST(ServoModel, MovingSpeedSetsTheRateAndTheDirectionOfPresentSpeed) {
  ServoModel l_oServo = makeServo(800);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  // Goal 200 and moving speed 100 in one write.
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, {200, 0, 100, 0}, 0.0), servosim::kErrorNone);
  // Converts the register's speed unit into raw position units a second, the scale the expected
  // positions are computed in.
  const double l_fRate = 100 * servosim::kUnitsPerSecondPerSpeedUnit;
  EXPECT_EQ(l_oServo.presentPosition(1.0), static_cast<int>(std::lround(800 - l_fRate)));
  // Moving down: the direction bit is set, the magnitude is the commanded speed.
  EXPECT_EQ(l_oServo.registerValue(servosim::kPresentSpeed, 1.0), 0x400 | 100);
  // 600 units separate 800 from 200, so dividing by the rate gives the arrival time. The extra
  // 0.01 s keeps rounding in the division from asking just before arrival.
  EXPECT_EQ(l_oServo.presentPosition(600.0 / l_fRate + 0.01), 200);
}

TEST(ServoModel, DoesNotMoveWhileTorqueIsOff) {
  ServoModel l_oServo = makeServo(512);
  // With torque off the goal is stored but starts no motion.
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(1000), 0.0), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.presentPosition(5.0), 512);
  EXPECT_FALSE(l_oServo.isMoving(5.0));
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 5.0), servosim::kErrorNone);
  // Travel counts from torque on at 5.0, not from the goal write at 0.0; otherwise the servo would
  // have arrived by now.
  EXPECT_EQ(l_oServo.presentPosition(5.1),
            static_cast<int>(std::lround(512 + fullSpeedTravel(0.1))));
  // Torque off mid-way holds the position reached.
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {0}, 5.1), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.presentPosition(9.0), l_oServo.presentPosition(5.1));
}

TEST(ServoModel, NewGoalMidWayStartsFromWhereTheServoIs) {
  ServoModel l_oServo = makeServo(0);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(1000), 0.0), servosim::kErrorNone);
  // The turning point is kept as a fraction. Rounding it here could put the next expected position
  // one unit off.
  const double l_fReached = fullSpeedTravel(0.2);
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, bytes16(0), 0.2), servosim::kErrorNone);
  // 0.2 s up and 0.1 s back leave the servo where 0.1 s of travel would have put it. A jump to the
  // old goal or a restart from 0 would give another value.
  EXPECT_EQ(l_oServo.presentPosition(0.3),
            static_cast<int>(std::lround(l_fReached - fullSpeedTravel(0.1))));
  EXPECT_EQ(l_oServo.presentPosition(1.0), 0);
  EXPECT_EQ(l_oServo.goalWrites(), 2);
}

TEST(ServoModel, WheelModeTurnsEndlesslyInTheCommandedDirection) {
  ServoModel l_oServo = makeServo(1000);
  // The mode has to be written before torque goes on, since torque locks this register.
  ASSERT_EQ(l_oServo.write(servosim::kControlMode, {1}, 0.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kMovingSpeed, bytes16(100), 0.0), servosim::kErrorNone);
  const double l_fRate = 100 * servosim::kUnitsPerSecondPerSpeedUnit;
  // Past 1023 the position wraps to 0.
  EXPECT_EQ(l_oServo.presentPosition(1.0), static_cast<int>(std::floor(1000 + l_fRate)) % 1024);
  // Asking about a far later time does not advance the model: the write below still takes effect
  // at 1.0.
  EXPECT_TRUE(l_oServo.isMoving(100.0));
  // Bit 0x400 turns the direction round and the low bits keep the speed, so 1124 means 100 the
  // other way. The expected position below subtracts before it wraps, because the motion continues
  // from the unwrapped value.
  ASSERT_EQ(l_oServo.write(servosim::kMovingSpeed, bytes16(0x400 | 100), 1.0),
            servosim::kErrorNone);
  // Half a second back the other way.
  EXPECT_EQ(l_oServo.presentPosition(1.5),
            static_cast<int>(std::floor(1000 + l_fRate - 0.5 * l_fRate)) % 1024);
  // In wheel mode speed 0 means stop, while for a move to a goal it means full speed.
  ASSERT_EQ(l_oServo.write(servosim::kMovingSpeed, bytes16(0), 2.0), servosim::kErrorNone);
  EXPECT_FALSE(l_oServo.isMoving(3.0));
}

TEST(ServoModel, HeldWriteTakesEffectOnlyAtAction) {
  ServoModel l_oServo = makeServo(512);
  // With nothing held, action is an error rather than a silent success.
  EXPECT_EQ(l_oServo.action(0.0), servosim::kErrorInstruction);
  ASSERT_EQ(l_oServo.regWrite(servosim::kGoalPosition, bytes16(700), 0.0), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.goalPosition(), 512);
  EXPECT_EQ(l_oServo.registerValue(servosim::kRegisteredInstruction, 0.0), 1);
  EXPECT_EQ(l_oServo.action(0.5), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.goalPosition(), 700);
  EXPECT_EQ(l_oServo.registerValue(servosim::kRegisteredInstruction, 0.5), 0);
  // The first action used up the held write, so it cannot be carried out twice.
  EXPECT_EQ(l_oServo.action(0.6), servosim::kErrorInstruction);
  // The range is checked when the write is handed over, not postponed until action.
  EXPECT_EQ(l_oServo.regWrite(servosim::kGoalPosition, bytes16(2000), 0.0), servosim::kErrorRange);
}

TEST(ServoModel, RebootResetsRamAndKeepsEepromAndPosition) {
  ServoModel l_oServo = makeServo(0);
  ASSERT_EQ(l_oServo.write(servosim::kReturnDelayTime, {20}, 0.0), servosim::kErrorNone);
  ASSERT_EQ(l_oServo.write(servosim::kTorqueEnable, {1}, 0.0), servosim::kErrorNone);
  // Goal 0x03FF = 1023 at speed 50, slow enough that the reboot at 1.0 catches the servo on its
  // way.
  ASSERT_EQ(l_oServo.write(servosim::kGoalPosition, {0xFF, 0x03, 50, 0}, 0.0),
            servosim::kErrorNone);
  l_oServo.reboot(1.0);
  const int l_iWhere = l_oServo.presentPosition(1.0);
  // Proves that the servo had moved; at 0 the checks below would pass even if reboot lost the
  // position.
  EXPECT_GT(l_iWhere, 0);
  EXPECT_FALSE(l_oServo.torqueEnabled());
  // The goal follows the position at reboot, so switching torque on again would not make the servo
  // jump.
  EXPECT_EQ(l_oServo.goalPosition(), l_iWhere);
  EXPECT_EQ(l_oServo.movingSpeed(), 0);
  // The written 20 survives as an EEPROM value; one register unit is two microseconds.
  EXPECT_EQ(l_oServo.returnDelayMicros(), 40);
  EXPECT_EQ(l_oServo.presentPosition(9.0), l_iWhere);
}

TEST(ServoModel, PresentTemperatureAndLoadAreTheConfiguredOnesAlsoAfterAReboot) {
  ServoConfig l_oConfig;
  l_oConfig.iTemperature = 61;
  l_oConfig.iLoad = 1024 + 300;
  ServoModel l_oServo(l_oConfig);
  // The first pass reads after construction, the second after a reboot, which resets other
  // registers.
  for (int l_iBoot = 0; l_iBoot < 2; ++l_iBoot) {
    EXPECT_EQ(l_oServo.read(servosim::kPresentTemperature, 1, 0.0).vData, std::vector<uint8_t>{61});
    EXPECT_EQ(l_oServo.read(servosim::kPresentLoad, 2, 0.0).vData, bytes16(1324));
    l_oServo.reboot(1.0);
  }
}

TEST(ServoModel, IdWriteChangesTheIdItAnswersTo) {
  ServoModel l_oServo = makeServo(512, 1);
  ASSERT_EQ(l_oServo.write(servosim::kId, {9}, 0.0), servosim::kErrorNone);
  EXPECT_EQ(l_oServo.id(), 9);
}

// 600 counts, 5000 is refused and a speed alone is no goal. The four-byte write stores goal 0x0201
// = 513 together with speed 3 and counts once, which makes two.
TEST(ServoModel, GoalWritesCountOnlyStoredGoals) {
  ServoModel l_oServo = makeServo();
  l_oServo.write(servosim::kGoalPosition, bytes16(600), 0.0);
  l_oServo.write(servosim::kGoalPosition, bytes16(5000), 0.0);
  l_oServo.write(servosim::kMovingSpeed, bytes16(10), 0.0);
  l_oServo.write(servosim::kGoalPosition, {1, 2, 3, 0}, 0.0);
  EXPECT_EQ(l_oServo.goalWrites(), 2);
}

TEST(ServoModel, HistoryReproducesEveryPastPosition) {
  ServoModel l_oServo = makeServo(0);
  l_oServo.write(servosim::kTorqueEnable, {1}, 0.0);
  l_oServo.write(servosim::kGoalPosition, bytes16(1000), 0.1);
  const int l_iAt = l_oServo.presentPosition(0.25);
  l_oServo.write(servosim::kGoalPosition, bytes16(100), 0.25);
  const std::vector<MotionSegment>& l_vHistory = l_oServo.motionHistory();
  // One segment for the start, one for torque on and one for each of the two goals.
  ASSERT_EQ(l_vHistory.size(), 4u);
  for (std::size_t l_iIndex = 1; l_iIndex < l_vHistory.size(); ++l_iIndex) {
    EXPECT_LE(l_vHistory[l_iIndex - 1].fStartTime, l_vHistory[l_iIndex].fStartTime);
  }
  // Segment 2, towards 1000, was in force until 0.25, so it must still give the position reported
  // before the goal changed.
  EXPECT_EQ(static_cast<int>(std::lround(l_vHistory[2].positionAt(0.25))), l_iAt);
  // Neighbouring segments meet without a jump: the new one starts at the exact fractional position
  // where the old one was left.
  EXPECT_DOUBLE_EQ(l_vHistory[3].fStartPosition, l_vHistory[2].positionAt(0.25));
  EXPECT_DOUBLE_EQ(l_vHistory[3].fTarget, 100.0);
}

}  // namespace
