/*
 * Runs the servo simulator as a separate process and talks to it over its pseudo-terminal, as a
 * real client would. A typical test starts a SimProcess, waits for isReady, opens a SimPort on the
 * link, exchanges packets and then calls stop to compare the exit status and the state file. Fault
 * options, link and lock handling, refused output paths, stop signals, bad command lines, the
 * picture and the live view each get their own tests. Reference packets are spelled out in hex so
 * that an error shared by encoder and decoder cannot hide. The two last tests call the state file
 * parser directly.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>

#include "PacketCodec.h"
#include "SimPort.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "TestText.h"

namespace {

// Hang guards only: a reply normally arrives within a millisecond.
constexpr int kReplyTimeoutMs = 2000;
constexpr double kMotionTimeoutSeconds = 20.0;
// How long a servo that must not answer is given to show it does not.
constexpr int kSilenceMs = 300;

// Reads a 2-byte register; nothing when no valid reply came.
std::optional<int> read16(SimPort& p_oPort, uint8_t p_uiId, uint16_t p_uiAddress) {
  // The parameters are the register address and the byte count, each low byte first. The high
  // address byte is fixed at 0, so this helper can reach addresses up to 255.
  p_oPort.sendInstruction(p_uiId, dynamixel::kRead,
                          {static_cast<uint8_t>(p_uiAddress), 0x00, 0x02, 0x00});
  const std::optional<dynamixel::Packet> l_oReply = p_oPort.receive(kReplyTimeoutMs);
  // A reply from another servo, one with an error number or one of the wrong length counts as no
  // value, so a comparison with a number fails instead of using stray data.
  if (!l_oReply || l_oReply->id != p_uiId || l_oReply->error != 0 || l_oReply->params.size() != 2) {
    return std::nullopt;
  }
  return l_oReply->params[0] | (l_oReply->params[1] << 8);
}

// Sends a write whose parameters start with the two address bytes, low byte first, followed by the
// data. Returns the servo's error number, 0 for success, or nothing when no reply or a reply from
// another ID came, so that silence is never mistaken for success.
std::optional<uint8_t> writeError(SimPort& p_oPort, uint8_t p_uiId,
                                  const std::vector<uint8_t>& p_vParams) {
  p_oPort.sendInstruction(p_uiId, dynamixel::kWrite, p_vParams);
  const std::optional<dynamixel::Packet> l_oReply = p_oPort.receive(kReplyTimeoutMs);
  if (!l_oReply || l_oReply->id != p_uiId) {
    return std::nullopt;
  }
  return l_oReply->error;
}

// Polls the present position until it equals p_iGoal; false after the hang guard.
bool waitForPosition(SimPort& p_oPort, uint8_t p_uiId, int p_iGoal) {
  // The steady clock keeps the limit right when the system time is changed. One last poll may
  // begin just before the deadline, so the wait can run over by about one reply timeout.
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kMotionTimeoutSeconds);
  while (std::chrono::steady_clock::now() < l_oDeadline) {
    // An empty optional never equals a number, so a missing or failed reply just leads to another
    // poll.
    if (read16(p_oPort, p_uiId, 37) == p_iGoal) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Servosim, AnnouncesItsLinkToAPseudoTerminal) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  // SimProcess links in a temporary directory, an absolute path already.
  EXPECT_EQ(splitLines(l_oSim.stdoutText()),
            std::vector<std::string>{"servosim: serving IDs 1,2,3 on " + l_oSim.linkPath() +
                                     "; export CARTREACH_DEVICE=" + l_oSim.linkPath()});
  const std::filesystem::path l_oTarget = std::filesystem::read_symlink(l_oSim.linkPath());
  // rfind with start position 0 can match only at the beginning, so this tests that the link
  // target starts with /dev/pts/.
  EXPECT_EQ(l_oTarget.string().rfind("/dev/pts/", 0), 0u) << l_oTarget;
}

TEST(Servosim, AnswersPingWithReferenceBytes) {
  // Values other than the defaults show that the options reach the reply: model 1030 is 0x0406 and
  // appears as 06 04, firmware 38 appears as 26.
  SimProcess l_oSim({"--model", "1030", "--firmware", "38"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  ASSERT_TRUE(l_oPort.isOpen());
  // A ping to ID 1: four header bytes, the ID, the length 3, the instruction 01 and two CRC bytes.
  ASSERT_TRUE(l_oPort.send(hexBytes("FF FF FD 00 01 03 00 01 19 4E")));
  // Fourteen bytes in all: the header, the ID, a two-byte length, 55 for a status packet, the
  // error number 00, three parameters and the CRC.
  EXPECT_EQ(l_oPort.receiveBytes(14, kReplyTimeoutMs),
            hexBytes("FF FF FD 00 01 07 00 55 00 06 04 26 65 5D"));
}

TEST(Servosim, ReadsWritesAndRefusesRegistersByteForByte) {
  // 511 instead of the default 512 makes both bytes of the position reply non-zero, FF 01, so
  // swapped bytes would show.
  SimProcess l_oSim({"--start-raw", "511,512,512"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  ASSERT_TRUE(l_oPort.isOpen());
  const std::vector<std::pair<std::string, std::string>> l_vExchanges = {
      // Present position 511.
      {"FF FF FD 00 01 07 00 02 25 00 02 00 2D 95", "FF FF FD 00 01 06 00 55 00 FF 01 CC D9"},
      // Torque on, then goal 512: plain OK.
      {"FF FF FD 00 01 06 00 03 18 00 01 38 E2", "FF FF FD 00 01 04 00 55 00 A1 0C"},
      {"FF FF FD 00 01 07 00 03 1E 00 00 02 53 C5", "FF FF FD 00 01 04 00 55 00 A1 0C"},
  };
  // The order matters: torque goes on in the second exchange, and the refused control mode write
  // below depends on it.
  for (const auto& [l_sRequest, l_sReply] : l_vExchanges) {
    ASSERT_TRUE(l_oPort.send(hexBytes(l_sRequest)));
    EXPECT_EQ(l_oPort.receiveBytes(hexBytes(l_sReply).size(), kReplyTimeoutMs), hexBytes(l_sReply))
        << l_sRequest;
  }
  // Goal 1024: range; present position: read-only; control mode with torque on: locked;
  // one byte of the goal: length.
  EXPECT_EQ(writeError(l_oPort, 1, {0x1E, 0x00, 0x00, 0x04}), 4);
  EXPECT_EQ(writeError(l_oPort, 1, {0x25, 0x00, 0x00, 0x02}), 7);
  EXPECT_EQ(writeError(l_oPort, 1, {0x0B, 0x00, 0x01}), 7);
  EXPECT_EQ(writeError(l_oPort, 1, {0x1E, 0x00, 0x10}), 5);
  // The write that servo 1 has just refused is accepted by servo 2, whose torque is still off; the
  // lock belongs to one servo, not to the bus.
  EXPECT_EQ(writeError(l_oPort, 2, {0x0B, 0x00, 0x01}), 0);
}

TEST(Servosim, BroadcastPingIsAnsweredInIdOrder) {
  // The IDs are given out of order on purpose, so answers in command line order would fail.
  SimProcess l_oSim({"--ids", "3,1,2", "--wire-baud"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  ASSERT_TRUE(l_oPort.send(hexBytes("FF FF FD 00 FE 03 00 01 31 42")));
  std::vector<int> l_vIds;
  // The number of answers is not known in advance, so the loop reads until the line stays quiet
  // for kSilenceMs. That also catches a servo that answers twice.
  while (std::optional<dynamixel::Packet> l_oReply = l_oPort.receive(kSilenceMs)) {
    l_vIds.push_back(l_oReply->id);
  }
  EXPECT_EQ(l_vIds, (std::vector<int>{1, 2, 3}));
}

TEST(Servosim, SyncWriteSetsThreeGoalsAndTheStateFileShowsThem) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    SimPort l_oPort(l_oSim.linkPath());
    // One broadcast packet for address 0x1E with two bytes a servo: 01 00 02 sets ID 1 to 512, 02
    // 2C 01 sets ID 2 to 300 and 03 BC 02 sets ID 3 to 700.
    ASSERT_TRUE(l_oPort.send(
        hexBytes("FF FF FD 00 FE 10 00 83 1E 00 02 00 01 00 02 02 2C 01 03 BC 02 18 F5")));
    // Reading the goals back also makes sure that the packet has been handled before the simulator
    // is stopped.
    EXPECT_EQ(read16(l_oPort, 1, 30), 512);
    EXPECT_EQ(read16(l_oPort, 2, 30), 300);
    EXPECT_EQ(read16(l_oPort, 3, 30), 700);
  }
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oSim.exitStatus(), 0);
  // Torque stayed off: nobody moved.
  EXPECT_EQ(splitLines(readFile(l_oSim.tempDir() + "/state.txt")),
            (std::vector<std::string>{
                "packets 4",
                "servo 1 torque 0 goal 512 present 512 moving_speed 0 control_mode 2 goal_writes 1 "
                "led 0 baud 1000000 slot 0",
                "servo 2 torque 0 goal 300 present 512 moving_speed 0 control_mode 2 goal_writes 1 "
                "led 0 baud 1000000 slot 1",
                "servo 3 torque 0 goal 700 present 512 moving_speed 0 control_mode 2 goal_writes 1 "
                "led 0 baud 1000000 slot 2",
            }));
  // The one sync write and the three reads make four packets; replies are not counted.
  EXPECT_EQ(l_oState->packets, 4);
  ASSERT_NE(l_oState->servo(2), nullptr);
  EXPECT_EQ(l_oState->servo(2)->goal, 300);
}

TEST(Servosim, ServoMovesToItsGoalAndReportsItsState) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  // Torque has to be on before the goal is written, or the servo would store the goal and stay
  // where it is.
  ASSERT_EQ(writeError(l_oPort, 3, {0x18, 0x00, 0x01}), 0);
  // Goal 900 at moving speed 300 (about 680 units a second).
  ASSERT_EQ(writeError(l_oPort, 3, {0x1E, 0x00, 0x84, 0x03, 0x2C, 0x01}), 0);
  ASSERT_TRUE(waitForPosition(l_oPort, 3, 900));
  // Reads one byte at address 0x31 = 49, the moving flag, which must be clear once the goal is
  // reached.
  l_oPort.sendInstruction(3, dynamixel::kRead, {0x31, 0x00, 0x01, 0x00});
  const std::optional<dynamixel::Packet> l_oMoving = l_oPort.receive(kReplyTimeoutMs);
  ASSERT_TRUE(l_oMoving.has_value());
  EXPECT_EQ(l_oMoving->params, (std::vector<uint8_t>{0}));
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  const SimServoState* l_pServo = l_oState->servo(3);
  ASSERT_NE(l_pServo, nullptr);
  EXPECT_EQ(l_pServo->torque, 1);
  EXPECT_EQ(l_pServo->goal, 900);
  EXPECT_EQ(l_pServo->present, 900);
  EXPECT_EQ(l_pServo->moving_speed, 300);
  EXPECT_EQ(l_pServo->goal_writes, 1);
  // Servo 1 received no write and must still stand at its start position.
  EXPECT_EQ(l_oState->servo(1)->present, 512);
}

TEST(Servosim, TraceHoldsGoalAndPresentPositionsOverTime) {
  // An empty file name after --trace stands for the helper's trace path.
  SimProcess l_oSim({"--trace", ""});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    SimPort l_oPort(l_oSim.linkPath());
    ASSERT_EQ(writeError(l_oPort, 1, {0x18, 0x00, 0x01}), 0);
    // The goal bytes are 58 02, that is 0x0258.
    ASSERT_EQ(writeError(l_oPort, 1, {0x1E, 0x00, 0x58, 0x02}), 0);  // 600
    ASSERT_TRUE(waitForPosition(l_oPort, 1, 600));
  }
  ASSERT_TRUE(l_oSim.stop().has_value());
  const std::vector<std::string> l_vLines = splitLines(readFile(l_oSim.tracePath()));
  ASSERT_GE(l_vLines.size(), 6u);
  // Starting at -1 lets a first sample at time 0 pass the comparison below.
  long l_iLastTime = -1;
  bool l_bSawGoal = false;
  bool l_bSawArrival = false;
  for (const std::string& l_sLine : l_vLines) {
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iPresent = 0;
    char l_aRest[2] = {};
    // The trailing %1s catches anything after the fourth number: a clean line converts exactly
    // four fields, while one with extra text gives five and fails. l_aRest holds that one
    // character and its terminator.
    ASSERT_EQ(std::sscanf(l_sLine.c_str(), "%ld,%d,%d,%d%1s", &l_iTime, &l_iId, &l_iGoal,
                          &l_iPresent, l_aRest),
              4)
        << l_sLine;
    // Equal times are allowed, since several servos can be sampled at the same moment.
    EXPECT_GE(l_iTime, l_iLastTime) << l_sLine;
    l_iLastTime = l_iTime;
    EXPECT_TRUE(l_iId >= 1 && l_iId <= 3) << l_sLine;
    if (l_iId == 1 && l_iGoal == 600) {
      l_bSawGoal = true;
      // Arrival counts only on a line that shows the goal 600 as well, and once seen it stays
      // true.
      l_bSawArrival = l_bSawArrival || l_iPresent == 600;
    }
  }
  EXPECT_TRUE(l_bSawGoal);
  EXPECT_TRUE(l_bSawArrival);
}

// Command line options and the raw positions expected of servos 1, 2 and 3, in that order.
struct StartCase {
  std::vector<std::string> vArgs;
  std::vector<int> vRaw;
};

class ServosimStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ServosimStart, StartOptionsSetPresentAndGoal) {
  SimProcess l_oSim(GetParam().vArgs);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  for (uint8_t l_uiId = 1; l_uiId <= 3; ++l_uiId) {
    // The list starts at index 0 and the IDs at 1. Goal and present position are both checked,
    // because a goal that differed from the start would make the servo move as soon as torque goes
    // on.
    EXPECT_EQ(read16(l_oPort, l_uiId, 37), GetParam().vRaw[l_uiId - 1u]);
    EXPECT_EQ(read16(l_oPort, l_uiId, 30), GetParam().vRaw[l_uiId - 1u]);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ServosimStart,
                         ::testing::Values(StartCase{{}, {512, 512, 512}},
                                           StartCase{{"--start-raw", "100,200,1023"},
                                                     {100, 200, 1023}},
                                           StartCase{{"--start-deg", "90,-90,45"}, {818, 204, 358}},
                                           StartCase{{"--start-deg", "0,0,0"}, {511, 511, 511}}));

TEST(Servosim, SilentServoNeverAnswersButTheOthersDo) {
  SimProcess l_oSim({"--silent", "2"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  l_oPort.sendInstruction(2, dynamixel::kPing, {});
  // Asks for a single raw byte, so even a broken or partial reply would be noticed as noise from
  // the silent servo.
  EXPECT_TRUE(l_oPort.receiveBytes(1, kSilenceMs).empty());
  EXPECT_EQ(read16(l_oPort, 1, 37), 512);
  EXPECT_EQ(read16(l_oPort, 3, 37), 512);
}

TEST(Servosim, CorruptCrcReplyArrivesWholeButFailsTheCheck) {
  SimProcess l_oSim({"--corrupt-crc", "1"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  l_oPort.sendInstruction(1, dynamixel::kPing, {});
  // Raw bytes are read instead of a decoded packet, because the damaged check sum itself is what
  // is examined.
  const std::vector<uint8_t> l_vBytes = l_oPort.receiveBytes(14, kReplyTimeoutMs);
  ASSERT_EQ(l_vBytes.size(), 14u);
  const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  // Everything before the last two bytes must match a good reply to the ping: no error, model
  // 0x015E = 350 and firmware 1. The last two bytes are the CRC.
  EXPECT_TRUE(std::equal(l_vBytes.begin(), l_vBytes.end() - 2, l_vGood.begin()));
  // As the rest was found equal, a difference here can only lie in the CRC.
  EXPECT_NE(l_vBytes, l_vGood);
  EXPECT_EQ(read16(l_oPort, 2, 37), 512);
}

TEST(Servosim, TruncatedReplyIsCutShort) {
  SimProcess l_oSim({"--truncate", "1"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  l_oPort.sendInstruction(1, dynamixel::kPing, {});
  // Asks for a whole reply of 14 bytes and gets what has arrived when the wait ends. The short
  // timeout is enough because the missing bytes never come.
  const std::vector<uint8_t> l_vBytes = l_oPort.receiveBytes(14, kSilenceMs);
  const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  // Something must arrive, which sets a cut reply apart from a silent servo; what does arrive must
  // be the beginning of the good reply.
  ASSERT_FALSE(l_vBytes.empty());
  ASSERT_LT(l_vBytes.size(), l_vGood.size());
  EXPECT_TRUE(std::equal(l_vBytes.begin(), l_vBytes.end(), l_vGood.begin()));
}

TEST(Servosim, LateReplyComesAfterTheNextServosAnswer) {
  // The option takes an ID and a delay in milliseconds: servo 1 answers 400 ms late.
  SimProcess l_oSim({"--late", "1:400"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  l_oPort.sendInstruction(1, dynamixel::kPing, {});
  // Nothing before the delay is over.
  EXPECT_FALSE(l_oPort.receive(100).has_value());
  // About 100 ms have passed, so servo 2 has some 300 ms in which to answer before the late reply
  // is due.
  l_oPort.sendInstruction(2, dynamixel::kPing, {});
  const std::optional<dynamixel::Packet> l_oFirst = l_oPort.receive(kReplyTimeoutMs);
  const std::optional<dynamixel::Packet> l_oSecond = l_oPort.receive(kReplyTimeoutMs);
  ASSERT_TRUE(l_oFirst.has_value());
  ASSERT_TRUE(l_oSecond.has_value());
  EXPECT_EQ(l_oFirst->id, 2);
  EXPECT_EQ(l_oSecond->id, 1);
}

TEST(Servosim, GarbageBytesPrecedeEachReply) {
  SimProcess l_oSim({"--garbage", "5"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  l_oPort.sendInstruction(1, dynamixel::kPing, {});
  // Five garbage bytes plus the fourteen of a ping reply make 19.
  const std::vector<uint8_t> l_vBytes = l_oPort.receiveBytes(19, kReplyTimeoutMs);
  ASSERT_EQ(l_vBytes.size(), 19u);
  const std::vector<uint8_t> l_vGood = dynamixel::encodeStatus(1, 0, {0x5E, 0x01, 0x01});
  EXPECT_TRUE(std::equal(l_vGood.begin(), l_vGood.end(), l_vBytes.begin() + 5));
  // The same garbage precedes this reply, so the read also shows that the packet reader finds a
  // header that is not at the start of the data.
  EXPECT_EQ(read16(l_oPort, 2, 37), 512);
}

TEST(Servosim, KeepsServingAfterTheClientClosesAndReopens) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  for (int l_iRound = 0; l_iRound < 3; ++l_iRound) {
    // The port lives for one round, so each pass opens the link anew after the previous client has
    // gone.
    SimPort l_oPort(l_oSim.linkPath());
    ASSERT_TRUE(l_oPort.isOpen());
    EXPECT_EQ(read16(l_oPort, 1, 37), 512) << "round " << l_iRound;
  }
}

TEST(Servosim, RefusesToReplaceAFileThatIsNotItsLink) {
  TempDir l_oDir;
  const std::string l_sFile = l_oDir.file("precious.txt");
  std::ofstream(l_sFile) << "keep me\n";
  const std::string l_sOtherLink = l_oDir.file("other-link");
  std::filesystem::create_symlink(l_sFile, l_sOtherLink);
  // The file and the link to it are tried in turn as the simulator's link path. A link is not
  // replaced merely for being a link: this one leads to an ordinary file.
  for (const std::string& l_sPath : {l_sFile, l_sOtherLink}) {
    SimProcess l_oSim({}, l_sPath);
    EXPECT_FALSE(l_oSim.isReady());
    EXPECT_TRUE(l_oSim.waitForExit(10.0));
    EXPECT_NE(l_oSim.exitStatus(), 0);
    EXPECT_NE(l_oSim.stderrText().find("refusing to replace " + l_sPath), std::string::npos)
        << l_oSim.stderrText();
  }
  // Contents, link and link target are all compared, since a simulator that deleted and recreated
  // something could still have printed the right message.
  EXPECT_EQ(readFile(l_sFile), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(l_sOtherLink));
  EXPECT_EQ(std::filesystem::read_symlink(l_sOtherLink).string(), l_sFile);
}

TEST(Servosim, ReplacesAStaleLinkOfAnEarlierSimulator) {
  TempDir l_oDir;
  const std::string l_sLink = l_oDir.file("tty");
  // A link into /dev/pts is what a simulator leaves behind when it is killed. Unlike the foreign
  // link of the test before, it may be replaced.
  std::filesystem::create_symlink("/dev/pts/999999", l_sLink);
  SimProcess l_oSim({}, l_sLink);
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  const std::string l_sTarget = std::filesystem::read_symlink(l_sLink).string();
  EXPECT_NE(l_sTarget, "/dev/pts/999999");
  SimPort l_oPort(l_sLink);
  EXPECT_EQ(read16(l_oPort, 1, 37), 512);
}

TEST(Servosim, SecondSimulatorOnTheSameLinkRefusesWhileTheFirstServes) {
  TempDir l_oDir;
  const std::string l_sLink = l_oDir.file("tty");
  SimProcess l_oFirst({}, l_sLink);
  ASSERT_TRUE(l_oFirst.isReady()) << l_oFirst.stderrText();
  const std::string l_sTarget = std::filesystem::read_symlink(l_sLink).string();
  {
    // The different start positions tell the two simulators apart: servo 1 reads 512 from the
    // first and would read 1 from the second.
    SimProcess l_oSecond({"--start-raw", "1,2,3"}, l_sLink);
    EXPECT_FALSE(l_oSecond.isReady());
    ASSERT_TRUE(l_oSecond.waitForExit(10.0));
    EXPECT_NE(l_oSecond.exitStatus(), 0);
    EXPECT_NE(l_oSecond.stderrText().find("another simulator serves " + l_sLink), std::string::npos)
        << l_oSecond.stderrText();
  }
  // The link must still lead to the first simulator's terminal, not just exist.
  EXPECT_EQ(std::filesystem::read_symlink(l_sLink).string(), l_sTarget);
  SimPort l_oPort(l_sLink);
  EXPECT_EQ(read16(l_oPort, 1, 37), 512);
  // Once the first is gone the path is free again.
  l_oFirst.kill();
  SimProcess l_oThird({"--start-raw", "1,2,3"}, l_sLink);
  ASSERT_TRUE(l_oThird.isReady()) << l_oThird.stderrText();
  SimPort l_oThirdPort(l_sLink);
  // Servo 3 starts at 3 only in the third simulator, so this answer cannot come from the first.
  EXPECT_EQ(read16(l_oThirdPort, 3, 37), 3);
}

// The refused simulator must not touch what the serving one writes: the trace it is
// writing, the state it will write.
TEST(Servosim, RefusedSecondSimulatorLeavesTheFirstOnesTraceAndStateAlone) {
  TempDir l_oDir;
  const std::string l_sLink = l_oDir.file("tty");
  SimProcess l_oFirst({"--trace", ""}, l_sLink);
  ASSERT_TRUE(l_oFirst.isReady()) << l_oFirst.stderrText();
  const std::string l_sTrace = l_oFirst.tracePath();
  const std::string l_sState = l_oFirst.tempDir() + "/state.txt";
  const auto l_oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the trace has contents that could be lost; with an empty file the comparison below
  // would prove nothing. The deadline keeps a simulator that writes no trace from hanging the
  // test.
  while (splitLines(readFile(l_sTrace)).size() < 6 &&
         std::chrono::steady_clock::now() < l_oDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string l_sBefore = readFile(l_sTrace);
  ASSERT_GE(splitLines(l_sBefore).size(), 6u);
  {
    // The second simulator is pointed at the first one's own trace and state files, so opening
    // them before the link is checked would do visible damage.
    SimProcess l_oSecond({"--trace", l_sTrace, "--state", l_sState}, l_sLink);
    EXPECT_FALSE(l_oSecond.isReady());
    ASSERT_TRUE(l_oSecond.waitForExit(10.0));
    EXPECT_EQ(l_oSecond.exitStatus(), 1);
    EXPECT_EQ(splitLines(l_oSecond.stderrText()),
              std::vector<std::string>{"servosim: another simulator serves " + l_sLink});
  }
  // The state is written at exit and the first simulator is still running, so a file here would
  // come from the refused one.
  EXPECT_FALSE(std::filesystem::exists(l_sState));
  ASSERT_TRUE(l_oFirst.stop().has_value());
  const std::string l_sAfter = readFile(l_sTrace);
  // Emptied under the first simulator, the file would start with a hole of zero bytes.
  EXPECT_EQ(l_sAfter.substr(0, l_sBefore.size()), l_sBefore);
  EXPECT_EQ(l_sAfter.find('\0'), std::string::npos);
}

// What a planted path points at, and what the simulator must make of it.
enum class Planted { LinkToFile, DanglingLink, Fifo };

// One obstacle at a path the simulator wants to write. sName also becomes part of the test name.
struct PlantedCase {
  const char* sName;
  const char* sOption;  // the option that names the path; "lock" for the lock beside the link
  Planted ePlanted;
  const char* sError;  // standard error after "servosim: refusing to write "; PATH the path
};

void PrintTo(const PlantedCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ServosimPlantedPath : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(ServosimPlantedPath, IsRefusedAndWhatItPointsAtIsUntouched) {
  TempDir l_oDir;
  const std::string l_sLink = l_oDir.file("tty");
  const std::string l_sOption = GetParam().sOption;
  // The lock file has no option of its own here; its path follows from the link path by adding
  // .lock. The picture gets a .png name, the other outputs a .txt name.
  const std::string l_sPath = l_sOption == "lock"        ? l_sLink + ".lock"
                              : l_sOption == "--picture" ? l_oDir.file("out.png")
                                                         : l_oDir.file("out.txt");
  const std::string l_sPrecious = l_oDir.file("precious.txt");
  const std::string l_sAbsent = l_oDir.file("absent.txt");
  std::ofstream(l_sPrecious) << "keep me\n";
  // Sets up the obstacle before the simulator starts. The absent file is never created, so the
  // dangling link leads nowhere.
  switch (GetParam().ePlanted) {
    case Planted::LinkToFile:
      std::filesystem::create_symlink(l_sPrecious, l_sPath);
      break;
    case Planted::DanglingLink:
      std::filesystem::create_symlink(l_sAbsent, l_sPath);
      break;
    case Planted::Fifo:
      ASSERT_EQ(mkfifo(l_sPath.c_str(), 0600), 0);
      break;
  }
  std::vector<std::string> l_vArgs;
  // For the lock case no option is passed, as the simulator finds that path by itself.
  if (l_sOption != "lock") {
    l_vArgs = {l_sOption, l_sPath};
  }
  // --picture is refused without --links, so the two lengths are needed to get past the command
  // line parser to the check under test.
  if (l_sOption == "--picture") {
    l_vArgs.insert(l_vArgs.end(), {"--links", "10", "5"});
  }

  SimProcess l_oSim(l_vArgs, l_sLink);
  EXPECT_FALSE(l_oSim.isReady());
  // Opening a FIFO for writing can block until a reader appears. The time limit turns such a hang
  // into a failure.
  ASSERT_TRUE(l_oSim.waitForExit(10.0));

  EXPECT_EQ(l_oSim.exitStatus(), 1);
  std::string l_sError = "servosim: refusing to write " + std::string(GetParam().sError);
  // Puts the real path in place of the four letters PATH; it is known only once the temporary
  // directory exists.
  l_sError.replace(l_sError.find("PATH"), 4, l_sPath);
  EXPECT_EQ(splitLines(l_oSim.stderrText()), std::vector<std::string>{l_sError});
  EXPECT_EQ(readFile(l_sPrecious), "keep me\n");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(std::filesystem::exists(l_sAbsent));
  // symlink_status looks at the path itself without following it, so a link swapped for a regular
  // file would be noticed.
  EXPECT_EQ(std::filesystem::symlink_status(l_sPath).type(),
            GetParam().ePlanted == Planted::Fifo ? std::filesystem::file_type::fifo
                                                 : std::filesystem::file_type::symlink);
  // Checked without following links, so a link left behind that leads nowhere also counts as a
  // failure.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(l_sLink)));
}

// The expected text tells the two reasons apart: links are refused as symbolic links whether or
// not their target exists, FIFOs as not being regular files. The function at the end uses sName as
// test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ServosimPlantedPath,
    ::testing::Values(PlantedCase{"TraceLink", "--trace", Planted::LinkToFile,
                                  "the trace file PATH: it is a symbolic link"},
                      PlantedCase{"TraceDanglingLink", "--trace", Planted::DanglingLink,
                                  "the trace file PATH: it is a symbolic link"},
                      PlantedCase{"TraceFifo", "--trace", Planted::Fifo,
                                  "the trace file PATH: it is not a regular file"},
                      PlantedCase{"StateLink", "--state", Planted::LinkToFile,
                                  "the state file PATH: it is a symbolic link"},
                      PlantedCase{"StateDanglingLink", "--state", Planted::DanglingLink,
                                  "the state file PATH: it is a symbolic link"},
                      PlantedCase{"PictureLink", "--picture", Planted::LinkToFile,
                                  "the picture PATH: it is a symbolic link"},
                      PlantedCase{"PictureFifo", "--picture", Planted::Fifo,
                                  "the picture PATH: it is not a regular file"},
                      PlantedCase{"LockLink", "lock", Planted::LinkToFile,
                                  "the lock file PATH: it is a symbolic link"},
                      PlantedCase{"LockDanglingLink", "lock", Planted::DanglingLink,
                                  "the lock file PATH: it is a symbolic link"},
                      PlantedCase{"LockFifo", "lock", Planted::Fifo,
                                  "the lock file PATH: it is not a regular file"}),
    [](const ::testing::TestParamInfo<PlantedCase>& p_oInfo) { return p_oInfo.param.sName; });

// The parameter is the number of the signal that is sent.
class ServosimStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(ServosimStopSignal, StopsCleanlyRemovesItsLinkAndWritesItsState) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  ASSERT_TRUE(l_oSim.sendSignal(GetParam()));
  ASSERT_TRUE(l_oSim.waitForExit(10.0));
  EXPECT_EQ(l_oSim.exitStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(l_oSim.linkPath())));
  // The process has already ended here; stop is called to fetch the state it wrote.
  const std::optional<SimState> l_oState = l_oSim.stop();
  ASSERT_TRUE(l_oState.has_value());
  // No client connected, so the count is 0, yet the three servos are still listed.
  EXPECT_EQ(l_oState->packets, 0);
  EXPECT_EQ(l_oState->servos.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServosimStopSignal, ::testing::Values(SIGTERM, SIGINT));

TEST(Servosim, KilledSimulatorLeavesNoState) {
  SimProcess l_oSim;
  ASSERT_TRUE(l_oSim.isReady());
  l_oSim.kill();
  EXPECT_FALSE(l_oSim.isRunning());
  // A process ended by a signal is reported the way shells do it, as 128 plus the signal number:
  // 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(l_oSim.exitStatus(), 128 + SIGKILL);
  // SIGKILL cannot be caught, so the simulator had no chance to write its state, and stop must
  // report that instead of inventing one.
  EXPECT_FALSE(l_oSim.stop().has_value());
}

// sMessagePart needs to occur somewhere in standard error; the rest of the message may vary.
struct BadCommandCase {
  std::string sName;
  std::vector<std::string> vArgs;
  int iStatus;
  std::string sMessagePart;
};

void PrintTo(const BadCommandCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ServosimBadCommand : public ::testing::TestWithParam<BadCommandCase> {};

// The parser's statuses for a bad command line; 2 for what it cannot check itself.
constexpr int kBadValue = static_cast<int>(CLI::ExitCodes::ValidationError);
constexpr int kNotConverted = static_cast<int>(CLI::ExitCodes::ConversionError);
constexpr int kBadSetup = 2;

TEST_P(ServosimBadCommand, ExitsNonZeroWithAMessageAndTouchesNoFile) {
  SimProcess l_oSim(GetParam().vArgs);
  EXPECT_FALSE(l_oSim.isReady());
  ASSERT_TRUE(l_oSim.waitForExit(10.0));
  // The exact status is compared, not just non-zero, because it tells whether the parser or the
  // simulator's own checks refused the value.
  EXPECT_EQ(l_oSim.exitStatus(), GetParam().iStatus) << l_oSim.stderrText();
  EXPECT_NE(l_oSim.stderrText().find(GetParam().sMessagePart), std::string::npos)
      << l_oSim.stderrText();
  // A bad command line has to be refused before the link, the lock or the state file is created.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(l_oSim.linkPath())));
  EXPECT_FALSE(std::filesystem::exists(l_oSim.linkPath() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(l_oSim.tempDir() + "/state.txt"));
}

// The numbers beyond int would turn into legal values if cut to 32 bits: 4294967297 is 2 to the
// power of 32 plus 1 and would become 1, and 4294967646 would become 350. They must be refused
// instead of wrapping. nan, inf and 1e308 check that a number that parses still has to lie in its
// range, and -1e30 must be taken as a value although it starts with a dash.
INSTANTIATE_TEST_SUITE_P(
    Table, ServosimBadCommand,
    ::testing::Values(
        BadCommandCase{
            "UnknownOption", {"--bogus"}, static_cast<int>(CLI::ExitCodes::ExtrasError), "--bogus"},
        BadCommandCase{"ExtraArgument",
                       {"--silent", "1", "2"},
                       static_cast<int>(CLI::ExitCodes::ExtrasError),
                       "2"},
        BadCommandCase{"BadIds", {"--ids", "1,x"}, kBadSetup, "--ids"},
        BadCommandCase{"IdWithLeadingBlank", {"--ids", " 1,2"}, kBadSetup, "--ids"},
        BadCommandCase{
            "ReturnDelayOutOfRange", {"--return-delay", "255"}, kBadValue, "--return-delay"},
        BadCommandCase{
            "ReturnDelayBeyondInt", {"--return-delay", "4294967297"}, kBadValue, "--return-delay"},
        BadCommandCase{"GarbageBeyondInt", {"--garbage", "4294967297"}, kBadValue, "--garbage"},
        BadCommandCase{"ModelBeyondInt", {"--model", "4294967646"}, kBadValue, "--model"},
        BadCommandCase{"FirmwareNotANumber", {"--firmware", "nan"}, kBadValue, "--firmware"},
        BadCommandCase{"FaultIdAbove252", {"--silent", "253"}, kBadSetup, "--silent 253"},
        BadCommandCase{"SilentIdBeyondInt", {"--silent", "4294967297"}, kNotConverted, "--silent"},
        BadCommandCase{"LateIdBeyondInt",
                       {"--late", "4294967297:5"},
                       kBadSetup,
                       "servosim: --late 4294967297:5: ID 4294967297 is outside 0..252"},
        BadCommandCase{"LateIdAbove252", {"--late", "253:5"}, kBadSetup, "is outside 0..252"},
        BadCommandCase{"StartDegHuge",
                       {"--start-deg", "1e30,0,0"},
                       kBadSetup,
                       "the angle of ID 1 is outside -150..150 degrees"},
        BadCommandCase{"PictureWithoutLinks",
                       {"--picture", "x.png"},
                       static_cast<int>(CLI::ExitCodes::RequiresError),
                       "--links"},
        BadCommandCase{"OneLinkLength",
                       {"--links", "10"},
                       static_cast<int>(CLI::ExitCodes::ArgumentMismatch),
                       "--links"},
        BadCommandCase{"LinkNotANumber",
                       {"--links", "nan", "5"},
                       kBadValue,
                       "--links: a link length [cm] must be a number above 0 and at most 100, "
                       "not 'nan'"},
        BadCommandCase{"LinkHuge", {"--links", "1e308", "5"}, kBadValue, "not '1e308'"},
        BadCommandCase{"LinkInfinite", {"--links", "5", "inf"}, kBadValue, "not 'inf'"},
        BadCommandCase{"LinkZero", {"--links", "0", "5"}, kBadValue, "not '0'"},
        BadCommandCase{"TargetNotANumber",
                       {"--links", "10", "5", "--target", "nan", "1"},
                       kBadValue,
                       "--target: a target coordinate [cm] must be a number from -200 to 200, "
                       "not 'nan'"},
        BadCommandCase{"TargetHuge",
                       {"--links", "10", "5", "--target", "1", "-1e30"},
                       kBadValue,
                       "not '-1e30'"},
        BadCommandCase{"ControlIsNotAFifo",
                       {"--control", "/dev/null"},
                       1,
                       "--control /dev/null: a file that is not a FIFO is there already"},
        BadCommandCase{"TrueLinksWithoutLinks",
                       {"--true-links", "10", "5"},
                       static_cast<int>(CLI::ExitCodes::RequiresError),
                       "--links"},
        BadCommandCase{"TraceRateWithoutTrace",
                       {"--trace-rate", "1000"},
                       static_cast<int>(CLI::ExitCodes::RequiresError),
                       "--trace"},
        BadCommandCase{"TraceRateZero",
                       {"--trace", "t.csv", "--trace-rate", "0"},
                       kBadValue,
                       "--trace-rate: a trace rate [Hz] must be a number from 1 to 10000, not '0'"},
        BadCommandCase{"BothStartOptions",
                       {"--start-raw", "1,2,3", "--start-deg", "0,0,0"},
                       static_cast<int>(CLI::ExitCodes::ExcludesError),
                       "--start"}),
    [](const ::testing::TestParamInfo<BadCommandCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(Servosim, HelpDescribesTheOptionsAndExitsZero) {
  SimProcess l_oSim({"--help"});
  ASSERT_TRUE(l_oSim.waitForExit(10.0));
  EXPECT_EQ(l_oSim.exitStatus(), 0);
  const std::string l_sHelp = l_oSim.stdoutText();
  // Looks for the option names alone, so the wording of the help can change without breaking this
  // test.
  for (const char* l_sOption :
       {"--link",      "--ids",       "--start-raw",    "--start-deg", "--return-delay",
        "--wire-baud", "--silent",    "--corrupt-crc",  "--truncate",  "--alert",
        "--late",      "--late-once", "--silent-after", "--garbage",   "--trace",
        "--state",     "--links",     "--target",       "--picture",   "--view"}) {
    EXPECT_NE(l_sHelp.find(l_sOption), std::string::npos) << l_sOption;
  }
}

TEST(Servosim, PictureOfThePathIsAPngWrittenOnExit) {
  TempDir l_oDir;
  const std::string l_sPicture = l_oDir.file("path.png");
  SimProcess l_oSim({"--links", "10", "5", "--target", "8", "6", "--picture", l_sPicture,
                     "--start-deg", "20,-90,60"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    SimPort l_oPort(l_oSim.linkPath());
    // Servos 1 and 3 move and servo 2 stays at its start. Both goals are 0x0200 = 512 at speed
    // 0x64 = 100, so the motion takes long enough to leave a path to draw.
    for (const uint8_t l_uiId : {1, 3}) {
      ASSERT_EQ(writeError(l_oPort, l_uiId, {0x18, 0x00, 0x01}), 0);
      ASSERT_EQ(writeError(l_oPort, l_uiId, {0x1E, 0x00, 0x00, 0x02, 0x64, 0x00}), 0);
    }
    ASSERT_TRUE(waitForPosition(l_oPort, 1, 512));
    ASSERT_TRUE(waitForPosition(l_oPort, 3, 512));
  }
  // The picture must not appear while the simulator runs; it is written on exit.
  EXPECT_FALSE(std::filesystem::exists(l_sPicture));
  ASSERT_TRUE(l_oSim.stop().has_value());
  EXPECT_EQ(l_oSim.exitStatus(), 0) << l_oSim.stderrText();
  const std::string l_sBytes = readFile(l_sPicture);
  ASSERT_GE(l_sBytes.size(), 8u);
  // These eight bytes open every PNG file, so this checks the format itself and not just the file
  // name.
  EXPECT_EQ(l_sBytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const cv::Mat l_oImage = cv::imread(l_sPicture, cv::IMREAD_COLOR);
  ASSERT_FALSE(l_oImage.empty());
  EXPECT_EQ(l_oImage.cols, 800);
  EXPECT_EQ(l_oImage.rows, 800);
  cv::Mat l_oGrey;
  // Channel 0 is blue in OpenCV's order. One channel is enough to tell drawn pixels from a
  // near-white background.
  cv::extractChannel(l_oImage, l_oGrey, 0);
  // Counts pixels clearly darker than white. 5000 of the 640000 is under one per cent, so a blank
  // picture fails while details of the drawing are free to change.
  EXPECT_GT(cv::countNonZero(l_oGrey < 250), 5000);
}

// Sets or clears environment variables for one test and restores them afterwards.
class EnvironmentGuard {
 public:
  // A null p_sValue removes the variable. The setting holds until the guard is destroyed.
  void set(const char* p_sName, const char* p_sValue) {
    const char* l_sOld = std::getenv(p_sName);
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    m_vSaved.push_back({p_sName, l_sOld != nullptr, l_sOld != nullptr ? l_sOld : ""});
    if (p_sValue != nullptr) {
      setenv(p_sName, p_sValue, 1);
    } else {
      unsetenv(p_sName);
    }
  }
  ~EnvironmentGuard() {
    // Restores in reverse order, so a variable set twice ends with its first value: A changed to B
    // and then to C goes back to B and then to A.
    for (auto l_it = m_vSaved.rbegin(); l_it != m_vSaved.rend(); ++l_it) {
      if (l_it->bWasSet) {
        setenv(l_it->sName.c_str(), l_it->sValue.c_str(), 1);
      } else {
        unsetenv(l_it->sName.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string sName;
    // Tells a variable that was not set from one set to an empty text; sValue is empty for both.
    bool bWasSet;
    std::string sValue;
  };
  std::vector<Saved> m_vSaved;
};

TEST(Servosim, LiveViewRunsBesideTheBus) {
  EnvironmentGuard l_oEnvironment;
  // Set before the simulator starts, since a child process takes its environment at launch. The
  // offscreen platform lets Qt open windows without a display. As the guard is declared first, it
  // is destroyed after the process.
  l_oEnvironment.set("QT_QPA_PLATFORM", "offscreen");
  SimProcess l_oSim({"--links", "10", "5", "--target", "8", "6", "--view"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  {
    SimPort l_oPort(l_oSim.linkPath());
    ASSERT_EQ(writeError(l_oPort, 1, {0x18, 0x00, 0x01}), 0);
    // Goal 0x0300 = 768. Reaching it shows that the bus is served while the window is open.
    ASSERT_EQ(writeError(l_oPort, 1, {0x1E, 0x00, 0x00, 0x03}), 0);
    ASSERT_TRUE(waitForPosition(l_oPort, 1, 768));
  }
  ASSERT_TRUE(l_oSim.stop().has_value());
  EXPECT_EQ(l_oSim.exitStatus(), 0) << l_oSim.stderrText();
  // Without this check the test could pass with the view switched off, as a missing display only
  // causes a warning.
  EXPECT_EQ(l_oSim.stderrText().find("no display"), std::string::npos) << l_oSim.stderrText();
}

TEST(Servosim, ViewWithoutADisplayWarnsAndServesAnyway) {
  EnvironmentGuard l_oEnvironment;
  // The three variables are cleared together, since any one of them left over from the machine
  // running the test could still provide a display.
  l_oEnvironment.set("QT_QPA_PLATFORM", nullptr);
  l_oEnvironment.set("DISPLAY", nullptr);
  l_oEnvironment.set("WAYLAND_DISPLAY", nullptr);
  SimProcess l_oSim({"--links", "10", "5", "--view"});
  ASSERT_TRUE(l_oSim.isReady()) << l_oSim.stderrText();
  SimPort l_oPort(l_oSim.linkPath());
  // A read that succeeds shows that the missing display did not stop the simulator from serving.
  EXPECT_EQ(read16(l_oPort, 2, 37), 512);
  EXPECT_NE(l_oSim.stderrText().find("servosim: no display"), std::string::npos)
      << l_oSim.stderrText();
}

TEST(SimStateFile, ParsesTheStateLines) {
  // These lines end after goal_writes, without the led, baud and slot fields, and must be accepted
  // in that form. The IDs 1 and 3 leave a hole, which shows that servo looks up by ID and not by
  // position in the list.
  const std::optional<SimState> l_oState = parseSimState(
      "packets 12\n"
      "servo 1 torque 1 goal 600 present 598 moving_speed 0 control_mode 2 goal_writes 5\n"
      "servo 3 torque 0 goal 10 present 11 moving_speed 2047 control_mode 1 goal_writes 0\n");
  ASSERT_TRUE(l_oState.has_value());
  EXPECT_EQ(l_oState->packets, 12);
  ASSERT_EQ(l_oState->servos.size(), 2u);
  const SimServoState* l_pServo = l_oState->servo(3);
  ASSERT_NE(l_pServo, nullptr);
  EXPECT_EQ(l_pServo->goal, 10);
  EXPECT_EQ(l_pServo->present, 11);
  EXPECT_EQ(l_pServo->moving_speed, 2047);
  EXPECT_EQ(l_pServo->control_mode, 1);
  EXPECT_EQ(l_oState->servo(1)->goal_writes, 5);
  // An ID that is not in the file gives a null pointer, so callers have to check before using the
  // result.
  EXPECT_EQ(l_oState->servo(2), nullptr);
}

TEST(SimStateFile, RejectsTextThatIsNotAStateFile) {
  // In turn: no text, no packets line, a count that is not a number, a servo line cut short, a
  // wrong field name and a line of an unknown kind. One bad line rejects the whole text, even
  // after a valid packets line.
  for (const char* l_sText :
       {"", "servo 1 torque 1 goal 1 present 1 moving_speed 0 control_mode 2 goal_writes 0\n",
        "packets x\n", "packets 1\nservo 1 torque 1 goal 1\n",
        "packets 1\nservo 1 torque 1 aim 1 present 1 moving_speed 0 control_mode 2 "
        "goal_writes 0\n",
        "packets 1\nnoise\n"}) {
    EXPECT_FALSE(parseSimState(l_sText).has_value()) << l_sText;
  }
}

}  // namespace
