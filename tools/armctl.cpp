// armctl: sets up and checks the arm's servos on the bus (scan, IDs, baud rates, torque, LED,
// positions, moves, and the guided set-up of a new arm). Exit status: 0 success, 1 a bus or
// device failure, 2 a bad command line.
#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "ArmCalibration.h"
#include "ArmCommands.h"
#include "ArmFile.h"
#include "CliValidators.h"
#include "ControlTable.h"
#include "JointRange.h"
#include "RobotConnection.h"

namespace {

constexpr int kDefaultMoveSpeedPercent = 20;

// Every numeric value is first a finite number as a whole: a not-a-number passes every range.
CLI::Validator servoId() { return finiteNumberIn(CLI::Range(0, control_table::kMaxId)); }

// The accepted rates are read from the control table, so a rate added there is accepted here as
// well.
CLI::Validator supportedRate() {
  return finiteNumberIn(CLI::IsMember(
      std::vector<int>(control_table::kBaudRates.begin(), control_table::kBaudRates.end())));
}

CLI::Validator jointAngle() {
  return finiteNumberIn(CLI::Range(-joint_range::kAngleLimitDeg, joint_range::kAngleLimitDeg));
}

// "on" or "off" into p_bOn.
void addOnOff(CLI::App* p_pCommand, bool& p_bOn, std::vector<int>& p_vIds) {
  // The lambda writes through a reference, so p_bOn must live until the parse is over. The check
  // admits just "on" and "off", which is why a state other than "on" can be taken as off.
  p_pCommand
      ->add_option_function<std::string>(
          "STATE", [&p_bOn](const std::string& p_sState) { p_bOn = p_sState == "on"; }, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  p_pCommand->add_option("ID", p_vIds, "servo IDs (default 1 2 3)")->check(servoId());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App l_oApp{"Sets up and checks the arm's servos (model 350, Protocol 2.0) on the bus.",
                  "armctl"};
  l_oApp.set_version_flag("--version", "armctl " CARTREACH_VERSION);
  // Exactly one subcommand is required, so just one of the parsed() tests at the end matches and
  // their order does not choose between commands.
  l_oApp.require_subcommand(1);
  // Lets options of the tool itself follow a subcommand, as in "armctl scan --device PATH".
  // Subcommands take over this setting when they are added, so it must come before them.
  l_oApp.fallthrough();
  armctl::Connection l_oConnection;
  // Both defaults are set before their options are added, because capture_default_str() puts the
  // value of that moment into the help text. After the parse, the values from the settings replace
  // them.
  l_oConnection.sDevice = busDevice(CARTREACH_DEVICE);
  l_oConnection.iBaudRate = arm::kBaudRate;
  CLI::Option* l_pDevice =
      l_oApp.add_option("--device", l_oConnection.sDevice,
                        "serial device of the bus (default: CARTREACH_DEVICE when set, else "
                        "the arm file's, else the build's " CARTREACH_DEVICE ")");
  l_pDevice->capture_default_str();
  CLI::Option* l_pBaud =
      l_oApp.add_option("--baud", l_oConnection.iBaudRate, "rate of the bus [baud]");
  l_pBaud->check(supportedRate())->capture_default_str();
  l_oApp.footer(
      "Exit status: 0 success, 1 a bus or device failure (or nothing as expected on the bus), "
      "2 a bad command line.");

  bool l_bAllBauds = false;
  CLI::App* l_pScan = l_oApp.add_subcommand("scan", "ping IDs 0 to 252 and list what answers");
  l_pScan->add_flag("--all-bauds", l_bAllBauds, "at each rate model 350 supports");

  int l_iOld = 0;
  int l_iNew = 0;
  CLI::App* l_pSetId = l_oApp.add_subcommand("set-id", "give servo OLD the ID NEW (EEPROM)");
  l_pSetId->add_option("OLD", l_iOld, "its ID now")->required()->check(servoId());
  l_pSetId->add_option("NEW", l_iNew, "its new ID, not taken")->required()->check(servoId());

  int l_iId = 0;
  int l_iRate = 0;
  CLI::App* l_pSetBaud = l_oApp.add_subcommand("set-baud", "set servo ID's baud rate (EEPROM)");
  l_pSetBaud->add_option("ID", l_iId, "the servo's ID")->required()->check(servoId());
  l_pSetBaud->add_option("RATE", l_iRate, control_table::baudRatesInWords())
      ->required()
      ->check(supportedRate());

  // torque and led write to the same two variables, which works because only one of them can be
  // chosen in a run. With no ID given the list stays empty.
  bool l_bOn = false;
  std::vector<int> l_vIds;
  CLI::App* l_pTorque = l_oApp.add_subcommand("torque", "torque on or off");
  addOnOff(l_pTorque, l_bOn, l_vIds);
  CLI::App* l_pLed = l_oApp.add_subcommand("led", "LED on or off");
  addOnOff(l_pLed, l_bOn, l_vIds);

  // Empty means not given. A single length is refused by expected(2), so a size of 2 later on
  // shows that the option was used.
  std::vector<float> l_vLinks;
  CLI::App* l_pRead =
      l_oApp.add_subcommand("read", "present positions of servos 1, 2, 3 and the joint angles");
  // The lower bound of 0.001 keeps out zero and negative lengths.
  l_pRead->add_option("--links", l_vLinks, "link lengths L1 L2 [cm]: also the tip")
      ->expected(2)
      ->check(finiteNumberIn(CLI::Range(0.001, kMaxLinkCm)));

  std::array<float, 3> l_aPose{};
  int l_iSpeed = kDefaultMoveSpeedPercent;
  CLI::App* l_pMove =
      l_oApp.add_subcommand("move", "go to joint angles Q1 QM Q2 [deg] and wait for arrival");
  l_pMove->add_option("Q1", l_aPose[0], "first link [deg]")->required()->check(jointAngle());
  l_pMove->add_option("QM", l_aPose[1], "middle joint, the pen lift [deg]")
      ->required()
      ->check(jointAngle());
  l_pMove->add_option("Q2", l_aPose[2], "second link, relative to the first [deg]")
      ->required()
      ->check(jointAngle());
  l_pMove->add_option("--speed", l_iSpeed, "percent of top speed")
      ->check(finiteNumberIn(CLI::Range(1, 100)))
      ->capture_default_str();
  CLI::App* l_pHome = l_oApp.add_subcommand(
      "home", "go slowly to the bent pose the demo starts from (30, -90, 60 deg)");
  CLI::App* l_pSetup = l_oApp.add_subcommand(
      "setup", "guided set-up of a new arm, one servo plugged in at a time (IDs 1, 2, 3)");

  CLI::App* l_pConfig = l_oApp.add_subcommand(
      "config", "print the arm file in force and where each value comes from");
  armctl::CalibrateOptions l_oCalibrate;
  CLI::App* l_pCalibrate = l_oApp.add_subcommand(
      "calibrate",
      "guided measurement of the arm's zero, directions, pen heights and links "
      "into the arm file");
  // The callback runs only when the option is given; without it oPenUpDeg keeps the value that
  // CalibrateOptions starts with.
  l_pCalibrate
      ->add_option_function<float>(
          "--pen-up", [&l_oCalibrate](float p_fDeg) { l_oCalibrate.oPenUpDeg = p_fDeg; },
          "pen-up angle [deg] (default: 20 above the pen-down angle found)")
      ->check(jointAngle());
  std::array<float, 2> l_aPoint{};
  std::string l_sPen = "up";
  std::vector<float> l_vGotoLinks;
  CLI::App* l_pGoto = l_oApp.add_subcommand(
      "goto", "move the tip along a straight line to X Y [cm], the pen up (or --pen down)");
  // A coordinate may be negative, unlike a length, so the range is symmetric about zero.
  l_pGoto->add_option("X", l_aPoint[0], "[cm]")
      ->required()
      ->check(finiteNumberIn(CLI::Range(-kMaxLinkCm, kMaxLinkCm)));
  l_pGoto->add_option("Y", l_aPoint[1], "[cm]")
      ->required()
      ->check(finiteNumberIn(CLI::Range(-kMaxLinkCm, kMaxLinkCm)));
  l_pGoto->add_option("--pen", l_sPen, "up or down")
      ->check(CLI::IsMember({"up", "down"}))
      ->capture_default_str();
  l_pGoto->add_option("--links", l_vGotoLinks, "link lengths L1 L2 [cm] (default: the arm file's)")
      ->expected(2)
      ->check(finiteNumberIn(CLI::Range(0.001, kMaxLinkCm)));

  // The parser reports a bad command line in its own words, on one line; the status is the
  // tool's.
  reportErrorsOnOneLine(l_oApp, "armctl");
  // --help and --version also leave the parse as a ParseError, so this path ends those runs too;
  // exitStatusOf() gives the status for each.
  try {
    l_oApp.parse(argc, argv);
  } catch (const CLI::ParseError& p_oError) {
    return exitStatusOf(l_oApp, p_oError);
  }

  std::ostream& l_oOut = std::cout;
  std::ostream& l_oErr = std::cerr;
  // The arm file under the command line: its device, rate, IDs, offsets, links and pens.
  // config shows a file that is not there yet, calibrate writes it.
  const bool l_bMayBeMissing = l_pConfig->parsed() || l_pCalibrate->parsed();
  // Loaded only after the parse, since l_bMayBeMissing depends on the command chosen. Every
  // command passes through here, so a failed load ends the run before any of them starts.
  const armfile::LoadResult l_oArm =
      armfile::loadArmSettings(CARTREACH_DEVICE, true, l_bMayBeMissing);
  if (!l_oArm.oSettings) {
    l_oErr << "armctl: " << l_oArm.sError << std::endl;
    return l_oArm.iExitStatus;
  }
  armfile::ArmSettings l_oSettings = *l_oArm.oSettings;
  // count() tells whether the option was typed. The value alone cannot, as l_oConnection already
  // holds a default that would override the arm file: with no --baud, the settings keep their rate
  // although iBaudRate holds arm::kBaudRate.
  if (l_pDevice->count() > 0) {
    l_oSettings.oDevice.set(l_oConnection.sDevice, armfile::Source::kCommandLine);
  }
  if (l_pBaud->count() > 0) {
    l_oSettings.oBaud.set(l_oConnection.iBaudRate, armfile::Source::kCommandLine);
  }
  // Only goto's links go into the settings; those of read are passed to runRead() separately.
  if (l_vGotoLinks.size() == 2) {
    l_oSettings.oLinksCm.set({l_vGotoLinks[0], l_vGotoLinks[1]}, armfile::Source::kCommandLine);
  }
  // Copied back after the command line is laid over the settings, so the connection gets the
  // values that won, with the calibration taken from the same settings.
  l_oConnection.sDevice = l_oSettings.oDevice.value;
  l_oConnection.iBaudRate = l_oSettings.oBaud.value;
  l_oConnection.oCalibration = armfile::calibrationOf(l_oSettings);
  // config gets the settings but no connection; set() has marked as kCommandLine the values an
  // option replaced.
  if (l_pConfig->parsed()) {
    return armctl::runConfig(l_oSettings, l_oOut);
  }
  if (l_pCalibrate->parsed()) {
    // Loaded a second time because l_oSettings may now hold command-line values. runCalibrate()
    // gets both sets: one with --device and --baud laid over it, and one without.
    const armfile::LoadResult l_oFile = armfile::loadArmSettings(CARTREACH_DEVICE, false, true);
    if (!l_oFile.oSettings) {
      l_oErr << "armctl: " << l_oFile.sError << std::endl;
      return l_oFile.iExitStatus;
    }
    return armctl::runCalibrate(l_oConnection, l_oSettings, *l_oFile.oSettings, l_oCalibrate,
                                std::cin, l_oOut, l_oErr);
  }
  if (l_pGoto->parsed()) {
    return armctl::runGoto(l_oConnection, l_oSettings, l_aPoint[0], l_aPoint[1], l_sPen == "down",
                           l_oOut, l_oErr);
  }
  if (l_pScan->parsed()) {
    return armctl::runScan(l_oConnection, l_bAllBauds, l_oOut, l_oErr);
  }
  if (l_pSetId->parsed()) {
    return armctl::runSetId(l_oConnection, l_iOld, l_iNew, l_oOut, l_oErr);
  }
  if (l_pSetBaud->parsed()) {
    return armctl::runSetBaud(l_oConnection, l_iId, l_iRate, l_oOut, l_oErr);
  }
  if (l_pTorque->parsed()) {
    return armctl::runTorque(l_oConnection, l_bOn, l_vIds, l_oOut, l_oErr);
  }
  if (l_pLed->parsed()) {
    return armctl::runLed(l_oConnection, l_bOn, l_vIds, l_oOut, l_oErr);
  }
  if (l_pRead->parsed()) {
    // Stays without a value when --links is absent, so runRead() can tell that case from given
    // lengths.
    std::optional<std::pair<float, float>> l_oLinks;
    if (l_vLinks.size() == 2) {
      l_oLinks = std::make_pair(l_vLinks[0], l_vLinks[1]);
    }
    return armctl::runRead(l_oConnection, l_oLinks, l_oOut, l_oErr);
  }
  if (l_pMove->parsed()) {
    return armctl::runMove(l_oConnection, l_aPose, l_iSpeed, l_oOut, l_oErr);
  }
  if (l_pHome->parsed()) {
    // home is a move with a fixed pose and speed, so a change to runMove() affects both commands.
    return armctl::runMove(l_oConnection, armctl::kHomePose, armctl::kHomeSpeedPercent, l_oOut,
                           l_oErr);
  }
  if (l_pSetup->parsed()) {
    return armctl::runSetup(l_oConnection, std::cin, l_oOut, l_oErr);
  }
  // Not reached after a good parse while each subcommand has its branch above; a new subcommand
  // without one would end here with the usage status.
  return armctl::kExitUsage;
}
