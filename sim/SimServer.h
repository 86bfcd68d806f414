#pragma once

#include <map>
#include <optional>
#include <string>

#include "ArmGeometry.h"
#include "ServoBus.h"

// The simulator's run: serves a servo bus on a pseudo-terminal until SIGINT or SIGTERM.
namespace servosim {

struct ServerSettings {
  std::string sLink;                     // symbolic link to create (required)
  std::string sState;                    // final state file; empty: none
  std::string sTrace;                    // trace file; empty: none
  double fTraceRateHz = 0.0;             // [Hz] of a fine trace; 0: the plain trace
  std::string sPicture;                  // PNG of the arm's path; empty: none
  std::optional<ArmGeometry> oArm;       // link lengths and target, for the picture and the view
  bool bView = false;                    // live window
  bool bVerbose = false;                 // describe packets on standard error
  std::string sControl;                  // control FIFO (HandControl.h); empty: none
  std::map<int, double> mHornOffsetDeg;  // what each ID reads more than its horn's angle [deg]
};

// Opens the pseudo-terminal, links it at sLink (never replacing a file that is not a stale
// simulator link), prints "servosim: serving IDs ... on PATH; export
// CARTREACH_DEVICE=ABSOLUTE-PATH" and serves p_oBus until a SIGINT or SIGTERM arrives. Then removes
// its link and writes the state file and picture. Returns the exit status: 0 after a clean stop, 1
// when setting up or a final file failed.
int runServer(ServoBus& p_oBus, const std::string& p_sIdList, const ServerSettings& p_oSettings);

}  // namespace servosim
