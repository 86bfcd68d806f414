#pragma once

#include <string>
#include <vector>

// Runs a program with arguments, collecting its standard output, for end-to-end tests.
struct ProgramResult {
  bool bExited = false;             // ended by itself (not stopped by the runner)
  int iExitStatus = -1;             // exit status when bExited
  std::vector<std::string> vLines;  // standard output, split at line ends
};

// Starts p_sPath with p_vArgs. If it has not ended after p_fStopAfterSeconds [s],
// it is sent SIGTERM (then SIGKILL) and bExited is false.
ProgramResult runProgram(const std::string& p_sPath, const std::vector<std::string>& p_vArgs,
                         double p_fStopAfterSeconds);
