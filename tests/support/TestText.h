#pragma once

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// The whole content of a file, as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& p_sPath) {
  std::ifstream l_oIn(p_sPath, std::ios::binary);
  std::ostringstream l_oText;
  l_oText << l_oIn.rdbuf();
  return l_oText.str();
}

// The text split at line ends, without them. A last line that lacks its end of line keeps a
// visible marker, so that comparing with expected lines (all of them ended) fails.
inline std::vector<std::string> splitLines(const std::string& p_sText) {
  std::vector<std::string> l_vLines;
  std::size_t l_iStart = 0;
  while (l_iStart < p_sText.size()) {
    const std::size_t l_iEnd = p_sText.find('\n', l_iStart);
    if (l_iEnd == std::string::npos) {
      l_vLines.push_back(p_sText.substr(l_iStart) + "<no end of line>");
      break;
    }
    l_vLines.push_back(p_sText.substr(l_iStart, l_iEnd - l_iStart));
    l_iStart = l_iEnd + 1;
  }
  return l_vLines;
}

// Bytes written as hexadecimal pairs separated by blanks: "FF FF FD 00".
inline std::vector<uint8_t> hexBytes(const std::string& p_sHex) {
  std::istringstream l_oIn(p_sHex);
  std::vector<uint8_t> l_vBytes;
  std::string l_sByte;
  while (l_oIn >> l_sByte) {
    l_vBytes.push_back(static_cast<uint8_t>(std::stoul(l_sByte, nullptr, 16)));
  }
  return l_vBytes;
}

// Collects what is written to std::cout while it lives: the stream's buffer is swapped, and
// put back on destruction, also when a test fails.
class ConsoleCapture {
 public:
  ConsoleCapture() : m_pPrevious(std::cout.rdbuf(m_oText.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(m_pPrevious); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const { return m_oText.str(); }
  std::vector<std::string> lines() const { return splitLines(m_oText.str()); }

 private:
  std::ostringstream m_oText;
  std::streambuf* m_pPrevious;
};
