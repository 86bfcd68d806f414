/*
 * Ties a directory's life to an object: the constructor creates it under a unique name and the
 * destructor deletes it, so a test just declares one and asks for paths in it. Copying is
 * disabled, since two owners would delete the same directory.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A fresh temporary directory, removed with everything in it on destruction.
// path() is empty when none could be made.
class TempDir {
 public:
  TempDir() {
    std::error_code l_oError;
    std::filesystem::path l_oBase = std::filesystem::temp_directory_path(l_oError);
    if (l_oError) {
      l_oBase = ".";
    }
    const std::string l_sTemplate = (l_oBase / "cartreach-vision-XXXXXX").string();
    std::vector<char> l_vName(l_sTemplate.begin(), l_sTemplate.end());
    // mkdtemp needs a writable, terminated string, because it replaces the X's in place with the
    // name it chose.
    l_vName.push_back('\0');
    if (mkdtemp(l_vName.data()) != nullptr) {
      m_sPath = l_vName.data();
    }
  }
  ~TempDir() {
    if (!m_sPath.empty()) {
      std::error_code l_oError;
      std::filesystem::remove_all(m_sPath, l_oError);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_sPath; }
  std::string file(const std::string& p_sName) const { return m_sPath + "/" + p_sName; }

 private:
  std::string m_sPath;
};
