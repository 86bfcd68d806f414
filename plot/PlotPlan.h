#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "JointRange.h"

// The plotter's plan: the contours of an image as strokes in the arm's plane, simplified,
// split where the arm cannot reach, and ordered to keep pen-up travel short; and the joint
// angles that draw a stroke at a set speed. Lengths in mm, angles in rad, times in s. Pure
// functions: nothing printed, nothing sent.
namespace plot {

using Polyline = std::vector<cv::Point2f>;

// The arm's reach and joint range.
struct ArmReach {
  float fL1Mm = 0.0f;
  float fL2Mm = 0.0f;
  float fJointLimit = joint_range::kAngleLimit;  // [rad] either side of the centre, for q1 and q2
};

struct PlanOptions {
  float fToleranceMm = 0.2f;  // [mm] of the polygon approximation
  cv::Point2f oStartTip;      // [mm] where the tip stands before the first stroke
  bool bOrder = true;         // false: the image's own order, each entered at its first point
  // true: every polyline is a closed contour; false: one is closed when its last point
  // repeats its first, and drawn open from end to end otherwise
  bool bClosedContours = true;
};

// Elbow branch of the inverse kinematics: q2 >= 0 (the first solution) or q2 <= 0.
enum class Elbow { kPositive, kNegative };

struct Stroke {
  Polyline vPoints;  // drawn from front to back; a closed contour ends where it starts
  Elbow eElbow = Elbow::kPositive;
  std::size_t iContour = 0;  // the contour it came from
};

struct Plan {
  std::vector<Stroke> vStrokes;    // in drawing order
  std::vector<Polyline> vDropped;  // parts the arm cannot reach, left undrawn
  cv::Point2f oStartTip;
  double fDrawnMm = 0.0;   // length of all strokes
  double fTravelMm = 0.0;  // pen-up travel: start to the first stroke, then stroke to stroke
  // Pen-up travel of the same strokes in the image's order, each entered at its first point.
  double fImageOrderTravelMm = 0.0;
  // The page's outline in the arm's plane, shown by the preview (not drawn); may be empty.
  Polyline vPage;
};

// One point of a stroke contour list as convertContoursPixel2Mm gives it (X0, Y0, X1, Y1 ...).
std::vector<Polyline> contoursToPolylines(const std::vector<std::vector<float>>& p_vContoursMm);

// Joint angles [q1, q2] of a point on the given branch, when the point lies inside the reach
// annulus (a hair inside its edges) and both angles inside the joint limit.
std::optional<cv::Vec2f> reachableJoints(const ArmReach& p_oArm, cv::Point2f p_oPoint,
                                         Elbow p_eElbow);

// Joint angles [q1, q2] of a point on the given branch, q1 in (-pi, pi], the joint limit not
// checked; nothing when the point has no two solutions (outside the reach or on its edge).
std::optional<cv::Vec2f> branchJoints(const ArmReach& p_oArm, cv::Point2f p_oPoint, Elbow p_eElbow);

// The plan of closed contours (every boundary point, as the image pipeline gives them):
// each is simplified with the tolerance (cv::approxPolyDP), split into the runs that one
// elbow branch reaches (the branch that reaches most of it; the split points found on the
// segments to a small fraction of a mm), and the strokes ordered from the start tip as
// orderStrokes (StrokeOrder.h) does.
Plan makePlan(const std::vector<Polyline>& p_vContours, const ArmReach& p_oArm,
              const PlanOptions& p_oOptions);

// Pen-up travel of strokes drawn in the given order from p_oStart [mm].
double travelLength(const std::vector<Stroke>& p_vStrokes, cv::Point2f p_oStart);
double polylineLength(const Polyline& p_vPoints);
// True for a polyline of more than two points that ends where it starts.
bool isClosed(const Polyline& p_vPoints);

}  // namespace plot

namespace plot {

// Raw goals [servo 1, servo 3] of the two link joints on the driver's map of the arm as designed
// (JointRange.h and ChainCalibration.h: servo 3 mirrored, no offsets).
using RawPair = std::array<int, 2>;

// Of the pairs that round raw(q1) and raw(-q2) down or up, or one unit beyond (16 pairs,
// within 0..1023), the one whose tip lies nearest to the tip of p_oJoints [q1, q2]; the first
// of them on a tie (q1's lowest first, then q2's). Rounding each joint alone can miss it by a
// third of the error over a page.
RawPair nearestRawGoals(const ArmReach& p_oArm, cv::Vec2f p_oJoints);

// The joint angles [q1, q2] at which the servos stand on the raw goals.
cv::Vec2f jointsOfRawGoals(RawPair p_aRaw);

}  // namespace plot
