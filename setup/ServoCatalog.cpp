/*
 * Both lookups are linear searches through small fixed tables, one giving the index of a rate and
 * the other the name of a model, with a fallback value when nothing matches.
 */
#include "ServoCatalog.h"

#include <array>
#include <cstddef>
#include <utility>

#include "ControlTable.h"

namespace servo_catalog {

int baudRegisterValue(int p_iBaudRate) {
  // The index itself is the result, so the order of kBaudRates matters: reordering it changes what
  // each rate returns.
  for (std::size_t l_iValue = 0; l_iValue < control_table::kBaudRates.size(); ++l_iValue) {
    if (control_table::kBaudRates[l_iValue] == p_iBaudRate) {
      return static_cast<int>(l_iValue);
    }
  }
  return -1;
}

std::string modelName(uint16_t p_uiModel) {
  // Protocol 2.0 models a hobby arm is likely to carry; the model numbers are the maker's.
  static const std::array<std::pair<uint16_t, const char*>, 8> l_aNames = {{
      {control_table::kModelNumber, control_table::kModelName},
      {1060, "XL430-W250"},
      {1090, "2XL430-W250"},
      {1190, "XL330-M077"},
      {1200, "XL330-M288"},
      {1020, "XM430-W350"},
      {1030, "XM430-W210"},
      {1070, "XC430-W150"},
  }};
  for (const auto& l_oEntry : l_aNames) {
    if (l_oEntry.first == p_uiModel) {
      return l_oEntry.second;
    }
  }
  return "unknown model";
}

}  // namespace servo_catalog
