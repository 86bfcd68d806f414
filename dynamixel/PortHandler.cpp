/*
 * Drives one serial device or pseudo-terminal as a servo bus port. openPort opens the device,
 * locks it, sets raw mode and then the baud rate, and finally works out the receive latency and
 * drops old input. Each of these steps, like the read and write methods, works on the one
 * descriptor m_oFd. A step that fails before the port is ready resets m_oFd, so isPortOpen is
 * false again. The descriptor is non-blocking, so waiting happens in poll or ppoll and never in
 * read or write.
 */
#include "PortHandler.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "PortHandlerLinux.h"
#include "SerialBaud.h"

namespace dynamixel {

namespace {

using Clock = std::chrono::steady_clock;

// Device majors of pseudo-terminal slaves (UNIX98 ptys).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
// How long a write may wait for room in the output buffer [ms].
constexpr int kWriteRoomTimeoutMs = 100;

// termios takes B constants, whose values need not equal the rate, so each rate in baud is paired
// with its constant.
struct StandardRate {
  int iBaud;
  speed_t uiSpeed;
};

// applyBaudRate looks for an exact match here; 250000, for example, has no entry and goes through
// setArbitraryBaudRate instead.
constexpr StandardRate kStandardRates[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Follows symbolic links, so that a link to /dev/ttyUSB0 yields the name sysfs lists. A path that
// cannot be resolved comes back unchanged.
std::string resolvedPath(const std::string& p_sPath) {
  char l_sResolved[PATH_MAX];
  if (::realpath(p_sPath.c_str(), l_sResolved) == nullptr) {
    return p_sPath;
  }
  return l_sResolved;
}

}  // namespace

// A null name is replaced first, because constructing a std::string from null is undefined
// behaviour.
PortHandler* PortHandler::getPortHandler(const char* port_name) {
  // The interface hands ownership to the caller as a raw pointer.
  return std::make_unique<PortHandlerLinux>(port_name != nullptr ? port_name : "").release();
}

PortHandlerLinux::PortHandlerLinux(std::string p_sPortName) : m_sPortName(std::move(p_sPortName)) {}

PortHandlerLinux::~PortHandlerLinux() { closePort(); }

std::string openFailureMessage(const std::string& p_sDevice, int p_iErrno) {
  std::string l_sLine = "[ERROR](PortHandler::openPort) " + p_sDevice + ": ";
  switch (p_iErrno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return l_sLine + std::strerror(p_iErrno) +
             ". Is the adapter plugged in? 'ls /dev/ttyUSB* /dev/ttyACM*' lists the serial "
             "adapters; on some desktops a braille-display service (brltty) claims such "
             "adapters.";
    case EACCES:
    case EPERM:
      return l_sLine + std::strerror(p_iErrno) +
             ". Serial devices belong to the dialout group: 'sudo usermod -aG dialout $USER', "
             "then log in again.";
    // EWOULDBLOCK is what flock reports for a lock held elsewhere; open gives EBUSY for a device
    // under TIOCEXCL.
    case EBUSY:
    case EWOULDBLOCK:
      return l_sLine + "busy: another program holds it (it must close the port first).";
    case ENOTTY:
      return l_sLine + "not a serial device.";
    default:
      return l_sLine + std::strerror(p_iErrno) + ".";
  }
}

// The lock is taken before any line setting changes, so an attempt refused by the lock leaves the
// holder's rate and mode alone.
bool PortHandlerLinux::openPort() {
  if (isPortOpen()) {
    return true;
  }
  int l_iFd = -1;
  do {
    // O_NONBLOCK keeps open from waiting for a carrier, O_NOCTTY keeps the device from becoming
    // the controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
    l_iFd = ::open(m_sPortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (l_iFd < 0 && errno == EINTR);
  if (l_iFd < 0) {
    std::cerr << openFailureMessage(m_sPortName, errno) << std::endl;
    return false;
  }
  m_oFd.reset(l_iFd);
  // One program to a bus: the lock keeps out the programs of this project (also run as root),
  // TIOCEXCL every other program that is not root.
  if (::flock(m_oFd.get(), LOCK_EX | LOCK_NB) != 0) {
    // The message is built before the reset, since closing a descriptor may change errno.
    std::cerr << openFailureMessage(m_sPortName, errno) << std::endl;
    m_oFd.reset();
    return false;
  }
  if (!configureLine() || !applyBaudRate(m_iBaudRate)) {
    std::cerr << openFailureMessage(m_sPortName, ENOTTY) << std::endl;
    m_oFd.reset();
    return false;
  }
  ::ioctl(m_oFd.get(), TIOCEXCL);
  m_iRxLatencyUs = probeRxLatencyUs(requestLowLatency());
  // Comes last so that bytes received while the line was still being set up are dropped too.
  clearPort();
  return true;
}

void PortHandlerLinux::closePort() { m_oFd.reset(); }

void PortHandlerLinux::clearPort() {
  if (isPortOpen()) {
    // Drops both what the line discipline holds and the driver's buffers.
    ::tcflush(m_oFd.get(), TCIFLUSH);
  }
}

bool PortHandlerLinux::setBaudRate(const int baudrate) {
  if (baudrate <= 0) {
    return false;
  }
  if (!isPortOpen()) {
    m_iBaudRate = baudrate;
    return false;
  }
  if (!applyBaudRate(baudrate)) {
    return false;
  }
  m_iBaudRate = baudrate;
  return true;
}

// Repeats write until all bytes are accepted or progress stops. If 10 of 14 bytes go out and no
// room appears in time, the result is 10; if none go out, it is -1. A length of 0 gives 0.
int PortHandlerLinux::writePort(const uint8_t* packet, int length) {
  if (!isPortOpen() || length < 0 || (packet == nullptr && length > 0)) {
    return -1;
  }
  int l_iWritten = 0;
  while (l_iWritten < length) {
    const ssize_t l_iCount =
        ::write(m_oFd.get(), packet + l_iWritten, static_cast<std::size_t>(length - l_iWritten));
    if (l_iCount > 0) {
      l_iWritten += static_cast<int>(l_iCount);
      continue;
    }
    if (l_iCount < 0 && errno == EINTR) {
      continue;
    }
    if (l_iCount < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd l_oPoll{m_oFd.get(), POLLOUT, 0};
      // The limit applies to one wait, not to the whole packet: each time the buffer fills up
      // again, a new wait starts.
      const int l_iReady = ::poll(&l_oPoll, 1, kWriteRoomTimeoutMs);
      if (l_iReady > 0 && (l_oPoll.revents & POLLOUT) != 0) {
        continue;
      }
      if (l_iReady < 0 && errno == EINTR) {
        continue;
      }
    }
    break;  // error, hang-up or no room in time: a short write
  }
  return l_iWritten == 0 && length > 0 ? -1 : l_iWritten;
}

// Returns the first chunk that arrives, which may be shorter than length, so a caller that needs a
// whole packet must call again. A timeout of zero or less checks once without waiting.
int PortHandlerLinux::readPort(uint8_t* packet, int length, int timeout_us) {
  if (!isPortOpen() || length < 0 || (packet == nullptr && length > 0)) {
    return -1;
  }
  // Fixed once, so that retries after a signal use up the remaining time and do not start it anew.
  const Clock::time_point l_oDeadline =
      Clock::now() + std::chrono::microseconds(timeout_us > 0 ? timeout_us : 0);
  while (true) {
    const auto l_oLeft =
        std::chrono::duration_cast<std::chrono::nanoseconds>(l_oDeadline - Clock::now());
    // Clamped because ppoll refuses a negative timeout.
    const long long l_iLeftNs = l_oLeft.count() > 0 ? l_oLeft.count() : 0;
    // For example, 1,500,000 us left becomes 1 s and 500,000,000 ns. ppoll is used since poll
    // counts only whole milliseconds.
    timespec l_oTimeout{static_cast<time_t>(l_iLeftNs / 1000000000LL),
                        static_cast<long>(l_iLeftNs % 1000000000LL)};
    pollfd l_oPoll{m_oFd.get(), POLLIN, 0};
    const int l_iReady = ::ppoll(&l_oPoll, 1, &l_oTimeout, nullptr);
    if (l_iReady < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (l_iReady == 0) {
      return 0;
    }
    if ((l_oPoll.revents & (POLLERR | POLLNVAL)) != 0) {
      return -1;
    }
    if ((l_oPoll.revents & POLLIN) == 0) {
      return -1;  // hang-up with nothing left to read
    }
    // Must return before the read: a read of 0 bytes gives 0, which below means a lost device.
    if (length == 0) {
      return 0;
    }
    const ssize_t l_iRead = ::read(m_oFd.get(), packet, static_cast<std::size_t>(length));
    if (l_iRead > 0) {
      return static_cast<int>(l_iRead);
    }
    if (l_iRead == 0) {
      return -1;  // readable but empty: the device is gone
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      // ppoll can report the port ready even with no time left, so without this check the loop
      // could run past the deadline.
      if (Clock::now() >= l_oDeadline) {
        return 0;
      }
      continue;
    }
    return -1;
  }
}

bool PortHandlerLinux::configureLine() {
  termios l_oTermios{};
  if (::tcgetattr(m_oFd.get(), &l_oTermios) != 0) {
    return false;
  }
  ::cfmakeraw(&l_oTermios);
  // cfmakeraw does not touch the stop bits or hardware flow control, so they are cleared here;
  // with CRTSCTS on, output could wait for a CTS signal.
  l_oTermios.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  l_oTermios.c_cflag |= CS8 | CLOCAL | CREAD;
  // With both at 0 a read returns at once, even with nothing there. readPort therefore reads only
  // after POLLIN.
  l_oTermios.c_cc[VMIN] = 0;
  l_oTermios.c_cc[VTIME] = 0;
  return ::tcsetattr(m_oFd.get(), TCSANOW, &l_oTermios) == 0;
}

bool PortHandlerLinux::applyBaudRate(int p_iBaudRate) {
  for (const StandardRate& l_oRate : kStandardRates) {
    if (l_oRate.iBaud != p_iBaudRate) {
      continue;
    }
    termios l_oTermios{};
    // Starts from the current settings, so the raw mode set by configureLine survives a rate
    // change.
    if (::tcgetattr(m_oFd.get(), &l_oTermios) != 0 ||
        ::cfsetispeed(&l_oTermios, l_oRate.uiSpeed) != 0 ||
        ::cfsetospeed(&l_oTermios, l_oRate.uiSpeed) != 0) {
      return false;
    }
    return ::tcsetattr(m_oFd.get(), TCSANOW, &l_oTermios) == 0;
  }
  return setArbitraryBaudRate(m_oFd.get(), p_iBaudRate);
}

bool PortHandlerLinux::requestLowLatency() {
  serial_struct l_oSerial{};
  if (::ioctl(m_oFd.get(), TIOCGSERIAL, &l_oSerial) != 0) {
    return false;  // ENOTTY on a pseudo-terminal
  }
  l_oSerial.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(m_oFd.get(), TIOCSSERIAL, &l_oSerial) != 0) {
    return false;
  }
  // Read back because a driver may accept the call and still not keep the flag.
  serial_struct l_oCheck{};
  return ::ioctl(m_oFd.get(), TIOCGSERIAL, &l_oCheck) == 0 &&
         (l_oCheck.flags & ASYNC_LOW_LATENCY) != 0;
}

// Tries the sources in order: the low-latency flag, the sysfs timer, the pseudo-terminal path, the
// device major, then the default. The first that applies wins.
int PortHandlerLinux::probeRxLatencyUs(bool p_bLowLatency) const {
  if (p_bLowLatency) {
    return kLowLatencyUs;
  }
  const std::string l_sDevice = resolvedPath(m_sPortName);
  const std::string::size_type l_iSlash = l_sDevice.find_last_of('/');
  const std::string l_sName =
      l_iSlash == std::string::npos ? l_sDevice : l_sDevice.substr(l_iSlash + 1);
  std::ifstream l_oTimer("/sys/bus/usb-serial/devices/" + l_sName + "/latency_timer");
  int l_iTimerMs = 0;
  if (l_oTimer >> l_iTimerMs && l_iTimerMs >= 0) {
    // The file holds milliseconds: 16 becomes 16000 us. Without such a file the extraction fails
    // and the checks below decide.
    return l_iTimerMs * 1000;
  }
  if (l_sDevice.rfind("/dev/pts/", 0) == 0) {
    return 0;
  }
  // The device number recognises a pseudo-terminal whose path does not lie under /dev/pts/.
  struct stat l_oStat {};
  if (::fstat(m_oFd.get(), &l_oStat) == 0 && S_ISCHR(l_oStat.st_mode)) {
    const unsigned l_uiMajor = major(l_oStat.st_rdev);
    if (l_uiMajor >= kPtySlaveMajorFirst && l_uiMajor <= kPtySlaveMajorLast) {
      return 0;
    }
  }
  return kUnknownLatencyUs;
}

}  // namespace dynamixel
