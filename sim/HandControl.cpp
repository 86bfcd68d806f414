/*
 * Lets lines of text written to a FIFO act on the simulated servos during a run. open checks the
 * path, makes the FIFO if needed and keeps its descriptor. The descriptor from fd tells a caller
 * when input waits; take then drains it, cuts it at newlines and hands each line to carryOut,
 * which calls the bus. An unfinished line stays in m_sPending between calls, and the horn offsets
 * given to open turn a typed angle into the servo's reading.
 */
#include "HandControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "ArmGeometry.h"

namespace servosim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerHalfTurn = 180.0;
// Beyond a turn either way is no horn angle (and far outside the servo's travel) [deg].
constexpr double kMaxHandDegrees = 360.0;

}  // namespace

// A valid descriptor means open succeeded and stored m_sPath, so there is a path to unlink.
HandControl::~HandControl() {
  if (m_oFd.isValid()) {
    m_oFd.reset();
    unlink(m_sPath.c_str());
  }
}

bool controlPathUsable(const std::string& p_sPath, std::string& p_sError) {
  struct stat l_oStat {};
  // lstat looks at the name itself, so a symbolic link is refused even when it points to a FIFO. A
  // failing lstat counts as absent.
  if (lstat(p_sPath.c_str(), &l_oStat) == 0 && !S_ISFIFO(l_oStat.st_mode)) {
    p_sError = "--control " + p_sPath + ": a file that is not a FIFO is there already";
    return false;
  }
  return true;
}

bool HandControl::open(const std::string& p_sPath, std::map<int, double> p_mHornOffsetDeg,
                       std::string& p_sError) {
  struct stat l_oStat {};
  if (!controlPathUsable(p_sPath, p_sError)) {
    return false;
  }
  // Mode 0600 lets only the owner write commands.
  if (lstat(p_sPath.c_str(), &l_oStat) != 0 && mkfifo(p_sPath.c_str(), 0600) != 0) {
    p_sError = "--control " + p_sPath + ": cannot make the FIFO: " + std::strerror(errno);
    return false;
  }
  // Read-write: the FIFO never reports an end while no writer holds it.
  m_oFd.reset(::open(p_sPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!m_oFd.isValid()) {
    p_sError = "--control " + p_sPath + ": cannot open the FIFO: " + std::strerror(errno);
    return false;
  }
  m_sPath = p_sPath;
  m_mHornOffsetDeg = std::move(p_mHornOffsetDeg);
  return true;
}

int HandControl::fd() const { return m_oFd.get(); }

void HandControl::take(ServoBus& p_oBus, double p_fTime, std::ostream* p_pLog) {
  char l_aBytes[256];
  while (true) {
    // The descriptor does not block: once the FIFO is drained, read fails with EAGAIN and the loop
    // ends.
    const ssize_t l_iRead = read(m_oFd.get(), l_aBytes, sizeof(l_aBytes));
    if (l_iRead < 0 && errno == EINTR) {
      continue;
    }
    if (l_iRead <= 0) {
      return;
    }
    m_sPending.append(l_aBytes, static_cast<std::size_t>(l_iRead));
    std::size_t l_iEnd = 0;
    // One read may hold several lines or part of one: "plug\nhand 1 3" runs "plug" and keeps "hand
    // 1 3" until its newline comes.
    while ((l_iEnd = m_sPending.find('\n')) != std::string::npos) {
      const std::string l_sLine = m_sPending.substr(0, l_iEnd);
      m_sPending.erase(0, l_iEnd + 1);
      carryOut(l_sLine, p_oBus, p_fTime, p_pLog);
    }
  }
}

void HandControl::carryOut(const std::string& p_sLine, ServoBus& p_oBus, double p_fTime,
                           std::ostream* p_pLog) {
  std::istringstream l_oWords(p_sLine);
  std::string l_sCommand;
  l_oWords >> l_sCommand;
  std::string l_sRest;
  if (l_sCommand == "plug") {
    p_oBus.plugNext();
    if (p_pLog != nullptr) {
      *p_pLog << "servosim: plugged in the next servo\n";
    }
    return;
  }
  int l_iId = 0;
  double l_fDegrees = 0.0;
  // Reading a further word must fail, so "hand 1 90 x" is rejected. The limit applies to the typed
  // angle, before the offset is added.
  if (l_sCommand == "hand" && (l_oWords >> l_iId >> l_fDegrees) && !(l_oWords >> l_sRest) &&
      std::fabs(l_fDegrees) <= kMaxHandDegrees) {
    // An ID without an offset reads the true angle. With an offset of 5, "hand 1 90" gives 95
    // degrees, about 1.658 rad.
    const auto l_itOffset = m_mHornOffsetDeg.find(l_iId);
    const double l_fRead =
        l_fDegrees + (l_itOffset == m_mHornOffsetDeg.end() ? 0.0 : l_itOffset->second);
    const int l_iMoved =
        p_oBus.moveByHand(l_iId, angleToRaw(l_fRead / kDegreesPerHalfTurn * kPi), p_fTime);
    if (l_iMoved == 0) {
      std::cerr << "servosim: control: no servo of ID " << l_iId
                << " on the bus gives way (torque on, or no such servo)\n";
    }
    return;
  }
  // Blank lines pass silently.
  if (!l_sCommand.empty()) {
    std::cerr << "servosim: control: '" << p_sLine << "' is not a command (plug, or hand ID DEG)\n";
  }
}

}  // namespace servosim
