#pragma once

// The rate a client set on the simulator's serial line [baud], as the kernel holds it for the
// pseudo-terminal (the master reports its slave's settings), or -1 when it cannot be read.
namespace servosim {

long lineRateOf(int p_iFd);

}  // namespace servosim
