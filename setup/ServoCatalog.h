#pragma once

#include <cstdint>
#include <string>

// What armctl knows of the servos beyond the control table of the arm's servo (ControlTable.h):
// the register value of a rate and the names of the models a scan may meet.
namespace servo_catalog {

// The baud rate register's value of a rate [baud], or -1 for one model 350 does not have.
int baudRegisterValue(int p_iBaudRate);

// The product name of a model number, or "unknown model".
std::string modelName(uint16_t p_uiModel);

}  // namespace servo_catalog
