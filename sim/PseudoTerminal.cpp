/*
 * Creates a pseudo-terminal pair in raw mode and publishes its slave side under a stable symbolic
 * link. The slave's device name varies from run to run, so clients open the link instead.
 * claimLink must succeed before createLink is called: createLink replaces any link into /dev/pts/,
 * even one a running simulator still serves, and only the lock tells the two cases apart. The same
 * target string then goes to removeLinkIfOurs, which uses it to recognise the link again.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "OutputFile.h"

namespace servosim {

namespace {

// The trailing slash matters: createLink takes a link for a simulator's own only if its target
// starts with this whole prefix.
constexpr const char* kPtsPrefix = "/dev/pts/";

bool makeRaw(int p_iFd) {
  termios l_oTermios{};
  if (tcgetattr(p_iFd, &l_oTermios) != 0) {
    return false;
  }
  cfmakeraw(&l_oTermios);
  // CLOCAL ignores modem control lines, which a pseudo-terminal lacks, and CREAD enables input.
  l_oTermios.c_cflag |= CLOCAL | CREAD;
  // The servos' rate as shipped, until a client sets its own: a client that sets none reaches
  // them, as it would an adapter left at that rate.
  cfsetispeed(&l_oTermios, B1000000);
  cfsetospeed(&l_oTermios, B1000000);
  // With both at zero, a read returns at once with whatever has arrived, even nothing.
  l_oTermios.c_cc[VMIN] = 0;
  l_oTermios.c_cc[VTIME] = 0;
  return tcsetattr(p_iFd, TCSANOW, &l_oTermios) == 0;
}

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
std::string errorText(const std::string& p_sWhat) { return p_sWhat + ": " + std::strerror(errno); }

// The target of a symbolic link, or nothing if p_sPath is not one.
std::optional<std::string> linkTarget(const std::string& p_sPath) {
  // lstat looks at the link itself, so a stale link whose terminal is gone is still recognised.
  struct stat l_oStat {};
  if (lstat(p_sPath.c_str(), &l_oStat) != 0 || !S_ISLNK(l_oStat.st_mode)) {
    return std::nullopt;
  }
  std::vector<char> l_vBuffer(4096);
  const ssize_t l_iSize = readlink(p_sPath.c_str(), l_vBuffer.data(), l_vBuffer.size());
  if (l_iSize < 0) {
    return std::nullopt;
  }
  // readlink adds no terminating zero; only the returned size marks the end.
  return std::string(l_vBuffer.data(), static_cast<std::size_t>(l_iSize));
}

}  // namespace

std::optional<PseudoTerminal> PseudoTerminal::open(std::string& p_sError) {
  PseudoTerminal l_oTerminal;
  l_oTerminal.m_oMaster = dynamixel::FileDescriptor(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!l_oTerminal.m_oMaster.isValid()) {
    p_sError = errorText("cannot open a pseudo-terminal");
    return std::nullopt;
  }
  const int l_iMaster = l_oTerminal.m_oMaster.get();
  // The slave cannot be opened until the master has been unlocked, so this comes before the open
  // below.
  if (grantpt(l_iMaster) != 0 || unlockpt(l_iMaster) != 0) {
    p_sError = errorText("cannot unlock the pseudo-terminal");
    return std::nullopt;
  }
  char l_aName[256] = {};
  if (ptsname_r(l_iMaster, l_aName, sizeof(l_aName)) != 0) {
    p_sError = errorText("cannot name the pseudo-terminal");
    return std::nullopt;
  }
  l_oTerminal.m_sSlavePath = l_aName;
  // The leading :: selects the system call; a plain open would name this static method.
  l_oTerminal.m_oSlave = dynamixel::FileDescriptor(::open(l_aName, O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!l_oTerminal.m_oSlave.isValid()) {
    p_sError = errorText("cannot open " + l_oTerminal.m_sSlavePath);
    return std::nullopt;
  }
  // A new pseudo-terminal starts cooked; binary traffic needs both sides raw.
  if (!makeRaw(l_oTerminal.m_oSlave.get()) || !makeRaw(l_iMaster)) {
    p_sError = errorText("cannot make the pseudo-terminal raw");
    return std::nullopt;
  }
  return l_oTerminal;
}

int PseudoTerminal::masterFd() const { return m_oMaster.get(); }

const std::string& PseudoTerminal::slavePath() const { return m_sSlavePath; }

std::optional<dynamixel::FileDescriptor> claimLink(const std::string& p_sLink,
                                                   std::string& p_sError) {
  const std::string l_sLockPath = p_sLink + ".lock";
  std::optional<dynamixel::FileDescriptor> l_oOpened =
      openOutputFile(l_sLockPath, "the lock file", O_RDWR, false, p_sError);
  if (!l_oOpened) {
    return std::nullopt;
  }
  dynamixel::FileDescriptor l_oLock = std::move(*l_oOpened);
  // Never removed: unlinking a lock file while another process opens it would let two
  // simulators each hold a lock of their own.
  if (flock(l_oLock.get(), LOCK_EX | LOCK_NB) != 0) {
    p_sError = errno == EWOULDBLOCK ? "another simulator serves " + p_sLink
                                    : errorText("cannot lock " + l_sLockPath);
    return std::nullopt;
  }
  // The lock lives as long as this descriptor, so the caller must keep it while serving the link.
  return l_oLock;
}

bool createLink(const std::string& p_sLink, const std::string& p_sTarget, std::string& p_sError) {
  if (symlink(p_sTarget.c_str(), p_sLink.c_str()) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    p_sError = errorText("cannot create the link " + p_sLink);
    return false;
  }
  const std::optional<std::string> l_oOld = linkTarget(p_sLink);
  // rfind from position 0 is a prefix test: "/dev/pts/5" gives 0, while "/home/a" gives npos and
  // is refused. A regular file has no link target and is refused too.
  if (!l_oOld || l_oOld->rfind(kPtsPrefix, 0) != 0) {
    p_sError = "refusing to replace " + p_sLink + ": it exists and is not a simulator's link";
    return false;
  }
  // A stale link of an earlier simulator: replace it.
  if (unlink(p_sLink.c_str()) != 0 && errno != ENOENT) {
    p_sError = errorText("cannot remove the stale link " + p_sLink);
    return false;
  }
  // Another process may have taken the name since the unlink; that is reported, not retried.
  if (symlink(p_sTarget.c_str(), p_sLink.c_str()) != 0) {
    p_sError = errorText("cannot create the link " + p_sLink);
    return false;
  }
  return true;
}

void removeLinkIfOurs(const std::string& p_sLink, const std::string& p_sTarget) {
  const std::optional<std::string> l_oTarget = linkTarget(p_sLink);
  // If the link has since been pointed at another terminal, the targets differ and it stays.
  if (l_oTarget && *l_oTarget == p_sTarget) {
    unlink(p_sLink.c_str());
  }
}

}  // namespace servosim
