#pragma once

// A whole decimal number from the environment variable p_sName, or p_uiDefault when it is
// unset, empty, not made of digits alone or too large. Lets a run raise a property test's
// count or replay its seed without a rebuild.
unsigned long environmentNumber(const char* p_sName, unsigned long p_uiDefault);
