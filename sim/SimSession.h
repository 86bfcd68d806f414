#pragma once

#include <ostream>
#include <string>

#include "HandControl.h"
#include "LiveView.h"
#include "ServoBus.h"
#include "SimClock.h"
#include "SimOutputs.h"

// The serving loop: bytes from the pseudo-terminal's master to the servo bus, the bus's
// replies back when due, and the trace as the run goes.
namespace servosim {

class Session {
 public:
  // p_iMasterFd: the pseudo-terminal's master (non-blocking); p_iStopFd: readable once the
  // run must stop (see SimSignals.h). The clock starts now. p_bVerbose describes packets and
  // dropped replies on standard error.
  Session(ServoBus& p_oBus, int p_iMasterFd, int p_iStopFd, bool p_bVerbose);

  // Lines of a control channel are carried out as they come, before the bytes of the bus
  // that arrive with them. Null: none.
  void setControl(HandControl* p_pControl);

  // Opens the trace file (an empty path: no trace), a fine trace at p_fRateHz [Hz] when that is
  // above 0 (see TraceFile). False with a one-line reason in p_sError.
  bool openTrace(const std::string& p_sPath, double p_fRateHz, std::string& p_sError);

  // Serves until p_iStopFd turns readable (or waiting fails, which it reports on standard
  // error), then traces all servos once more. Each batch of received bytes publishes the arm
  // servos' motion to p_pBoard, when one is given.
  void serve(ViewBoard* p_pBoard);

  double endTime() const;  // [s] when serve returned
  const Clock& clock() const;
  bool traceFailed() const;

 private:
  void publish(ViewBoard* p_pBoard);
  // Takes what arrived on the stop descriptor: plug requests are carried out; true when a
  // stop is among them.
  bool stopRequested(std::ostream* p_pLog);

  ServoBus& m_oBus;
  int m_iMasterFd;
  int m_iStopFd;
  HandControl* m_pControl = nullptr;
  bool m_bVerbose;
  Clock m_oClock;
  TraceFile m_oTrace;
  double m_fEndTime = 0.0;
};

}  // namespace servosim
