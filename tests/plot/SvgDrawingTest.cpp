/*
 * Feeds small SVG texts through plot::readSvg, and length texts through plot::svgLengthPx, and
 * compares the results with geometry, page sizes and error texts stated here. Drawings take one
 * route: readText writes the text to a temporary file, often after page has wrapped it in a 100 x
 * 100 viewBox, and hands back strokes and fills or an error. Most expectations sit in tables of
 * cases, so a new element, transform, style rule, unit or error is usually a new row, not a new
 * test body. Three of the tables share the fixture SvgElements and so one set of checks, in page
 * units with y pointing down.
 */
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LineDrawing.h"
#include "SvgDrawing.h"
#include "TempDir.h"

namespace {

using linedrawing::Line;

constexpr float kTolerance = 0.01f;  // [page units] of the flattening here

// Goes through a real file because readSvg takes a path. The directory object is a local, so it
// outlives the read. An empty text still creates a file, which makes the "Empty" case one of empty
// content and not of a file that isn't there.
plot::SvgRead readText(const std::string& p_sText) {
  TempDir l_oDir;
  const std::string l_sPath = l_oDir.file("drawing.svg");
  // The stream is a temporary that dies at the end of this statement, which flushes and closes the
  // file before readSvg opens it. A named stream would need an explicit close here, or the reader
  // could find the text incomplete.
  std::ofstream(l_sPath) << p_sText;
  // The callback is handed a size and ignores it, so the flattening tolerance is the same for all
  // drawings and the checks below can be written as multiples of kTolerance.
  return plot::readSvg(l_sPath, [](cv::Size2f) { return kTolerance; });
}

std::string page(const std::string& p_sBody) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + p_sBody + "</svg>";
}

// An ellipse with its axes along the page axes. Both radii are used as divisors in the checks, so
// neither may be zero. A turned ellipse fits only if the turn is a multiple of 90 degrees, given
// with the radii as they end up on the page.
struct Ellipse {
  cv::Point2d oCentre;
  double fRx, fRy;
};

// One row of a table, filled by position, so the order of the fields matters to every row below.
// An empty vOnLine or vEnds, or an unset oOn, switches that check off; the stroke count is checked
// in any case.
struct SvgCase {
  std::string sName;
  std::string sBody;                 // inside a 100 x 100 viewBox
  std::size_t iStrokes;              // strokes read
  std::vector<cv::Point2d> vOnLine;  // points the strokes pass through (worked out by hand)
  // Either empty or exactly two points, since the test reads indices 0 and 1. A row that fills it
  // needs iStrokes of at least 1, as the first stroke is accessed.
  std::vector<cv::Point2d> vEnds;    // the first stroke's first and last point, when given
  std::optional<Ellipse> oOn;        // every point of the strokes lies on it
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SvgCase. With it a failure shows the row's name in place of a dump of the object.
void PrintTo(const SvgCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class SvgElements : public ::testing::TestWithParam<SvgCase> {};

TEST_P(SvgElements, ReadAsTheGeometryWorkedOutByHand) {
  const SvgCase& l_oCase = GetParam();
  const plot::SvgRead l_oRead = readText(page(l_oCase.sBody));
  // Must be an ASSERT: the optional is dereferenced on the next line, and a failed read leaves the
  // reader's own error in the test output.
  ASSERT_TRUE(l_oRead.oDrawing) << l_oRead.sError;
  const std::vector<Line> l_vLines = linedrawing::linesOf(l_oRead.oDrawing->vStrokes);
  // Also an ASSERT, because l_vLines[0] is indexed further down and a wrong count would make that
  // access invalid.
  ASSERT_EQ(l_vLines.size(), l_oCase.iStrokes);
  for (const cv::Point2d& l_oPoint : l_oCase.vOnLine) {
    // A flattened curve is made of chords, so a point of the true curve can lie off the polyline
    // by about the tolerance. Twice that, 0.02 page units, leaves room for rounding and still
    // catches a wrong control point or radius.
    EXPECT_LE(linedrawing::distanceToLines(l_oPoint, l_vLines), 2.0 * kTolerance) << l_oPoint;
  }
  // The ends are held to 1e-4, far tighter than the points along the way, because flattening is
  // expected to keep them. First and last are compared separately, so a stroke drawn in the
  // reverse direction fails unless it is closed; a closed one lists the same point twice.
  if (!l_oCase.vEnds.empty()) {
    EXPECT_NEAR(l_vLines[0].front().x, l_oCase.vEnds[0].x, 1e-4);
    EXPECT_NEAR(l_vLines[0].front().y, l_oCase.vEnds[0].y, 1e-4);
    EXPECT_NEAR(l_vLines[0].back().x, l_oCase.vEnds[1].x, 1e-4);
    EXPECT_NEAR(l_vLines[0].back().y, l_oCase.vEnds[1].y, 1e-4);
  }
  if (l_oCase.oOn) {
    const Ellipse& l_oEllipse = *l_oCase.oOn;
    for (const Line& l_vLine : l_vLines) {
      for (const cv::Point2d& l_oPoint : l_vLine) {
        // Dividing the offsets by the radii maps the ellipse to the unit circle, so a point on it
        // has length 1. For centre (50, 40) and radii 20 and 10, the point (50, 30) becomes (0,
        // -1).
        const double l_fX = (l_oPoint.x - l_oEllipse.oCentre.x) / l_oEllipse.fRx;
        const double l_fY = (l_oPoint.y - l_oEllipse.oCentre.y) / l_oEllipse.fRy;
        EXPECT_NEAR(std::hypot(l_fX, l_fY), 1.0, 1e-4) << l_oPoint;
      }
      // Between its points the flattened curve stays within the tolerance.
      for (std::size_t l_i = 0; l_i + 1 < l_vLine.size(); ++l_i) {
        // The middle of a chord is where its gap to the curve is about largest. Both ends lie on a
        // convex curve, so the middle falls inside and its scaled length is at most 1.
        const cv::Point2d l_oMiddle = 0.5 * (l_vLine[l_i] + l_vLine[l_i + 1]);
        const double l_fX = (l_oMiddle.x - l_oEllipse.oCentre.x) / l_oEllipse.fRx;
        const double l_fY = (l_oMiddle.y - l_oEllipse.oCentre.y) / l_oEllipse.fRy;
        // Multiplying by the smaller radius turns the shortfall back into page units. For a circle
        // this is the gap itself: length 0.9995 at radius 20 gives 0.01, under the limit of 0.015.
        // For a true ellipse it is a lower bound of the gap, so a correctly flattened one isn't
        // rejected for its shape.
        EXPECT_LE((1.0 - std::hypot(l_fX, l_fY)) * std::min(l_oEllipse.fRx, l_oEllipse.fRy),
                  1.5 * kTolerance);
      }
    }
  }
}

// The spaces at both ends let it be joined straight between a tag name and the next attribute. The
// stroke makes the element count as drawn, and fill="none" keeps it out of the fills.
const std::string kS = " stroke=\"black\" fill=\"none\" ";

// Some expected points need a derivation. "M.5.5l10-.5-1e1.5" splits into M 0.5 0.5, l 10 -0.5 and
// -10 0.5, so the path visits (10.5, 0) and returns. In "0 0150 0" the arc flags are single
// digits: 0, 1, then the end point 50 0. The smooth cubic mirrors (10, 10) about (10, 0) to (10,
// -10), which puts its middle at (15, -7.5). Radius 1 can't span a chord of 10, so it grows to 5
// and the arc peaks at (5, -5).
INSTANTIATE_TEST_SUITE_P(
    Elements, SvgElements,
    ::testing::Values(
        SvgCase{"Line",
                "<line" + kS + "x1=\"10\" y1=\"20\" x2=\"30\" y2=\"40\"/>",
                1,
                {},
                {{10, 20}, {30, 40}},
                {}},
        SvgCase{"Polyline",
                "<polyline" + kS + "points=\"0,0 10,0 10,10\"/>",
                1,
                {{10, 0}},
                {{0, 0}, {10, 10}},
                {}},
        SvgCase{"PolygonIsClosed",
                "<polygon" + kS + "points=\"0 0,10 0,10 10\"/>",
                1,
                {{10, 0}, {10, 10}, {5, 5}},
                {{0, 0}, {0, 0}},
                {}},
        SvgCase{"Rect",
                "<rect" + kS + "x=\"10\" y=\"20\" width=\"30\" height=\"40\"/>",
                1,
                {{10, 20}, {40, 20}, {40, 60}, {10, 60}, {25, 20}, {40, 40}},
                {},
                {}},
        SvgCase{"RectRounded",
                "<rect" + kS + "x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"5\" ry=\"10\"/>",
                1,
                {{15, 20},
                 {35, 20},
                 {40, 30},
                 {40, 50},
                 {35, 60},
                 {15, 60},
                 {10, 50},
                 {10, 30},
                 {35 + 5 * std::cos(CV_PI / 4), 30 - 10 * std::sin(CV_PI / 4)}},
                {},
                {}},
        SvgCase{"RectRyFollowsRx",
                "<rect" + kS + "x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"5\"/>",
                1,
                {{15, 20}, {40, 25}, {35 + 5 * std::cos(CV_PI / 4), 25 - 5 * std::sin(CV_PI / 4)}},
                {},
                {}},
        SvgCase{"Circle",
                "<circle" + kS + "cx=\"50\" cy=\"40\" r=\"20\"/>",
                1,
                {{70, 40}, {50, 20}, {30, 40}, {50, 60}},
                {},
                Ellipse{{50, 40}, 20, 20}},
        SvgCase{"Ellipse",
                "<ellipse" + kS + "cx=\"50\" cy=\"40\" rx=\"20\" ry=\"10\"/>",
                1,
                {{70, 40}, {50, 30}, {30, 40}},
                {},
                Ellipse{{50, 40}, 20, 10}},
        SvgCase{"PathAbsolute",
                "<path" + kS + "d=\"M10 10 L20 10 H30 V20 Z\"/>",
                1,
                {{20, 10}, {30, 10}, {30, 20}},
                {{10, 10}, {10, 10}},
                {}},
        SvgCase{"PathRelative",
                "<path" + kS + "d=\"m10 10 l10 0 h10 v10 z\"/>",
                1,
                {{20, 10}, {30, 10}, {30, 20}},
                {{10, 10}, {10, 10}},
                {}},
        SvgCase{"PathImplicitLinesAfterMove",
                "<path" + kS + "d=\"M10,10 20,10 20,20\"/>",
                1,
                {{20, 10}},
                {{10, 10}, {20, 20}},
                {}},
        SvgCase{"PathCompactNumbers",
                "<path" + kS + "d=\"M.5.5l10-.5-1e1.5\"/>",
                1,
                {{10.5, 0}},
                {{0.5, 0.5}, {0.5, 0.5}},
                {}},
        SvgCase{"PathTwoSubpaths",
                "<path" + kS + "d=\"M0 0 L10 0 M20 0 L30 0\"/>",
                2,
                {{5, 0}, {25, 0}},
                {{0, 0}, {10, 0}},
                {}},
        // B(1/2) = (P0 + 3 P1 + 3 P2 + P3) / 8.
        SvgCase{"PathCubic",
                "<path" + kS + "d=\"M0 0 C0 10 10 10 10 0\"/>",
                1,
                {{5, 7.5}},
                {{0, 0}, {10, 0}},
                {}},
        SvgCase{"PathSmoothCubicReflects",
                "<path" + kS + "d=\"M0 0 C0 10 10 10 10 0 S20 -10 20 0\"/>",
                1,
                {{5, 7.5}, {15, -7.5}},
                {{0, 0}, {20, 0}},
                {}},
        SvgCase{"PathSmoothCubicRelative",
                "<path" + kS + "d=\"m0 0 c0 10 10 10 10 0 s10 -10 10 0\"/>",
                1,
                {{5, 7.5}, {15, -7.5}},
                {{0, 0}, {20, 0}},
                {}},
        // Q(1/2) = (P0 + 2 P1 + P2) / 4.
        SvgCase{"PathQuadratic",
                "<path" + kS + "d=\"M0 0 Q5 10 10 0\"/>",
                1,
                {{5, 5}},
                {{0, 0}, {10, 0}},
                {}},
        SvgCase{"PathSmoothQuadraticReflects",
                "<path" + kS + "d=\"M0 0 Q5 10 10 0 T20 0\"/>",
                1,
                {{5, 5}, {15, -5}},
                {{0, 0}, {20, 0}},
                {}},
        SvgCase{"PathSmoothQuadraticRelative",
                "<path" + kS + "d=\"M0 0 q5 10 10 0 t10 0\"/>",
                1,
                {{5, 5}, {15, -5}},
                {{0, 0}, {20, 0}},
                {}},
        // Sweep 1 turns clockwise on the page (y down): over the top.
        SvgCase{"PathArcSweep",
                "<path" + kS + "d=\"M0 50 A50 50 0 0 1 100 50\"/>",
                1,
                {{50, 0}},
                {{0, 50}, {100, 50}},
                Ellipse{{50, 50}, 50, 50}},
        SvgCase{"PathArcRelativeOtherWay",
                "<path" + kS + "d=\"M0 50 a50 50 0 1 0 100 0\"/>",
                1,
                {{50, 100}},
                {{0, 50}, {100, 50}},
                Ellipse{{50, 50}, 50, 50}},
        SvgCase{"PathArcLargeOfThree",
                "<path" + kS + "d=\"M50 0 A50 50 0 1 1 0 50\"/>",
                1,
                {{100, 50}, {50, 100}},
                {{50, 0}, {0, 50}},
                Ellipse{{50, 50}, 50, 50}},
        SvgCase{"PathArcRadiusScaledUp",
                "<path" + kS + "d=\"M0 0 A1 1 0 0 1 10 0\"/>",
                1,
                {{5, -5}},
                {{0, 0}, {10, 0}},
                Ellipse{{5, 0}, 5, 5}},
        SvgCase{"PathArcTurnedEllipse",
                "<path" + kS + "d=\"M30 50 A10 20 90 0 1 70 50\"/>",
                1,
                {{50, 40}},
                {{30, 50}, {70, 50}},
                Ellipse{{50, 50}, 20, 10}},
        SvgCase{"PathArcFlagsWithoutSeparators",
                "<path" + kS + "d=\"M0 50A50 50 0 0150 0\"/>",
                1,
                {{50 - 50 * std::cos(CV_PI / 4), 50 - 50 * std::sin(CV_PI / 4)}},
                {{0, 50}, {50, 0}},
                Ellipse{{50, 50}, 50, 50}}),
    [](const ::testing::TestParamInfo<SvgCase>& p_oInfo) { return p_oInfo.param.sName; });

// Its ends (1, 0) and (2, 1) are off the origin and differ in x and y, so swapped axes or a wrong
// sign show up in the transformed ends. It is built from kS and has to stay below it, since these
// strings are initialised in order of definition.
const std::string kUnitLine = "<line" + kS + "x1=\"1\" y1=\"0\" x2=\"2\" y2=\"1\"/>";

// The ends are the unit line's, mapped by hand. Matrix (1 2 3 4 5 6) sends (2, 1) to (2 + 3 + 5, 4
// + 4 + 6) = (10, 14). Rotating 90 degrees about (1, 0) takes the offset (1, 1) to (-1, 1), hence
// (0, 1). The nested viewport scales by 20 / 10 and then adds its corner, so (1, 0) lands on (12,
// 10). The scaled circle also runs the ellipse check, which holds the tolerance after scaling, in
// page units.
INSTANTIATE_TEST_SUITE_P(
    Transforms, SvgElements,
    ::testing::Values(
        SvgCase{"Translate",
                "<g transform=\"translate(10 20)\">" + kUnitLine + "</g>",
                1,
                {},
                {{11, 20}, {12, 21}},
                {}},
        SvgCase{"TranslateX",
                "<g transform=\"translate(10)\">" + kUnitLine + "</g>",
                1,
                {},
                {{11, 0}, {12, 1}},
                {}},
        SvgCase{"Scale",
                "<g transform=\"scale(2)\">" + kUnitLine + "</g>",
                1,
                {},
                {{2, 0}, {4, 2}},
                {}},
        SvgCase{"ScaleXY",
                "<g transform=\"scale(2, 3)\">" + kUnitLine + "</g>",
                1,
                {},
                {{2, 0}, {4, 3}},
                {}},
        SvgCase{"Rotate",
                "<g transform=\"rotate(90)\">" + kUnitLine + "</g>",
                1,
                {},
                {{0, 1}, {-1, 2}},
                {}},
        SvgCase{"RotateAboutAPoint",
                "<g transform=\"rotate(90 1 0)\">" + kUnitLine + "</g>",
                1,
                {},
                {{1, 0}, {0, 1}},
                {}},
        SvgCase{"SkewX",
                "<g transform=\"skewX(45)\">" + kUnitLine + "</g>",
                1,
                {},
                {{1, 0}, {3, 1}},
                {}},
        SvgCase{"SkewY",
                "<g transform=\"skewY(45)\">" + kUnitLine + "</g>",
                1,
                {},
                {{1, 1}, {2, 3}},
                {}},
        SvgCase{"Matrix",
                "<line" + kS +
                    "transform=\"matrix(1 2 3 4 5 6)\" x1=\"1\" y1=\"0\" x2=\"2\" y2=\"1\"/>",
                1,
                {},
                {{6, 8}, {10, 14}},
                {}},
        // A list applies right to left: rotate first, then translate.
        SvgCase{"List",
                "<g transform=\"translate(10,0) rotate(90)\">" + kUnitLine + "</g>",
                1,
                {},
                {{10, 1}, {9, 2}},
                {}},
        SvgCase{
            "NestedGroups",
            "<g transform=\"translate(10 0)\"><g transform=\"scale(2)\">" + kUnitLine + "</g></g>",
            1,
            {},
            {{12, 0}, {14, 2}},
            {}},
        SvgCase{"NestedSvgViewport",
                "<svg x=\"10\" y=\"10\" width=\"20\" height=\"20\" viewBox=\"0 0 10 10\">" +
                    kUnitLine + "</svg>",
                1,
                {},
                {{12, 10}, {14, 12}},
                {}},
        SvgCase{"ScaledCircleStaysRound",
                "<g transform=\"scale(2)\"><circle" + kS + "cx=\"10\" cy=\"10\" r=\"5\"/></g>",
                1,
                {{30, 20}},
                {},
                Ellipse{{20, 20}, 10, 10}}),
    [](const ::testing::TestParamInfo<SvgCase>& p_oInfo) { return p_oInfo.param.sName; });

// A row with 0 strokes still needs a successful read: leaving an element out isn't an error. The
// rows pin down precedence as well: a style declaration beats the attribute of the same name, a
// stroke set on a group reaches its children, and a child can make itself visible again inside a
// hidden group.
INSTANTIATE_TEST_SUITE_P(
    Style, SvgElements,
    ::testing::Values(
        SvgCase{"NoStrokeIsNotDrawn", "<line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"/>", 0, {}, {}, {}},
        SvgCase{"StrokeNone",
                "<line stroke=\"none\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"/>",
                0,
                {},
                {},
                {}},
        SvgCase{"StrokeInherited",
                "<g stroke=\"red\"><line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"/></g>",
                1,
                {},
                {{0, 0}, {1, 1}},
                {}},
        SvgCase{"StrokeFromStyle",
                "<line style=\"fill:none; stroke: #000\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"/>",
                1,
                {},
                {{0, 0}, {1, 1}},
                {}},
        SvgCase{
            "StyleOverridesAttribute",
            "<line stroke=\"black\" style=\"stroke:none\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"/>",
            0,
            {},
            {},
            {}},
        SvgCase{"DisplayNone", "<g display=\"none\">" + kUnitLine + "</g>", 0, {}, {}, {}},
        SvgCase{
            "VisibilityHidden", "<g visibility=\"hidden\">" + kUnitLine + "</g>", 0, {}, {}, {}},
        SvgCase{"VisibleInsideHidden",
                "<g visibility=\"hidden\"><line visibility=\"visible\"" + kS +
                    "x1=\"1\" y1=\"0\" x2=\"2\" y2=\"1\"/></g>",
                1,
                {},
                {{1, 0}, {2, 1}},
                {}},
        SvgCase{"DefsAreNotDrawn", "<defs>" + kUnitLine + "</defs>", 0, {}, {}, {}}),
    [](const ::testing::TestParamInfo<SvgCase>& p_oInfo) { return p_oInfo.param.sName; });

// The first rect and the circle name no fill, and SVG's initial fill is black, so both count as
// filled. The counts overlap on purpose: three shapes give two strokes and two fills, with the
// circle in both lists.
TEST(SvgDrawing, FillsAreKeptApartFromStrokes) {
  const plot::SvgRead l_oRead = readText(
      page("<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"/>"
           "<circle stroke=\"black\" cx=\"50\" cy=\"50\" r=\"5\"/>"
           "<rect fill=\"none\" stroke=\"black\" x=\"0\" y=\"0\" width=\"5\" height=\"5\"/>"));
  ASSERT_TRUE(l_oRead.oDrawing) << l_oRead.sError;
  // The black rect is filled only, the circle filled and stroked, the last rect stroked only.
  EXPECT_EQ(l_oRead.oDrawing->vStrokes.size(), 2u);
  // Guards the indexing below, which also fixes the order: fills come in document order, the rect
  // before the circle.
  ASSERT_EQ(l_oRead.oDrawing->vFills.size(), 2u);
  EXPECT_FALSE(l_oRead.oDrawing->vFills[0].bStroked);
  EXPECT_TRUE(l_oRead.oDrawing->vFills[1].bStroked);
  // The rect's fill as one closed square.
  ASSERT_EQ(l_oRead.oDrawing->vFills[0].vPolygons.size(), 1u);
  const plot::Polyline& l_vSquare = l_oRead.oDrawing->vFills[0].vPolygons[0];
  // Compared exactly, not within a tolerance: closing a polygon has to repeat its first point. The
  // length below, 4 x 20 = 80, depends on that too, as without the closing side it would be 60.
  EXPECT_EQ(l_vSquare.front(), l_vSquare.back());
  EXPECT_NEAR(plot::polylineLength(l_vSquare), 80.0, 1e-4);
}

// The width and height in cm differ from the viewBox on purpose. The page has to take its size
// from the viewBox, 200 x 100, and the viewBox corner becomes the origin, so (10, 20) moves to (0,
// 0) and (30, 20) to (20, 0).
TEST(SvgDrawing, ThePageIsTheViewBoxFromItsCorner) {
  const plot::SvgRead l_oRead = readText(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10cm\" height=\"5cm\" viewBox=\"10 20 "
      "200 100\"><line" +
      kS + "x1=\"10\" y1=\"20\" x2=\"30\" y2=\"20\"/></svg>");
  ASSERT_TRUE(l_oRead.oDrawing) << l_oRead.sError;
  EXPECT_EQ(l_oRead.oDrawing->oPage, cv::Size2f(200, 100));
  ASSERT_EQ(l_oRead.oDrawing->vStrokes.size(), 1u);
  // Exact equality works because the coordinates are small whole numbers. It also demands that a
  // straight line stays at two points, with none added by flattening.
  EXPECT_EQ(l_oRead.oDrawing->vStrokes[0], (plot::Polyline{{0, 0}, {20, 0}}));
}

struct UnitCase {
  std::string sLength;
  // Unset means the text has to be refused, which is different from a length of 0.
  std::optional<double> oPx;
};

class SvgLengths : public ::testing::TestWithParam<UnitCase> {};

TEST_P(SvgLengths, AreInPxAtNinetySixToTheInch) {
  const std::optional<double> l_oPx = plot::svgLengthPx(GetParam().sLength);
  // Compares whether there is a value before comparing the value, so a refused text that should
  // parse, or the reverse, stops here and neither optional is dereferenced while empty.
  ASSERT_EQ(l_oPx.has_value(), GetParam().oPx.has_value()) << GetParam().sLength;
  if (l_oPx) {
    EXPECT_NEAR(*l_oPx, *GetParam().oPx, 1e-9) << GetParam().sLength;
  }
}

// Several rows are one inch in another unit and so share the result 96. The row with blanks
// combines outer spaces, an exponent and a space before the unit: 15 mm is 15 * 96 / 25.4, about
// 56.7 px. "1em" begins like a number with an exponent but still has to be refused.
INSTANTIATE_TEST_SUITE_P(
    Units, SvgLengths,
    ::testing::Values(UnitCase{"12", 12.0}, UnitCase{"12px", 12.0}, UnitCase{"1in", 96.0},
                      UnitCase{"25.4mm", 96.0}, UnitCase{"2.54cm", 96.0}, UnitCase{"72pt", 96.0},
                      UnitCase{"6pc", 96.0}, UnitCase{" 1.5e1 mm ", 15 * 96 / 25.4},
                      UnitCase{"1em", std::nullopt}, UnitCase{"wide", std::nullopt},
                      UnitCase{"", std::nullopt}));

// With no viewBox, one user unit is one px, so lengths with units inside the drawing convert at
// the same rate as the page: 2cm gives a height of about 75.6 and the line's 1mm end lies at about
// 3.78.
TEST(SvgDrawing, WithoutAViewBoxThePageIsItsWidthAndHeightInPx) {
  const plot::SvgRead l_oRead =
      readText("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1in\" height=\"2cm\"><line" + kS +
               "x1=\"0\" y1=\"0\" x2=\"1mm\" y2=\"0\"/></svg>");
  ASSERT_TRUE(l_oRead.oDrawing) << l_oRead.sError;
  EXPECT_NEAR(l_oRead.oDrawing->oPage.width, 96.0, 1e-4);
  EXPECT_NEAR(l_oRead.oDrawing->oPage.height, 2.0 * 96.0 / 2.54, 1e-4);
  ASSERT_EQ(l_oRead.oDrawing->vStrokes.size(), 1u);
  EXPECT_NEAR(l_oRead.oDrawing->vStrokes[0].back().x, 96.0 / 25.4, 1e-4);
}

struct BrokenCase {
  std::string sName;
  std::string sText;
  // A prefix is enough, so a row can leave out the tail of a message, such as the detail that
  // follows "not valid XML: ".
  std::string sError;  // the start of the error
};

void PrintTo(const BrokenCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class SvgBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SvgBroken, GivesNoDrawingAndSaysWhatIsWrong) {
  const plot::SvgRead l_oRead = readText(GetParam().sText);
  EXPECT_FALSE(l_oRead.oDrawing);
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with". A plain find would also accept the text in the middle of the message.
  EXPECT_EQ(l_oRead.sError.rfind(GetParam().sError, 0), 0u) << l_oRead.sError;
  // The message has to stay on one line even when the text it reports on is malformed.
  EXPECT_EQ(l_oRead.sError.find('\n'), std::string::npos);
}

// The rows run from the whole text down to single attributes. "NoPage" has neither a viewBox nor a
// width and height, so no page size can be derived. "BadPathData" gives L one number where it
// takes a pair. Rows about an element expect its tag, its line and, for an attribute such as
// transform or r, the rejected value in quotes, so rewording those messages in the reader means
// changing these rows as well.
INSTANTIATE_TEST_SUITE_P(
    Files, SvgBroken,
    ::testing::Values(
        BrokenCase{"NotXml", "just text", "not valid XML: "},
        BrokenCase{"Unclosed", "<svg viewBox=\"0 0 1 1\"><g></svg>", "not valid XML: "},
        BrokenCase{"Empty", "", "not valid XML"},
        BrokenCase{"NotSvg", "<html><body/></html>",
                   "not an SVG drawing (its root element is <html>)"},
        BrokenCase{"NoPage", "<svg><line" + kS + "x2=\"1\"/></svg>", "it has no page"},
        BrokenCase{"BadViewBox", "<svg viewBox=\"0 0 -1 1\"/>", "its viewBox '0 0 -1 1'"},
        BrokenCase{"BadPathData", page("<path" + kS + "d=\"M0 0 L 1\"/>"),
                   "<path> on line 1: its path data is malformed"},
        BrokenCase{"UnknownPathCommand", page("<path" + kS + "d=\"M0 0 X 1 1\"/>"),
                   "<path> on line 1: its path data is malformed: unknown command 'X'"},
        BrokenCase{"BadTransform", page("<g transform=\"spin(3)\"/>"),
                   "<g> on line 1: its transform 'spin(3)' is malformed"},
        BrokenCase{"BadLength", page("<circle" + kS + "r=\"big\"/>"),
                   "<circle> on line 1: its r 'big' is not a length"}),
    [](const ::testing::TestParamInfo<BrokenCase>& p_oInfo) { return p_oInfo.param.sName; });

}  // namespace
