/*
 * Builds CLI11 validators that return an empty string for an accepted value and an error text for
 * a refused one. The parsing and file tests are left to wholeNumber, isFiniteFloat and
 * pathProblem, and finiteNumberIn chains a second check behind finiteNumber. The remaining
 * functions shape the error line and the exit status.
 */
#include "CliValidators.h"

#include <cmath>
#include <optional>

namespace {

constexpr int kExitUsage = 2;

}  // namespace

CLI::Validator finiteNumber() {
  return CLI::Validator(
      [](std::string& p_sValue) {
        const std::optional<double> l_oValue = wholeNumber(p_sValue);
        if (!l_oValue) {
          return "'" + p_sValue + "' is not a number";
        }
        if (!std::isfinite(*l_oValue)) {
          return "'" + p_sValue + "' is not a finite number";
        }
        // Catches values such as 1e40; 1e400 already became an infinity in strtod and was refused
        // above.
        if (!isFiniteFloat(*l_oValue)) {
          return "'" + p_sValue + "' is too large";
        }
        return std::string();
      },
      "FINITE");
}

CLI::Validator finiteNumberIn(const CLI::Validator& p_oCheck) {
  return CLI::Validator(
      [l_oFinite = finiteNumber(), p_oCheck](std::string& p_sValue) {
        const std::string l_sProblem = l_oFinite(p_sValue);
        return l_sProblem.empty() ? p_oCheck(p_sValue) : l_sProblem;
      },
      p_oCheck.get_description());
}

CLI::Validator regularFile(PathUse p_eUse) {
  return CLI::Validator(
      [p_eUse](std::string& p_sValue) {
        const std::string l_sProblem = pathProblem(p_sValue, p_eUse);
        return l_sProblem.empty() ? l_sProblem : "'" + p_sValue + "' " + l_sProblem;
      },
      p_eUse == PathUse::kInput ? "FILE" : "FILE (new or regular)");
}

void reportErrorsOnOneLine(CLI::App& p_oApp, const std::string& p_sProgram) {
  p_oApp.failure_message([p_sProgram](const CLI::App*, const CLI::Error& p_oError) {
    return p_sProgram + ": " + p_oError.what() + "\n";
  });
}

int exitStatusOf(const CLI::App& p_oApp, const CLI::ParseError& p_oError) {
  // exit() prints the message or help text and returns CLI11's own code.
  return p_oApp.exit(p_oError) == 0 ? 0 : kExitUsage;
}
