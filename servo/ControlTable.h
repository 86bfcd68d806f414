#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The control table of the arm's servo, model number 350 (a 0.29 deg Protocol 2.0 servo):
// register addresses and sizes [bytes]. EEPROM registers are written only while torque is off.
namespace control_table {

constexpr uint16_t kModelNumber = 350;
constexpr const char* kModelName = "XL-320";

constexpr uint16_t kAddressModelNumber = 0;          // 2 bytes, read-only
constexpr uint16_t kAddressId = 3;                   // 1 byte, EEPROM, 0..252
constexpr uint16_t kAddressBaudRate = 4;             // 1 byte, EEPROM, see kBaudRates
constexpr uint16_t kAddressReturnDelay = 5;          // 1 byte, EEPROM, 2 us a unit
constexpr uint16_t kAddressControlMode = 11;         // 1 byte, EEPROM: 1 wheel, 2 joint
constexpr uint16_t kAddressTorqueEnable = 24;        // 1 byte; 1 also locks the EEPROM
constexpr uint16_t kAddressLed = 25;                 // 1 byte, 0..7
constexpr uint16_t kAddressGoalPosition = 30;        // 2 bytes, 0..1023
constexpr uint16_t kAddressMovingSpeed = 32;         // 2 bytes; joint mode 1..1023, 0 full speed
constexpr uint16_t kAddressPresentPosition = 37;     // 2 bytes, read-only
constexpr uint16_t kAddressPresentSpeed = 39;        // 2 bytes, read-only
constexpr uint16_t kAddressPresentLoad = 41;         // 2 bytes, read-only
constexpr uint16_t kAddressPresentVoltage = 45;      // 1 byte, 0.1 V a unit
constexpr uint16_t kAddressPresentTemperature = 46;  // 1 byte [deg C]
constexpr uint16_t kAddressMoving = 49;              // 1 byte
constexpr uint16_t kAddressHardwareError = 50;       // 1 byte

constexpr uint16_t kSizePosition = 2;
constexpr uint16_t kSizeSpeed = 2;

// The rates of the baud rate register's values 0 to 3 [baud]; 3 (1,000,000) as shipped.
constexpr std::array<int, 4> kBaudRates = {9600, 57600, 115200, 1000000};

// The rates for a message: "9600, 57600, 115200 or 1000000".
inline std::string baudRatesInWords() {
  std::string l_sWords;
  for (std::size_t l_iIndex = 0; l_iIndex < kBaudRates.size(); ++l_iIndex) {
    l_sWords += (l_iIndex == 0 ? "" : (l_iIndex + 1 == kBaudRates.size() ? " or " : ", ")) +
                std::to_string(kBaudRates[l_iIndex]);
  }
  return l_sWords;
}

// The highest ID a servo may have (253 is reserved, 254 is the broadcast ID).
constexpr int kMaxId = 252;

}  // namespace control_table
