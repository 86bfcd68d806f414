#pragma once

#include "FileDescriptor.h"

// How a stop signal reaches the serving loop: a self-pipe. The handler of SIGINT, SIGTERM and
// SIGHUP only writes kStopByte to the pipe, that of SIGUSR1 (plug in the next servo, see
// ServoBus::plugNext) kPlugByte; the loop polls its read end.
namespace servosim {

constexpr char kStopByte = 1;
constexpr char kPlugByte = 2;

class StopSignalPipe {
 public:
  StopSignalPipe() = default;
  // The handlers stop writing to the pipe before it closes (they stay installed).
  ~StopSignalPipe();
  StopSignalPipe(const StopSignalPipe&) = delete;
  StopSignalPipe& operator=(const StopSignalPipe&) = delete;

  // Opens the pipe (non-blocking, close-on-exec), installs the handlers of SIGINT, SIGTERM,
  // SIGHUP and SIGUSR1 and ignores SIGPIPE. False when the pipe or a handler could not be set up.
  // One object at a time may be installed.
  bool install();

  // The read end: readable once a stop signal arrived; -1 before install.
  int readFd() const;

 private:
  dynamixel::FileDescriptor m_oRead;
  dynamixel::FileDescriptor m_oWrite;
};

}  // namespace servosim
