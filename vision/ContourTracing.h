#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Contour tracing: the arm visits the points of workspace contours, one at a time, through the
// inverse kinematics. Console lines end with std::endl. The driver is only named here: its
// header and its bus stay out of the pipeline's other parts.
class MotorChain;

// Pause after each visited point [ms], as the arm needs to get there.
constexpr int kTracePauseMs = 500;

// Visits the points 0, 2, 4 ... of each contour: the workspace point / 10 [cm]
// goes to the inverse kinematics with the link lengths [cm], and when it has two
// solutions the first is sent as [q1, middle joint, q2] (middle joint -70 deg
// for point 0 of a contour, -90 deg after it). Marks each visited pixel on a
// 240 x 240 "Current contour" window and waits p_iPauseMs per visited point (a
// pause of 0 or less does not wait). Either list empty, or lists that do not
// correspond (another contour count, a pixel contour shorter than its workspace
// contour): one error line, no motion.
void sendContours(std::vector<std::vector<cv::Point>> p_vContours,
                  std::vector<std::vector<float>> p_vContoursMm, MotorChain& p_oMotorChain,
                  float p_fL1, float p_fL2, int p_iPauseMs = kTracePauseMs);

namespace vision::detail {

// The first solution's joint command for a workspace point [mm], with its inverse-kinematics
// lines printed; nothing when the point does not have two solutions (out of reach, or the
// single stretched or folded pose).
struct PointCommand {
  bool bSend = false;
  std::vector<float> vJointPosition;  // [q1, middle joint, q2] [rad]
};
PointCommand commandForPoint(float p_fXMm, float p_fYMm, float p_fMiddleJoint, float p_fL1,
                             float p_fL2);

// sendContours, also returning what "Current contour" shows last (CV_8UC3,
// 240 x 240); an empty matrix when the lists were rejected and nothing was traced.
cv::Mat traceContours(const std::vector<std::vector<cv::Point>>& p_vContours,
                      const std::vector<std::vector<float>>& p_vContoursMm,
                      MotorChain& p_oMotorChain, float p_fL1, float p_fL2,
                      int p_iPauseMs = kTracePauseMs);

}  // namespace vision::detail
