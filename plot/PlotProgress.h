#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "PlotPlan.h"

// How far a drawing has come: the pen-down length drawn over the plan's, so that the figure
// never goes back and reaches 100% only with the last stroke, and the time left from the rate
// measured so far. Times are seconds since the run began [s], given by the caller.
namespace plot {

class Progress {
 public:
  // p_iFirstStroke: index of the first stroke this run draws; the strokes before it were drawn
  // by an earlier run and count as drawn. p_fEstimateS: the plan's estimate for this run [s],
  // used for the time left until a few strokes are done.
  Progress(const Plan& p_oPlan, std::size_t p_iFirstStroke, double p_fEstimateS);

  // Index of the stroke being drawn (or travelled to); nothing of it is drawn yet.
  void atStroke(std::size_t p_iStroke);
  // Part of the current stroke drawn, 0 to 1 (never less than before).
  void along(double p_fFraction);
  // The current stroke is drawn to its end.
  void strokeDrawn();
  // A pause begins or ends at p_fNowS; paused time counts neither in the rate nor as elapsed.
  void setPaused(bool p_bPaused, double p_fNowS);
  bool isPaused() const { return m_bPaused; }

  // Whole percent of the plan's pen-down length drawn: 100 only once every stroke is.
  int percent() const;
  // Seconds of drawing left at p_fNowS [s].
  double secondsLeft(double p_fNowS) const;
  // The progress line: "stroke N of M, P% drawn, m:ss elapsed, about m:ss left" (or "paused").
  std::string line(double p_fNowS) const;
  // "stroke N of M (P% drawn)".
  std::string where() const;
  // The 1-based stroke a later run goes on from: the current one unless it was drawn whole.
  std::size_t goOnStroke() const;
  bool allDrawn() const;
  // What was drawn, in how long: "drew strokes F to M of M (L mm with the pen down) in m:ss".
  std::string summary(double p_fNowS) const;

 private:
  double drawnMm() const;
  double activeSeconds(double p_fNowS) const;

  std::vector<double> m_vStrokeMm;
  std::vector<double> m_vBeforeMm;  // pen-down length of the strokes before each
  double m_fTotalMm = 0.0;
  std::size_t m_iFirst = 0;
  double m_fEstimateS = 0.0;
  std::size_t m_iStroke = 0;
  double m_fAlong = 0.0;
  bool m_bStrokeDrawn = false;
  std::size_t m_iDrawnThisRun = 0;  // strokes drawn whole by this run
  bool m_bPaused = false;
  double m_fPauseStartS = 0.0;
  double m_fPausedS = 0.0;
};

// "m:ss" of a number of seconds, rounded, never negative.
std::string clockText(double p_fSeconds);

// Progress on a stream: on a terminal one line rewritten in place at most every 0.2 s, else a
// new line at most every few seconds.
class ProgressDisplay {
 public:
  ProgressDisplay(std::ostream& p_oOut, bool p_bTerminal);
  // Shows the line when its interval has passed, or at once with p_bNow.
  void show(const Progress& p_oProgress, double p_fNowS, bool p_bNow = false);
  // One line of its own ("traceImage: TEXT"), after the in-place line if one is shown.
  void finalLine(const std::string& p_sText);

 private:
  std::ostream& m_oOut;
  const bool m_bTerminal;
  bool m_bLineOpen = false;
  double m_fLastS = -1e9;
};

}  // namespace plot
