#pragma once

#include <atomic>
#include <mutex>

#include "ArmGeometry.h"
#include "ServoModel.h"
#include "SimClock.h"

// The live window of the arm, drawn while the run goes on.
namespace servosim {

// Motion of the two arm servos, handed from the serving loop to the live view.
struct ViewBoard {
  std::mutex oMutex;
  MotionSegment oServo1;
  MotionSegment oServo3;
  std::atomic<bool> bDone{false};  // set once the serving loop has ended
};

// Shows the arm in a window about 30 times a second, with the path of the tip so far, at the
// time of p_oClock, until p_oBoard.bDone is set; then closes the window. Runs in the main
// thread (the window toolkit's rule).
void runView(const ArmGeometry& p_oArm, ViewBoard& p_oBoard, const Clock& p_oClock);

// True when a window can be shown: DISPLAY or WAYLAND_DISPLAY set, or Qt told to draw
// off screen (QT_QPA_PLATFORM=offscreen).
bool displayAvailable();

}  // namespace servosim
