#pragma once

#include <optional>
#include <string>

#include "FileDescriptor.h"

// The simulator's end of the serial line: a pseudo-terminal whose slave side a client opens
// like a serial adapter, reached through a symbolic link at a path of the caller's choice.
namespace servosim {

class PseudoTerminal {
 public:
  // Opens a new pseudo-terminal with both sides raw (no echo, no line editing, no CR/LF or
  // XON/XOFF handling) at 1,000,000 baud, and the master non-blocking. A slave descriptor stays
  // open for the object's lifetime, so the master never reads EIO when a client closes the port.
  // Nothing on failure, with the reason in p_sError.
  static std::optional<PseudoTerminal> open(std::string& p_sError);

  int masterFd() const;
  const std::string& slavePath() const;  // e.g. the /dev/pts/ entry

 private:
  dynamixel::FileDescriptor m_oMaster;
  dynamixel::FileDescriptor m_oSlave;
  std::string m_sSlavePath;
};

// Claims p_sLink for this process: an exclusive lock on the file "<p_sLink>.lock" (created
// if needed and left in place; a symbolic link or anything but a regular file there is
// refused), held while the descriptor is open and dropped by the system
// if the process dies. Nothing, with the reason in p_sError, while another simulator serves
// p_sLink.
std::optional<dynamixel::FileDescriptor> claimLink(const std::string& p_sLink,
                                                   std::string& p_sError);

// Makes p_sLink a symbolic link to p_sTarget. An existing symbolic link into /dev/pts/ (left
// by an earlier simulator) is replaced; any other existing file is left alone and the call
// fails. Returns false with the reason in p_sError.
bool createLink(const std::string& p_sLink, const std::string& p_sTarget, std::string& p_sError);

// Removes p_sLink only while it is a symbolic link to p_sTarget.
void removeLinkIfOurs(const std::string& p_sLink, const std::string& p_sTarget);

}  // namespace servosim
