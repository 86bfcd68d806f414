#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts p_vArgs[0] with the arguments p_vArgs, its input from /dev/null and its output and
// errors into the files p_sOut and p_sErr (created or emptied). p_vEnvironment holds
// "NAME=value" entries; empty means this process's environment. Returns the child's pid, or -1
// when it could not be started.
pid_t spawnWithOutputFiles(const std::vector<std::string>& p_vArgs, const std::string& p_sOut,
                           const std::string& p_sErr,
                           const std::vector<std::string>& p_vEnvironment = {});
