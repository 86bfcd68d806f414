#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <httplib.h>

#include "Studio.h"

namespace web {

// Largest picture taken [bytes].
constexpr std::size_t kMaxPictureBytes = std::size_t{16} * 1024 * 1024;

// The page's files from p_sPageDir and the JSON API on p_oServer, for p_oStudio. The live
// views end once p_bRunning is false.
bool addRoutes(httplib::Server& p_oServer, Studio& p_oStudio, const std::string& p_sPageDir,
               const std::atomic<bool>& p_bRunning);

}  // namespace web
