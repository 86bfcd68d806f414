#include "PtyLineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace servosim {

// Kept in a file of its own: the kernel's termios2 clashes with <termios.h>. termios2 gives
// any rate, also one set with BOTHER.
long lineRateOf(int p_iFd) {
  struct termios2 l_oTermios {};
  if (::ioctl(p_iFd, TCGETS2, &l_oTermios) != 0) {
    return -1;
  }
  return static_cast<long>(l_oTermios.c_ospeed);
}

}  // namespace servosim
