#pragma once

// The output rate of the serial line at p_iFd [baud] as the kernel holds it
// (termios2), or -1 when it cannot be read.
long lineBaudRate(int p_iFd);
