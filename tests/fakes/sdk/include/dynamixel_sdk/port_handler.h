#pragma once

#include <stdint.h>

namespace dynamixel {

// A serial port of the servo bus, as the maker's SDK declares it (the calls the project makes).
class PortHandler {
 public:
  static PortHandler* getPortHandler(const char* port_name);

  virtual ~PortHandler() {}

  virtual bool openPort() = 0;
  virtual void closePort() = 0;
  virtual void clearPort() = 0;

  virtual bool setBaudRate(const int baudrate) = 0;
  virtual int getBaudRate() = 0;
};

}  // namespace dynamixel
