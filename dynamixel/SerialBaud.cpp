#include "SerialBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace dynamixel {

bool setArbitraryBaudRate(int p_iFd, int p_iBaudRate) {
  if (p_iBaudRate <= 0) {
    return false;
  }
  struct termios2 l_oTermios {};
  if (::ioctl(p_iFd, TCGETS2, &l_oTermios) != 0) {
    return false;
  }
  // Clearing the input rate bits makes the input follow the output rate.
  l_oTermios.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
  l_oTermios.c_cflag |= BOTHER;
  l_oTermios.c_ispeed = static_cast<speed_t>(p_iBaudRate);
  l_oTermios.c_ospeed = static_cast<speed_t>(p_iBaudRate);
  return ::ioctl(p_iFd, TCSETS2, &l_oTermios) == 0;
}

}  // namespace dynamixel
