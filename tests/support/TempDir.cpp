#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

TempDir::TempDir() {
  std::error_code l_oError;
  std::filesystem::path l_oBase = std::filesystem::temp_directory_path(l_oError);
  if (l_oError) {
    l_oBase = ".";
  }
  // mkdtemp picks a name no one else holds, so parallel test binaries never share one.
  const std::string l_sTemplate = (l_oBase / "cartreach-test-XXXXXX").string();
  std::vector<char> l_vName(l_sTemplate.begin(), l_sTemplate.end());
  l_vName.push_back('\0');
  if (mkdtemp(l_vName.data()) != nullptr) {
    m_sPath = l_vName.data();
  }
}

TempDir::~TempDir() {
  if (!m_sPath.empty()) {
    std::error_code l_oError;
    std::filesystem::remove_all(m_sPath, l_oError);
  }
}
