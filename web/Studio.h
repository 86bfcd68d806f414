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

#include "MotorChain.h"
#include "PlotControl.h"
#include "PlotPlan.h"

// What the drawing page drives: one arm on one port, held for the server's life; one picture
// placed on the arm's plane and its plan; one drawing at a time on a thread of its own; one
// controlling page. Every public function may be called from any thread.
namespace web {

// Where the picture stands on the arm's plane: its middle [mm], its width along its own x
// [mm] and its turn [deg]; and the speed the plan is timed for and drawn at [mm/s].
struct Placement {
  double fCenterXMm = 0.0;
  double fCenterYMm = 0.0;
  double fWidthMm = 0.0;
  double fRotateDeg = 0.0;
  double fSpeedMmPerS = 30.0;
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
  // Links [cm], the serial device, and how long the controlling page may stay away from a
  // drawing before it is paused and the control given up [s].
  Studio(float p_fL1Cm, float p_fL2Cm, std::string p_sDevice, double p_fAbsenceS);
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

  // A picture (already decoded) and its name; placed fitted into the reach.
  Refusal setPicture(const std::string& p_sToken, const cv::Mat& p_oImage,
                     const std::string& p_sName);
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
  void replan();
  void runDrawing(plot::Plan p_oPlan, std::size_t p_iFirst, double p_fSpeedMmPerS);
  void watch();
  bool openArm();
  void readArm();
  void addLine(const std::string& p_sLine);

  const plot::ArmReach m_oArm;
  const std::string m_sDevice;
  const double m_fAbsenceS;

  mutable std::mutex m_oMutex;  // everything below
  MotorChain m_oChain;          // used by the runner while drawing, else under m_oMutex
  bool m_bConnected = false;
  std::vector<int> m_vSilent;
  std::vector<float> m_vJoints;  // q1, pen, q2 [rad] last read or commanded
  std::string m_sToken;
  std::chrono::steady_clock::time_point m_oSeen;
  std::string m_sPicture;
  std::vector<plot::Polyline> m_vSource;  // the picture's lines [mm], centred on 0
  double m_fSourceWidthMm = 0.0;
  double m_fSourceHeightMm = 0.0;
  cv::Point2f m_oSourceMiddle;  // [mm] where the picture's middle stands as traceImage reads it
  Placement m_oPlacement;
  std::optional<plot::Plan> m_oPlan;
  double m_fEstimateS = 0.0;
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
