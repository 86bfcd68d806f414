/*
 * Draws the arm in a window from motion that another thread puts on a shared board. Each pass of
 * runView works out the joint angles for the current clock time, adds them to the path if they
 * changed, and redraws. The board's mutex guards the motion segments, while the atomic bDone ends
 * the loop.
 */
#include "LiveView.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/highgui.hpp>

#include "PathPicture.h"

namespace servosim {

namespace {

constexpr double kViewPeriod = 1.0 / 30.0;  // [s]
constexpr int kViewSize = 700;              // [px]
constexpr const char* kWindowName = "servosim";
constexpr int kEventWaitMs = 1;  // lets the toolkit handle the window's events

}  // namespace

void runView(const ArmGeometry& p_oArm, ViewBoard& p_oBoard, const Clock& p_oClock) {
  std::vector<JointAngles> l_vPath;
  cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE);
  while (!p_oBoard.bDone.load()) {
    const double l_fNow = p_oClock.now();
    JointAngles l_oAngles;
    {
      // Both servos are read under one lock and at one time, so the pose is consistent; drawing
      // happens after release and does not hold up the other thread.
      std::lock_guard<std::mutex> l_oLock(p_oBoard.oMutex);
      l_oAngles = trueAngles(p_oArm, armAngles(p_oBoard.oServo1.positionAt(l_fNow),
                                               p_oBoard.oServo3.positionAt(l_fNow)));
    }
    // Drawing costs; a still arm is not drawn again.
    if (l_vPath.empty() || l_vPath.back().fQ1 != l_oAngles.fQ1 ||
        l_vPath.back().fQ2 != l_oAngles.fQ2) {
      l_vPath.push_back(l_oAngles);
      cv::imshow(kWindowName, drawArmPicture(p_oArm, l_vPath, kViewSize, true));
    }
    // Runs even when nothing was redrawn, since the window handles its events only here.
    cv::waitKey(kEventWaitMs);
    // Sleeps for what is left of the period: a pass that took 10 ms leaves about 23 ms.
    const timespec l_oPause = toTimespec(kViewPeriod - (p_oClock.now() - l_fNow));
    nanosleep(&l_oPause, nullptr);
  }
  cv::destroyWindow(kWindowName);
}

bool displayAvailable() {
  const char* l_sDisplay = std::getenv("DISPLAY");
  const char* l_sWayland = std::getenv("WAYLAND_DISPLAY");
  const char* l_sQt = std::getenv("QT_QPA_PLATFORM");
  // A display variable set to an empty string counts as unset.
  return (l_sDisplay != nullptr && *l_sDisplay != '\0') ||
         (l_sWayland != nullptr && *l_sWayland != '\0') ||
         (l_sQt != nullptr && std::strcmp(l_sQt, "offscreen") == 0);
}

}  // namespace servosim
