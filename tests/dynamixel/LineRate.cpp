#include "LineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

// Kept apart: the kernel's termios definitions clash with <termios.h>.
long lineBaudRate(int p_iFd) {
  struct termios2 l_oTermios {};
  if (::ioctl(p_iFd, TCGETS2, &l_oTermios) != 0) {
    return -1;
  }
  return static_cast<long>(l_oTermios.c_ospeed);
}
