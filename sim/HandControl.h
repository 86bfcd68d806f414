#pragma once

#include <map>
#include <ostream>
#include <string>

#include "FileDescriptor.h"
#include "ServoBus.h"

// The simulator's control channel: a FIFO that another terminal or a test writes lines to.
//   plug          unplug the servo on the bus and plug in the next (as SIGUSR1 does)
//   hand ID DEG   a hand turns the horn of servo ID (torque off) to DEG degrees from the
//                 servo's centre; the servo then reads DEG plus its horn offset
// A line that is none of these is reported on standard error and ignored.
namespace servosim {

// Whether p_sPath may be the control FIFO: absent, or a FIFO. Checked before anything is made,
// so a refused run leaves no file behind. false with a one-line reason in p_sError.
bool controlPathUsable(const std::string& p_sPath, std::string& p_sError);

class HandControl {
 public:
  HandControl() = default;
  // Removes the FIFO it made.
  ~HandControl();
  HandControl(const HandControl&) = delete;
  HandControl& operator=(const HandControl&) = delete;

  // Makes the FIFO at p_sPath (a FIFO already there is taken over; any other file is refused)
  // and opens it without blocking. p_mHornOffsetDeg: what each ID reads more than its horn's
  // true angle [deg]. false with a one-line reason in p_sError.
  bool open(const std::string& p_sPath, std::map<int, double> p_mHornOffsetDeg,
            std::string& p_sError);
  // The descriptor to poll; -1 when not open.
  int fd() const;
  // Carries out the complete lines that have arrived, at p_fTime [s].
  void take(ServoBus& p_oBus, double p_fTime, std::ostream* p_pLog);

 private:
  void carryOut(const std::string& p_sLine, ServoBus& p_oBus, double p_fTime, std::ostream* p_pLog);

  std::string m_sPath;
  dynamixel::FileDescriptor m_oFd;
  std::map<int, double> m_mHornOffsetDeg;
  std::string m_sPending;  // a line not yet complete
};

}  // namespace servosim
