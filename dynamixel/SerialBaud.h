#pragma once

namespace dynamixel {

// Sets both directions of the serial line at p_iFd to p_iBaudRate [baud],
// any positive rate, through termios2 with BOTHER. true when the driver took
// it; false when the ioctls fail (for example on a device without termios2).
// Lives in its own translation unit: the kernel's termios definitions clash
// with the C library's <termios.h>.
bool setArbitraryBaudRate(int p_iFd, int p_iBaudRate);

}  // namespace dynamixel
