#pragma once

#include <string>
#include <vector>

// A whole decimal number from the environment variable p_sName, or p_uiDefault when it is
// unset, empty, not made of digits alone or too large. Lets a run raise a property test's
// count or replay its seed without a rebuild.
unsigned long environmentNumber(const char* p_sName, unsigned long p_uiDefault);

// This process's environment as "NAME=value" entries, with p_sName set to p_sValue (added, or
// replacing an entry of that name). With p_bKeep false p_sName is dropped instead.
std::vector<std::string> environmentWith(const std::string& p_sName, const std::string& p_sValue,
                                         bool p_bKeep = true);
