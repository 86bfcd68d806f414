#pragma once

#include <pty.h>
#include <unistd.h>

#include <string>

#include "FileDescriptor.h"

// A pseudo-terminal for talking to a port handler opened on its slave. The
// test keeps its own slave descriptor until closeSlave, so the handler's open
// and close never hang the line up.
struct PtyPair {
  dynamixel::FileDescriptor oMaster;
  dynamixel::FileDescriptor oSlave;
  std::string sSlaveName;

  // true when the pair was made.
  bool open() {
    int l_iMaster = -1;
    int l_iSlave = -1;
    char l_sName[256] = {};
    if (::openpty(&l_iMaster, &l_iSlave, l_sName, nullptr, nullptr) != 0) {
      return false;
    }
    oMaster.reset(l_iMaster);
    oSlave.reset(l_iSlave);
    sSlaveName = l_sName;
    // Left cooked, as a new pseudo-terminal starts: making the line raw is
    // the port handler's job (termios calls on the master act on the slave).
    return true;
  }
  void closeSlave() { oSlave.reset(); }
};
