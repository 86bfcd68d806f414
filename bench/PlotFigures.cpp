// plotFigures: the plotter's figures from a simulator run, for bench/plot_bench.sh.
//
//   plotFigures accuracy IMAGE L1 L2 CX CY WIDTH TOLERANCE TRACE.csv
//       the plan of IMAGE as traceImage makes it (the page's centre at CX CY, WIDTH wide
//       [mm]), then every pen-down sample of the trace
//       (servo 2 below -85 deg): the distance of the tip (forward kinematics of the present
//       positions of servos 1 and 3) to the nearest planned stroke; prints p95 and max [mm],
//       and the plan's travel against the image's own order.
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
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ArmDescription.h"
#include "ChainCalibration.h"
#include "ControlTable.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "PacketCodec.h"
#include "PlotMode.h"
#include "PlotPlan.h"
#include "dynamixel_sdk.h"

namespace {

constexpr float c_fPenDownBelowDeg = -85.0f;

double segmentDistance(cv::Point2f p_oPoint, cv::Point2f p_oA, cv::Point2f p_oB) {
  const cv::Point2d l_oAB = cv::Point2d(p_oB) - cv::Point2d(p_oA);
  const cv::Point2d l_oAP = cv::Point2d(p_oPoint) - cv::Point2d(p_oA);
  const double l_fLength2 = l_oAB.dot(l_oAB);
  const double l_fAlong =
      l_fLength2 > 0.0 ? std::clamp(l_oAP.dot(l_oAB) / l_fLength2, 0.0, 1.0) : 0.0;
  const cv::Point2d l_oOff = l_oAP - l_fAlong * l_oAB;
  return std::hypot(l_oOff.x, l_oOff.y);
}

int accuracy(char** argv) {
  const cv::Mat l_oImage = cv::imread(argv[2], cv::IMREAD_COLOR);
  const float l_fL1 = std::stof(argv[3]) * arm::kMmPerCm;
  const float l_fL2 = std::stof(argv[4]) * arm::kMmPerCm;
  const plot::ArmReach l_oArm{l_fL1, l_fL2, joint_range::kAngleLimit};
  PlotRequest l_oRequest;
  l_oRequest.oPlacement.oCentreMm = cv::Point2f(std::stof(argv[5]), std::stof(argv[6]));
  l_oRequest.oPlacement.oWidthMm = std::stof(argv[7]);
  const std::optional<PlacedLines> l_oLines = imageLines(l_oImage, argv[2], l_oArm, l_oRequest);
  if (!l_oLines) {
    return 1;
  }
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = std::stof(argv[8]);
  l_oOptions.oStartTip = cv::Point2f(l_fL1 + l_fL2, 0.0f);
  l_oOptions.bClosedContours = false;
  const plot::Plan l_oPlan = plot::makePlan(l_oLines->vLines, l_oArm, l_oOptions);

  std::ifstream l_oTrace(argv[9]);
  std::string l_sLine;
  std::map<int, int> l_oPresent;
  std::vector<double> l_vDistances;
  const float l_fPenDownRaw = joint_range::rawOfAngle(deg2rad(c_fPenDownBelowDeg)).value_or(0);
  while (std::getline(l_oTrace, l_sLine)) {
    std::istringstream l_oFields(l_sLine);
    long l_iTime = 0;
    int l_iId = 0, l_iGoal = 0, l_iNow = 0;
    char l_cComma = 0;
    if (!(l_oFields >> l_iTime >> l_cComma >> l_iId >> l_cComma >> l_iGoal >> l_cComma >> l_iNow)) {
      continue;
    }
    l_oPresent[l_iId] = l_iNow;
    // One sample per line of servo 3, the last of each round of three.
    if (l_iId != 3 || l_oPresent.size() < 3 || l_oPresent[2] > l_fPenDownRaw) {
      continue;
    }
    const std::array<float, 2> l_aTip = forwardPosition(
        jointAngleOfRaw(ChainCalibration(), arm::kFirstLink, l_oPresent[1]),
        jointAngleOfRaw(ChainCalibration(), arm::kSecondLink, l_oPresent[3]), l_fL1, l_fL2);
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
            << "travel_ratio " << l_oPlan.fTravelMm / l_oPlan.fImageOrderTravelMm << std::endl;
  return 0;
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
  if (l_sMode == "bus" && argc == 4) {
    return bus(argv);
  }
  std::cerr << "usage: plotFigures accuracy IMAGE L1 L2 CX CY WIDTH TOLERANCE TRACE.csv\n"
               "       plotFigures bus DEVICE COUNT"
            << std::endl;
  return 2;
}
