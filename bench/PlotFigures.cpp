// plotFigures: the plotter's figures from a simulator run, for bench/plot_bench.sh. The image
// is decoded and planned as traceImage does it (the same functions), with no window.
//
//   plotFigures accuracy IMAGE L1 L2 CX CY WIDTH TOLERANCE TRACE.csv
//       the plan of IMAGE as traceImage makes it (the page's centre at CX CY, WIDTH wide
//       [mm]), then every pen-down sample of the trace
//       (servo 2 below -85 deg): the distance of the tip (forward kinematics of the present
//       positions of servos 1 and 3) to the nearest planned stroke; prints p95 and max [mm],
//       the plan's travel against the image's own order, and how long the servos moved
//       (first to last change of a present position) [s]. With the simulator's fine trace
//       (--trace-rate) the samples follow the path between the goals, and the tip is taken
//       from the exact positions it gives, not the whole units the servos report.
//   plotFigures plan IMAGE L1 L2 CX CY WIDTH TOLERANCE SPEED [ACCEL]
//       the plan's strokes (placed as for accuracy), drawn length, the schedule's duration
//       (the dry run's estimate, from the stretched arm) and the lower bound of the drawing's time:
//       the drawn length over the speed, each travel's largest joint turn and each pen move at the
//       servos' top speed [s].
//   plotFigures shapes COUNT IMAGE.png
//       writes an image of COUNT small separate white outlines (squares, circles, triangles)
//       on black, in rows: a line drawing of COUNT closed strokes.
//   plotFigures bus DEVICE COUNT
//       mean time of one Sync Write of three goals, of three single goal writes, of one Sync
//       Read of three positions and of three single reads on DEVICE [ms].
//
// Results go to standard output as "name value" lines.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ArmDescription.h"
#include "ChainCalibration.h"
#include "ControlTable.h"
#include "ImageDecode.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "PacketCodec.h"
#include "PlotMode.h"
#include "PlotPlan.h"
#include "PlotRun.h"
#include "PlotSchedule.h"
#include "dynamixel_sdk.h"

namespace {

constexpr float kPenDownBelowDeg = -85.0f;

double segmentDistance(cv::Point2f p_oPoint, cv::Point2f p_oA, cv::Point2f p_oB) {
  const cv::Point2d l_oAB = cv::Point2d(p_oB) - cv::Point2d(p_oA);
  const cv::Point2d l_oAP = cv::Point2d(p_oPoint) - cv::Point2d(p_oA);
  const double l_fLength2 = l_oAB.dot(l_oAB);
  const double l_fAlong =
      l_fLength2 > 0.0 ? std::clamp(l_oAP.dot(l_oAB) / l_fLength2, 0.0, 1.0) : 0.0;
  const cv::Point2d l_oOff = l_oAP - l_fAlong * l_oAB;
  return std::hypot(l_oOff.x, l_oOff.y);
}

// The plan of IMAGE as traceImage makes it (the same decoding, lines and placement: the
// page's centre at CX CY, WIDTH wide [mm]) from the stretched arm; nothing when the image
// cannot be read or gives nothing to draw.
std::optional<plot::Plan> planOf(char** argv, plot::ArmReach& p_oArm) {
  std::string l_sError;
  const cv::Mat l_oImage = imageprobe::decodeImage(argv[2], l_sError);
  if (l_oImage.empty()) {
    std::cerr << "plotFigures: " << l_sError << std::endl;
    return std::nullopt;
  }
  PlotRequest l_oRequest;
  l_oRequest.oPlacement.oCentreMm = cv::Point2f(std::stof(argv[5]), std::stof(argv[6]));
  l_oRequest.oPlacement.oWidthMm = std::stof(argv[7]);
  l_oRequest.fToleranceMm = std::stof(argv[8]);
  PlanOutcome l_oOutcome =
      planImage(l_oImage, argv[2], std::stof(argv[3]), std::stof(argv[4]), l_oRequest);
  if (!l_oOutcome.oDrawing) {
    std::cerr << "plotFigures: " << l_oOutcome.sError << std::endl;
    return std::nullopt;
  }
  p_oArm = l_oOutcome.oDrawing->oArm;
  return std::move(l_oOutcome.oDrawing->oPlan);
}

int accuracy(char** argv) {
  plot::ArmReach l_oArm;
  const std::optional<plot::Plan> l_oPlanned = planOf(argv, l_oArm);
  if (!l_oPlanned) {
    return 1;
  }
  const plot::Plan& l_oPlan = *l_oPlanned;
  const float l_fL1 = l_oArm.fL1Mm;
  const float l_fL2 = l_oArm.fL2Mm;
  std::ifstream l_oTrace(argv[9]);
  std::string l_sLine;
  std::map<int, int> l_oPresent;
  std::map<int, float> l_oPosition;  // the fine trace's exact position, else the present one
  std::vector<double> l_vDistances;
  long l_iFirstMove = std::numeric_limits<long>::max();
  long l_iLastMove = 0;
  const float l_fPenDownRaw = joint_range::rawOfAngle(deg2rad(kPenDownBelowDeg)).value_or(0);
  while (std::getline(l_oTrace, l_sLine)) {
    std::istringstream l_oFields(l_sLine);
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iNow = 0;
    char l_cComma = 0;
    if (!(l_oFields >> l_iTime >> l_cComma >> l_iId >> l_cComma >> l_iGoal >> l_cComma >> l_iNow)) {
      continue;
    }
    const auto l_itBefore = l_oPresent.find(l_iId);
    if (l_itBefore != l_oPresent.end() && l_itBefore->second != l_iNow) {
      l_iFirstMove = std::min(l_iFirstMove, l_iTime);
      l_iLastMove = std::max(l_iLastMove, l_iTime);
    }
    l_oPresent[l_iId] = l_iNow;
    float l_fExact = 0.0f;
    l_oPosition[l_iId] =
        (l_oFields >> l_cComma >> l_fExact) ? l_fExact : static_cast<float>(l_iNow);
    // One sample per line of servo 3, the last of each round of three.
    if (l_iId != 3 || l_oPresent.size() < 3 || l_oPresent[2] > l_fPenDownRaw) {
      continue;
    }
    const std::array<float, 2> l_aTip =
        forwardPosition(jointAngleOfServo(ChainCalibration(), arm::kFirstLink,
                                          joint_range::angleOfPosition(l_oPosition[1])),
                        jointAngleOfServo(ChainCalibration(), arm::kSecondLink,
                                          joint_range::angleOfPosition(l_oPosition[3])),
                        l_fL1, l_fL2);
    double l_fNearest = 1e9;
    for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
      for (std::size_t l_i = 0; l_i + 1 < l_oStroke.vPoints.size(); ++l_i) {
        l_fNearest = std::min(
            l_fNearest, segmentDistance(cv::Point2f(l_aTip[0], l_aTip[1]), l_oStroke.vPoints[l_i],
                                        l_oStroke.vPoints[l_i + 1]));
      }
    }
    l_vDistances.push_back(l_fNearest);
  }
  if (l_vDistances.empty()) {
    std::cerr << "plotFigures: no pen-down sample in the trace" << std::endl;
    return 1;
  }
  std::sort(l_vDistances.begin(), l_vDistances.end());
  const std::size_t l_iP95 = (l_vDistances.size() * 95) / 100;
  std::cout << "pen_down_samples " << l_vDistances.size() << "\n"
            << "pen_down_p95_mm " << l_vDistances[std::min(l_iP95, l_vDistances.size() - 1)] << "\n"
            << "pen_down_max_mm " << l_vDistances.back() << "\n"
            << "travel_mm " << l_oPlan.fTravelMm << "\n"
            << "image_order_travel_mm " << l_oPlan.fImageOrderTravelMm << "\n"
            << "travel_ratio " << l_oPlan.fTravelMm / l_oPlan.fImageOrderTravelMm << "\n"
            << "moving_s " << static_cast<double>(l_iLastMove - l_iFirstMove) / 1000.0 << std::endl;
  return 0;
}

int planFigures(int argc, char** argv) {
  plot::ArmReach l_oArm;
  const std::optional<plot::Plan> l_oPlanned = planOf(argv, l_oArm);
  if (!l_oPlanned) {
    return 1;
  }
  const plot::Plan& l_oPlan = *l_oPlanned;
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = std::stof(argv[9]);
  if (argc > 10) {
    l_oRun.fAccelMmPerS2 = std::stof(argv[10]);
  }
  const double l_fTop = joint_range::kTopSpeedRadPerS;
  const double l_fPenMove = std::fabs(deg2rad(arm::kPenUpDeg) - deg2rad(arm::kPenDownDeg)) / l_fTop;
  cv::Vec2f l_oNow(0.0f, 0.0f);
  double l_fTravel = 0.0;
  for (const plot::Stroke& l_oStroke : l_oPlan.vStrokes) {
    const std::optional<cv::Vec2f> l_oStart =
        plot::branchJoints(l_oArm, l_oStroke.vPoints.front(), l_oStroke.eElbow);
    const std::optional<cv::Vec2f> l_oEnd =
        plot::branchJoints(l_oArm, l_oStroke.vPoints.back(), l_oStroke.eElbow);
    if (!l_oStart || !l_oEnd) {
      continue;
    }
    l_fTravel +=
        std::max(std::fabs((*l_oStart)[0] - l_oNow[0]), std::fabs((*l_oStart)[1] - l_oNow[1])) /
        l_fTop;
    l_oNow = *l_oEnd;
  }
  const double l_fDrawing = l_oPlan.fDrawnMm / l_oRun.fSpeedMmPerS;
  const double l_fPen = 2.0 * static_cast<double>(l_oPlan.vStrokes.size()) * l_fPenMove;
  std::cout << "strokes " << l_oPlan.vStrokes.size() << "\n"
            << "drawn_mm " << l_oPlan.fDrawnMm << "\n"
            << "travel_mm " << l_oPlan.fTravelMm << "\n"
            << "drawing_s " << l_fDrawing << "\n"
            << "travel_s " << l_fTravel << "\n"
            << "pen_s " << l_fPen << "\n"
            << "lower_bound_s " << l_fDrawing + l_fTravel + l_fPen << "\n"
            << "estimate_s " << plot::estimateSeconds(l_oPlan, l_oArm, l_oRun) << std::endl;
  return 0;
}

// Outlines of squares, circles and triangles in rows on black, each inside its own cell, none
// touching another or the image's edge, so that each is one closed line of ink: one stroke. A
// cell of 5 pixels holds the ring of a 4 x 4 square, so ten thousand shapes fit an image that
// is read without reduction.
int shapes(char** argv) {
  const int l_iCount = std::atoi(argv[2]);
  if (l_iCount < 1) {
    return 2;
  }
  constexpr double l_fAspect = 1.6;  // of the 80 x 50 mm drawing area
  constexpr int l_iSmallCell = 12;   // below this a cell holds a square's ring alone
  const int l_iColumns = static_cast<int>(std::ceil(std::sqrt(l_iCount * l_fAspect)));
  const int l_iRows = (l_iCount + l_iColumns - 1) / l_iColumns;
  int l_iCell = std::min(800 / l_iColumns, 500 / l_iRows);
  l_iCell = l_iCell < l_iSmallCell ? 5 : l_iCell;
  cv::Mat l_oImage = cv::Mat::zeros(l_iRows * l_iCell, l_iColumns * l_iCell, CV_8UC3);
  const cv::Scalar l_oWhite(255, 255, 255);
  const int l_iThickness = std::max(1, l_iCell / 25);
  for (int l_i = 0; l_i < l_iCount; ++l_i) {
    const cv::Point l_oCorner((l_i % l_iColumns) * l_iCell, (l_i / l_iColumns) * l_iCell);
    if (l_iCell < l_iSmallCell) {
      cv::rectangle(l_oImage, cv::Rect(l_oCorner.x + 1, l_oCorner.y + 1, 4, 4), l_oWhite, 1);
      continue;
    }
    const int l_iHalf = l_iCell * 3 / 10;
    const cv::Point l_oCentre = l_oCorner + cv::Point(l_iCell / 2, l_iCell / 2);
    if (l_i % 3 == 0) {
      cv::rectangle(l_oImage, l_oCentre - cv::Point(l_iHalf, l_iHalf),
                    l_oCentre + cv::Point(l_iHalf, l_iHalf), l_oWhite, l_iThickness);
    } else if (l_i % 3 == 1) {
      cv::circle(l_oImage, l_oCentre, l_iHalf, l_oWhite, l_iThickness);
    } else {
      const std::vector<std::vector<cv::Point>> l_vTriangle = {
          {l_oCentre + cv::Point(0, -l_iHalf), l_oCentre + cv::Point(l_iHalf, l_iHalf),
           l_oCentre + cv::Point(-l_iHalf, l_iHalf)}};
      cv::polylines(l_oImage, l_vTriangle, true, l_oWhite, l_iThickness);
    }
  }
  return cv::imwrite(argv[3], l_oImage) ? 0 : 1;
}

template <typename F>
double meanMs(int p_iCount, F p_fnCall) {
  const auto l_oStart = std::chrono::steady_clock::now();
  for (int l_i = 0; l_i < p_iCount; ++l_i) {
    p_fnCall();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - l_oStart)
             .count() /
         p_iCount;
}

int bus(char** argv) {
  const std::unique_ptr<dynamixel::PortHandler> l_pPort(
      dynamixel::PortHandler::getPortHandler(argv[2]));
  if (!l_pPort->openPort()) {
    std::cerr << "plotFigures: cannot open " << argv[2] << std::endl;
    return 1;
  }
  dynamixel::PacketHandler* l_pHandler =
      dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion);
  using control_table::kAddressGoalPosition;
  using control_table::kAddressPresentPosition;
  using control_table::kSizePosition;
  const int l_iCount = std::atoi(argv[3]);
  uint8_t l_aSync[] = {1, 0x00, 0x02, 2, 0x00, 0x02, 3, 0x00, 0x02};
  // A Sync Write has no status: its cost on the bus is its own wire time at the line's rate.
  // The simulator times each host packet from its arrival and does not queue one behind the
  // other, so the wall time of the call alone (what the host waits) is printed beside it.
  uint16_t l_uiValue = 0;
  constexpr double l_fBitsPerByte = 10.0;  // start, eight data bits, stop
  const std::vector<uint8_t> l_vSyncPacket = dynamixel::encodeInstruction(
      dynamixel::kBroadcastId, dynamixel::kSyncWrite,
      {kAddressGoalPosition, 0, kSizePosition, 0, l_aSync[0], l_aSync[1], l_aSync[2], l_aSync[3],
       l_aSync[4], l_aSync[5], l_aSync[6], l_aSync[7], l_aSync[8]});
  const double l_fSyncWrite =
      static_cast<double>(l_vSyncPacket.size()) * l_fBitsPerByte / l_pPort->getBaudRate() * 1e3;
  dynamixel::GroupSyncWrite l_oSyncWrite(l_pPort.get(), l_pHandler, kAddressGoalPosition,
                                         kSizePosition);
  for (std::size_t l_iEntry = 0; l_iEntry < sizeof l_aSync; l_iEntry += 3) {
    l_oSyncWrite.addParam(l_aSync[l_iEntry], &l_aSync[l_iEntry + 1]);
  }
  const double l_fSyncWriteCall = meanMs(l_iCount, [&] { l_oSyncWrite.txPacket(); });
  const double l_fThreeWrites = meanMs(l_iCount, [&] {
    for (uint8_t l_uiId = 1; l_uiId <= 3; ++l_uiId) {
      l_pHandler->write2ByteTxRx(l_pPort.get(), l_uiId, kAddressGoalPosition, 512);
    }
  });
  dynamixel::GroupSyncRead l_oSyncRead(l_pPort.get(), l_pHandler, kAddressPresentPosition,
                                       kSizePosition);
  for (const int l_iId : arm::kIds) {
    l_oSyncRead.addParam(static_cast<uint8_t>(l_iId));
  }
  const double l_fSyncRead = meanMs(l_iCount, [&] { l_oSyncRead.txRxPacket(); });
  const double l_fThreeReads = meanMs(l_iCount, [&] {
    for (uint8_t l_uiId = 1; l_uiId <= 3; ++l_uiId) {
      l_pHandler->read2ByteTxRx(l_pPort.get(), l_uiId, kAddressPresentPosition, &l_uiValue);
    }
  });
  std::cout << "sync_write_wire_ms " << l_fSyncWrite << "\n"
            << "sync_write_call_ms " << l_fSyncWriteCall << "\n"
            << "three_writes_ms " << l_fThreeWrites << "\n"
            << "step_ratio " << l_fSyncWrite / l_fThreeWrites << "\n"
            << "sync_read_ms " << l_fSyncRead << "\n"
            << "three_reads_ms " << l_fThreeReads << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string l_sMode = argc > 1 ? argv[1] : "";
  if (l_sMode == "accuracy" && argc == 10) {
    return accuracy(argv);
  }
  if (l_sMode == "plan" && (argc == 10 || argc == 11)) {
    return planFigures(argc, argv);
  }
  if (l_sMode == "shapes" && argc == 4) {
    return shapes(argv);
  }
  if (l_sMode == "bus" && argc == 4) {
    return bus(argv);
  }
  std::cerr << "usage: plotFigures accuracy IMAGE L1 L2 CX CY WIDTH TOLERANCE TRACE.csv\n"
               "       plotFigures plan IMAGE L1 L2 CX CY WIDTH TOLERANCE SPEED [ACCEL]\n"
               "       plotFigures shapes COUNT IMAGE.png\n"
               "       plotFigures bus DEVICE COUNT"
            << std::endl;
  return 2;
}
