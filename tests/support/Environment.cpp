/*
 * Reads a number from the environment under strict rules and builds altered copies of the
 * environment, leaving this process's own unchanged.
 */
#include "Environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

unsigned long environmentNumber(const char* p_sName, unsigned long p_uiDefault) {
  const char* l_sValue = std::getenv(p_sName);
  // strtoul alone would take "-1" as the largest number and "12x" as 12.
  if (l_sValue == nullptr || *l_sValue < '0' || *l_sValue > '9') {
    return p_uiDefault;
  }
  char* l_pEnd = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an older error would pass
  // for one.
  errno = 0;
  const unsigned long l_uiValue = std::strtoul(l_sValue, &l_pEnd, 10);
  return (*l_pEnd == '\0' && errno == 0) ? l_uiValue : p_uiDefault;
}

std::vector<std::string> environmentWith(const std::string& p_sName, const std::string& p_sValue,
                                         bool p_bKeep) {
  std::vector<std::string> l_vEnvironment;
  const std::string l_sPrefix = p_sName + "=";
  for (char** l_pEntry = environ; *l_pEntry != nullptr; ++l_pEntry) {
    const std::string l_sEntry = *l_pEntry;
    // The = in the prefix spares longer names: dropping A leaves AB=1 in place.
    if (l_sEntry.rfind(l_sPrefix, 0) != 0) {
      l_vEnvironment.push_back(l_sEntry);
    }
  }
  if (p_bKeep) {
    l_vEnvironment.push_back(l_sPrefix + p_sValue);
  }
  return l_vEnvironment;
}
