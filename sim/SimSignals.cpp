/*
 * Turns asynchronous signals into bytes on a pipe, so that the polling thread handles them in its
 * own time. install publishes the write end in a file-wide variable before it registers the
 * handler, and the destructor withdraws it before the members go.
 */
#include "SimSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace servosim {

namespace {

// The write end for the handler; a handler may touch nothing but such a plain value.
int _iSignalPipeWrite = -1;

void onStopSignal(int p_iSignal) {
  const int l_iSaved = errno;
  // A failing write would change errno under the interrupted code, which may be about to test its
  // own value.
  const char l_cByte = p_iSignal == SIGUSR1 ? kPlugByte : kStopByte;
  if (_iSignalPipeWrite >= 0) {
    [[maybe_unused]] const ssize_t l_iIgnored = write(_iSignalPipeWrite, &l_cByte, 1);
  }
  errno = l_iSaved;
}

}  // namespace

StopSignalPipe::~StopSignalPipe() { _iSignalPipeWrite = -1; }

bool StopSignalPipe::install() {
  int l_aPipe[2];
  // Non-blocking, so a full pipe loses the byte instead of hanging the handler.
  if (pipe2(l_aPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  m_oRead = dynamixel::FileDescriptor(l_aPipe[0]);
  m_oWrite = dynamixel::FileDescriptor(l_aPipe[1]);
  _iSignalPipeWrite = l_aPipe[1];
  struct sigaction l_oAction {};
  l_oAction.sa_handler = onStopSignal;
  sigemptyset(&l_oAction.sa_mask);
  for (const int l_iSignal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    if (sigaction(l_iSignal, &l_oAction, nullptr) != 0) {
      return false;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int StopSignalPipe::readFd() const { return m_oRead.get(); }

}  // namespace servosim
