#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ArmGeometry.h"
#include "FileDescriptor.h"
#include "ServoBus.h"
#include "ServoModel.h"
#include "SimClock.h"

// The files a run leaves: the trace (written as the run goes), the state file and the
// picture (written at its end). Each is written as OutputFile.h describes: never through a
// symbolic link, never into anything but a regular file. Failures are return values with a
// one-line reason; the caller prints them.
namespace servosim {

// The trace file: lines "t_ms,id,goal,present", t_ms the whole milliseconds since the start.
// Without a rate it has a line per servo about every 10 ms and at each goal write; with a rate
// (a fine trace) a line per servo at every multiple of the rate's period, each at that very
// time, so the path between goals can be followed, with a fifth field: the position the
// servo's motion has reached, in raw units to two decimals ("t_ms,id,goal,present,position").
class TraceFile {
 public:
  // Opens p_sPath and empties it; an empty p_sPath means no trace (true, nothing is written).
  // False with a one-line reason in p_sError.
  bool open(const std::string& p_sPath, std::string& p_sError);
  bool isOpen() const;

  // Fine trace at p_fRateHz [Hz] (above 0), from time 0.
  void setRate(double p_fRateHz);
  bool hasRate() const;
  // One line per servo for each tick of the rate's period up to p_fTime [s] not yet traced.
  // The positions are those of the servos' present motion, so it is called before anything
  // changes a motion (a received packet) and at the end.
  void traceTicksUpTo(const std::vector<ServoModel>& p_vServos, double p_fTime);

  // Takes the servos' goal write counts as the ones already traced.
  void begin(const std::vector<ServoModel>& p_vServos);
  // One line per servo at p_fTime [s].
  void traceAll(const std::vector<ServoModel>& p_vServos, double p_fTime);
  // One line, at the time of p_oClock, per servo whose goal writes changed since the last
  // call (or begin).
  void traceGoalWrites(const std::vector<ServoModel>& p_vServos, const Clock& p_oClock);

  // True once writing a line failed; later lines are still tried.
  bool failed() const;

 private:
  // The line of one servo at p_fTime [s], labelled with the whole milliseconds of p_fLabel
  // [s] (negative: of p_fTime).
  void traceLine(double p_fTime, const ServoModel& p_oServo, double p_fLabel = -1.0);
  void flush();

  dynamixel::FileDescriptor m_oFile;
  std::ostringstream m_oText;  // lines not yet written
  std::vector<int> m_vGoalWrites;
  double m_fTickPeriod = 0.0;  // [s]; 0 without a rate
  long m_iNextTick = 0;
  bool m_bFailed = false;
};

// The state file's text: "packets N", then one line per servo in bus order,
// "servo ID torque T goal G present P moving_speed S control_mode M goal_writes W led L baud B
// slot N" (slot: the servo's place in the bus's list, which an ID write leaves as it is).
std::string stateText(const ServoBus& p_oBus, double p_fTime);

// Refuses, before anything is served, a state file or picture path (either may be empty:
// none) that could not be written at the end; the final write checks again. False with the
// reason in p_sError.
bool checkFinalFiles(const std::string& p_sState, const std::string& p_sPicture,
                     std::string& p_sError);

// Writes stateText(p_oBus, p_fEnd) at p_sPath as a whole. False with a one-line reason.
bool writeStateFile(const std::string& p_sPath, const ServoBus& p_oBus, double p_fEnd,
                    std::string& p_sError);

// Writes p_oImage as PNG at p_sPath as a whole. False with a one-line reason in p_sError.
bool writePicture(const std::string& p_sPath, const cv::Mat& p_oImage, std::string& p_sError);

// Writes the picture of the arm's path from 0 to p_fEnd [s] at p_sPath, drawn from the motion
// histories of servos 1 and 3. False with a one-line reason in p_sError, "no picture: servos 1
// and 3 are the arm's joints" when the bus lacks one of them.
bool writePathPicture(const std::string& p_sPath, const ArmGeometry& p_oArm, const ServoBus& p_oBus,
                      double p_fEnd, std::string& p_sError);

}  // namespace servosim
