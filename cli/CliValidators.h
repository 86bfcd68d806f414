#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "ArgumentChecks.h"

// CLI11 checks and error reporting shared by the programs that parse with it.

// A number as a whole that stays finite as a float; the error says which of the three fails. Put it
// before a range check: a not-a-number passes every comparison of CLI::Range.
CLI::Validator finiteNumber();
// finiteNumber(), then p_oCheck (a range, a set) on a value that passed it.
CLI::Validator finiteNumberIn(const CLI::Validator& p_oCheck);

// A path that is a regular file (input) or a regular file or a new one (output).
CLI::Validator regularFile(PathUse p_eUse);

// A parse error reported as one line on standard error, "PROGRAM: what is wrong", without the
// parser's second line of advice.
void reportErrorsOnOneLine(CLI::App& p_oApp, const std::string& p_sProgram);

// Exit status after a parse error: 0 for --help and --version, else 2 (a bad command line).
// Prints what the parser has to say.
int exitStatusOf(const CLI::App& p_oApp, const CLI::ParseError& p_oError);
