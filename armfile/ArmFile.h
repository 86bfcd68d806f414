#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ArmDescription.h"
#include "ChainCalibration.h"

// The arm file: one small TOML file with what a user would otherwise retype on every command
// line, measured once on one arm (armctl calibrate writes it). Its keys, each optional:
//
//   device = "/dev/ttyUSB0"
//   baud = 1000000
//   ids = [1, 2, 3]                  # first link, pen joint, second link
//   links_cm = [10.0, 5.0]
//   zero_deg = [0.0, 0.0, 0.0]       # what each servo reads, in its own degrees, with its joint at zero
//   reversed = [false, false, false] # a servo mounted the other way round (on top of servo 3's mirroring)
//   pen_up_deg = -70.0
//   pen_down_deg = -90.0
//
// It is found at $CARTREACH_ARM when that is set (set and empty: no file), else at
// $HOME/.config/cartreach/arm.toml, which may be absent. Each value comes from, in falling
// order: the program's command line, the environment (CARTREACH_DEVICE for the device), the
// file, the defaults (ArmDescription.h and the build's device).
namespace armfile {

// The link lengths of the arm as designed, the README's first run [cm].
constexpr float kDefaultLink1Cm = 10.0f;
constexpr float kDefaultLink2Cm = 5.0f;

enum class Source { kDefault, kFile, kEnvironment, kCommandLine };

// "default", "file", "environment", "command line".
const char* sourceName(Source p_eSource);

template <typename T>
struct Setting {
  T value{};
  Source eSource = Source::kDefault;

  // Takes p_oValue from p_eSource.
  void set(const T& p_oValue, Source p_eSource) {
    value = p_oValue;
    eSource = p_eSource;
  }
};

struct ArmSettings {
  std::string sPath;        // the file read, or to be written
  bool bFileRead = false;   // a file was found and read
  Setting<std::string> oDevice;
  Setting<int> oBaud;                                   // [baud]
  Setting<std::array<int, arm::kMotorCount>> oIds;      // motor order
  Setting<std::array<float, 2>> oLinksCm;               // L1, L2 [cm]
  Setting<std::array<float, arm::kMotorCount>> oZeroDeg;  // servo angle at joint zero [deg]
  Setting<std::array<bool, arm::kMotorCount>> oReversed;
  Setting<float> oPenUpDeg;    // [deg]
  Setting<float> oPenDownDeg;  // [deg]
};

// The defaults: the arm as designed, on the device p_sBuildDevice, no file.
ArmSettings defaultSettings(const std::string& p_sBuildDevice);

// Where the arm file is looked for. bNamed: CARTREACH_ARM names it, so that a missing file is
// an error rather than the absence of one. An empty path: no file at all.
struct FileLocation {
  std::string sPath;
  bool bNamed = false;
};
FileLocation armFileLocation();

// The outcome of reading settings. Without settings, sError is one line naming the file, the
// line and the key, and iExitStatus what the program exits with: 2 for a bad file (its
// content), 1 for one that cannot be read.
struct LoadResult {
  std::optional<ArmSettings> oSettings;
  std::string sError;
  int iExitStatus = 0;
};

// p_oBase with the values of the TOML text p_sText, read from the file p_sPath (named in
// the errors), marked as from the file. Nothing is taken from a text with any bad key.
LoadResult parseArmText(const std::string& p_sText, const std::string& p_sPath,
                        ArmSettings p_oBase);

// The defaults, then the file at armFileLocation() if any, then (p_bWithEnvironment) the
// environment's device. Without the environment: what the file itself holds, for rewriting it.
// A file that CARTREACH_ARM names and that does not exist is an error, unless
// p_bMayBeMissing (a file about to be written, or shown as absent).
LoadResult loadArmSettings(const std::string& p_sBuildDevice, bool p_bWithEnvironment = true,
                           bool p_bMayBeMissing = false);

// The settings as an arm file: every key, one a line.
std::string armFileText(const ArmSettings& p_oSettings);

// Writes armFileText to p_oSettings.sPath, creating its folder; an existing file is first
// renamed to the same path with ".bak" added. false with one line in p_sError.
bool writeArmFile(const ArmSettings& p_oSettings, std::string& p_sError);

// Every key with its value and where it came from, one line each: "ids = [1, 2, 3]  # file".
std::vector<std::string> describeSettings(const ArmSettings& p_oSettings);

// One line "key: OLD -> NEW" for each key whose value differs between the two.
std::vector<std::string> changedKeys(const ArmSettings& p_oOld, const ArmSettings& p_oNew);

// Link lengths as a person reads them: "10.0 5.0".
std::string describeLinks(const std::array<float, 2>& p_aLinks);

// The driver's calibration: IDs, zero offsets in radians, reversals.
ChainCalibration calibrationOf(const ArmSettings& p_oSettings);

}  // namespace armfile
