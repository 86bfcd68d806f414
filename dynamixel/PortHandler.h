#pragma once

#include <cstdint>

namespace dynamixel {

// A serial port of the servo bus. Obtained from getPortHandler; the caller owns
// it, and deleting it closes the port.
class PortHandler {
 public:
  // A new handler for the device at port_name (not opened yet), owned by the caller.
  static PortHandler* getPortHandler(const char* port_name);

  virtual ~PortHandler() = default;

  // Opens the device at the rate last set (1,000,000 baud if none), raw 8N1.
  // true when open; false when the device cannot be opened or configured.
  virtual bool openPort() = 0;
  // Closes the device; nothing is sent. Harmless on a closed port.
  virtual void closePort() = 0;
  // Discards input that has arrived but not been read. Harmless on a closed port.
  virtual void clearPort() = 0;

  virtual const char* getPortName() = 0;
  // Applies baudrate [baud] to the open device. On a port that is not open the
  // rate is remembered for the next openPort and false is returned.
  virtual bool setBaudRate(const int baudrate) = 0;
  virtual int getBaudRate() = 0;
  virtual bool isPortOpen() = 0;

  // Time a partly filled receive buffer may be held by the adapter [us]:
  // 0 on a pseudo-terminal, 1000 with the low-latency flag, the sysfs
  // latency_timer where known, 16000 otherwise.
  virtual int getRxLatencyUs() = 0;

  // Writes length bytes. Returns the count written (length on success), or -1
  // when the port is closed or the write fails.
  virtual int writePort(const uint8_t* packet, int length) = 0;
  // Waits until input arrives or timeout_us [us] pass on a monotonic clock
  // (EINTR retried), then reads up to length bytes. Returns the count read
  // (> 0), 0 on timeout, or -1 when the port is closed or the device is gone
  // (read error, EIO, hang-up, or readable with 0 bytes).
  virtual int readPort(uint8_t* packet, int length, int timeout_us) = 0;
};

}  // namespace dynamixel
