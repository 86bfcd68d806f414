#include "SimServer.h"

#include <filesystem>
#include <iostream>
#include <thread>

#include "FileDescriptor.h"
#include "LiveView.h"
#include "PseudoTerminal.h"
#include "SimOutputs.h"
#include "SimSession.h"
#include "SimSignals.h"

namespace servosim {

namespace {

// Serves with the live view in the main thread (the GUI toolkit's rule) and the bus in its
// own, so drawing never delays a reply.
void serveWithView(ServoBus& p_oBus, const ArmGeometry& p_oArm, Session& p_oSession) {
  ViewBoard l_oBoard;
  if (const ServoModel* l_pServo = p_oBus.servo(kArmServo1)) {
    l_oBoard.oServo1 = l_pServo->motion();
  }
  if (const ServoModel* l_pServo = p_oBus.servo(kArmServo3)) {
    l_oBoard.oServo3 = l_pServo->motion();
  }
  std::thread l_oServing([&]() {
    p_oSession.serve(&l_oBoard);
    l_oBoard.bDone.store(true);
  });
  runView(p_oArm, l_oBoard, p_oSession.clock());
  l_oServing.join();
}

// Writes the trace's verdict, the state file and the picture; returns the exit status.
int finishRun(const ServoBus& p_oBus, const ServerSettings& p_oSettings,
              const Session& p_oSession) {
  int l_iStatus = 0;
  if (p_oSession.traceFailed()) {
    std::cerr << "servosim: writing the trace file " << p_oSettings.sTrace << " failed\n";
    l_iStatus = 1;
  }
  std::string l_sError;
  const double l_fEnd = p_oSession.endTime();
  if (!p_oSettings.sState.empty() &&
      !writeStateFile(p_oSettings.sState, p_oBus, l_fEnd, l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    l_iStatus = 1;
  }
  if (!p_oSettings.sPicture.empty() && p_oSettings.oArm &&
      !writePathPicture(p_oSettings.sPicture, *p_oSettings.oArm, p_oBus, l_fEnd, l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    l_iStatus = 1;
  }
  return l_iStatus;
}

}  // namespace

int runServer(ServoBus& p_oBus, const std::string& p_sIdList, const ServerSettings& p_oSettings) {
  StopSignalPipe l_oSignals;
  if (!l_oSignals.install()) {
    std::cerr << "servosim: cannot install the signal handlers\n";
    return 1;
  }
  std::string l_sError;
  if (!p_oSettings.sControl.empty() && !controlPathUsable(p_oSettings.sControl, l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  // The claim comes first: a simulator refused because another serves the link must leave
  // every file of the other as it is.
  const std::optional<dynamixel::FileDescriptor> l_oClaim = claimLink(p_oSettings.sLink, l_sError);
  if (!l_oClaim || !checkFinalFiles(p_oSettings.sState, p_oSettings.sPicture, l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  std::optional<PseudoTerminal> l_oPty = PseudoTerminal::open(l_sError);
  if (!l_oPty) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  Session l_oSession(p_oBus, l_oPty->masterFd(), l_oSignals.readFd(), p_oSettings.bVerbose);
  HandControl l_oControl;
  if (!p_oSettings.sControl.empty()) {
    if (!l_oControl.open(p_oSettings.sControl, p_oSettings.mHornOffsetDeg, l_sError)) {
      std::cerr << "servosim: " << l_sError << '\n';
      return 1;
    }
    l_oSession.setControl(&l_oControl);
  }
  if (!l_oSession.openTrace(p_oSettings.sTrace, p_oSettings.fTraceRateHz, l_sError) ||
      !createLink(p_oSettings.sLink, l_oPty->slavePath(), l_sError)) {
    std::cerr << "servosim: " << l_sError << '\n';
    return 1;
  }
  // The link as an absolute path: the line to paste into another shell.
  std::error_code l_oError;
  const std::filesystem::path l_oLink = std::filesystem::absolute(p_oSettings.sLink, l_oError);
  std::cout << "servosim: serving IDs " << p_sIdList << " on " << p_oSettings.sLink
            << "; export CARTREACH_DEVICE=" << (l_oError ? p_oSettings.sLink : l_oLink.string())
            << std::endl;

  bool l_bView = p_oSettings.bView && p_oSettings.oArm.has_value();
  if (l_bView && !displayAvailable()) {
    std::cerr << "servosim: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM=offscreen); "
                 "going on without the live view\n";
    l_bView = false;
  }
  if (l_bView) {
    serveWithView(p_oBus, *p_oSettings.oArm, l_oSession);
  } else {
    l_oSession.serve(nullptr);
  }
  removeLinkIfOurs(p_oSettings.sLink, l_oPty->slavePath());
  return finishRun(p_oBus, p_oSettings, l_oSession);
}

}  // namespace servosim
