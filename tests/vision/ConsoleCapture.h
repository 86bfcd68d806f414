#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Collects what is written to std::cout while it lives (the stream's buffer is
// swapped, and put back on destruction, also when a test fails).
class ConsoleCapture {
 public:
  ConsoleCapture() : m_pPrevious(std::cout.rdbuf(m_oText.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(m_pPrevious); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const { return m_oText.str(); }

  // The text split at line ends (a last line without its end is kept too).
  std::vector<std::string> lines() const {
    std::vector<std::string> l_vLines;
    std::istringstream l_oIn(m_oText.str());
    std::string l_sLine;
    while (std::getline(l_oIn, l_sLine)) {
      l_vLines.push_back(l_sLine);
    }
    return l_vLines;
  }

 private:
  std::ostringstream m_oText;
  std::streambuf* m_pPrevious;
};
