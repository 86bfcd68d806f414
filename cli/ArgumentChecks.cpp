#include "ArgumentChecks.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::optional<double> wholeNumber(const std::string& p_sText) {
  const char* const l_sBegin = p_sText.c_str();
  char* l_pEnd = nullptr;
  // strtod skips the leading blanks itself; out-of-range values keep what it gives (an
  // infinity or a denormal), as atof would.
  const double l_fValue = std::strtod(l_sBegin, &l_pEnd);
  if (l_pEnd == l_sBegin) {
    return std::nullopt;
  }
  while (*l_pEnd != '\0' && std::isspace(static_cast<unsigned char>(*l_pEnd)) != 0) {
    ++l_pEnd;
  }
  // A NUL inside the text ends what strtod sees; the rest would be silently dropped.
  if (*l_pEnd != '\0' || static_cast<std::size_t>(l_pEnd - l_sBegin) != p_sText.size()) {
    return std::nullopt;
  }
  return l_fValue;
}

bool isFiniteFloat(double p_fValue) { return std::isfinite(static_cast<float>(p_fValue)); }

std::string pathProblem(const std::string& p_sPath, PathUse p_eUse) {
  struct stat l_oStat {};
  if (p_sPath.empty()) {
    return "is empty";
  }
  if (stat(p_sPath.c_str(), &l_oStat) != 0) {
    if (errno == ENOENT && p_eUse == PathUse::kOutput) {
      return "";
    }
    return errno == ENOENT ? "does not exist" : std::strerror(errno);
  }
  if (S_ISREG(l_oStat.st_mode)) {
    return "";
  }
  if (S_ISDIR(l_oStat.st_mode)) {
    return "is a directory";
  }
  if (S_ISFIFO(l_oStat.st_mode)) {
    return "is a FIFO";
  }
  if (S_ISSOCK(l_oStat.st_mode)) {
    return "is a socket";
  }
  if (S_ISCHR(l_oStat.st_mode) || S_ISBLK(l_oStat.st_mode)) {
    return "is a device";
  }
  return "is not a regular file";
}
