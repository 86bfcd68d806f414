#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Drawings made from vectors the tests know: the lines as polylines (a closed one repeats its
// first point last), rasterised or written as SVG, and the distances that judge a drawing
// against them. Units are the caller's (pixels of the page, or mm).
namespace linedrawing {

using Line = std::vector<cv::Point2d>;

inline double segmentDistance(cv::Point2d p_oPoint, cv::Point2d p_oA, cv::Point2d p_oB) {
  const cv::Point2d l_oAb = p_oB - p_oA;
  const double l_fLength2 = l_oAb.dot(l_oAb);
  const double l_fAlong =
      l_fLength2 > 0.0 ? std::clamp((p_oPoint - p_oA).dot(l_oAb) / l_fLength2, 0.0, 1.0) : 0.0;
  const cv::Point2d l_oNearest = p_oA + l_oAb * l_fAlong;
  return std::hypot(p_oPoint.x - l_oNearest.x, p_oPoint.y - l_oNearest.y);
}

// Distance from a point to the nearest of the lines.
inline double distanceToLines(cv::Point2d p_oPoint, const std::vector<Line>& p_vLines) {
  double l_fNearest = std::numeric_limits<double>::infinity();
  for (const Line& l_vLine : p_vLines) {
    for (std::size_t l_i = 0; l_i + 1 < l_vLine.size(); ++l_i) {
      l_fNearest = std::min(l_fNearest, segmentDistance(p_oPoint, l_vLine[l_i], l_vLine[l_i + 1]));
    }
    if (l_vLine.size() == 1) {
      l_fNearest =
          std::min(l_fNearest, std::hypot(p_oPoint.x - l_vLine[0].x, p_oPoint.y - l_vLine[0].y));
    }
  }
  return l_fNearest;
}

// Float polylines (the plotter's) as lines.
inline std::vector<Line> linesOf(const std::vector<std::vector<cv::Point2f>>& p_vPolylines) {
  std::vector<Line> l_vLines;
  for (const std::vector<cv::Point2f>& l_vPolyline : p_vPolylines) {
    l_vLines.emplace_back(l_vPolyline.begin(), l_vPolyline.end());
  }
  return l_vLines;
}

inline double lengthOf(const Line& p_vLine) {
  double l_fLength = 0.0;
  for (std::size_t l_i = 0; l_i + 1 < p_vLine.size(); ++l_i) {
    l_fLength +=
        std::hypot(p_vLine[l_i + 1].x - p_vLine[l_i].x, p_vLine[l_i + 1].y - p_vLine[l_i].y);
  }
  return l_fLength;
}

inline double lengthOf(const std::vector<Line>& p_vLines) {
  double l_fLength = 0.0;
  for (const Line& l_vLine : p_vLines) {
    l_fLength += lengthOf(l_vLine);
  }
  return l_fLength;
}

// Points along the line every p_fStep, its ends included.
inline std::vector<cv::Point2d> sampleAlong(const Line& p_vLine, double p_fStep) {
  std::vector<cv::Point2d> l_vSamples;
  for (std::size_t l_i = 0; l_i + 1 < p_vLine.size(); ++l_i) {
    const cv::Point2d l_oA = p_vLine[l_i];
    const cv::Point2d l_oB = p_vLine[l_i + 1];
    const int l_iParts = std::max(
        1, static_cast<int>(std::ceil(std::hypot(l_oB.x - l_oA.x, l_oB.y - l_oA.y) / p_fStep)));
    for (int l_iPart = 0; l_iPart < l_iParts; ++l_iPart) {
      l_vSamples.push_back(l_oA + (l_oB - l_oA) * (static_cast<double>(l_iPart) / l_iParts));
    }
  }
  if (!p_vLine.empty()) {
    l_vSamples.push_back(p_vLine.back());
  }
  return l_vSamples;
}

// The p_fShare quantile (0..1) of the values.
inline double quantile(std::vector<double> p_vValues, double p_fShare) {
  if (p_vValues.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::sort(p_vValues.begin(), p_vValues.end());
  const std::size_t l_iAt =
      static_cast<std::size_t>(std::ceil(p_fShare * static_cast<double>(p_vValues.size()))) - 1;
  return p_vValues[std::min(l_iAt, p_vValues.size() - 1)];
}

// A closed circle of p_iSides sides.
inline Line circle(cv::Point2d p_oCentre, double p_fRadius, int p_iSides = 180) {
  Line l_vLine;
  for (int l_i = 0; l_i <= p_iSides; ++l_i) {
    const double l_fAngle = 2.0 * CV_PI * (l_i % p_iSides) / p_iSides;
    l_vLine.push_back(p_oCentre + p_fRadius * cv::Point2d(std::cos(l_fAngle), std::sin(l_fAngle)));
  }
  return l_vLine;
}

// The lines drawn p_iThickness wide in p_oInk on p_oPage, anti-aliased at a sixteenth of a
// pixel; a line's point (x, y) is the page position, pixel (column, row) covering
// [column, column + 1) x [row, row + 1).
inline cv::Mat rasterise(cv::Size p_oSize, const std::vector<Line>& p_vLines, int p_iThickness,
                         const cv::Scalar& p_oInk, const cv::Scalar& p_oPage) {
  constexpr int l_iShift = 4;
  cv::Mat l_oImage(p_oSize, CV_8UC3, p_oPage);
  for (const Line& l_vLine : p_vLines) {
    std::vector<cv::Point> l_vPoints;
    for (const cv::Point2d& l_oPoint : l_vLine) {
      // OpenCV puts pixel centres on whole numbers.
      l_vPoints.emplace_back(static_cast<int>(std::lround((l_oPoint.x - 0.5) * (1 << l_iShift))),
                             static_cast<int>(std::lround((l_oPoint.y - 0.5) * (1 << l_iShift))));
    }
    cv::polylines(l_oImage, l_vPoints, false, p_oInk, p_iThickness, cv::LINE_AA, l_iShift);
  }
  return l_oImage;
}

// The same lines as an SVG page of the size (viewBox in the same units), each closed line a
// polygon, each open one a path, stroked p_fStrokeWidth wide.
inline std::string svgOf(cv::Size p_oSize, const std::vector<Line>& p_vLines,
                         double p_fStrokeWidth) {
  std::ostringstream l_oSvg;
  l_oSvg << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
         << p_oSize.width << "px\" height=\"" << p_oSize.height << "px\" viewBox=\"0 0 "
         << p_oSize.width << " " << p_oSize.height
         << "\">\n<g fill=\"none\" stroke=\"black\" stroke-width=\"" << p_fStrokeWidth << "\">\n";
  l_oSvg.precision(10);
  for (const Line& l_vLine : p_vLines) {
    const bool l_bClosed = l_vLine.size() > 2 && l_vLine.front() == l_vLine.back();
    if (l_bClosed) {
      l_oSvg << "<polygon points=\"";
      for (std::size_t l_i = 0; l_i + 1 < l_vLine.size(); ++l_i) {
        l_oSvg << l_vLine[l_i].x << "," << l_vLine[l_i].y << " ";
      }
      l_oSvg << "\"/>\n";
    } else {
      l_oSvg << "<path d=\"M";
      for (const cv::Point2d& l_oPoint : l_vLine) {
        l_oSvg << " " << l_oPoint.x << " " << l_oPoint.y;
      }
      l_oSvg << "\"/>\n";
    }
  }
  l_oSvg << "</g>\n</svg>\n";
  return l_oSvg.str();
}

// The line drawing of the end-to-end tests: on a page of 400 x 300, a triangle, a circle and
// a wave that starts inside the triangle and crosses its side, 647 + 346 + 258 long.
inline cv::Size lineDrawingPage() { return cv::Size(400, 300); }
inline std::vector<Line> lineDrawing() {
  std::vector<Line> l_vLines;
  l_vLines.push_back({{40, 260}, {140, 60}, {240, 260}, {40, 260}});
  l_vLines.push_back(circle(cv::Point2d(300, 95), 55));
  Line l_vWave;
  for (int l_i = 0; l_i <= 100; ++l_i) {
    const double l_fX = 170.0 + 2.0 * l_i;
    l_vWave.emplace_back(l_fX, 200.0 + 25.0 * std::sin(2.0 * CV_PI * (l_fX - 170.0) / 160.0));
  }
  l_vLines.push_back(l_vWave);
  return l_vLines;
}

}  // namespace linedrawing
