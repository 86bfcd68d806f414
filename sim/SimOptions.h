#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ServoBus.h"
#include "ServoModel.h"

// The simulator's command line and what it sets up.
namespace servosim {

struct SimOptions {
  std::string sLink;
  std::string sIds = "1,2,3";
  std::string sStartRaw;
  std::string sStartDeg;
  int iReturnDelay = 250;  // [2 us units]
  bool bWireBaud = false;
  std::vector<int> vSilent;
  std::vector<int> vCorruptCrc;
  std::vector<int> vTruncate;
  std::vector<int> vAlert;
  std::vector<std::string> vLate;            // ID:MS
  std::vector<std::string> vLateOnce;        // ID:MS
  std::vector<std::string> vSilentAfter;     // ID:N
  std::vector<std::string> vTorqueOffAfter;  // ID:MS
  std::vector<std::string> vBaud;            // ID:RATE
  std::vector<std::string> vHornOffset;      // ID:DEG
  std::vector<std::string> vTemperature;     // ID:DEG_C
  std::vector<std::string> vLoad;            // ID:RAW
  std::vector<double> vTrueLinks;            // L1 L2
  std::string sControl;
  bool bHotPlug = false;
  int iGarbage = 0;
  std::string sTrace;
  double fTraceRateHz = 0.0;  // [Hz]; 0: no fine trace
  std::string sState;
  std::vector<double> vLinks;   // L1 L2
  std::vector<double> vTarget;  // X Y
  std::string sPicture;
  bool bView = false;
  bool bVerbose = false;
  int iModelNumber = kModelNumberValue;
  int iFirmwareVersion = 1;
};

// Declares every option on p_oApp, bound to p_oOptions.
void addOptions(CLI::App& p_oApp, SimOptions& p_oOptions);

struct SimSetup {
  std::vector<ServoConfig> vServos;  // in the order of --ids
  FaultOptions oFaults;
  std::map<int, double> mHornOffsetDeg;  // by ID [deg]
};

// Checks what the option parser cannot and builds the servos, in steps: the IDs (one may be given
// several times: servos that share it), their baud rates (--baud), their start
// positions (--start-raw, then --start-deg, whose angles become raw values as
// angleDegreesToRaw of ArmGeometry.h says), the faults (each naming a simulated servo), the
// outputs (the arm's servos for a picture or view, a .png name). Nothing on the first bad
// value, with a one-line reason in p_sError.
std::optional<SimSetup> buildSetup(const SimOptions& p_oOptions, std::string& p_sError);

// Comma-separated integers; nothing if any item is not an integer.
std::optional<std::vector<long>> parseIntegerList(const std::string& p_sText);
// Comma-separated single-precision numbers; nothing if any item is not a finite number.
std::optional<std::vector<float>> parseFloatList(const std::string& p_sText);

}  // namespace servosim
