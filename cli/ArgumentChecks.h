#pragma once

#include <optional>
#include <string>

// Checks of command-line values shared by the programs: numbers that must be numbers as a
// whole, and paths that must be regular files.

// The longest link the programs take [cm]: longer than any arm of these servos, so a larger
// value is a slip (mm for cm), and the kinematics stays far from overflow.
constexpr double kMaxLinkCm = 100.0;

// The value of p_sText when strtod reads all of it, blanks before and after aside; nothing for
// an empty text or one with anything else in it. "nan", "inf" and "0x10" are numbers here: the
// caller decides about finiteness and range.
std::optional<double> wholeNumber(const std::string& p_sText);

// Whether p_fValue stays finite when narrowed to a float (1e40 does not).
bool isFiniteFloat(double p_fValue);

// What a path is used for: read (it must be a regular file), or written (a regular file or one
// not there yet).
enum class PathUse { kInput, kOutput };

// Why p_sPath cannot serve for p_eUse, in a few words ("is a FIFO", "is a directory", "does not
// exist"), or an empty text when it can. A FIFO or a device would block the reader or the
// writer; a symbolic link counts as what it points to.
std::string pathProblem(const std::string& p_sPath, PathUse p_eUse);
