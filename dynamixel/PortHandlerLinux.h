#pragma once

#include <string>

#include "FileDescriptor.h"
#include "PortHandler.h"

namespace dynamixel {

// The line openPort writes to standard error when the device does not open: the device, the
// system's reason (errno) and what to do about it.
std::string openFailureMessage(const std::string& p_sDevice, int p_iErrno);

// PortHandler for a Linux serial device or pseudo-terminal.
class PortHandlerLinux final : public PortHandler {
 public:
  static constexpr int kDefaultBaudRate = 1000000;  // [baud]
  static constexpr int kUnknownLatencyUs = 16000;   // an FTDI adapter's default timer [us]
  static constexpr int kLowLatencyUs = 1000;        // with ASYNC_LOW_LATENCY [us]

  explicit PortHandlerLinux(std::string p_sPortName);
  ~PortHandlerLinux() override;

  // Opens O_RDWR | O_NOCTTY | O_NONBLOCK, raw 8N1, CLOCAL | CREAD, VMIN =
  // VTIME = 0, at the rate last set; asks for the low-latency flag (best
  // effort) and discards stale input. true when open and configured; an
  // already open port stays as it is and gives true. The device is held
  // exclusively (an flock that every port handler of this project takes, and
  // TIOCEXCL): a second open of it fails as busy. A failure writes one line of
  // openFailureMessage to standard error.
  bool openPort() override;
  void closePort() override;
  void clearPort() override;

  const char* getPortName() override { return m_sPortName.c_str(); }
  // A rate <= 0 is refused (false) and not remembered. On an open port the
  // rate is remembered only when applied.
  bool setBaudRate(const int baudrate) override;
  int getBaudRate() override { return m_iBaudRate; }
  bool isPortOpen() override { return m_oFd.isValid(); }
  // Known from the last openPort; kUnknownLatencyUs before the first.
  int getRxLatencyUs() override { return m_iRxLatencyUs; }

  int writePort(const uint8_t* packet, int length) override;
  int readPort(uint8_t* packet, int length, int timeout_us) override;

 private:
  bool configureLine();
  bool applyBaudRate(int p_iBaudRate);
  // Sets ASYNC_LOW_LATENCY; true when the driver kept it.
  bool requestLowLatency();
  // Adapter latency of the open device [us], see getRxLatencyUs.
  int probeRxLatencyUs(bool p_bLowLatency) const;

  std::string m_sPortName;
  int m_iBaudRate = kDefaultBaudRate;
  int m_iRxLatencyUs = kUnknownLatencyUs;
  FileDescriptor m_oFd;
};

}  // namespace dynamixel
