/*
 * Opens and replaces output files while refusing links and special files. Both openOutputFile and
 * replaceFile first ask refusedOutputPath about the name. The first then checks the opened
 * descriptor again and may empty the file in place; the second writes a temporary file through
 * writeAllBytes and renames it over the target. Failures come back as one line of text.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace servosim {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr int kTemporaryNameTries = 100;

std::string refusal(const std::string& p_sPath, const std::string& p_sWhat, bool p_bLink) {
  return "refusing to write " + p_sWhat + " " + p_sPath +
         (p_bLink ? ": it is a symbolic link" : ": it is not a regular file");
}

// Reads errno, so call it before anything else can change it.
std::string failure(const std::string& p_sVerb, const std::string& p_sPath,
                    const std::string& p_sWhat) {
  return "cannot " + p_sVerb + " " + p_sWhat + " " + p_sPath + ": " + std::strerror(errno);
}

}  // namespace

std::string refusedOutputPath(const std::string& p_sPath, const std::string& p_sWhat) {
  struct stat l_oStat {};
  // A failing lstat gives no objection, whatever its cause; the open that follows reports the real
  // error.
  if (lstat(p_sPath.c_str(), &l_oStat) != 0 || S_ISREG(l_oStat.st_mode)) {
    return "";
  }
  return refusal(p_sPath, p_sWhat, S_ISLNK(l_oStat.st_mode));
}

std::optional<dynamixel::FileDescriptor> openOutputFile(const std::string& p_sPath,
                                                        const std::string& p_sWhat, int p_iAccess,
                                                        bool p_bEmpty, std::string& p_sError) {
  p_sError = refusedOutputPath(p_sPath, p_sWhat);
  if (!p_sError.empty()) {
    return std::nullopt;
  }
  // O_NOFOLLOW holds where a link appears after the check above; O_NONBLOCK keeps a FIFO
  // without a reader from stopping the open. No O_TRUNC: nothing is emptied before fstat.
  dynamixel::FileDescriptor l_oFile(::open(
      p_sPath.c_str(), p_iAccess | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (!l_oFile.isValid()) {
    // With O_NOFOLLOW a link as last component gives ELOOP. ENXIO comes from a FIFO opened for
    // writing without a reader, EISDIR from a directory.
    if (errno == ELOOP) {
      p_sError = refusal(p_sPath, p_sWhat, true);
    } else if (errno == ENXIO || errno == EISDIR) {
      p_sError = refusal(p_sPath, p_sWhat, false);
    } else {
      p_sError = failure("open", p_sPath, p_sWhat);
    }
    return std::nullopt;
  }
  struct stat l_oStat {};
  // fstat examines the file actually opened, whatever the name points to by now. This also catches
  // a FIFO that did open, as with O_RDWR.
  if (fstat(l_oFile.get(), &l_oStat) != 0 || !S_ISREG(l_oStat.st_mode)) {
    p_sError = refusal(p_sPath, p_sWhat, false);
    return std::nullopt;
  }
  // Emptying waits until here so that a refused file keeps its contents.
  if (p_bEmpty && ftruncate(l_oFile.get(), 0) != 0) {
    p_sError = failure("empty", p_sPath, p_sWhat);
    return std::nullopt;
  }
  return l_oFile;
}

bool writeAllBytes(int p_iFd, const std::string& p_sBytes) {
  std::size_t l_iDone = 0;
  while (l_iDone < p_sBytes.size()) {
    // write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at byte 4. A
    // return of 0 counts as failure, which avoids an endless loop.
    const ssize_t l_iWritten = ::write(p_iFd, p_sBytes.data() + l_iDone, p_sBytes.size() - l_iDone);
    if (l_iWritten > 0) {
      l_iDone += static_cast<std::size_t>(l_iWritten);
    } else if (l_iWritten < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool replaceFile(const std::string& p_sPath, const std::string& p_sWhat,
                 const std::string& p_sBytes, std::string& p_sError) {
  p_sError = refusedOutputPath(p_sPath, p_sWhat);
  if (!p_sError.empty()) {
    return false;
  }
  // O_EXCL: the new file is one this process made, never an existing file or link.
  std::string l_sTemporary;
  dynamixel::FileDescriptor l_oFile;
  for (int l_iTry = 0; l_iTry < kTemporaryNameTries && !l_oFile.isValid(); ++l_iTry) {
    // For path "out" and process 4242 the first name is "out.4242-0.tmp". Staying in the target's
    // directory keeps the rename within one directory.
    l_sTemporary = p_sPath + "." + std::to_string(getpid()) + "-" + std::to_string(l_iTry) + ".tmp";
    l_oFile = dynamixel::FileDescriptor(::open(
        l_sTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    // Only a name already taken is worth another try; other errors would repeat.
    if (!l_oFile.isValid() && errno != EEXIST) {
      break;
    }
  }
  if (!l_oFile.isValid()) {
    p_sError = failure("write", p_sPath, p_sWhat);
    return false;
  }
  const bool l_bWritten = writeAllBytes(l_oFile.get(), p_sBytes);
  l_oFile.reset();  // closed before the rename
  // Until the rename succeeds the old file stays untouched; on failure the temporary file is
  // removed.
  if (!l_bWritten || rename(l_sTemporary.c_str(), p_sPath.c_str()) != 0) {
    p_sError = failure("write", p_sPath, p_sWhat);
    unlink(l_sTemporary.c_str());
    return false;
  }
  return true;
}

}  // namespace servosim
