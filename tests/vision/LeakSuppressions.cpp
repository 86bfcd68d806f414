#include "WindowLeaks.h"

// LeakSanitizer asks for this at exit in the sanitizer builds; nothing calls it otherwise.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return kWindowLeakSuppressions; }
