#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "ChainCalibration.h"
#include "MotorChain.h"
#include "PlotControl.h"
#include "PlotMode.h"
#include "PlotPlan.h"

// What the drawing page drives: one arm on one port, held for the server's life; one picture
// placed on the arm's plane and its plan; one drawing at a time on a thread of its own; one
// controlling page. Every public function may be called from any thread.
namespace web {

// Where the picture's page stands on the arm's plane, as traceImage's --center, --width and
// --rotate place it: its middle [mm], its width [mm] (its height follows its aspect) and its
// counter-clockwise turn [deg]; the speed the plan is timed for and drawn at [mm/s]; and
// whether a drawing partly out of reach draws its reachable part (--clip).
struct Placement {
  double fCenterXMm = 0.0;
  double fCenterYMm = 0.0;
  double fWidthMm = 0.0;
  double fRotateDeg = 0.0;
  double fSpeedMmPerS = 30.0;
  bool bClip = false;
};

// The arm as the arm file and the command line give it: links [cm], the serial device, the
// servos' IDs, offsets and directions, and the pen heights [deg].
struct ArmSetup {
  float fL1Cm = 0.0f;
  float fL2Cm = 0.0f;
  std::string sDevice;
  int iBaudRate = arm::kBaudRate;  // [baud]
  ChainCalibration oCalibration;
  float fPenUpDeg = arm::kPenUpDeg;
  float fPenDownDeg = arm::kPenDownDeg;
};

// A chosen picture: a raster's pixels, or an SVG drawing in a file of its own (which the
// studio removes once the picture is replaced or the studio ends).
struct Picture {
  std::string sName;     // as the page named it
  cv::Mat oImage;        // empty for an SVG
  std::string sSvgPath;  // empty for a raster
};

// The outcome of a request: 0 done, else an HTTP status and the one-line reason.
struct Refusal {
  int iStatus = 0;
  std::string sMessage;
  bool ok() const { return iStatus == 0; }
};

enum class DrawState { kIdle, kDrawing, kStopping };

class Studio {
 public:
  // The arm, and how long the controlling page may stay away from a drawing before it is
  // paused and the control given up [s].
  Studio(ArmSetup p_oArm, double p_fAbsenceS);
  ~Studio();  // stops a drawing (the pen lifted) and releases the port
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // Opens the port and reads the servos; false when they do not all answer (the state says
  // which).
  bool connect();

  // The control: a new token when no page controls the arm (or its page has gone away), else a
  // refusal. release() gives it up; a token that is not the controller's is refused.
  Refusal takeControl(std::string& p_sToken);
  Refusal releaseControl(const std::string& p_sToken);
  Refusal checkControl(const std::string& p_sToken) const;
  // The controlling page is still there (its live view is open, or it asked something).
  void noteSeen(const std::string& p_sToken);

  // A picture (a raster already decoded, or an SVG file), planned as traceImage plans it and
  // placed fitted into the reach; refused (the picture kept) when there is nothing to draw.
  Refusal setPicture(const std::string& p_sToken, Picture p_oPicture);
  Refusal setPlacement(const std::string& p_sToken, const Placement& p_oPlacement);
  // Starts drawing the plan from stroke p_iFromStroke (1-based) at p_fSpeed [mm/s].
  Refusal start(const std::string& p_sToken, std::size_t p_iFromStroke, double p_fSpeedMmPerS);
  Refusal pause(const std::string& p_sToken, bool p_bPause);
  Refusal stop(const std::string& p_sToken);
  // Stops a drawing from outside (a signal): the pen lifted; waits for the runner to end.
  void shutdown();

  // The whole state (arm, picture, placement, plan figures, drawing, lines) and the plan's
  // strokes.
  nlohmann::json state() const;
  nlohmann::json plan() const;
  // The live view: the arm's joints, the progress, the tip's path since p_iPathFrom.
  nlohmann::json live(std::size_t p_iPathFrom) const;
  // The limit of a valid placement's width [mm].
  double reachMm() const { return m_oArm.fL1Mm + m_oArm.fL2Mm; }

 private:
  Refusal idleController(const std::string& p_sToken) const;
  std::string replan(const Picture& p_oPicture, const Placement* p_pPlacement);
  void dropPicture();
  void runDrawing(PlannedDrawing p_oDrawing, std::size_t p_iFirst);
  void watch();
  bool openArm();
  void readArm();
  void addLine(const std::string& p_sLine);

  const ArmSetup m_oSetup;
  const plot::ArmReach m_oArm;
  const std::string m_sDevice;
  const double m_fAbsenceS;

  mutable std::mutex m_oMutex;  // everything below
  MotorChain m_oChain;          // used by the runner while drawing, else under m_oMutex
  bool m_bConnected = false;
  std::vector<int> m_vSilent;
  std::vector<ServoHealth> m_vHealth;  // the last idle read's, in motor order; empty before one
  std::vector<float> m_vJoints;        // q1, pen, q2 [rad] last read or commanded
  std::string m_sToken;
  std::chrono::steady_clock::time_point m_oSeen;
  Picture m_oPicture;  // none while sName is empty
  Placement m_oPlacement;
  PlotRequest m_oRequest;                    // traceImage's options for the placement
  std::optional<PlannedDrawing> m_oDrawing;  // the picture's plan
  DrawState m_eDraw = DrawState::kIdle;
  bool m_bPauseWanted = false;
  bool m_bPausedForAbsence = false;
  plot::RunControl* m_pControl = nullptr;
  std::vector<cv::Point2f> m_vPath;  // the tip's path with the pen down in this drawing
  std::vector<std::string> m_vLines;
  int m_iLastStatus = -1;
  bool m_bQuit = false;
  std::thread m_oRunner;
  std::thread m_oWatcher;
};

}  // namespace web
