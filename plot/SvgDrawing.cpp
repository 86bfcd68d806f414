/*
 * Reads an SVG file into a page size plus flat polylines: strokes to draw and polygons to fill.
 * readSvg parses the XML, settles the page and its mapping, then hands the root to Reader, which
 * walks the tree depth first and passes transforms and inherited paint down by value. Each
 * drawable element gets a fresh PathBuilder that flattens curves in the element's own coordinates
 * and stores the points already mapped to the page. NumberReader is the shared scanner for path
 * data, point lists, transforms, view boxes and lengths. The first malformed path, point list,
 * transform or shape length ends the walk, and the caller gets an error text instead of a partial
 * drawing.
 */
#include "SvgDrawing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace plot {

namespace {

// SVG lengths follow the CSS px, 96 to the inch; svgLengthPx derives its physical units from these
// two constants.
constexpr double kPxPerInch = 96.0;
constexpr double kMmPerInch = 25.4;
// Bounds the halving of one cubic: at depth 16 it has become at most 2^16 = 65536 lines, so a
// curve that never tests flat still ends.
constexpr int kMaxCurveDepth = 16;
constexpr double kPi = 3.14159265358979323846;

// An affine map [a c e; b d f] as SVG writes it.
struct Affine {
  // The defaults form the identity, so an Affine left untouched changes nothing.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  cv::Point2f apply(double p_fX, double p_fY) const {
    return cv::Point2f(static_cast<float>(a * p_fX + c * p_fY + e),
                       static_cast<float>(b * p_fX + d * p_fY + f));
  }
  // This map after p_oInner: (this * inner)(p) = this(inner(p)).
  Affine times(const Affine& p_oInner) const {
    // The linear part is a plain 2x2 product; the inner offset (e, f) goes through this map's
    // linear part before this map's own offset is added.
    return Affine{a * p_oInner.a + c * p_oInner.b,     b * p_oInner.a + d * p_oInner.b,
                  a * p_oInner.c + c * p_oInner.d,     b * p_oInner.c + d * p_oInner.d,
                  a * p_oInner.e + c * p_oInner.f + e, b * p_oInner.e + d * p_oInner.f + f};
  }
  // The largest stretch of a length [1]: the larger singular value.
  double stretch() const {
    // P and Q are the squared lengths of the two columns and R is their dot product, the entries
    // of the matrix times its transpose. The root of its larger eigenvalue is the stretch. For
    // scale(2, 3): P = 4, Q = 9, R = 0, half sum 6.5, root 2.5, so sqrt(9) = 3.
    const double l_fP = a * a + b * b, l_fQ = c * c + d * d, l_fR = a * c + b * d;
    const double l_fHalfSum = 0.5 * (l_fP + l_fQ);
    const double l_fRoot = std::sqrt(0.25 * (l_fP - l_fQ) * (l_fP - l_fQ) + l_fR * l_fR);
    return std::sqrt(l_fHalfSum + l_fRoot);
  }
};

Affine translation(double p_fX, double p_fY) { return Affine{1, 0, 0, 1, p_fX, p_fY}; }

// Reads numbers as SVG writes them: signs and dots start new numbers ("1-2", "1.5.5").
class NumberReader {
 public:
  explicit NumberReader(std::string p_sText) : m_sText(std::move(p_sText)) {}
  // Takes a whole run of spaces and commas at once, so the number of commas between two values is
  // not checked.
  void skipSeparators() {
    while (
        m_iAt < m_sText.size() &&
        (std::isspace(static_cast<unsigned char>(m_sText[m_iAt])) != 0 || m_sText[m_iAt] == ',')) {
      ++m_iAt;
    }
  }
  // Moves past trailing separators first, so text that ends in spaces or commas counts as
  // finished.
  bool atEnd() {
    skipSeparators();
    return m_iAt >= m_sText.size();
  }
  // Leaves the position on the character it returns, which lets take() or flag() consume exactly
  // that one. '\0' stands for the end of the text.
  char peek() {
    skipSeparators();
    return m_iAt < m_sText.size() ? m_sText[m_iAt] : '\0';
  }
  // Does not skip separators, so it follows a peek() that has already done so.
  char take() { return m_iAt < m_sText.size() ? m_sText[m_iAt++] : '\0'; }
  bool startsNumber() {
    const char l_c = peek();
    return std::isdigit(static_cast<unsigned char>(l_c)) != 0 || l_c == '-' || l_c == '+' ||
           l_c == '.';
  }
  // Scans sign, digits, dot, digits and exponent by hand, then converts just that slice. "1.5.5"
  // stops at the second dot and gives 1.5, the next call .5; "1-2" gives 1 and then -2. Without
  // any digit it returns nothing and stays put after the separators.
  std::optional<double> number() {
    skipSeparators();
    std::size_t l_i = m_iAt;
    const auto l_fnDigits = [&]() {
      const std::size_t l_iFrom = l_i;
      while (l_i < m_sText.size() && std::isdigit(static_cast<unsigned char>(m_sText[l_i])) != 0) {
        ++l_i;
      }
      return l_i > l_iFrom;
    };
    if (l_i < m_sText.size() && (m_sText[l_i] == '-' || m_sText[l_i] == '+')) {
      ++l_i;
    }
    bool l_bDigits = l_fnDigits();
    if (l_i < m_sText.size() && m_sText[l_i] == '.') {
      ++l_i;
      // The call stands on the left of || because it must run to consume the fraction even when
      // digits came before the dot. So "5." and ".5" are numbers and "." is not.
      l_bDigits = l_fnDigits() || l_bDigits;
    }
    if (!l_bDigits) {
      return std::nullopt;
    }
    // An 'e' belongs to the number only when digits follow, after a sign or not. In "2em" the
    // number ends after the 2 and "em" is left over as the unit.
    if (l_i < m_sText.size() && (m_sText[l_i] == 'e' || m_sText[l_i] == 'E')) {
      std::size_t l_iExponent = l_i + 1;
      if (l_iExponent < m_sText.size() &&
          (m_sText[l_iExponent] == '-' || m_sText[l_iExponent] == '+')) {
        ++l_iExponent;
      }
      if (l_iExponent < m_sText.size() &&
          std::isdigit(static_cast<unsigned char>(m_sText[l_iExponent])) != 0) {
        l_i = l_iExponent;
        l_fnDigits();
      }
    }
    // Only the scanned slice goes to strtod, which on its own would read further forms such as
    // hexadecimal.
    const double l_fValue = std::strtod(m_sText.substr(m_iAt, l_i - m_iAt).c_str(), nullptr);
    m_iAt = l_i;
    // A value too large for a double, such as 1e999, comes back infinite and is refused here, so
    // no infinity gets into the coordinates.
    if (!std::isfinite(l_fValue)) {
      return std::nullopt;
    }
    return l_fValue;
  }
  // An arc flag: one character 0 or 1, with or without a separator after it.
  std::optional<bool> flag() {
    const char l_c = peek();
    if (l_c != '0' && l_c != '1') {
      return std::nullopt;
    }
    // Steps over one character only, because flags may be run together with what follows: in
    // "0110" two calls read 0 and 1, and number() then reads 10.
    ++m_iAt;
    return l_c == '1';
  }
  // At most 20 characters from the current position, to keep error messages short.
  std::string rest() const { return m_sText.substr(m_iAt, 20); }
  // Where the last read stopped; svgLengthPx takes the unit from here on.
  std::size_t position() const { return m_iAt; }

 private:
  std::string m_sText;
  std::size_t m_iAt = 0;
};

// A path being flattened in the element's own coordinates; points mapped as they come.
class PathBuilder {
 public:
  // The tolerance arrives in page units but flatness is tested before mapping, so it is divided by
  // the map's largest stretch: 0.1 under a map that enlarges 4 times becomes 0.025. The inner
  // floor avoids a division by zero for a collapsed map, the outer one keeps the tolerance above
  // 0.
  PathBuilder(const Affine& p_oMap, double p_fTolerance)
      : m_oMap(p_oMap),
        m_fTolerance(std::max(1e-6, p_fTolerance / std::max(1e-12, p_oMap.stretch()))) {}

  // Ends the previous subpath as an open one, then starts the new one with its first point. A move
  // with nothing drawn after it leaves a single point, which finish() drops.
  void moveTo(double p_fX, double p_fY) {
    finish(false);
    m_fX = m_fStartX = p_fX;
    m_fY = m_fStartY = p_fY;
    m_vCurrent = {m_oMap.apply(p_fX, p_fY)};
  }
  // The current point stays in the element's coordinates, since relative commands and control
  // points are worked out there; only the stored copy is mapped.
  void lineTo(double p_fX, double p_fY) {
    m_fX = p_fX;
    m_fY = p_fY;
    m_vCurrent.push_back(m_oMap.apply(p_fX, p_fY));
  }
  void cubicTo(double p_fX1, double p_fY1, double p_fX2, double p_fY2, double p_fX, double p_fY) {
    // The current point is passed by value: the recursion calls lineTo, which moves m_fX and m_fY
    // while the halves are still being worked on.
    cubic(m_fX, m_fY, p_fX1, p_fY1, p_fX2, p_fY2, p_fX, p_fY, 0);
  }
  void quadraticTo(double p_fX1, double p_fY1, double p_fX, double p_fY) {
    // Raises the degree without changing the curve: each cubic control point lies two thirds of
    // the way from an end to the quadratic's control point. Along one axis, from 0 to 6 with
    // control 3, they are 2 and 4.
    cubicTo(m_fX + 2.0 / 3.0 * (p_fX1 - m_fX), m_fY + 2.0 / 3.0 * (p_fY1 - m_fY),
            p_fX + 2.0 / 3.0 * (p_fX1 - p_fX), p_fY + 2.0 / 3.0 * (p_fY1 - p_fY), p_fX, p_fY);
  }
  // The endpoint arc of SVG: centre, angles and radii as its implementation notes derive them.
  void arcTo(double p_fRx, double p_fRy, double p_fAxisDeg, bool p_bLarge, bool p_bSweep,
             double p_fX, double p_fY) {
    double l_fRx = std::fabs(p_fRx), l_fRy = std::fabs(p_fRy);
    // An arc that ends where it starts is left out. Going on would also make the denominator below
    // 0, as both half differences vanish.
    if ((p_fX == m_fX && p_fY == m_fY)) {
      return;
    }
    if (l_fRx == 0.0 || l_fRy == 0.0) {
      lineTo(p_fX, p_fY);
      return;
    }
    const double l_fPhi = p_fAxisDeg * kPi / 180.0;
    const double l_fCos = std::cos(l_fPhi), l_fSin = std::sin(l_fPhi);
    // Half the chord, turned into the ellipse's own axes. There the centre has a closed form, and
    // the two ends are (x1, y1) and (-x1, -y1) about the chord's middle.
    const double l_fDx = 0.5 * (m_fX - p_fX), l_fDy = 0.5 * (m_fY - p_fY);
    const double l_fX1 = l_fCos * l_fDx + l_fSin * l_fDy;
    const double l_fY1 = -l_fSin * l_fDx + l_fCos * l_fDy;
    const double l_fLambda = (l_fX1 * l_fX1) / (l_fRx * l_fRx) + (l_fY1 * l_fY1) / (l_fRy * l_fRy);
    // Above 1 the radii are too small to span the chord, so both grow by the same factor until
    // they just reach. A chord of 10 with radii 4 gives 25 / 16 = 1.5625, and the radii become 4 *
    // 1.25 = 5.
    if (l_fLambda > 1.0) {
      l_fRx *= std::sqrt(l_fLambda);
      l_fRy *= std::sqrt(l_fLambda);
    }
    const double l_fNumerator = l_fRx * l_fRx * l_fRy * l_fRy - l_fRx * l_fRx * l_fY1 * l_fY1 -
                                l_fRy * l_fRy * l_fX1 * l_fX1;
    const double l_fDenominator = l_fRx * l_fRx * l_fY1 * l_fY1 + l_fRy * l_fRy * l_fX1 * l_fX1;
    // Just after the radii have been enlarged the numerator is 0 but for rounding; the max keeps a
    // tiny negative value out of the square root.
    double l_fFactor = std::sqrt(std::max(0.0, l_fNumerator / l_fDenominator));
    // Two ellipses of these radii pass through both ends, with centres on opposite sides of the
    // chord. The two flags together choose one.
    if (p_bLarge == p_bSweep) {
      l_fFactor = -l_fFactor;
    }
    const double l_fCx1 = l_fFactor * l_fRx * l_fY1 / l_fRy;
    const double l_fCy1 = -l_fFactor * l_fRy * l_fX1 / l_fRx;
    const double l_fCx = l_fCos * l_fCx1 - l_fSin * l_fCy1 + 0.5 * (m_fX + p_fX);
    const double l_fCy = l_fSin * l_fCx1 + l_fCos * l_fCy1 + 0.5 * (m_fY + p_fY);
    // Start angle and sweep are parameters of the ellipse, measured after dividing by the radii.
    // The raw difference can go the wrong way round, so a full turn is added or taken off to match
    // the sweep flag: from 170 to -170 degrees is -340, which becomes +20 for a positive sweep.
    const double l_fStart = std::atan2((l_fY1 - l_fCy1) / l_fRy, (l_fX1 - l_fCx1) / l_fRx);
    double l_fSweep = std::atan2((-l_fY1 - l_fCy1) / l_fRy, (-l_fX1 - l_fCx1) / l_fRx) - l_fStart;
    if (p_bSweep && l_fSweep < 0.0) {
      l_fSweep += 2.0 * kPi;
    } else if (!p_bSweep && l_fSweep > 0.0) {
      l_fSweep -= 2.0 * kPi;
    }
    // Adds at least one point, so the last stored point is the arc's end and can be replaced
    // below. The current point is set exactly too, so that later relative commands do not inherit
    // the rounding.
    ellipseArc(l_fCx, l_fCy, l_fRx, l_fRy, l_fPhi, l_fStart, l_fSweep);
    // The exact end point, not the one rounded through the angles.
    m_vCurrent.back() = m_oMap.apply(p_fX, p_fY);
    m_fX = p_fX;
    m_fY = p_fY;
  }
  // Points along an ellipse from angle p_fStart over p_fSweep [rad], the first left out.
  void ellipseArc(double p_fCx, double p_fCy, double p_fRx, double p_fRy, double p_fPhi,
                  double p_fStart, double p_fSweep) {
    // A chord over the angle s strays r * (1 - cos(s / 2)) from a circle of radius r; solving for
    // the tolerance gives the step. Radius 10 and tolerance 0.1 give about 0.283 rad, so 23 steps
    // for a full turn. The larger radius is used for an ellipse, and a radius within the tolerance
    // takes quarter turns.
    const double l_fRadius = std::max(p_fRx, p_fRy);
    const double l_fStep =
        l_fRadius > m_fTolerance ? 2.0 * std::acos(1.0 - m_fTolerance / l_fRadius) : kPi / 2.0;
    // The floor on the step holds a full turn to at most 6284 points, however fine the tolerance.
    const int l_iSteps =
        std::max(1, static_cast<int>(std::ceil(std::fabs(p_fSweep) / std::max(l_fStep, 1e-3))));
    const double l_fCos = std::cos(p_fPhi), l_fSin = std::sin(p_fPhi);
    for (int l_i = 1; l_i <= l_iSteps; ++l_i) {
      // Each angle is computed from the start, not by adding steps, so rounding does not build up
      // along the arc.
      const double l_fAngle = p_fStart + p_fSweep * l_i / l_iSteps;
      const double l_fEx = p_fRx * std::cos(l_fAngle), l_fEy = p_fRy * std::sin(l_fAngle);
      lineTo(p_fCx + l_fCos * l_fEx - l_fSin * l_fEy, p_fCy + l_fSin * l_fEx + l_fCos * l_fEy);
    }
  }
  // Goes back to the start of the subpath and leaves that point as the beginning of a new one,
  // because a path may go on after a close without another move. If nothing follows, the lone
  // point is dropped by finish().
  void close() {
    if (!m_vCurrent.empty()) {
      m_fX = m_fStartX;
      m_fY = m_fStartY;
      finish(true);
      m_vCurrent = {m_oMap.apply(m_fX, m_fY)};
    }
  }
  // In the element's coordinates, as parsePathData needs them for relative commands.
  double x() const { return m_fX; }
  double y() const { return m_fY; }
  // The subpaths so far; an unclosed last one ends the path open.
  std::vector<std::pair<Polyline, bool>> done() {
    // Hands the collected subpaths over by moving them out, so it is the last call on a builder.
    finish(false);
    return std::move(m_vDone);
  }

 private:
  void cubic(double p_fX0, double p_fY0, double p_fX1, double p_fY1, double p_fX2, double p_fY2,
             double p_fX3, double p_fY3, int p_iDepth) {
    // Flat when both control points lie within the tolerance of the chord.
    const double l_fDx = p_fX3 - p_fX0, l_fDy = p_fY3 - p_fY0;
    const double l_fChord = std::hypot(l_fDx, l_fDy);
    const auto l_fnOff = [&](double p_fX, double p_fY) {
      // With the ends in one place, as in a loop, there is no chord direction to measure from, so
      // the distance to that place is used. This also avoids dividing by 0.
      if (l_fChord < 1e-12) {
        return std::hypot(p_fX - p_fX0, p_fY - p_fY0);
      }
      // The cross product with the chord over the chord's length: the perpendicular distance.
      return std::fabs((p_fX - p_fX0) * l_fDy - (p_fY - p_fY0) * l_fDx) / l_fChord;
    };
    if (p_iDepth >= kMaxCurveDepth ||
        std::max(l_fnOff(p_fX1, p_fY1), l_fnOff(p_fX2, p_fY2)) <= m_fTolerance) {
      lineTo(p_fX3, p_fY3);
      return;
    }
    // De Casteljau's halving: midpoints of midpoints give the point at the middle of the curve and
    // the control points of both halves.
    const double l_fX01 = 0.5 * (p_fX0 + p_fX1), l_fY01 = 0.5 * (p_fY0 + p_fY1);
    const double l_fX12 = 0.5 * (p_fX1 + p_fX2), l_fY12 = 0.5 * (p_fY1 + p_fY2);
    const double l_fX23 = 0.5 * (p_fX2 + p_fX3), l_fY23 = 0.5 * (p_fY2 + p_fY3);
    const double l_fXa = 0.5 * (l_fX01 + l_fX12), l_fYa = 0.5 * (l_fY01 + l_fY12);
    const double l_fXb = 0.5 * (l_fX12 + l_fX23), l_fYb = 0.5 * (l_fY12 + l_fY23);
    const double l_fXm = 0.5 * (l_fXa + l_fXb), l_fYm = 0.5 * (l_fYa + l_fYb);
    // The first half must come before the second, since each flat piece appends its end point
    // straight to the polyline.
    cubic(p_fX0, p_fY0, l_fX01, l_fY01, l_fXa, l_fYa, l_fXm, l_fYm, p_iDepth + 1);
    cubic(l_fXm, l_fYm, l_fXb, l_fYb, l_fX23, l_fY23, p_fX3, p_fY3, p_iDepth + 1);
  }
  void finish(bool p_bClosed) {
    // Fewer than two points make no line and are dropped. The closing point is a copy of the
    // first, so the two ends of a closed subpath compare exactly equal.
    if (m_vCurrent.size() >= 2) {
      if (p_bClosed) {
        m_vCurrent.push_back(m_vCurrent.front());
      }
      m_vDone.emplace_back(std::move(m_vCurrent), p_bClosed);
    }
    m_vCurrent.clear();
  }

  Affine m_oMap;
  // In the element's coordinates, unlike the value given to the constructor.
  double m_fTolerance;
  // The current point and the start of the subpath, unmapped; the polylines below hold mapped
  // points.
  double m_fX = 0, m_fY = 0, m_fStartX = 0, m_fStartY = 0;
  Polyline m_vCurrent;
  std::vector<std::pair<Polyline, bool>> m_vDone;
};

// Path data into the builder; false at the first thing that is not path data.
bool parsePathData(const std::string& p_sData, PathBuilder& p_oPath, std::string& p_sWhere) {
  // Each turn of the loop reads one command with its full set of arguments and draws it. When no
  // letter comes, the previous command is repeated with the next arguments. What was drawn before
  // an error stays in the builder, and the caller discards it.
  NumberReader l_oReader(p_sData);
  char l_cCommand = '\0';
  double l_fLastControlX = 0, l_fLastControlY = 0;  // for S and T
  char l_cPrevious = '\0';
  while (!l_oReader.atEnd()) {
    if (std::isalpha(static_cast<unsigned char>(l_oReader.peek())) != 0) {
      l_cCommand = l_oReader.take();
      if (std::strchr("MmLlHhVvCcSsQqTtAaZz", l_cCommand) == nullptr) {
        p_sWhere = std::string("unknown command '") + l_cCommand + "'";
        return false;
      }
    } else if (l_cCommand == '\0' || l_cCommand == 'Z' || l_cCommand == 'z') {
      // A close takes no arguments, so repeating it on a number would never consume anything and
      // the loop would not end.
      p_sWhere = "a number without a command near '" + l_oReader.rest() + "'";
      return false;
    }
    const bool l_bRelative = std::islower(static_cast<unsigned char>(l_cCommand)) != 0;
    const char l_cUpper = static_cast<char>(std::toupper(static_cast<unsigned char>(l_cCommand)));
    // The base is taken once per command, so in a relative curve the control points and the end
    // all count from the point where the curve starts.
    const double l_fBaseX = l_bRelative ? p_oPath.x() : 0.0;
    const double l_fBaseY = l_bRelative ? p_oPath.y() : 0.0;
    static const std::map<char, int> kArguments = {{'M', 2}, {'L', 2}, {'H', 1}, {'V', 1},
                                                   {'C', 6}, {'S', 4}, {'Q', 4}, {'T', 2},
                                                   {'A', 7}, {'Z', 0}};
    // at() finds an entry because the letter has passed the list of known commands above.
    const int l_iCount = kArguments.at(l_cUpper);
    double l_aArg[7] = {0, 0, 0, 0, 0, 0, 0};
    bool l_aFlags[2] = {false, false};
    for (int l_i = 0; l_i < l_iCount; ++l_i) {
      // Arguments 3 and 4 of an arc are its flags. They need flag(), as number() would read "01"
      // as one value; their places in l_aArg stay 0.
      if (l_cUpper == 'A' && (l_i == 3 || l_i == 4)) {
        const std::optional<bool> l_oFlag = l_oReader.flag();
        if (!l_oFlag) {
          p_sWhere = "an arc flag expected near '" + l_oReader.rest() + "'";
          return false;
        }
        l_aFlags[l_i - 3] = *l_oFlag;
        continue;
      }
      const std::optional<double> l_oValue = l_oReader.number();
      if (!l_oValue) {
        p_sWhere = std::string("a number expected after '") + l_cCommand + "' near '" +
                   l_oReader.rest() + "'";
        return false;
      }
      l_aArg[l_i] = *l_oValue;
    }
    const bool l_bSmoothAfterCubic = l_cPrevious == 'C' || l_cPrevious == 'S';
    const bool l_bSmoothAfterQuadratic = l_cPrevious == 'Q' || l_cPrevious == 'T';
    // Taken before the command is drawn, as drawing moves the builder's current point.
    const double l_fX0 = p_oPath.x(), l_fY0 = p_oPath.y();
    // A smooth curve's first control point: the last one mirrored in the current point, when
    // the previous command was a curve of the same kind; else the current point.
    const auto l_fnReflected = [&](bool p_bAfterSameKind) {
      // Mirroring adds the same step on the far side: a last control point (8, 3) and a current
      // point (10, 0) give (12, -3).
      return p_bAfterSameKind
                 ? cv::Point2d(2 * l_fX0 - l_fLastControlX, 2 * l_fY0 - l_fLastControlY)
                 : cv::Point2d(l_fX0, l_fY0);
    };
    switch (l_cUpper) {
      case 'M':
        p_oPath.moveTo(l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1]);
        // "M0 0 10 0 10 10" is thus one move and two lines, and after 'm' the further pairs stay
        // relative.
        l_cCommand = l_bRelative ? 'l' : 'L';  // further pairs are lines
        break;
      case 'L':
        p_oPath.lineTo(l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1]);
        break;
      case 'H':
        p_oPath.lineTo(l_fBaseX + l_aArg[0], l_fY0);
        break;
      case 'V':
        p_oPath.lineTo(l_fX0, l_fBaseY + l_aArg[0]);
        break;
      case 'C':
        p_oPath.cubicTo(l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1], l_fBaseX + l_aArg[2],
                        l_fBaseY + l_aArg[3], l_fBaseX + l_aArg[4], l_fBaseY + l_aArg[5]);
        // The second control point is the one a following S mirrors; it is kept in absolute form
        // whichever case the letter had.
        l_fLastControlX = l_fBaseX + l_aArg[2];
        l_fLastControlY = l_fBaseY + l_aArg[3];
        break;
      case 'S': {
        const cv::Point2d l_oFirst = l_fnReflected(l_bSmoothAfterCubic);
        p_oPath.cubicTo(l_oFirst.x, l_oFirst.y, l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1],
                        l_fBaseX + l_aArg[2], l_fBaseY + l_aArg[3]);
        // S states only its second control point, and that is what the next S mirrors.
        l_fLastControlX = l_fBaseX + l_aArg[0];
        l_fLastControlY = l_fBaseY + l_aArg[1];
        break;
      }
      case 'Q':
        p_oPath.quadraticTo(l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1], l_fBaseX + l_aArg[2],
                            l_fBaseY + l_aArg[3]);
        l_fLastControlX = l_fBaseX + l_aArg[0];
        l_fLastControlY = l_fBaseY + l_aArg[1];
        break;
      case 'T': {
        const cv::Point2d l_oControl = l_fnReflected(l_bSmoothAfterQuadratic);
        p_oPath.quadraticTo(l_oControl.x, l_oControl.y, l_fBaseX + l_aArg[0], l_fBaseY + l_aArg[1]);
        // T states no control point, so the derived one is kept, and a chain of T commands mirrors
        // it again each time.
        l_fLastControlX = l_oControl.x;
        l_fLastControlY = l_oControl.y;
        break;
      }
      case 'A':
        // Radii, axis angle and flags are the same for 'A' and 'a'; only the end point is
        // relative.
        p_oPath.arcTo(l_aArg[0], l_aArg[1], l_aArg[2], l_aFlags[0], l_aFlags[1],
                      l_fBaseX + l_aArg[5], l_fBaseY + l_aArg[6]);
        break;
      default:  // 'Z'
        p_oPath.close();
        break;
    }
    l_cPrevious = l_cUpper;
  }
  return true;
}

// xmlGetProp returns an allocated copy, which is freed here once it is in a string. An absent
// attribute and an empty one both come back empty; hasAttribute tells them apart.
std::string attribute(const xmlNode* p_pNode, const char* p_sName) {
  xmlChar* l_pValue = xmlGetProp(p_pNode, reinterpret_cast<const xmlChar*>(p_sName));
  if (l_pValue == nullptr) {
    return std::string();
  }
  std::string l_sValue(reinterpret_cast<const char*>(l_pValue));
  xmlFree(l_pValue);
  return l_sValue;
}

bool hasAttribute(const xmlNode* p_pNode, const char* p_sName) {
  return xmlHasProp(p_pNode, reinterpret_cast<const xmlChar*>(p_sName)) != nullptr;
}

// Once a first character other than white space is found, a last one must exist too, so the length
// below needs no check of its own.
std::string trimmed(const std::string& p_sText) {
  const std::size_t l_iFirst = p_sText.find_first_not_of(" \t\r\n");
  if (l_iFirst == std::string::npos) {
    return std::string();
  }
  return p_sText.substr(l_iFirst, p_sText.find_last_not_of(" \t\r\n") - l_iFirst + 1);
}

// A presentation property: from the style attribute, else the attribute of that name.
std::string property(const xmlNode* p_pNode, const std::string& p_sName) {
  const std::string l_sStyle = attribute(p_pNode, "style");
  std::size_t l_iFrom = 0;
  while (l_iFrom < l_sStyle.size()) {
    std::size_t l_iEnd = l_sStyle.find(';', l_iFrom);
    // The last declaration may lack its semicolon; it then runs to the end of the text.
    if (l_iEnd == std::string::npos) {
      l_iEnd = l_sStyle.size();
    }
    const std::string l_sDeclaration = l_sStyle.substr(l_iFrom, l_iEnd - l_iFrom);
    const std::size_t l_iColon = l_sDeclaration.find(':');
    // Both sides of the colon are trimmed: with "fill:none; stroke : red", asking for stroke gives
    // "red".
    if (l_iColon != std::string::npos && trimmed(l_sDeclaration.substr(0, l_iColon)) == p_sName) {
      return trimmed(l_sDeclaration.substr(l_iColon + 1));
    }
    l_iFrom = l_iEnd + 1;
  }
  return trimmed(attribute(p_pNode, p_sName.c_str()));
}

// The transform attribute's list; nothing when it is malformed.
std::optional<Affine> parseTransform(const std::string& p_sText) {
  // Starts as the identity, which is what an empty list returns.
  Affine l_oResult;
  std::size_t l_iAt = 0;
  while (true) {
    while (
        l_iAt < p_sText.size() &&
        (std::isspace(static_cast<unsigned char>(p_sText[l_iAt])) != 0 || p_sText[l_iAt] == ',')) {
      ++l_iAt;
    }
    if (l_iAt >= p_sText.size()) {
      return l_oResult;
    }
    const std::size_t l_iOpen = p_sText.find('(', l_iAt);
    const std::size_t l_iClose = p_sText.find(')', l_iAt);
    // Both brackets must be there and in order; the name is what stands before the opening one.
    if (l_iOpen == std::string::npos || l_iClose == std::string::npos || l_iClose < l_iOpen) {
      return std::nullopt;
    }
    const std::string l_sName = trimmed(p_sText.substr(l_iAt, l_iOpen - l_iAt));
    const std::string l_sArguments = p_sText.substr(l_iOpen + 1, l_iClose - l_iOpen - 1);
    NumberReader l_oReader(l_sArguments);
    std::vector<double> l_vArg;
    while (!l_oReader.atEnd()) {
      const std::optional<double> l_oValue = l_oReader.number();
      if (!l_oValue) {
        return std::nullopt;
      }
      l_vArg.push_back(*l_oValue);
    }
    const std::size_t l_iCount = l_vArg.size();
    Affine l_oStep;
    // Each function is matched together with its allowed argument counts, so a known name with a
    // wrong count ends as malformed, like an unknown name.
    if (l_sName == "matrix" && l_iCount == 6) {
      l_oStep = Affine{l_vArg[0], l_vArg[1], l_vArg[2], l_vArg[3], l_vArg[4], l_vArg[5]};
    } else if (l_sName == "translate" && (l_iCount == 1 || l_iCount == 2)) {
      l_oStep = translation(l_vArg[0], l_iCount == 2 ? l_vArg[1] : 0.0);
    } else if (l_sName == "scale" && (l_iCount == 1 || l_iCount == 2)) {
      l_oStep = Affine{l_vArg[0], 0, 0, l_iCount == 2 ? l_vArg[1] : l_vArg[0], 0, 0};
    } else if (l_sName == "rotate" && (l_iCount == 1 || l_iCount == 3)) {
      const double l_fAngle = l_vArg[0] * kPi / 180.0;
      const Affine l_oTurn{
          std::cos(l_fAngle), std::sin(l_fAngle), -std::sin(l_fAngle), std::cos(l_fAngle), 0, 0};
      // Turning about a point moves it to the origin, turns, and moves back. rotate(90 10 0) takes
      // (11, 0) to (1, 0), then (0, 1), then (10, 1).
      l_oStep = l_iCount == 3 ? translation(l_vArg[1], l_vArg[2])
                                    .times(l_oTurn)
                                    .times(translation(-l_vArg[1], -l_vArg[2]))
                              : l_oTurn;
    } else if (l_sName == "skewX" && l_iCount == 1) {
      l_oStep = Affine{1, 0, std::tan(l_vArg[0] * kPi / 180.0), 1, 0, 0};
    } else if (l_sName == "skewY" && l_iCount == 1) {
      l_oStep = Affine{1, std::tan(l_vArg[0] * kPi / 180.0), 0, 1, 0, 0};
    } else {
      return std::nullopt;
    }
    // Each step is multiplied on the right, so the last one in the list acts on the point first:
    // "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
    l_oResult = l_oResult.times(l_oStep);
    l_iAt = l_iClose + 1;
  }
}

// The viewBox attribute: four numbers, the width and height above 0; nothing otherwise.
std::optional<std::array<double, 4>> viewBoxOf(const xmlNode* p_pNode) {
  // An absent attribute reads as empty text and fails at the first number, so it gives the same
  // nothing as a malformed one.
  NumberReader l_oReader(attribute(p_pNode, "viewBox"));
  std::array<double, 4> l_aBox{};
  for (double& l_fValue : l_aBox) {
    const std::optional<double> l_oValue = l_oReader.number();
    if (!l_oValue) {
      return std::nullopt;
    }
    l_fValue = *l_oValue;
  }
  // Something left after the fourth number also makes the box invalid. Positive sizes matter
  // because nestedViewport divides by them.
  if (!l_oReader.atEnd() || l_aBox[2] <= 0 || l_aBox[3] <= 0) {
    return std::nullopt;
  }
  return l_aBox;
}

// The inherited paint state. It travels by value, so what one element sets reaches its children
// but not its siblings.
struct Style {
  bool bStroke = false;  // SVG's initial stroke is none
  bool bFill = true;     // and its initial fill black
  bool bVisible = true;
};

// Walks the element tree and appends to the drawing in document order. It keeps a reference to the
// drawing, which must outlive it.
class Reader {
 public:
  Reader(double p_fTolerance, SvgDrawing& p_oDrawing)
      : m_fTolerance(p_fTolerance), m_oDrawing(p_oDrawing) {}

  // false after the error text when the element or one inside it is malformed.
  bool element(const xmlNode* p_pNode, const Affine& p_oParent, Style p_oStyle) {
    const std::string l_sName = reinterpret_cast<const char*>(p_pNode->name);
    static const char* const kHidden[] = {"defs",    "symbol", "clipPath", "mask",     "marker",
                                          "pattern", "title",  "desc",     "metadata", "style"};
    // These are skipped with all their content, before their attributes are looked at, so a
    // malformed shape inside a definition raises no error.
    for (const char* l_sHidden : kHidden) {
      if (l_sName == l_sHidden) {
        return true;
      }
    }
    if (property(p_pNode, "display") == "none") {
      return true;
    }
    const std::string l_sStroke = property(p_pNode, "stroke");
    if (!l_sStroke.empty() && l_sStroke != "inherit") {
      // Whether there is paint is all that counts: a colour or a gradient reference both switch it
      // on, and the value itself is not kept.
      p_oStyle.bStroke = l_sStroke != "none" && l_sStroke != "transparent";
    }
    const std::string l_sFill = property(p_pNode, "fill");
    if (!l_sFill.empty() && l_sFill != "inherit") {
      p_oStyle.bFill = l_sFill != "none" && l_sFill != "transparent";
    }
    const std::string l_sVisibility = property(p_pNode, "visibility");
    if (!l_sVisibility.empty() && l_sVisibility != "inherit") {
      // Only recorded here, since a child of a hidden group may set itself visible again; the
      // check waits until a shape is about to be drawn.
      p_oStyle.bVisible = l_sVisibility == "visible";
    }
    Affine l_oMap = p_oParent;
    if (hasAttribute(p_pNode, "transform")) {
      const std::optional<Affine> l_oOwn = parseTransform(attribute(p_pNode, "transform"));
      if (!l_oOwn) {
        return fail(p_pNode,
                    "its transform '" + attribute(p_pNode, "transform") + "' is malformed");
      }
      // The element's own transform acts on a point first, then those of its ancestors.
      l_oMap = l_oMap.times(*l_oOwn);
    }
    // The root's parent is the document, not an element, so this holds for inner svg elements
    // only. The root's viewBox is already in the map that readSvg passes in.
    if (l_sName == "svg" && p_pNode->parent != nullptr &&
        p_pNode->parent->type == XML_ELEMENT_NODE) {
      l_oMap = l_oMap.times(nestedViewport(p_pNode));
    }
    if (l_sName == "svg" || l_sName == "g" || l_sName == "a" || l_sName == "switch") {
      for (const xmlNode* l_pChild = p_pNode->children; l_pChild != nullptr;
           l_pChild = l_pChild->next) {
        // Text and comment nodes between the elements are passed over; the first child that fails
        // stops the whole walk.
        if (l_pChild->type == XML_ELEMENT_NODE && !element(l_pChild, l_oMap, p_oStyle)) {
          return false;
        }
      }
      return true;
    }
    if (!p_oStyle.bVisible || (!p_oStyle.bStroke && !p_oStyle.bFill)) {
      return true;
    }
    PathBuilder l_oPath(l_oMap, m_fTolerance);
    if (!shape(p_pNode, l_sName, l_oPath)) {
      return false;
    }
    std::vector<std::pair<Polyline, bool>> l_vSubpaths = l_oPath.done();
    if (p_oStyle.bFill) {
      // A fill closes every subpath.
      SvgFill l_oFill;
      // Tells the user of the fill that the same outline is also among the strokes.
      l_oFill.bStroked = p_oStyle.bStroke;
      for (const auto& l_oSubpath : l_vSubpaths) {
        // Two points enclose no area, so such subpaths can only be stroked.
        if (l_oSubpath.first.size() >= 3) {
          Polyline l_vPolygon = l_oSubpath.first;
          // A subpath that was closed already repeats its first point; only open ones need it
          // added.
          if (l_vPolygon.front() != l_vPolygon.back()) {
            l_vPolygon.push_back(l_vPolygon.front());
          }
          l_oFill.vPolygons.push_back(std::move(l_vPolygon));
        }
      }
      if (!l_oFill.vPolygons.empty()) {
        m_oDrawing.vFills.push_back(std::move(l_oFill));
      }
    }
    if (p_oStyle.bStroke) {
      // The points are moved out here, so this has to come after the fills, which copy them.
      for (auto& l_oSubpath : l_vSubpaths) {
        m_oDrawing.vStrokes.push_back(std::move(l_oSubpath.first));
      }
    }
    return true;
  }

  // Meaningful once element() has returned false.
  const std::string& error() const { return m_sError; }

 private:
  // Returns false in every case, so a caller can record the error and give up in one statement.
  bool fail(const xmlNode* p_pNode, const std::string& p_sWhat) {
    m_sError = "<" + std::string(reinterpret_cast<const char*>(p_pNode->name)) + "> on line " +
               std::to_string(xmlGetLineNo(p_pNode)) + ": " + p_sWhat;
    return false;
  }

  // A length attribute in user units; p_fDefault when absent. Sets the error when malformed.
  bool length(const xmlNode* p_pNode, const char* p_sName, double p_fDefault, double& p_fValue) {
    // p_fValue is written whenever the result is true and left alone when it is false.
    if (!hasAttribute(p_pNode, p_sName)) {
      p_fValue = p_fDefault;
      return true;
    }
    const std::optional<double> l_oValue = svgLengthPx(attribute(p_pNode, p_sName));
    if (!l_oValue) {
      return fail(p_pNode, std::string("its ") + p_sName + " '" + attribute(p_pNode, p_sName) +
                               "' is not a length");
    }
    p_fValue = *l_oValue;
    return true;
  }

  // Maps the inner svg's content to its parent: the viewBox corner goes to the origin, is scaled,
  // and is then moved to (x, y). Without a usable viewBox only the move remains.
  Affine nestedViewport(const xmlNode* p_pNode) {
    double l_fX = 0, l_fY = 0;
    length(p_pNode, "x", 0.0, l_fX);
    length(p_pNode, "y", 0.0, l_fY);
    Affine l_oMap = translation(l_fX, l_fY);
    const std::optional<std::array<double, 4>> l_oBox = viewBoxOf(p_pNode);
    if (!l_oBox) {
      return l_oMap;
    }
    const std::array<double, 4>& l_aBox = *l_oBox;
    // The box's own size is the starting value, and length() leaves it in place if it cannot read
    // the attribute.
    double l_fWidth = l_aBox[2], l_fHeight = l_aBox[3];
    length(p_pNode, "width", l_aBox[2], l_fWidth);
    length(p_pNode, "height", l_aBox[3], l_fHeight);
    // One factor for both axes keeps the proportions, and the smaller one makes the box fit: a 100
    // x 50 box in 200 x 200 gives min(2, 4) = 2.
    const double l_fScale = std::min(l_fWidth / l_aBox[2], l_fHeight / l_aBox[3]);
    return l_oMap.times(Affine{l_fScale, 0, 0, l_fScale, 0, 0})
        .times(translation(-l_aBox[0], -l_aBox[1]));
  }

  // Draws one element into the builder by its name. True with nothing drawn is a normal result;
  // false means that fail() has set the error.
  bool shape(const xmlNode* p_pNode, const std::string& p_sName, PathBuilder& p_oPath) {
    if (p_sName == "path") {
      std::string l_sWhere;
      if (!parsePathData(attribute(p_pNode, "d"), p_oPath, l_sWhere)) {
        return fail(p_pNode, "its path data is malformed: " + l_sWhere);
      }
      return true;
    }
    if (p_sName == "line") {
      double l_fX1, l_fY1, l_fX2, l_fY2;
      if (!length(p_pNode, "x1", 0, l_fX1) || !length(p_pNode, "y1", 0, l_fY1) ||
          !length(p_pNode, "x2", 0, l_fX2) || !length(p_pNode, "y2", 0, l_fY2)) {
        return false;
      }
      p_oPath.moveTo(l_fX1, l_fY1);
      p_oPath.lineTo(l_fX2, l_fY2);
      return true;
    }
    if (p_sName == "polyline" || p_sName == "polygon") {
      NumberReader l_oReader(attribute(p_pNode, "points"));
      bool l_bFirst = true;
      while (!l_oReader.atEnd()) {
        const std::optional<double> l_oX = l_oReader.number();
        // The second number is read only if the first was there, so an odd count of coordinates
        // ends in the error below.
        const std::optional<double> l_oY = l_oX ? l_oReader.number() : std::nullopt;
        if (!l_oY) {
          return fail(p_pNode, "its points are not pairs of numbers");
        }
        if (l_bFirst) {
          p_oPath.moveTo(*l_oX, *l_oY);
        } else {
          p_oPath.lineTo(*l_oX, *l_oY);
        }
        l_bFirst = false;
      }
      if (p_sName == "polygon") {
        p_oPath.close();
      }
      return true;
    }
    if (p_sName == "rect") {
      double l_fX, l_fY, l_fW, l_fH, l_fRx, l_fRy;
      if (!length(p_pNode, "x", 0, l_fX) || !length(p_pNode, "y", 0, l_fY) ||
          !length(p_pNode, "width", 0, l_fW) || !length(p_pNode, "height", 0, l_fH) ||
          !length(p_pNode, "rx", -1, l_fRx) || !length(p_pNode, "ry", -1, l_fRy)) {
        return false;
      }
      // Tested before the radii, which are limited to half of these sides.
      if (l_fW <= 0 || l_fH <= 0) {
        return true;  // not rendered
      }
      // A missing radius takes the other's value; both at most half the side.
      if (l_fRx < 0) {
        // -1 marks a missing radius, and a negative one in the file is treated alike. With only ry
        // = 4 both become 4; with neither both become 0, and each corner arc then ends where it
        // starts and adds nothing.
        l_fRx = std::max(0.0, l_fRy);
      }
      if (l_fRy < 0) {
        l_fRy = l_fRx;
      }
      // A radius of 8 on a side of 10 becomes 5, so the two corner arcs meet in the middle and the
      // lines between never run backwards.
      l_fRx = std::min(l_fRx, 0.5 * l_fW);
      l_fRy = std::min(l_fRy, 0.5 * l_fH);
      // Starts after the first corner and goes round by way of the right side; the sweep flag is
      // set on all four arcs so that they turn the same way as the outline.
      p_oPath.moveTo(l_fX + l_fRx, l_fY);
      p_oPath.lineTo(l_fX + l_fW - l_fRx, l_fY);
      p_oPath.arcTo(l_fRx, l_fRy, 0, false, true, l_fX + l_fW, l_fY + l_fRy);
      p_oPath.lineTo(l_fX + l_fW, l_fY + l_fH - l_fRy);
      p_oPath.arcTo(l_fRx, l_fRy, 0, false, true, l_fX + l_fW - l_fRx, l_fY + l_fH);
      p_oPath.lineTo(l_fX + l_fRx, l_fY + l_fH);
      p_oPath.arcTo(l_fRx, l_fRy, 0, false, true, l_fX, l_fY + l_fH - l_fRy);
      p_oPath.lineTo(l_fX, l_fY + l_fRy);
      p_oPath.arcTo(l_fRx, l_fRy, 0, false, true, l_fX + l_fRx, l_fY);
      p_oPath.close();
      return true;
    }
    if (p_sName == "circle" || p_sName == "ellipse") {
      double l_fCx, l_fCy, l_fRx, l_fRy;
      if (!length(p_pNode, "cx", 0, l_fCx) || !length(p_pNode, "cy", 0, l_fCy)) {
        return false;
      }
      if (p_sName == "circle") {
        if (!length(p_pNode, "r", 0, l_fRx)) {
          return false;
        }
        l_fRy = l_fRx;
      } else if (!length(p_pNode, "rx", 0, l_fRx) || !length(p_pNode, "ry", 0, l_fRy)) {
        return false;
      }
      if (l_fRx <= 0 || l_fRy <= 0) {
        return true;
      }
      // ellipseArc leaves out its first point, so the one at angle 0 has to be placed by this
      // move.
      p_oPath.moveTo(l_fCx + l_fRx, l_fCy);
      p_oPath.ellipseArc(l_fCx, l_fCy, l_fRx, l_fRy, 0.0, 0.0, 2.0 * kPi);
      p_oPath.close();
      return true;
    }
    return true;  // text, image, use and others: nothing this plotter draws
  }

  // In page units; each PathBuilder converts it for its own element.
  double m_fTolerance;
  SvgDrawing& m_oDrawing;
  std::string m_sError;
};

// Lets the unique_ptr in readSvg free the document on every way out.
struct DocumentDeleter {
  void operator()(xmlDoc* p_pDocument) const { xmlFreeDoc(p_pDocument); }
};

}  // namespace

// A number and an optional unit, with or without a space between: "25.4mm" and "72pt" both give
// 96. Empty text and units outside the table, such as % or em, give nothing.
std::optional<double> svgLengthPx(const std::string& p_sText) {
  const std::string l_sText = trimmed(p_sText);
  NumberReader l_oReader(l_sText);
  const std::optional<double> l_oValue = l_oReader.number();
  if (!l_oValue) {
    return std::nullopt;
  }
  const std::string l_sUnit = trimmed(l_sText.substr(l_oReader.position()));
  static const std::map<std::string, double> kPxPerUnit = {{"", 1.0},
                                                           {"px", 1.0},
                                                           {"in", kPxPerInch},
                                                           {"mm", kPxPerInch / kMmPerInch},
                                                           {"cm", 10.0 * kPxPerInch / kMmPerInch},
                                                           {"pt", kPxPerInch / 72.0},
                                                           {"pc", kPxPerInch / 6.0}};
  const auto l_itUnit = kPxPerUnit.find(l_sUnit);
  if (l_itUnit == kPxPerUnit.end()) {
    return std::nullopt;
  }
  return *l_oValue * l_itUnit->second;
}

SvgRead readSvg(const std::string& p_sPath, const std::function<float(cv::Size2f)>& p_fnTolerance) {
  SvgRead l_oRead;
  // The parser may not fetch anything over the network and prints no messages; the reason for a
  // failure is taken from xmlGetLastError instead.
  const std::unique_ptr<xmlDoc, DocumentDeleter> l_pDocument(xmlReadFile(
      p_sPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!l_pDocument) {
    const xmlError* l_pError = xmlGetLastError();
    std::string l_sMessage = l_pError != nullptr && l_pError->message != nullptr
                                 ? trimmed(l_pError->message)
                                 : std::string("unreadable");
    if (l_pError != nullptr && l_pError->line > 0) {
      l_sMessage += " on line " + std::to_string(l_pError->line);
    }
    l_oRead.sError = "not valid XML: " + l_sMessage;
    return l_oRead;
  }
  const xmlNode* l_pRoot = xmlDocGetRootElement(l_pDocument.get());
  // The name is compared without a namespace prefix, which libxml2 keeps apart from it.
  if (l_pRoot == nullptr || std::strcmp(reinterpret_cast<const char*>(l_pRoot->name), "svg") != 0) {
    l_oRead.sError = std::string("not an SVG drawing (its root element is <") +
                     (l_pRoot != nullptr ? reinterpret_cast<const char*>(l_pRoot->name) : "") +
                     ">)";
    return l_oRead;
  }
  SvgDrawing l_oDrawing;
  Affine l_oPageMap;
  // A valid viewBox decides the page even when width and height are given, so the page is measured
  // in the root's user units. "10 20 100 50" makes a page of 100 x 50 with (10, 20) moved to its
  // origin.
  if (const std::optional<std::array<double, 4>> l_oBox = viewBoxOf(l_pRoot)) {
    l_oDrawing.oPage =
        cv::Size2f(static_cast<float>((*l_oBox)[2]), static_cast<float>((*l_oBox)[3]));
    l_oPageMap = translation(-(*l_oBox)[0], -(*l_oBox)[1]);
  } else if (hasAttribute(l_pRoot, "viewBox")) {
    // viewBoxOf gives the same nothing for absent and malformed, so the attribute's presence
    // decides between this error and the use of width and height.
    l_oRead.sError = "its viewBox '" + attribute(l_pRoot, "viewBox") +
                     "' is not four numbers with a positive width and height";
    return l_oRead;
  } else {
    const std::optional<double> l_oWidth = svgLengthPx(attribute(l_pRoot, "width"));
    const std::optional<double> l_oHeight = svgLengthPx(attribute(l_pRoot, "height"));
    // Without a viewBox both sizes must be there, readable and positive; a percentage has nothing
    // to refer to and is refused.
    if (!l_oWidth || !l_oHeight || *l_oWidth <= 0 || *l_oHeight <= 0) {
      l_oRead.sError =
          "it has no page: neither a viewBox nor a width and height in px, mm, cm, "
          "in, pt or pc";
      return l_oRead;
    }
    l_oDrawing.oPage = cv::Size2f(static_cast<float>(*l_oWidth), static_cast<float>(*l_oHeight));
  }
  // The caller derives the tolerance from the page size, so the page has to be settled before the
  // Reader is made.
  Reader l_oReader(p_fnTolerance(l_oDrawing.oPage), l_oDrawing);
  if (!l_oReader.element(l_pRoot, l_oPageMap, Style{})) {
    l_oRead.sError = l_oReader.error();
    return l_oRead;
  }
  // Only a complete walk gets here. After an error the partly filled local drawing is dropped and
  // the result carries the message alone.
  l_oRead.oDrawing = std::move(l_oDrawing);
  return l_oRead;
}

}  // namespace plot
