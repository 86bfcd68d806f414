/*
 * Keeps the account of a drawing run and words it for the user. The constructor sums the stroke
 * lengths once; atStroke, along and strokeDrawn then move a position through those sums, from
 * which percent, time left and texts are worked out on request. Call atStroke before reporting on
 * a stroke, since it resets the part drawn. No clock is read here: the caller's times must share
 * one origin, from which elapsed time is counted. ProgressDisplay only decides when and how a line
 * reaches the stream.
 */
#include "PlotProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plot {

namespace {

// The time left comes from the plan's estimate until this many strokes are drawn, then from
// the rate measured over the run.
constexpr std::size_t kStrokesBeforeRate = 3;
// Between two progress lines [s]: on a terminal, and in a log.
constexpr double kTerminalEveryS = 0.2;
constexpr double kLogEveryS = 5.0;

}  // namespace

// Rounds before splitting, so 59.6 s reads 1:00 and not 0:60. Minutes run on past an hour: 3600 s
// is 60:00.
std::string clockText(double p_fSeconds) {
  const long l_iSeconds = std::lround(std::max(0.0, p_fSeconds));
  char l_aText[32];
  std::snprintf(l_aText, sizeof l_aText, "%ld:%02ld", l_iSeconds / 60, l_iSeconds % 60);
  return l_aText;
}

Progress::Progress(const Plan& p_oPlan, std::size_t p_iFirstStroke, double p_fEstimateS)
    : m_iFirst(p_iFirstStroke), m_fEstimateS(p_fEstimateS), m_iStroke(p_iFirstStroke) {
  // The sum is stored before the stroke is added: lengths 10, 20 and 30 give 0, 10 and 30, with a
  // total of 60.
  for (const Stroke& l_oStroke : p_oPlan.vStrokes) {
    m_vBeforeMm.push_back(m_fTotalMm);
    m_vStrokeMm.push_back(polylineLength(l_oStroke.vPoints));
    m_fTotalMm += m_vStrokeMm.back();
  }
}

void Progress::atStroke(std::size_t p_iStroke) {
  m_iStroke = p_iStroke;
  m_fAlong = 0.0;
  m_bStrokeDrawn = false;
}

void Progress::along(double p_fFraction) {
  m_fAlong = std::max(m_fAlong, std::min(1.0, std::max(0.0, p_fFraction)));
}

void Progress::strokeDrawn() {
  m_fAlong = 1.0;
  // A second call for the same stroke must not count it twice, as the count decides when the
  // measured rate is used.
  if (!m_bStrokeDrawn) {
    m_bStrokeDrawn = true;
    ++m_iDrawnThisRun;
  }
}

void Progress::setPaused(bool p_bPaused, double p_fNowS) {
  // Only a change of state counts, so repeating the same call neither restarts a pause nor adds it
  // twice.
  if (p_bPaused && !m_bPaused) {
    m_fPauseStartS = p_fNowS;
  } else if (!p_bPaused && m_bPaused) {
    m_fPausedS += p_fNowS - m_fPauseStartS;
  }
  m_bPaused = p_bPaused;
}

double Progress::drawnMm() const {
  // An index past the last stroke means all is drawn, and must not reach the vectors.
  if (m_iStroke >= m_vStrokeMm.size()) {
    return m_fTotalMm;
  }
  return m_vBeforeMm[m_iStroke] + m_fAlong * m_vStrokeMm[m_iStroke];
}

bool Progress::allDrawn() const {
  return m_vStrokeMm.empty() || m_iStroke >= m_vStrokeMm.size() ||
         (m_iStroke + 1 == m_vStrokeMm.size() && m_bStrokeDrawn);
}

int Progress::percent() const {
  if (allDrawn()) {
    return 100;
  }
  // A plan of dots alone has no length to divide by.
  if (m_fTotalMm <= 0.0) {
    return 0;
  }
  // Floored, and short of 100 while a stroke is left.
  return std::min(99, static_cast<int>(std::floor(100.0 * drawnMm() / m_fTotalMm)));
}

double Progress::activeSeconds(double p_fNowS) const {
  // A pause still running is counted up to now, which holds the elapsed time still during it.
  const double l_fPaused = m_fPausedS + (m_bPaused ? p_fNowS - m_fPauseStartS : 0.0);
  return std::max(0.0, p_fNowS - l_fPaused);
}

double Progress::secondsLeft(double p_fNowS) const {
  if (allDrawn()) {
    return 0.0;
  }
  const double l_fActive = activeSeconds(p_fNowS);
  const double l_fFirstMm = m_iFirst < m_vBeforeMm.size() ? m_vBeforeMm[m_iFirst] : m_fTotalMm;
  const double l_fThisRunMm = drawnMm() - l_fFirstMm;
  // Too few strokes, or no length or time yet, give no usable rate, so the estimate is counted
  // down instead.
  if (m_iDrawnThisRun < kStrokesBeforeRate || l_fThisRunMm <= 0.0 || l_fActive <= 0.0) {
    return std::max(0.0, m_fEstimateS - l_fActive);
  }
  // Only this run's length goes into the rate. Of 100 mm, starting at 20 and now at 50, 30 mm in
  // 60 s leave 50 mm, or 100 s.
  return (m_fTotalMm - drawnMm()) * l_fActive / l_fThisRunMm;
}

std::string Progress::where() const {
  char l_aText[96];
  std::snprintf(l_aText, sizeof l_aText, "stroke %zu of %zu (%d%% drawn)",
                std::min(m_iStroke + 1, m_vStrokeMm.size()), m_vStrokeMm.size(), percent());
  return l_aText;
}

std::string Progress::line(double p_fNowS) const {
  char l_aText[160];
  std::snprintf(l_aText, sizeof l_aText, "stroke %zu of %zu, %3d%% drawn, %s elapsed, %s",
                std::min(m_iStroke + 1, m_vStrokeMm.size()), m_vStrokeMm.size(), percent(),
                clockText(activeSeconds(p_fNowS)).c_str(),
                m_bPaused ? "paused (space goes on, q stops)"
                          : ("about " + clockText(secondsLeft(p_fNowS)) + " left").c_str());
  return l_aText;
}

// After the last stroke this is one more than the number of strokes, which a caller must check
// for.
std::size_t Progress::goOnStroke() const { return m_iStroke + (m_bStrokeDrawn ? 2 : 1); }

std::string Progress::summary(double p_fNowS) const {
  double l_fMm = 0.0;
  // Adds whole strokes up to the plan's end whatever the position, so the text fits a finished
  // run.
  for (std::size_t l_i = m_iFirst; l_i < m_vStrokeMm.size(); ++l_i) {
    l_fMm += m_vStrokeMm[l_i];
  }
  char l_aText[160];
  std::snprintf(l_aText, sizeof l_aText,
                "drew strokes %zu to %zu of %zu (%.0f mm with the pen down) in %s",
                std::min(m_iFirst + 1, m_vStrokeMm.size()), m_vStrokeMm.size(), m_vStrokeMm.size(),
                l_fMm, clockText(activeSeconds(p_fNowS)).c_str());
  return l_aText;
}

ProgressDisplay::ProgressDisplay(std::ostream& p_oOut, bool p_bTerminal)
    : m_oOut(p_oOut), m_bTerminal(p_bTerminal) {}

void ProgressDisplay::show(const Progress& p_oProgress, double p_fNowS, bool p_bNow) {
  const double l_fEvery = m_bTerminal ? kTerminalEveryS : kLogEveryS;
  if (!p_bNow && p_fNowS - m_fLastS < l_fEvery) {
    return;
  }
  m_fLastS = p_fNowS;
  const std::string l_sLine = "traceImage: " + p_oProgress.line(p_fNowS);
  if (m_bTerminal) {
    // The carriage return goes back to the line's start, and the escape sequence clears what a
    // longer line left behind.
    m_oOut << "\r" << l_sLine << "\x1b[K" << std::flush;
    m_bLineOpen = true;
  } else {
    m_oOut << l_sLine << std::endl;
  }
}

void ProgressDisplay::finalLine(const std::string& p_sText) {
  // Without this newline the text would run on from the line still open on the terminal.
  if (m_bLineOpen) {
    m_oOut << "\n";
    m_bLineOpen = false;
  }
  m_oOut << "traceImage: " << p_sText << std::endl;
}

}  // namespace plot
