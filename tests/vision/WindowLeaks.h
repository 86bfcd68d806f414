#pragma once

// What the Qt window backend's font setup (fontconfig) allocates once and keeps
// for the life of the process: no leak of ours, but LeakSanitizer reports it in
// every process that opens a window. Suppressions, one a line.
inline constexpr const char* kWindowLeakSuppressions = "leak:libfontconfig.so\n";
