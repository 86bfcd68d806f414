#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Redirects std::cout into a string for the lifetime of the object.
class CoutCapture {
 public:
  CoutCapture() : m_pPrevious(std::cout.rdbuf(m_oBuffer.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(m_pPrevious); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  std::string text() const { return m_oBuffer.str(); }

  // The captured lines without their '\n'. A last line that lacks its end of line
  // keeps a visible marker so that comparing with the expected lines fails.
  std::vector<std::string> lines() const {
    std::vector<std::string> l_vLines;
    const std::string l_sText = m_oBuffer.str();
    std::size_t l_iStart = 0;
    while (l_iStart < l_sText.size()) {
      const std::size_t l_iEnd = l_sText.find('\n', l_iStart);
      if (l_iEnd == std::string::npos) {
        l_vLines.push_back(l_sText.substr(l_iStart) + "<no end of line>");
        break;
      }
      l_vLines.push_back(l_sText.substr(l_iStart, l_iEnd - l_iStart));
      l_iStart = l_iEnd + 1;
    }
    return l_vLines;
  }

 private:
  std::ostringstream m_oBuffer;
  std::streambuf* m_pPrevious;
};
