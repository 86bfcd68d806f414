#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// A program run with its standard input on a FIFO that the test writes line by line, as a
// person answers its prompts; its output goes to files the test reads while it runs.
class InteractiveRun {
 public:
  // Starts p_vArgs with p_vEnvironment ("NAME=value" entries, as for ChildProcess).
  InteractiveRun(const std::vector<std::string>& p_vArgs,
                 const std::vector<std::string>& p_vEnvironment);
  ~InteractiveRun();  // closes the input; the child is killed if still running
  InteractiveRun(const InteractiveRun&) = delete;
  InteractiveRun& operator=(const InteractiveRun&) = delete;

  // Waits up to p_fSeconds [s] until standard output holds p_sText at least p_iCount times;
  // false when the program ended first or the time ran out.
  bool waitFor(const std::string& p_sText, int p_iCount, double p_fSeconds);
  // Writes p_sLine and an end of line to the program's input.
  bool answer(const std::string& p_sLine);
  // Closes the input and waits up to p_fSeconds [s] for the end; the exit status, or -1.
  int finish(double p_fSeconds);
  std::string out() const;
  std::string err() const;

 private:
  TempDir m_oDir;
  ChildProcess m_oChild;
  int m_iWrite = -1;
};

// How often p_sText occurs in p_sIn.
int occurrences(const std::string& p_sIn, const std::string& p_sText);
