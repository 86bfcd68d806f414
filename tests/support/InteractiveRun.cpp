/*
 * Runs a program whose input is a FIFO and whose output files can be read while it runs. The usual
 * course is to waitFor a prompt, answer it, repeat, then finish. Each look reads the whole output
 * file, so the counts in waitFor are totals since the start.
 */
#include "InteractiveRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestText.h"

InteractiveRun::InteractiveRun(const std::vector<std::string>& p_vArgs,
                               const std::vector<std::string>& p_vEnvironment) {
  const std::string l_sFifo = m_oDir.file("input");
  if (mkfifo(l_sFifo.c_str(), 0600) != 0) {
    return;
  }
  m_oChild = ChildProcess(p_vArgs, m_oDir.file("out"), m_oDir.file("err"), p_vEnvironment, l_sFifo);
  // Opening a FIFO for writing alone waits for a reader, so the child is started first.
  m_iWrite = open(l_sFifo.c_str(), O_WRONLY | O_CLOEXEC);
}

// After this body the members go in reverse order, so the child is killed before its directory is
// destroyed.
InteractiveRun::~InteractiveRun() {
  if (m_iWrite >= 0) {
    close(m_iWrite);
  }
}

bool InteractiveRun::waitFor(const std::string& p_sText, int p_iCount, double p_fSeconds) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(p_fSeconds);
  while (std::chrono::steady_clock::now() < l_oDeadline) {
    if (occurrences(out(), p_sText) >= p_iCount) {
      return true;
    }
    if (!m_oChild.isRunning() || m_oChild.waitForExit(0.0)) {
      // Looked at again, since the program may have written between the first look and its end.
      return occurrences(out(), p_sText) >= p_iCount;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool InteractiveRun::answer(const std::string& p_sLine) {
  const std::string l_sLine = p_sLine + "\n";
  return m_iWrite >= 0 &&
         write(m_iWrite, l_sLine.data(), l_sLine.size()) == static_cast<ssize_t>(l_sLine.size());
}

int InteractiveRun::finish(double p_fSeconds) {
  if (m_iWrite >= 0) {
    close(m_iWrite);
    m_iWrite = -1;
  }
  m_oChild.waitForExit(p_fSeconds);
  return m_oChild.exitStatus();
}

std::string InteractiveRun::out() const { return readFile(m_oDir.file("out")); }

std::string InteractiveRun::err() const { return readFile(m_oDir.file("err")); }

int occurrences(const std::string& p_sIn, const std::string& p_sText) {
  int l_iCount = 0;
  // Moves on by one character, so overlapping hits count: aa occurs twice in aaa.
  for (std::size_t l_iAt = p_sIn.find(p_sText); l_iAt != std::string::npos;
       l_iAt = p_sIn.find(p_sText, l_iAt + 1)) {
    ++l_iCount;
  }
  return l_iCount;
}
