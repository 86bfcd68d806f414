/*
 * Talks to a terminal device through one non-blocking descriptor, with poll doing the waiting.
 * Packets go out through send and come back through receive, which feeds bytes from receiveBytes
 * to the decoder until it yields one. Both readers take bytes from the same line, so what one
 * consumes the other no longer sees.
 */
#include "SimPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Clamped at 0 because poll takes a negative timeout as no limit; a deadline 3 ms in the past
// gives 0, which looks without waiting.
int remainingMs(std::chrono::steady_clock::time_point p_oDeadline) {
  const auto l_oLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
      p_oDeadline - std::chrono::steady_clock::now());
  return l_oLeft.count() > 0 ? static_cast<int>(l_oLeft.count()) : 0;
}

}  // namespace

SimPort::SimPort(const std::string& p_sPath) {
  m_iFd = ::open(p_sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_iFd < 0) {
    return;
  }
  termios l_oTermios{};
  if (tcgetattr(m_iFd, &l_oTermios) == 0) {
    cfmakeraw(&l_oTermios);
    // With both at 0 a read returns at once with whatever has arrived.
    l_oTermios.c_cc[VMIN] = 0;
    l_oTermios.c_cc[VTIME] = 0;
    tcsetattr(m_iFd, TCSANOW, &l_oTermios);
  }
}

SimPort::~SimPort() {
  if (m_iFd >= 0) {
    ::close(m_iFd);
  }
}

bool SimPort::isOpen() const { return m_iFd >= 0; }

bool SimPort::send(const std::vector<uint8_t>& p_vBytes) {
  std::size_t l_iDone = 0;
  while (l_iDone < p_vBytes.size()) {
    // A write may take only part: if 4 of 10 bytes go, the next round starts at offset 4.
    const ssize_t l_iWritten = ::write(m_iFd, p_vBytes.data() + l_iDone, p_vBytes.size() - l_iDone);
    if (l_iWritten < 0 && errno == EINTR) {
      continue;
    }
    if (l_iWritten <= 0) {
      return false;
    }
    l_iDone += static_cast<std::size_t>(l_iWritten);
  }
  return true;
}

bool SimPort::sendInstruction(uint8_t p_uiId, uint8_t p_uiInstruction,
                              const std::vector<uint8_t>& p_vParams) {
  return send(dynamixel::encodeInstruction(p_uiId, p_uiInstruction, p_vParams));
}

std::optional<dynamixel::Packet> SimPort::receive(int p_iTimeoutMs) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
  while (true) {
    if (std::optional<dynamixel::Packet> l_oPacket = m_oDecoder.next()) {
      return l_oPacket;
    }
    // One byte at a time, so that bytes behind a finished packet stay on the line for a later
    // receiveBytes.
    std::vector<uint8_t> l_vBytes = receiveBytes(1, remainingMs(l_oDeadline));
    if (l_vBytes.empty()) {
      return std::nullopt;
    }
    m_oDecoder.feed(l_vBytes.data(), l_vBytes.size());
  }
}

std::vector<uint8_t> SimPort::receiveBytes(std::size_t p_iCount, int p_iTimeoutMs) {
  const auto l_oDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
  std::vector<uint8_t> l_vBytes;
  uint8_t l_aBuffer[256];
  while (l_vBytes.size() < p_iCount) {
    pollfd l_oPoll{m_iFd, POLLIN, 0};
    const int l_iReady = ::poll(&l_oPoll, 1, remainingMs(l_oDeadline));
    if (l_iReady < 0 && errno == EINTR) {
      // The remaining time is worked out anew, so signals do not stretch the wait.
      continue;
    }
    if (l_iReady <= 0) {
      break;
    }
    const std::size_t l_iWanted = std::min(sizeof(l_aBuffer), p_iCount - l_vBytes.size());
    const ssize_t l_iRead = ::read(m_iFd, l_aBuffer, l_iWanted);
    if (l_iRead > 0) {
      l_vBytes.insert(l_vBytes.end(), l_aBuffer, l_aBuffer + l_iRead);
    } else if (l_iRead == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return l_vBytes;
}

std::size_t SimPort::rejectedCount() const { return m_oDecoder.rejectedCount(); }
