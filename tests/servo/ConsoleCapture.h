#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Captures std::cout for as long as it lives, by swapping the stream's buffer.
class ConsoleCapture {
 public:
  ConsoleCapture() : m_pOldBuffer(std::cout.rdbuf(m_oBuffer.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(m_pOldBuffer); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const { return m_oBuffer.str(); }

  // The lines written so far, without their end-of-line; a last line without one is kept too.
  std::vector<std::string> lines() const {
    std::vector<std::string> l_vLines;
    std::istringstream l_oStream(m_oBuffer.str());
    std::string l_sLine;
    while (std::getline(l_oStream, l_sLine)) {
      l_vLines.push_back(l_sLine);
    }
    return l_vLines;
  }

 private:
  std::ostringstream m_oBuffer;
  std::streambuf* m_pOldBuffer;
};
