#pragma once

#include <unistd.h>

namespace dynamixel {

// Owns one file descriptor: closes it on destruction or reset. Move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int p_iFd) : m_iFd(p_iFd) {}
  ~FileDescriptor() { reset(); }

  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& p_oOther) noexcept : m_iFd(p_oOther.release()) {}
  FileDescriptor& operator=(FileDescriptor&& p_oOther) noexcept {
    if (this != &p_oOther) {
      reset(p_oOther.release());
    }
    return *this;
  }

  // The descriptor, or -1 when none is held.
  int get() const { return m_iFd; }
  bool isValid() const { return m_iFd >= 0; }
  // Closes the descriptor held, if any, and takes p_iFd.
  void reset(int p_iFd = -1) {
    if (m_iFd >= 0) {
      ::close(m_iFd);
    }
    m_iFd = p_iFd;
  }
  // Gives up ownership without closing; returns the descriptor (-1 if none).
  int release() {
    const int l_iFd = m_iFd;
    m_iFd = -1;
    return l_iFd;
  }

 private:
  int m_iFd = -1;
};

}  // namespace dynamixel
