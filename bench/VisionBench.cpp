// The image-to-path pipeline against the plain ways of doing the same work:
//   - convertContoursPixel2Mm on 10 million points in 1,000 contours, against a
//     conversion that multiplies a cv::Mat per point (T * P). Targets: at least
//     100 times faster, below 3 ns per point (counter time_per_point).
//   - imageProcessing on a 1920 x 1080 image with a few hundred contours,
//     against the bare OpenCV calls it makes. Target: within 1.1 times.
// Run with QT_QPA_PLATFORM=offscreen where there is no display (set here when
// no display is named).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"

namespace {

using PixelContours = std::vector<std::vector<cv::Point>>;
using WorkspaceContours = std::vector<std::vector<float>>;

constexpr int kContours = 1000;
constexpr int kPointsPerContour = 10000;
constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr float kAngle = 0.3f;
constexpr float kOffsetX = 12.5f;
constexpr float kOffsetY = -7.25f;

// The function-local static is filled on the first call and kept, so both conversion benchmarks
// read the same points, and they fetch them before their timed loops.
const PixelContours& benchContours() {
  static const PixelContours s_vContours = [] {
    PixelContours l_vContours(kContours);
    // A fixed seed gives the same points in each run, which keeps timings comparable.
    std::uint32_t l_iState = 12345u;
    for (std::vector<cv::Point>& l_vContour : l_vContours) {
      l_vContour.reserve(kPointsPerContour);
      for (int l_iPoint = 0; l_iPoint < kPointsPerContour; ++l_iPoint) {
        // The unsigned state wraps modulo 2^32 by definition, where a signed one would overflow.
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        l_iState = l_iState * 1664525u + 1013904223u;
        const int l_iX = static_cast<int>((l_iState >> 8) % kImageWidth);
        l_iState = l_iState * 1664525u + 1013904223u;
        const int l_iY = static_cast<int>((l_iState >> 8) % kImageHeight);
        l_vContour.emplace_back(l_iX, l_iY);
      }
    }
    return l_vContours;
  }();
  return s_vContours;
}

// The conversion written with a matrix product per point.
WorkspaceContours convertWithMatrices(const PixelContours& p_vContours, float p_fAngle,
                                      float p_fOffsetX, float p_fOffsetY, int p_iWidth,
                                      int p_iHeight) {
  const float l_fRatioX = static_cast<float>(p_iWidth) / 80.0f;
  const float l_fRatioY = static_cast<float>(p_iHeight) / 50.0f;
  // One scale serves both axes, so shapes keep their proportions. For 1920 x 1080 the ratios are
  // 24 and 21.6; the larger, 24, is already whole, so ceil leaves it and a pixel coordinate is
  // divided by 24.
  const float l_fScale = std::ceil(l_fRatioX >= l_fRatioY ? l_fRatioX : l_fRatioY);
  // Rotation in the upper left 2 x 2 block, offset in the last column; the 1 that ends each point
  // vector is what brings the offset into the product.
  const cv::Mat l_oT =
      (cv::Mat_<float>(3, 3) << std::cos(p_fAngle), -std::sin(p_fAngle), p_fOffsetX,
       std::sin(p_fAngle), std::cos(p_fAngle), p_fOffsetY, 0.0f, 0.0f, 1.0f);
  WorkspaceContours l_vResult(p_vContours.size());
  for (std::size_t l_iContour = 0; l_iContour < p_vContours.size(); ++l_iContour) {
    for (const cv::Point& l_oPixel : p_vContours[l_iContour]) {
      // The axes swap here: the pixel's row becomes the first coordinate and its column the
      // second. Pixel (x 240, y 48) gives (2, 10, 1), which the benchmark's angle and offsets turn
      // into about (11.46, 2.89).
      const cv::Mat l_oP = (cv::Mat_<float>(3, 1) << static_cast<float>(l_oPixel.y) / l_fScale,
                            static_cast<float>(l_oPixel.x) / l_fScale, 1.0f);
      const cv::Mat l_oQ = l_oT * l_oP;
      // Coordinates are stored flat as x, y, x, y, so a contour of n points yields 2n floats.
      l_vResult[l_iContour].push_back(l_oQ.at<float>(0));
      l_vResult[l_iContour].push_back(l_oQ.at<float>(1));
    }
  }
  return l_vResult;
}

void setPointCounters(benchmark::State& p_oState, const PixelContours& p_vContours) {
  std::int64_t l_iPoints = 0;
  for (const std::vector<cv::Point>& l_vContour : p_vContours) {
    l_iPoints += static_cast<std::int64_t>(l_vContour.size());
  }
  p_oState.SetItemsProcessed(l_iPoints * p_oState.iterations());
  // The counter takes the points of one iteration; the flags multiply by the iterations, divide by
  // the time and invert the rate into seconds per point. Ten million points in 30 ms show as 3 ns.
  p_oState.counters["time_per_point"] = benchmark::Counter(
      static_cast<double>(l_iPoints),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ConvertContoursPixel2Mm(benchmark::State& p_oState) {
  const PixelContours& l_vContours = benchContours();
  for (auto _ : p_oState) {
    // The argument is taken by value: the caller's copy is not the conversion's work.
    p_oState.PauseTiming();
    // Each iteration needs its own copy because the call below moves from it.
    PixelContours l_vInput = l_vContours;
    p_oState.ResumeTiming();
    WorkspaceContours l_vResult = vision::detail::pixelsToMm(std::move(l_vInput), kAngle, kOffsetX,
                                                             kOffsetY, kImageWidth, kImageHeight);
    // Exposing the pointer and then clobbering memory makes the stored floats count as read, so
    // the compiler cannot drop the conversion.
    benchmark::DoNotOptimize(l_vResult.data());
    benchmark::ClobberMemory();
    p_oState.PauseTiming();
    // Releases the 1,000 result vectors while the clock is stopped; left to the end of the scope,
    // that would be timed.
    l_vResult = WorkspaceContours();
    p_oState.ResumeTiming();
  }
  setPointCounters(p_oState, l_vContours);
}
// Rates follow wall-clock time, because the default CPU time covers only the main thread and would
// miss work done on others.
BENCHMARK(BM_ConvertContoursPixel2Mm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertContoursWithMatrixPerPoint(benchmark::State& p_oState) {
  const PixelContours& l_vContours = benchContours();
  for (auto _ : p_oState) {
    WorkspaceContours l_vResult =
        convertWithMatrices(l_vContours, kAngle, kOffsetX, kOffsetY, kImageWidth, kImageHeight);
    benchmark::DoNotOptimize(l_vResult.data());
    benchmark::ClobberMemory();
    p_oState.PauseTiming();
    l_vResult = WorkspaceContours();
    p_oState.ResumeTiming();
  }
  setPointCounters(p_oState, l_vContours);
}
// The count is fixed at one pass, which is already ten million matrix products. The result stays
// comparable because it is reported per point.
BENCHMARK(BM_ConvertContoursWithMatrixPerPoint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Qt aborts without a display unless its platform is offscreen.
void useOffscreenWindowsWithoutDisplay() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    // This has to happen before the first window opens, since Qt reads the variable when its
    // application object is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
}

// A 1920 x 1080 image with 16 x 12 shapes: filled squares and rings, 288 contours.
const cv::Mat& benchImage() {
  static const cv::Mat s_oImage = [] {
    cv::Mat l_oImage = cv::Mat::zeros(kImageHeight, kImageWidth, CV_8UC3);
    const cv::Scalar l_oWhite(255, 255, 255);
    for (int l_iRow = 0; l_iRow < 12; ++l_iRow) {
      for (int l_iCol = 0; l_iCol < 16; ++l_iCol) {
        // Centres run from 60 to 1860 across and from 45 to 1035 down. The largest radius, 38, is
        // below half the row step of 90, so shapes neither touch each other nor reach the image
        // edge, and their contours stay separate.
        const cv::Point l_oCentre(60 + 120 * l_iCol, 45 + 90 * l_iRow);
        if ((l_iRow + l_iCol) % 2 == 0) {
          cv::circle(l_oImage, l_oCentre, 38, l_oWhite, cv::FILLED);
          // The black disc leaves a hole, so a ring has an outer and an inner contour: 96 rings
          // give 192 and 96 squares give 96, together 288.
          cv::circle(l_oImage, l_oCentre, 25, cv::Scalar(0, 0, 0), cv::FILLED);
        } else {
          cv::rectangle(l_oImage, cv::Rect(l_oCentre.x - 30, l_oCentre.y - 30, 60, 60), l_oWhite,
                        cv::FILLED);
        }
      }
    }
    return l_oImage;
  }();
  return s_oImage;
}

void BM_ImageProcessing(benchmark::State& p_oState) {
  useOffscreenWindowsWithoutDisplay();
  const cv::Mat& l_oImage = benchImage();
  std::size_t l_iContours = 0;
  for (auto _ : p_oState) {
    const PixelContours l_vContours = imageProcessing(l_oImage);
    l_iContours = l_vContours.size();
    benchmark::DoNotOptimize(l_vContours.data());
  }
  // Comes from the last iteration. A value that differs from the bare benchmark's means the two
  // did not handle the same contours.
  p_oState.counters["contours"] = static_cast<double>(l_iContours);
}
BENCHMARK(BM_ImageProcessing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same OpenCV calls with nothing around them.
void BM_ImageProcessingBareOpenCv(benchmark::State& p_oState) {
  // Repeated here because a benchmark filter can run this function without the other one.
  useOffscreenWindowsWithoutDisplay();
  const cv::Mat& l_oImage = benchImage();
  std::size_t l_iContours = 0;
  for (auto _ : p_oState) {
    cv::imshow("Original", l_oImage);
    cv::Mat l_oGrey;
    cv::cvtColor(l_oImage, l_oGrey, cv::COLOR_BGR2GRAY, 0);
    cv::imshow("Grayscale", l_oGrey);
    cv::Mat l_oMask;
    cv::threshold(l_oGrey, l_oMask, 200, 255, cv::THRESH_BINARY);
    PixelContours l_vContours;
    std::vector<cv::Vec4i> l_vHierarchy;
    cv::findContours(l_oMask, l_vContours, l_vHierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE,
                     cv::Point(0, 0));
    // Seeding inside the loop makes each iteration draw the same colours.
    cv::RNG l_oRng(12345);
    cv::Mat l_oCanvas = cv::Mat::zeros(l_oMask.size(), CV_8UC3);
    for (std::size_t l_iContour = 0; l_iContour < l_vContours.size(); ++l_iContour) {
      // The upper bound is exclusive, so values are 0 to 255. Separate statements fix the order of
      // the draws, which function arguments would leave open.
      const int l_iRed = l_oRng.uniform(0, 256);
      const int l_iGreen = l_oRng.uniform(0, 256);
      const int l_iBlue = l_oRng.uniform(0, 256);
      // Level 0 draws just the contour named by the index, so holes are not drawn again with their
      // parents.
      cv::drawContours(l_oCanvas, l_vContours, static_cast<int>(l_iContour),
                       cv::Scalar(l_iBlue, l_iGreen, l_iRed), 2, cv::LINE_8, l_vHierarchy, 0,
                       cv::Point(0, 0));
    }
    cv::imshow("Contours", l_oCanvas);
    l_iContours = l_vContours.size();
    benchmark::DoNotOptimize(l_vContours.data());
  }
  p_oState.counters["contours"] = static_cast<double>(l_iContours);
}
BENCHMARK(BM_ImageProcessingBareOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
