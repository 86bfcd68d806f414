#pragma once

#include <string>

// A fresh temporary directory, removed with everything in it on destruction.
// path() is empty when none could be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_sPath; }
  // The path of p_sName inside the directory.
  std::string file(const std::string& p_sName) const { return m_sPath + "/" + p_sName; }

 private:
  std::string m_sPath;
};
