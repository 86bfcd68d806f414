#pragma once

#include <array>
#include <cstdint>
#include <string>

// What armctl knows of the servos: the control table of the arm's servo (model number 350)
// and the names of the models a scan may meet.
namespace servo_catalog {

constexpr uint16_t kSupportedModel = 350;
constexpr int kMaxId = 252;

// Registers of model 350 (EEPROM: written only while torque is off).
constexpr uint16_t kRegisterFirmware = 2;
constexpr uint16_t kRegisterId = 3;             // EEPROM
constexpr uint16_t kRegisterBaudRate = 4;       // EEPROM, see kBaudRates
constexpr uint16_t kRegisterTorqueEnable = 24;  // 1 also locks the EEPROM
constexpr uint16_t kRegisterLed = 25;           // 0..7
constexpr uint16_t kRegisterGoalPosition = 30;
constexpr uint16_t kRegisterMovingSpeed = 32;  // joint mode: 1..1023, 0 is full speed
constexpr uint16_t kRegisterPresentPosition = 37;

// The rates of the baud rate register's values 0 to 3 [baud]; 3 (1,000,000) as shipped.
constexpr std::array<int, 4> kBaudRates = {9600, 57600, 115200, 1000000};
constexpr int kDefaultBaudRate = 1000000;

// The register value of a rate [baud], or -1 for one model 350 does not have.
int baudRegisterValue(int p_iBaudRate);

// The product name of a model number, or "unknown model".
std::string modelName(uint16_t p_uiModel);

}  // namespace servo_catalog
