/*
 * Turns the command line into a servo bus and server settings, then hands both to runServer, whose
 * result becomes the exit status. Parsed options go through buildSetup, which yields the servo
 * configurations, faults and horn offsets. The bus stays a local of main and is passed by
 * reference, so it outlives the run.
 */
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CartReachVersion.h"
#include "ServoBus.h"
#include "ServoModel.h"
#include "SimOptions.h"
#include "SimServer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__;
// either brings in the suppression below.
#define SERVOSIM_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SERVOSIM_LEAK_CHECKED 1
#endif

#ifdef SERVOSIM_LEAK_CHECKED
// The window toolkit's font library keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

int main(int argc, char** argv) {
  CLI::App l_oApp{"", "servosim"};
  servosim::SimOptions l_oOptions;
  servosim::addOptions(l_oApp, l_oOptions);
  l_oApp.set_version_flag("--version", "servosim " CARTREACH_VERSION);
  // The parser's own macro: it prints --help or the reason for a bad command line and returns
  // the matching exit status.
  CLI11_PARSE(l_oApp, argc, argv);

  std::string l_sError;
  const std::optional<servosim::SimSetup> l_oSetup = servosim::buildSetup(l_oOptions, l_sError);
  if (!l_oSetup) {
    std::cerr << "servosim: " << l_sError << '\n';
    // Distinct from the 1 that runServer returns when setting up or a final file fails.
    return 2;
  }
  std::vector<servosim::ServoModel> l_vServos;
  std::string l_sIdList;
  for (const servosim::ServoConfig& l_oConfig : l_oSetup->vServos) {
    l_vServos.emplace_back(l_oConfig);
    // The comma precedes each ID but the first, so IDs 1, 2 and 3 give "1,2,3".
    l_sIdList += (l_sIdList.empty() ? "" : ",") + std::to_string(l_oConfig.uiId);
  }
  servosim::ServoBus l_oBus(std::move(l_vServos), l_oSetup->oFaults, l_oOptions.bWireBaud);
  if (l_oOptions.bHotPlug) {
    l_oBus.plugOneAtATime();
  }

  servosim::ServerSettings l_oSettings;
  l_oSettings.sLink = l_oOptions.sLink;
  l_oSettings.sState = l_oOptions.sState;
  l_oSettings.sTrace = l_oOptions.sTrace;
  l_oSettings.fTraceRateHz = l_oOptions.fTraceRateHz;
  l_oSettings.sPicture = l_oOptions.sPicture;
  l_oSettings.bView = l_oOptions.bView;
  l_oSettings.bVerbose = l_oOptions.bVerbose;
  l_oSettings.sControl = l_oOptions.sControl;
  l_oSettings.mHornOffsetDeg = l_oSetup->mHornOffsetDeg;
  // Without two link lengths oArm stays empty, and runServer then skips the view and the picture
  // even when they are asked for.
  if (l_oOptions.vLinks.size() == 2) {
    servosim::ArmGeometry l_oArm;
    // A full pair of true lengths takes precedence over vLinks for what is drawn.
    const std::vector<double>& l_vLinks =
        l_oOptions.vTrueLinks.size() == 2 ? l_oOptions.vTrueLinks : l_oOptions.vLinks;
    l_oArm.fLink1 = l_vLinks[0];
    l_oArm.fLink2 = l_vLinks[1];
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    // The settings keep these offsets in degrees, while the geometry gets radians: 90 becomes
    // about 1.571. Offsets of other IDs have no place in the geometry.
    for (const auto& [l_iId, l_fDegrees] : l_oSetup->mHornOffsetDeg) {
      if (l_iId == servosim::kArmServo1) {
        l_oArm.fHornOffset1 = l_fDegrees * kRadiansPerDegree;
      } else if (l_iId == servosim::kArmServo3) {
        l_oArm.fHornOffset3 = l_fDegrees * kRadiansPerDegree;
      }
    }
    if (l_oOptions.vTarget.size() == 2) {
      l_oArm.oTarget = cv::Point2d(l_oOptions.vTarget[0], l_oOptions.vTarget[1]);
    }
    l_oSettings.oArm = l_oArm;
  }
  return servosim::runServer(l_oBus, l_sIdList, l_oSettings);
}
