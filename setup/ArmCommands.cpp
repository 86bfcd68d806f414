/*
 * Runs the armctl commands that talk to the servos: scanning, changing an ID or baud rate,
 * switching torque and LEDs, reading the pose, moving the joints and numbering a new arm's servos.
 * A command opens one ArmBus and passes it to the helpers here, whose results become the exit
 * status. Scans yield Found records, which foundLine puts into words and isSound judges. The bus's
 * present baud rate is shared state that scanRates and changeBaud alter, so code that has scanned
 * several rates must set it again before addressing a servo. Register reads and writes return a
 * failure text, and an empty optional means success.
 */
#include "ArmCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <thread>

#include "ArmBus.h"
#include "ArmCalibration.h"
#include "ControlTable.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "ServoCatalog.h"

namespace armctl {

namespace {

using Clock = std::chrono::steady_clock;

// A move may take twice its nominal time, plus this, before it counts as stuck [s].
constexpr double kMoveSlackSeconds = 3.0;
// The pause after a read that shows the arm still on its way; a failed read is repeated without
// it.
constexpr auto kMovePollPeriod = std::chrono::milliseconds(20);
// The count starts again at zero after a good read, so lost replies spread over a long move do not
// end it.
constexpr int kMoveReadTries = 3;         // failed reads in a row that end a move's wait
// With 16 the line is redrawn at IDs 0, 16, 32 and so on, and once more at the last ID so that it
// ends on the full count.
constexpr int kProgressEvery = 16;        // IDs between two updates of a terminal's progress line
// One bit per colour: 1 + 2 + 4 = 7.
constexpr uint8_t kLedOn = 7;             // all three colours
// Tested with a mask, so the other bits of the error byte do not count as an alert: 0x84 has the
// bit set, 0x04 does not.
constexpr uint8_t kHardwareAlert = 0x80;  // the error byte's alert bit

// The words for an arm ID in the set-up's prompts. The default branch stands for ID 3 but takes
// whatever else is passed, so callers must pass one of the arm's IDs.
const char* roleOf(int p_iId) {
  switch (p_iId) {
    case 1:
      return "the first link, at the base";
    case 2:
      return "the middle joint, the pen lift";
    default:
      return "the second link, mounted mirrored";
  }
}

// One ID's answer at one rate.
struct Found {
  // The ID and rate that were pinged, not something read back from the servo, so they hold for
  // collisions and corrupt replies too.
  int iId = 0;
  int iBaudRate = 0;
  // The model, firmware and error byte in it are used only when its kind is kServo.
  PingResult oPing;
};

// Opens the connection; false after the port layer's line on standard error.
bool openBus(ArmBus& p_oBus, const Connection& p_oConnection) {
  // The bus starts at the connection's rate; commands that scan or change rates move it from
  // there.
  return p_oBus.open(p_oConnection.sDevice, p_oConnection.iBaudRate);
}

// Collisions and corrupt replies return early, because no single servo's model or firmware can be
// reported for them. For a servo the remarks add up: one of another model that also has an alert
// gets both after its firmware.
std::string foundLine(const Found& p_oFound) {
  std::ostringstream l_oLine;
  l_oLine << "ID " << p_oFound.iId << " at " << p_oFound.iBaudRate << " baud: ";
  if (p_oFound.oPing.eKind == PingResult::kCollision) {
    l_oLine << "collision: several servos answer on this ID; plug them in one at a time and "
               "give each its own ID (armctl setup)";
    return l_oLine.str();
  }
  if (p_oFound.oPing.eKind == PingResult::kCorrupt) {
    l_oLine << "corrupt replies: a servo answers but its replies arrive damaged every time "
               "(check its cable and connectors)";
    return l_oLine.str();
  }
  l_oLine << "model " << p_oFound.oPing.uiModel << " ("
          << servo_catalog::modelName(p_oFound.oPing.uiModel) << "), firmware "
          << p_oFound.oPing.iFirmware;
  if (p_oFound.oPing.uiModel != control_table::kModelNumber) {
    l_oLine << ": unsupported, the arm's programs drive model 350 only";
  }
  if ((p_oFound.oPing.uiError & kHardwareAlert) != 0) {
    l_oLine << ": hardware alert (overheating, overload or bad voltage): let it cool, check its "
               "supply and load, then power it off and on";
  }
  return l_oLine.str();
}

// A servo fit for the arm: one of model 350, with no alert.
bool isSound(const Found& p_oFound) {
  // The kind is tested first, since the model and error byte mean something only for a clean reply
  // from one servo.
  return p_oFound.oPing.eKind == PingResult::kServo &&
         p_oFound.oPing.uiModel == control_table::kModelNumber &&
         (p_oFound.oPing.uiError & kHardwareAlert) == 0;
}

// One line on p_oErr naming the arm's IDs that the scan did not find as sound servos.
void reportMissingArmIds(const std::vector<Found>& p_vFound, std::ostream& p_oErr) {
  // An ID counts as missing also when something answers on it that isSound turns down, such as a
  // servo of another model or one with an alert. The rate it was found at plays no part.
  std::vector<int> l_vMissing;
  for (const int l_iId : arm::kIds) {
    const bool l_bFound = std::any_of(p_vFound.begin(), p_vFound.end(), [&](const Found& p_oFound) {
      return p_oFound.iId == l_iId && isSound(p_oFound);
    });
    if (!l_bFound) {
      l_vMissing.push_back(l_iId);
    }
  }
  if (l_vMissing.empty()) {
    return;
  }
  p_oErr << "armctl: the arm's " << (l_vMissing.size() == 1 ? "servo " : "servos ");
  for (std::size_t l_i = 0; l_i < l_vMissing.size(); ++l_i) {
    // The separator goes before the number: nothing before the first, " and " before the last, a
    // comma otherwise. With 1, 2 and 3 missing the line reads "servos 1, 2 and 3 were"; with 2
    // alone, "servo 2 was".
    p_oErr << (l_i == 0 ? "" : (l_i + 1 == l_vMissing.size() ? " and " : ", ")) << l_vMissing[l_i];
  }
  p_oErr << (l_vMissing.size() == 1 ? " was" : " were")
         << " not found as a working servo of model 350: check power and cable, and that each "
            "servo has its own ID (armctl setup)"
         << std::endl;
}

// Pings every ID at each of p_vRates. p_bBusFailed: the port stopped working (the scan ends).
std::vector<Found> scanRates(ArmBus& p_oBus, const std::vector<int>& p_vRates, std::ostream& p_oErr,
                             bool& p_bBusFailed) {
  // Results come in the order of p_vRates and, within a rate, by ascending ID; runSetup's final
  // check relies on the latter. When the bus fails, what was found so far is returned with
  // p_bBusFailed set, so callers must look at the flag before they trust an empty or short list.
  // The bus is left at the last rate tried.
  std::vector<Found> l_vFound;
  p_bBusFailed = false;
  // A terminal gets one progress line redrawn in place by a carriage return; a log or pipe gets
  // one plain line per rate instead.
  const bool l_bTerminal = isatty(STDERR_FILENO) != 0;
  for (const int l_iRate : p_vRates) {
    if (!p_oBus.setBaudRate(l_iRate)) {
      p_oErr << "armctl: the adapter refused " << l_iRate << " baud" << std::endl;
      p_bBusFailed = true;
      return l_vFound;
    }
    if (!l_bTerminal) {
      p_oErr << "armctl: scanning IDs 0 to " << control_table::kMaxId << " at " << l_iRate
             << " baud" << std::endl;
    }
    for (int l_iId = 0; l_iId <= control_table::kMaxId; ++l_iId) {
      if (l_bTerminal && (l_iId % kProgressEvery == 0 || l_iId == control_table::kMaxId)) {
        p_oErr << "\rarmctl: scanning at " << l_iRate << " baud: ID " << l_iId << " of "
               << control_table::kMaxId << std::flush;
      }
      const PingResult l_oPing = p_oBus.ping(static_cast<uint8_t>(l_iId));
      if (l_oPing.eKind == PingResult::kBusFailure) {
        // The progress line has no line end yet, so on a terminal the message first moves to a
        // fresh line.
        p_oErr << (l_bTerminal ? "\n" : "") << "armctl: the bus failed while scanning "
               << "(adapter unplugged?)" << std::endl;
        p_bBusFailed = true;
        return l_vFound;
      }
      // Collisions and corrupt replies are kept as findings: something is on that ID, and the
      // callers decide what it means.
      if (l_oPing.eKind != PingResult::kNobody) {
        l_vFound.push_back(Found{l_iId, l_iRate, l_oPing});
      }
    }
    if (l_bTerminal) {
      p_oErr << '\n';
    }
  }
  return l_vFound;
}

// In the table's own order, unlike otherRates, which walks it backwards.
std::vector<int> allRates() {
  return std::vector<int>(control_table::kBaudRates.begin(), control_table::kBaudRates.end());
}

// The rates but p_iSkip, fastest first: a scan at 9600 baud takes longest.
std::vector<int> otherRates(int p_iSkip) {
  std::vector<int> l_vRates;
  // Walking backwards gives the fastest first as long as kBaudRates lists the slowest first.
  for (auto l_it = control_table::kBaudRates.rbegin(); l_it != control_table::kBaudRates.rend();
       ++l_it) {
    if (*l_it != p_iSkip) {
      l_vRates.push_back(*l_it);
    }
  }
  return l_vRates;
}

// Torque off, then one EEPROM register; the write's own answer is not trusted either way (a
// servo may answer from its new ID or at its new rate), the caller's ping confirms.
std::optional<std::string> writeEeprom(ArmBus& p_oBus, int p_iId, uint16_t p_uiRegister,
                                       uint8_t p_uiValue) {
  // The servo's EEPROM registers are locked while its torque is on, so this write must come first
  // and must succeed. Torque stays off afterwards, and an arm held up by this servo is no longer
  // held.
  if (std::optional<std::string> l_oFailure =
          p_oBus.write1(static_cast<uint8_t>(p_iId), control_table::kAddressTorqueEnable, 0)) {
    return "torque off failed: " + *l_oFailure;
  }
  // The result is dropped on purpose: once the ID or rate has changed, the reply may not arrive as
  // expected. An empty return therefore means "sent", not "taken".
  p_oBus.write1(static_cast<uint8_t>(p_iId), p_uiRegister, p_uiValue);
  return std::nullopt;
}

// The ID is free, or false with the reason on p_oErr.
bool idIsFree(ArmBus& p_oBus, int p_iId, std::ostream& p_oErr) {
  // Looks at the bus's present rate only, so the caller first sets the rate the servo is going to
  // use. Silence alone means free; a collision or a corrupt reply also counts as taken.
  const PingResult l_oPing = p_oBus.ping(static_cast<uint8_t>(p_iId));
  if (l_oPing.eKind == PingResult::kNobody) {
    return true;
  }
  if (l_oPing.eKind == PingResult::kBusFailure) {
    p_oErr << "armctl: the bus failed (adapter unplugged?)" << std::endl;
  } else {
    p_oErr << "armctl: ID " << p_iId << " is taken at " << p_oBus.baudRate()
           << " baud: another servo answers on it" << std::endl;
  }
  return false;
}

// Exactly one servo answers on p_iId, or false with the reason on p_oErr.
bool oneServoAt(ArmBus& p_oBus, int p_iId, std::ostream& p_oErr) {
  // Checked before a register is changed, since a write to an ID shared by two servos would change
  // both, and they could then no longer be told apart by ID.
  const PingResult l_oPing = p_oBus.ping(static_cast<uint8_t>(p_iId));
  switch (l_oPing.eKind) {
    case PingResult::kServo:
      return true;
    case PingResult::kNobody:
      p_oErr << "armctl: no servo answers on ID " << p_iId << " at " << p_oBus.baudRate()
             << " baud (power, wiring, ID or baud rate: armctl scan --all-bauds)" << std::endl;
      return false;
    case PingResult::kCollision:
      p_oErr << "armctl: several servos answer on ID " << p_iId
             << " (their replies collide): plug in only the one to change" << std::endl;
      return false;
    case PingResult::kCorrupt:
      p_oErr << "armctl: ID " << p_iId << " answers with corrupt replies every time (check its "
             << "cable and connectors)" << std::endl;
      return false;
    default:
      p_oErr << "armctl: the bus failed (adapter unplugged?)" << std::endl;
      return false;
  }
}

// ID p_iOld becomes p_iNew on the open bus; false with the reason on p_oErr.
bool changeId(ArmBus& p_oBus, int p_iOld, int p_iNew, std::ostream& p_oErr) {
  // The caller must make sure that nothing else answers on p_iNew, because the ping below cannot
  // tell the renamed servo from one that had this ID before. runSetId does it with idIsFree,
  // assignOne by a scan that found one servo.
  if (std::optional<std::string> l_oFailure =
          writeEeprom(p_oBus, p_iOld, control_table::kAddressId, static_cast<uint8_t>(p_iNew))) {
    p_oErr << "armctl: ID " << p_iOld << ": " << *l_oFailure << std::endl;
    return false;
  }
  // The servo's rate is unchanged, so the new ID is asked at the present one.
  const PingResult::Kind l_eKind = p_oBus.ping(static_cast<uint8_t>(p_iNew)).eKind;
  if (l_eKind == PingResult::kServo) {
    return true;
  }
  p_oErr << "armctl: ID " << p_iOld << " did not take ID " << p_iNew << ": ";
  switch (l_eKind) {
    case PingResult::kCorrupt:
      p_oErr << "its replies from the new ID arrive corrupt (check its cable and connectors)";
      break;
    case PingResult::kCollision:
      p_oErr << "several servos answer on the new ID";
      break;
    default:
      p_oErr << "nothing answers on the new ID";
      break;
  }
  p_oErr << std::endl;
  return false;
}

// Servo p_iId, reached at the bus's present rate, moves to p_iRate; the bus follows it. false
// with the reason on p_oErr.
bool changeBaud(ArmBus& p_oBus, int p_iId, int p_iRate, std::ostream& p_oErr) {
  // Kept for the failure message, because by then the bus has moved on to the new rate.
  const int l_iOldRate = p_oBus.baudRate();
  if (std::optional<std::string> l_oFailure =
          writeEeprom(p_oBus, p_iId, control_table::kAddressBaudRate,
                      static_cast<uint8_t>(servo_catalog::baudRegisterValue(p_iRate)))) {
    p_oErr << "armctl: ID " << p_iId << ": " << *l_oFailure << std::endl;
    return false;
  }
  // The adapter must change over before the ping, as a servo that took the new rate no longer
  // understands the old one. On failure the bus is not put back, so a caller that went on would
  // have to set the rate itself.
  if (!p_oBus.setBaudRate(p_iRate) ||
      p_oBus.ping(static_cast<uint8_t>(p_iId)).eKind != PingResult::kServo) {
    p_oErr << "armctl: ID " << p_iId << " does not answer at " << p_iRate << " baud after the "
           << "change (it may still be at " << l_iOldRate << ")" << std::endl;
    return false;
  }
  return true;
}

// Formats in a stream of its own, so the fixed notation and precision do not stick to the caller's
// output: 12.34 becomes "12.3".
std::string degrees(float p_fDegrees) {
  std::ostringstream l_oText;
  l_oText << std::fixed << std::setprecision(1) << p_fDegrees;
  return l_oText.str();
}

// Present positions of the arm's servos, or nothing after one line per failed servo.
std::optional<std::array<int, 3>> readPresent(ArmBus& p_oBus, const ChainCalibration& p_oArm,
                                              std::ostream& p_oErr) {
  return readArmPositions(p_oBus, p_oArm.aIds, p_oErr);
}

// After the arm's servo p_iFailed (of p_aIds) failed in a move: every other servo's goal becomes
// its present position, so none goes on alone. The words for the end of the failure's line: which
// servos stand, and which could not be stopped.
std::string stopTheOthers(ArmBus& p_oBus, const std::array<int, 3>& p_aIds, std::size_t p_iFailed) {
  // A servo that already has its goal would travel on while the failed one stays behind, so goals
  // are replaced rather than merely left unsent. With IDs 1, 2 and 3, a failure at index 1 and
  // both others stopped, the words are "; stopped 1 and 3 where they stand".
  std::string l_sStopped;
  std::string l_sNotStopped;
  for (std::size_t l_iIndex = 0; l_iIndex < p_aIds.size(); ++l_iIndex) {
    if (l_iIndex == p_iFailed) {
      continue;
    }
    const uint8_t l_uiId = static_cast<uint8_t>(p_aIds[l_iIndex]);
    uint16_t l_uiRaw = 0;
    // Both calls return a failure text, so "not" means success. The goal is written only after a
    // good read; otherwise the zero in l_uiRaw would be sent as a goal and drive the servo there.
    const bool l_bStopped =
        !p_oBus.read2(l_uiId, control_table::kAddressPresentPosition, l_uiRaw) &&
        !p_oBus.write2(l_uiId, control_table::kAddressGoalPosition, l_uiRaw);
    std::string& l_sList = l_bStopped ? l_sStopped : l_sNotStopped;
    l_sList += (l_sList.empty() ? "" : " and ") + std::to_string(l_uiId);
  }
  std::string l_sWords;
  if (!l_sStopped.empty()) {
    l_sWords = "; stopped " + l_sStopped + " where " +
               (l_sStopped.size() == 1 ? "it stands" : "they stand");
  }
  if (!l_sNotStopped.empty()) {
    l_sWords += "; could not stop " + l_sNotStopped;
  }
  return l_sWords;
}

// p_aRaw must be in the order of aIds, which is also the order of the joint names. Each servo is
// shown with its own angle and with the joint angle that the calibration makes of it, so a wrong
// offset or direction shows up. The tip line needs link lengths and is left out without them.
void printPose(const ChainCalibration& p_oArm, const std::array<int, 3>& p_aRaw,
               const std::optional<std::pair<float, float>>& p_oLinks, std::ostream& p_oOut) {
  static const std::array<const char*, 3> l_aJoint = {"q1", "qm", "q2"};
  for (std::size_t l_iIndex = 0; l_iIndex < p_oArm.aIds.size(); ++l_iIndex) {
    const int l_iId = p_oArm.aIds[l_iIndex];
    p_oOut << "servo " << l_iId << ": raw " << p_aRaw[l_iIndex] << ", servo "
           << degrees(rad2deg(joint_range::angleOfRaw(p_aRaw[l_iIndex]))) << " deg, joint "
           << l_aJoint[l_iIndex] << " "
           << degrees(rad2deg(jointAngleOfRaw(p_oArm, l_iIndex, p_aRaw[l_iIndex]))) << " deg"
           << std::endl;
  }
  if (p_oLinks) {
    // The tip follows from the two link joints, indexes 0 and 2; the pen lift at index 1 does not
    // enter into it.
    const std::array<float, 2> l_aTip =
        forwardPosition(jointAngleOfRaw(p_oArm, 0, p_aRaw[0]),
                        jointAngleOfRaw(p_oArm, 2, p_aRaw[2]), p_oLinks->first, p_oLinks->second);
    p_oOut << std::fixed << std::setprecision(2) << "tip: x " << l_aTip[0] << " cm, y " << l_aTip[1]
           << " cm (links " << p_oLinks->first << " and " << p_oLinks->second << " cm)"
           << std::defaultfloat << std::endl;
  }
}

// Writes one value to one register of several servos. p_sWhat serves both the success and the
// failure line.
int runSwitch(const Connection& p_oConnection, uint16_t p_uiRegister, uint8_t p_uiValue,
              const char* p_sWhat, std::vector<int> p_vIds, std::ostream& p_oOut,
              std::ostream& p_oErr) {
  // No IDs given means the whole arm, as the calibration names it.
  if (p_vIds.empty()) {
    p_vIds.assign(p_oConnection.oCalibration.aIds.begin(), p_oConnection.oCalibration.aIds.end());
  }
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection)) {
    return kExitFailure;
  }
  int l_iStatus = kExitOk;
  for (const int l_iId : p_vIds) {
    // A failure does not end the loop: with torque off above all, the remaining servos should
    // still get the command. One failure is enough to make the exit status a failure.
    if (std::optional<std::string> l_oFailure =
            l_oBus.write1(static_cast<uint8_t>(l_iId), p_uiRegister, p_uiValue)) {
      p_oErr << "armctl: ID " << l_iId << ": " << p_sWhat << " failed: " << *l_oFailure
             << std::endl;
      l_iStatus = kExitFailure;
    } else {
      p_oOut << "ID " << l_iId << ": " << p_sWhat << std::endl;
    }
  }
  return l_iStatus;
}

// Waits for one line of p_oIn after the prompt; false when the input has ended.
bool askFor(const std::string& p_sPrompt, std::istream& p_oIn, std::ostream& p_oOut,
            std::ostream& p_oErr) {
  // The line's end also flushes the prompt, so it is visible before the read blocks. What is typed
  // is ignored; only the end of input matters.
  p_oOut << p_sPrompt << std::endl;
  std::string l_sLine;
  if (!std::getline(p_oIn, l_sLine)) {
    p_oErr << "armctl: setup stopped: standard input ended" << std::endl;
    return false;
  }
  return true;
}

// One step of the set-up: the one servo on the bus becomes p_iTarget at the connection's rate.
// 0 done, 1 the bus failed, -1 ask again (nothing or too much on the bus, or a servo numbered
// earlier in this run, p_vNumbered).
int assignOne(ArmBus& p_oBus, const Connection& p_oConnection, int p_iTarget,
              const std::vector<int>& p_vNumbered, std::ostream& p_oOut, std::ostream& p_oErr) {
  bool l_bFailed = false;
  std::vector<Found> l_vFound = scanRates(p_oBus, {p_oConnection.iBaudRate}, p_oErr, l_bFailed);
  // The other rates are tried only when nobody answers at the wanted one, which spares the slow
  // scans for servos that already have it.
  if (!l_bFailed && l_vFound.empty()) {
    l_vFound = scanRates(p_oBus, otherRates(p_oConnection.iBaudRate), p_oErr, l_bFailed);
  }
  if (l_bFailed) {
    return 1;
  }
  for (const Found& l_oFound : l_vFound) {
    p_oOut << foundLine(l_oFound) << std::endl;
  }
  if (l_vFound.empty()) {
    p_oOut << "No servo answers at any rate: check its power and its cable." << std::endl;
    return -1;
  }
  // Must come after the test for an empty list. The tests below narrow the list down to one servo
  // of model 350 without an alert before anything is written.
  const Found& l_oServo = l_vFound.front();
  if (l_vFound.size() == 1 && l_oServo.oPing.eKind == PingResult::kCorrupt) {
    p_oOut << "This servo's replies arrive damaged: check its cable and connectors, or take "
              "another."
           << std::endl;
    return -1;
  }
  if (l_vFound.size() > 1 || l_oServo.oPing.eKind == PingResult::kCollision) {
    p_oOut << "More than one servo is on the bus: plug in only the one for ID " << p_iTarget << "."
           << std::endl;
    return -1;
  }
  if (l_oServo.oPing.uiModel != control_table::kModelNumber) {
    p_oOut << "This servo is not of model 350: take another." << std::endl;
    return -1;
  }
  if (!isSound(l_oServo)) {
    p_oOut << "This servo reports a hardware alert: clear it (see above) or take another."
           << std::endl;
    return -1;
  }
  // The scan may have ended at a later rate than the one where the servo answered, so the bus goes
  // back to the servo's rate first.
  if (!p_oBus.setBaudRate(l_oServo.iBaudRate)) {
    return 1;
  }
  // Comes before the ID is changed: if servo 1 were left plugged in while ID 2 is wanted, it would
  // otherwise be renumbered to 2 and the arm would lack its ID 1.
  if (numberedEarlier(p_oBus, l_oServo.iId, p_vNumbered)) {
    p_oOut << "This servo got ID " << l_oServo.iId << " earlier in this run (its LED is lit): "
           << "unplug it and plug in the servo for ID " << p_iTarget << "." << std::endl;
    return -1;
  }
  // The ID changes first, at the rate where the servo was found; the rate follows, addressed to
  // the new ID. A servo with ID 1 at 9600 baud, wanted as ID 2, becomes ID 2 at 9600 and then
  // moves to the connection's rate. Steps already right are skipped.
  if (l_oServo.iId != p_iTarget && !changeId(p_oBus, l_oServo.iId, p_iTarget, p_oErr)) {
    return 1;
  }
  if (l_oServo.iBaudRate != p_oConnection.iBaudRate &&
      !changeBaud(p_oBus, p_iTarget, p_oConnection.iBaudRate, p_oErr)) {
    return 1;
  }
  // By now the servo has its final ID and the bus its final rate, so the mark reaches it. runSetup
  // adds the ID to its list when this step returns 0.
  markNumbered(p_oBus, p_iTarget);
  p_oOut << "Servo for " << roleOf(p_iTarget) << ": ID " << p_iTarget << " at "
         << p_oConnection.iBaudRate << " baud. Mark it " << p_iTarget << "." << std::endl;
  return 0;
}

}  // namespace

// Findings go to p_oOut even when the bus failed midway. A collision or corrupt replies make the
// run a failure; arm IDs that are missing are reported but do not change the status.
int runScan(const Connection& p_oConnection, bool p_bAllBauds, std::ostream& p_oOut,
            std::ostream& p_oErr) {
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection)) {
    return kExitFailure;
  }
  bool l_bFailed = false;
  const std::vector<Found> l_vFound =
      scanRates(l_oBus, p_bAllBauds ? allRates() : std::vector<int>{p_oConnection.iBaudRate},
                p_oErr, l_bFailed);
  bool l_bCollision = false;
  for (const Found& l_oFound : l_vFound) {
    p_oOut << foundLine(l_oFound) << std::endl;
    l_bCollision = l_bCollision || l_oFound.oPing.eKind == PingResult::kCollision ||
                   l_oFound.oPing.eKind == PingResult::kCorrupt;
  }
  if (l_bFailed) {
    return kExitFailure;
  }
  // With nothing found at all, the message below says so, and a list of missing IDs would add
  // nothing.
  if (!l_vFound.empty()) {
    reportMissingArmIds(l_vFound, p_oErr);
  }
  if (l_vFound.empty()) {
    p_oErr << "armctl: no servo answers on " << p_oConnection.sDevice << " at "
           << (p_bAllBauds ? std::string("any rate of model 350")
                           : std::to_string(p_oConnection.iBaudRate) + " baud")
           << " (power, wiring, baud rate" << (p_bAllBauds ? "" : ": try --all-bauds") << ")"
           << std::endl;
    return kExitFailure;
  }
  return l_bCollision ? kExitFailure : kExitOk;
}

int runSetId(const Connection& p_oConnection, int p_iOld, int p_iNew, std::ostream& p_oOut,
             std::ostream& p_oErr) {
  // Caught before the port opens: further on, idIsFree would find the servo itself on that ID and
  // call it taken by another.
  if (p_iOld == p_iNew) {
    p_oErr << "armctl: the servo has ID " << p_iOld << " already" << std::endl;
    return kExitUsage;
  }
  ArmBus l_oBus;
  // The order matters, and the first failure ends the chain: one servo on the old ID, nobody on
  // the new one, then the change. Each helper called with p_oErr has printed its reason by then.
  if (!openBus(l_oBus, p_oConnection) || !oneServoAt(l_oBus, p_iOld, p_oErr) ||
      !idIsFree(l_oBus, p_iNew, p_oErr) || !changeId(l_oBus, p_iOld, p_iNew, p_oErr)) {
    return kExitFailure;
  }
  p_oOut << "ID " << p_iOld << " is now ID " << p_iNew << std::endl;
  return kExitOk;
}

// The servo is checked at the old rate, the bus visits the new rate to see that its ID is free
// there, and returns to the old rate, the one at which the servo still listens, to send the
// change.
int runSetBaud(const Connection& p_oConnection, int p_iId, int p_iRate, std::ostream& p_oOut,
               std::ostream& p_oErr) {
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection) || !oneServoAt(l_oBus, p_iId, p_oErr)) {
    return kExitFailure;
  }
  // Comes after the servo has answered, so the message is true of the servo and not just of the
  // command line.
  if (p_iRate == p_oConnection.iBaudRate) {
    p_oOut << "ID " << p_iId << " is at " << p_iRate << " baud already" << std::endl;
    return kExitOk;
  }
  // Another servo of this ID at the new rate would collide with it there.
  if (!l_oBus.setBaudRate(p_iRate) || !idIsFree(l_oBus, p_iId, p_oErr) ||
      !l_oBus.setBaudRate(p_oConnection.iBaudRate) || !changeBaud(l_oBus, p_iId, p_iRate, p_oErr)) {
    return kExitFailure;
  }
  p_oOut << "ID " << p_iId << " is now at " << p_iRate << " baud (reach it with --baud " << p_iRate
         << ")" << std::endl;
  return kExitOk;
}

int runTorque(const Connection& p_oConnection, bool p_bOn, std::vector<int> p_vIds,
              std::ostream& p_oOut, std::ostream& p_oErr) {
  return runSwitch(p_oConnection, control_table::kAddressTorqueEnable, p_bOn ? 1 : 0,
                   p_bOn ? "torque on" : "torque off", std::move(p_vIds), p_oOut, p_oErr);
}

int runLed(const Connection& p_oConnection, bool p_bOn, std::vector<int> p_vIds,
           std::ostream& p_oOut, std::ostream& p_oErr) {
  return runSwitch(p_oConnection, control_table::kAddressLed, p_bOn ? kLedOn : 0,
                   p_bOn ? "LED on" : "LED off", std::move(p_vIds), p_oOut, p_oErr);
}

int runRead(const Connection& p_oConnection, std::optional<std::pair<float, float>> p_oLinks,
            std::ostream& p_oOut, std::ostream& p_oErr) {
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection)) {
    return kExitFailure;
  }
  const ChainCalibration& l_oArm = p_oConnection.oCalibration;
  // All or nothing: if one servo does not answer, no pose is printed, since the tip could not be
  // worked out from a partial one.
  const std::optional<std::array<int, 3>> l_oRaw = readPresent(l_oBus, l_oArm, p_oErr);
  if (!l_oRaw) {
    return kExitFailure;
  }
  printPose(l_oArm, *l_oRaw, p_oLinks, p_oOut);
  return kExitOk;
}

int runMove(const Connection& p_oConnection, const std::array<float, 3>& p_aJointDeg,
            int p_iSpeedPercent, std::ostream& p_oOut, std::ostream& p_oErr) {
  // Every goal is known before the port opens: an angle that is not a number moves nothing.
  const ChainCalibration& l_oArm = p_oConnection.oCalibration;
  std::array<int, 3> l_aGoal{};
  for (std::size_t l_iIndex = 0; l_iIndex < l_oArm.aIds.size(); ++l_iIndex) {
    const std::optional<uint16_t> l_oGoal =
        rawOfJointAngle(l_oArm, l_iIndex, deg2rad(p_aJointDeg[l_iIndex]));
    if (!l_oGoal) {
      p_oErr << "armctl: the angle for ID " << l_oArm.aIds[l_iIndex] << " is not a number"
             << std::endl;
      return kExitUsage;
    }
    // In the order of aIds, like the positions read back, so that goals and readings can be
    // compared by index.
    l_aGoal[l_iIndex] = *l_oGoal;
  }
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection)) {
    return kExitFailure;
  }
  // Read before anything is sent: a servo that does not answer ends the run with the arm still at
  // rest. The start positions also give the longest way for the time limit.
  const std::optional<std::array<int, 3>> l_oStart = readPresent(l_oBus, l_oArm, p_oErr);
  if (!l_oStart) {
    return kExitFailure;
  }
  // Rounded to whole speed units, with a floor of 1: a small percentage could round to 0, and the
  // time limit below divides by this value.
  const int l_iSpeed = std::max(
      1, static_cast<int>(std::lround(p_iSpeedPercent / 100.0 * joint_range::kTopSpeedUnits)));
  int l_iLongest = 0;
  for (std::size_t l_iIndex = 0; l_iIndex < l_oArm.aIds.size(); ++l_iIndex) {
    const uint8_t l_uiId = static_cast<uint8_t>(l_oArm.aIds[l_iIndex]);
    // The joints travel at the same speed setting, so the one with the longest way decides the
    // time: ways of 12, 100 and 40 units give 100.
    l_iLongest = std::max(l_iLongest, std::abs(l_aGoal[l_iIndex] - (*l_oStart)[l_iIndex]));
    // The speed is set before the goal, so that the servo does not set off at an older speed. Each
    // write is tried only if the one before succeeded, and l_oFailure keeps the first failure.
    std::optional<std::string> l_oFailure =
        l_oBus.write2(l_uiId, control_table::kAddressMovingSpeed, static_cast<uint16_t>(l_iSpeed));
    if (!l_oFailure) {
      l_oFailure = l_oBus.write1(l_uiId, control_table::kAddressTorqueEnable, 1);
    }
    if (!l_oFailure) {
      l_oFailure = l_oBus.write2(l_uiId, control_table::kAddressGoalPosition,
                                 static_cast<uint16_t>(l_aGoal[l_iIndex]));
    }
    // Servos earlier in the loop may be moving already, which is why the rest are stopped before
    // returning.
    if (l_oFailure) {
      p_oErr << "armctl: ID " << l_oArm.aIds[l_iIndex]
             << ": sending the goal failed: " << *l_oFailure
             << stopTheOthers(l_oBus, l_oArm.aIds, l_iIndex) << std::endl;
      return kExitFailure;
    }
  }
  // Twice the nominal time plus the slack: a way that takes 1.5 s at this speed may take 2 * 1.5 +
  // 3 = 6 s.
  const double l_fLimit =
      2.0 * l_iLongest / (l_iSpeed * joint_range::kRawPerSecondPerSpeedUnit) + kMoveSlackSeconds;
  const Clock::time_point l_oDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(l_fLimit));
  // The last complete reading. The loop's break comes after it is set, so the report below the
  // loop can rely on it.
  std::optional<std::array<int, 3>> l_oNow;
  int l_iFailedReads = 0;
  while (true) {
    // A lost reply while the arm travels is asked again; only several in a row end the wait.
    std::ostringstream l_oReadErrors;
    const std::optional<std::array<int, 3>> l_oRead = readPresent(l_oBus, l_oArm, l_oReadErrors);
    if (!l_oRead) {
      // The messages of a failed read are held back in l_oReadErrors and printed only when the
      // tries run out, so a passing loss leaves no trace on p_oErr.
      if (++l_iFailedReads >= kMoveReadTries) {
        p_oErr << l_oReadErrors.str();
        return kExitFailure;
      }
      continue;
    }
    l_iFailedReads = 0;
    l_oNow = l_oRead;
    bool l_bArrived = true;
    for (std::size_t l_iIndex = 0; l_iIndex < l_oArm.aIds.size(); ++l_iIndex) {
      // Arrived means that each joint is within the tolerance, above or below, in the same
      // reading.
      l_bArrived =
          l_bArrived && std::abs((*l_oNow)[l_iIndex] - l_aGoal[l_iIndex]) <= arm::kArrivalUnits;
    }
    if (l_bArrived) {
      p_oOut << "arrived:" << std::endl;
      printPose(l_oArm, *l_oNow, std::nullopt, p_oOut);
      return kExitOk;
    }
    // Tested after the arrival, so an arm that is at its goal in the last reading still counts as
    // arrived.
    if (Clock::now() >= l_oDeadline) {
      break;
    }
    std::this_thread::sleep_for(kMovePollPeriod);
  }
  p_oOut << "stopped short:" << std::endl;
  printPose(l_oArm, *l_oNow, std::nullopt, p_oOut);
  p_oErr << "armctl: the arm did not reach its goal within " << std::fixed << std::setprecision(1)
         << l_fLimit << " s (blocked, overloaded, or a servo without power)" << std::endl;
  return kExitFailure;
}

int runSetup(const Connection& p_oConnection, std::istream& p_oIn, std::ostream& p_oOut,
             std::ostream& p_oErr) {
  ArmBus l_oBus;
  if (!openBus(l_oBus, p_oConnection)) {
    return kExitFailure;
  }
  // The IDs given in this run, in order; assignOne uses them to recognise a servo left on the bus,
  // clearMarks to put the LEDs out.
  std::vector<int> l_vNumbered;
  p_oOut << "Setting up a new arm: each servo gets its ID alone on the bus, at "
         << p_oConnection.iBaudRate << " baud." << std::endl;
  for (const int l_iTarget : arm::kIds) {
    // Repeats the prompt for the same ID while assignOne returns -1, so a wrong or missing servo
    // costs another Enter and not the whole set-up. A positive result ends the run.
    while (true) {
      if (!askFor("Plug in only the servo for ID " + std::to_string(l_iTarget) + " (" +
                      roleOf(l_iTarget) + "), unplug the others, then press Enter.",
                  p_oIn, p_oOut, p_oErr)) {
        return kExitFailure;
      }
      const int l_iStep = assignOne(l_oBus, p_oConnection, l_iTarget, l_vNumbered, p_oOut, p_oErr);
      if (l_iStep > 0) {
        return kExitFailure;
      }
      if (l_iStep == 0) {
        l_vNumbered.push_back(l_iTarget);
        break;
      }
    }
  }
  if (!askFor("Now plug in all three servos, then press Enter to check them.", p_oIn, p_oOut,
              p_oErr)) {
    return kExitFailure;
  }
  bool l_bFailed = false;
  const std::vector<Found> l_vFound =
      scanRates(l_oBus, {p_oConnection.iBaudRate}, p_oErr, l_bFailed);
  // Done once the three servos are back on the bus, and before the result is judged, so the LEDs
  // are put out even when the check below fails.
  clearMarks(l_oBus, l_vNumbered);
  std::vector<int> l_vIds;
  for (const Found& l_oFound : l_vFound) {
    p_oOut << foundLine(l_oFound) << std::endl;
    if (isSound(l_oFound)) {
      l_vIds.push_back(l_oFound.iId);
    }
  }
  // The scan goes by ascending ID, so the sound servos can be compared directly with kIds, which
  // must be ascending too. The size test catches what l_vIds leaves out: a fourth servo of another
  // model, with an alert or with corrupt replies makes l_vFound longer than kIds.
  if (l_bFailed || l_vIds != std::vector<int>(arm::kIds.begin(), arm::kIds.end()) ||
      l_vFound.size() != arm::kIds.size()) {
    p_oErr << "armctl: the bus does not hold exactly servos 1, 2 and 3 of model 350" << std::endl;
    return kExitFailure;
  }
  p_oOut << "The arm is set up: IDs 1, 2, 3 at " << p_oConnection.iBaudRate
         << " baud. Next: armctl read --links L1 L2, armctl home, then cartReach." << std::endl;
  return kExitOk;
}

}  // namespace armctl
