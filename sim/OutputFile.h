#pragma once

#include <optional>
#include <string>

#include "FileDescriptor.h"

// The files the simulator writes (trace, state, picture, the lock beside its link). None is
// ever written through a symbolic link or into something that is not a regular file: a path
// planted there by someone else leaves that other file as it was.
namespace servosim {

// Why p_sPath cannot take an output file: "refusing to write <p_sWhat> <p_sPath>: it is a
// symbolic link" (or "not a regular file"); empty when it is absent or a regular file.
std::string refusedOutputPath(const std::string& p_sPath, const std::string& p_sWhat);

// Opens p_sPath (created with mode 0644 less the umask when absent) with p_iAccess (O_WRONLY
// or O_RDWR), refusing a symbolic link at the last component and anything but a regular file.
// With p_bEmpty, an existing file is emptied, only once the checks passed. Nothing on
// failure, with a one-line reason naming p_sWhat and p_sPath in p_sError.
std::optional<dynamixel::FileDescriptor> openOutputFile(const std::string& p_sPath,
                                                        const std::string& p_sWhat, int p_iAccess,
                                                        bool p_bEmpty, std::string& p_sError);

// Writes all of p_sBytes to p_iFd, retrying after EINTR; false on any other failure.
bool writeAllBytes(int p_iFd, const std::string& p_sBytes);

// Puts p_sBytes at p_sPath as a whole: written to a new file beside it, then renamed over it,
// so a reader never sees half a file and a link planted at p_sPath is replaced, never
// followed. Refuses a path that holds a symbolic link or anything but a regular file. False
// with a one-line reason in p_sError.
bool replaceFile(const std::string& p_sPath, const std::string& p_sWhat,
                 const std::string& p_sBytes, std::string& p_sError);

}  // namespace servosim
