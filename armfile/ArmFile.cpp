/*
 * Turns the arm's TOML file into checked settings and back, remembering for each value where it
 * came from. Loading starts from built-in defaults, finds the file through the environment, passes
 * each key of the file to its reader, and lets an environment device override the result last. A
 * reader stores its value after all checks on it have passed, and the first wrong key ends the
 * load with a text and an exit status instead of settings. Writing, listing and comparing share
 * one table of keys and value texts, so they agree on order and number format. The stored degrees
 * become radians when the calibration for the motor chain is built.
 */
#include "ArmFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <utility>

#include "ControlTable.h"
#include "JointRange.h"

// Header-only, without exceptions: the project's code raises none and catches none, and the
// parser then reports its failures as values.
#define TOML_HEADER_ONLY 1
// Both macros must stand before the include, because the header reads them while it is compiled.
// With 0 here, toml::parse returns a result that has to be tested before its table is used.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace armfile {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegreesPerHalfTurn = 180.0f;
// A link longer than any arm of these servos is a typing error [cm].
constexpr double kMaxLinkCm = 100.0;
// Each servo turns within +-150 degrees.
constexpr double kMaxServoDeg = joint_range::kAngleLimitDeg;
// Added to the whole file name, so arm.toml is kept as arm.toml.bak.
const char* const kBackupSuffix = ".bak";

// One key's reader: takes the node into the settings, or returns why not.
using KeyReader = std::function<std::optional<std::string>(const toml::node&, ArmSettings&)>;

// A finite number (integer or float) within [p_fLow, p_fHigh] (above p_fLow if p_bOpenLow).
std::optional<double> numberIn(const toml::node& p_oNode, double p_fLow, double p_fHigh,
                               bool p_bOpenLow) {
  // Stays empty for a node that is neither integer nor float, such as a string or a boolean, and
  // the test below then refuses it.
  std::optional<double> l_oValue;
  if (p_oNode.is_integer()) {
    l_oValue = static_cast<double>(*p_oNode.value<int64_t>());
  } else if (p_oNode.is_floating_point()) {
    l_oValue = *p_oNode.value<double>();
  }
  // TOML allows nan and inf as floats. A nan compares false with both bounds and would pass them,
  // so isfinite has to be asked as well. With the range of the links, 0 is refused because the low
  // end is open, while 100 is taken.
  if (!l_oValue || !std::isfinite(*l_oValue) || *l_oValue < p_fLow || *l_oValue > p_fHigh ||
      (p_bOpenLow && *l_oValue == p_fLow)) {
    return std::nullopt;
  }
  return l_oValue;
}

// Words the same bounds that numberIn tests, for the error texts: 0 and 100 with an open low end
// give "above 0 up to 100".
std::string rangeText(double p_fLow, double p_fHigh, bool p_bOpenLow) {
  std::ostringstream l_oText;
  l_oText << (p_bOpenLow ? "above " : "from ") << p_fLow << (p_bOpenLow ? " up to " : " to ")
          << p_fHigh;
  return l_oText.str();
}

// An array of exactly N items, each read by p_pItem; the reason otherwise.
template <typename T, std::size_t N>
std::optional<std::string> readArray(const toml::node& p_oNode, const char* p_sWhat,
                                     const std::function<std::optional<T>(const toml::node&)>& p_pItem,
                                     std::array<T, N>& p_aOut) {
  // as_array gives a null pointer when the node is no array, so that test must come before the
  // size is asked.
  const toml::array* l_pArray = p_oNode.as_array();
  const std::string l_sExpected = "expected an array of " + std::to_string(N) + " " + p_sWhat;
  if (l_pArray == nullptr || l_pArray->size() != N) {
    return l_sExpected;
  }
  for (std::size_t l_iIndex = 0; l_iIndex < N; ++l_iIndex) {
    const std::optional<T> l_oItem = p_pItem(*l_pArray->get(l_iIndex));
    if (!l_oItem) {
      return l_sExpected;
    }
    // Items ahead of a bad one are already stored when the reader gives up. Callers therefore pass
    // a local array and copy it into the settings after success.
    p_aOut[l_iIndex] = *l_oItem;
  }
  return std::nullopt;
}

std::optional<std::string> readDevice(const toml::node& p_oNode, ArmSettings& p_oSettings) {
  const std::optional<std::string> l_oDevice = p_oNode.value<std::string>();
  // An empty string is refused like a wrong type, so the file cannot blank out the default device.
  if (!p_oNode.is_string() || !l_oDevice || l_oDevice->empty()) {
    return std::string("expected the path of the serial device as a string");
  }
  p_oSettings.oDevice.set(*l_oDevice, Source::kFile);
  return std::nullopt;
}

std::optional<std::string> readBaud(const toml::node& p_oNode, ArmSettings& p_oSettings) {
  // The type is tested first, so 1000000.0 is refused although it is a whole number.
  const std::optional<int64_t> l_oBaud =
      p_oNode.is_integer() ? p_oNode.value<int64_t>() : std::nullopt;
  // The rate must equal one in the table; there is no rounding to the nearest. A node that is no
  // integer matches nothing and ends in the same error text.
  for (const int l_iRate : control_table::kBaudRates) {
    if (l_oBaud && *l_oBaud == l_iRate) {
      p_oSettings.oBaud.set(l_iRate, Source::kFile);
      return std::nullopt;
    }
  }
  return "expected " + control_table::baudRatesInWords();
}

std::optional<std::string> readIds(const toml::node& p_oNode, ArmSettings& p_oSettings) {
  std::array<int, arm::kMotorCount> l_aIds{};
  const std::optional<std::string> l_oWrong = readArray<int, arm::kMotorCount>(
      p_oNode, "different integers from 0 to 252",
      [](const toml::node& p_oItem) -> std::optional<int> {
        const std::optional<int64_t> l_oId =
            p_oItem.is_integer() ? p_oItem.value<int64_t>() : std::nullopt;
        // The test is done in 64 bits, before the narrowing to int, so a huge number cannot wrap
        // round into the valid range. The 252 in the texts is written out, so it must be changed
        // together with kMaxId.
        if (!l_oId || *l_oId < 0 || *l_oId > control_table::kMaxId) {
          return std::nullopt;
        }
        return static_cast<int>(*l_oId);
      },
      l_aIds);
  if (l_oWrong) {
    return l_oWrong;
  }
  // Two motors with one ID could not be addressed apart on the bus. These three comparisons cover
  // each pair for three motors; another motor count needs more of them, and a new number in the
  // text below.
  if (l_aIds[0] == l_aIds[1] || l_aIds[1] == l_aIds[2] || l_aIds[0] == l_aIds[2]) {
    return std::string("expected an array of 3 different integers from 0 to 252");
  }
  p_oSettings.oIds.set(l_aIds, Source::kFile);
  return std::nullopt;
}

// A float key or an array of them, each within the range.
template <std::size_t N>
std::optional<std::string> readFloats(const toml::node& p_oNode, double p_fLow, double p_fHigh,
                                      bool p_bOpenLow, Setting<std::array<float, N>>& p_oSetting) {
  std::array<float, N> l_aValues{};
  // Kept in a named string because readArray takes a plain pointer, which must stay valid during
  // the call.
  const std::string l_sWhat = "numbers " + rangeText(p_fLow, p_fHigh, p_bOpenLow);
  const std::optional<std::string> l_oWrong = readArray<float, N>(
      p_oNode, l_sWhat.c_str(),
      [=](const toml::node& p_oItem) -> std::optional<float> {
        // The range is checked in double precision, before the value is narrowed to float.
        const std::optional<double> l_oValue = numberIn(p_oItem, p_fLow, p_fHigh, p_bOpenLow);
        return l_oValue ? std::optional<float>(static_cast<float>(*l_oValue)) : std::nullopt;
      },
      l_aValues);
  if (l_oWrong) {
    return l_oWrong;
  }
  p_oSetting.set(l_aValues, Source::kFile);
  return std::nullopt;
}

std::optional<std::string> readReversed(const toml::node& p_oNode, ArmSettings& p_oSettings) {
  std::array<bool, arm::kMotorCount> l_aReversed{};
  const std::optional<std::string> l_oWrong = readArray<bool, arm::kMotorCount>(
      p_oNode, "booleans (true or false)",
      [](const toml::node& p_oItem) -> std::optional<bool> {
        return p_oItem.is_boolean() ? p_oItem.value<bool>() : std::nullopt;
      },
      l_aReversed);
  if (l_oWrong) {
    return l_oWrong;
  }
  p_oSettings.oReversed.set(l_aReversed, Source::kFile);
  return std::nullopt;
}

// Takes the setting itself rather than all settings, so that both pen keys can share it.
std::optional<std::string> readPenAngle(const toml::node& p_oNode, Setting<float>& p_oSetting) {
  const std::optional<double> l_oValue = numberIn(p_oNode, -kMaxServoDeg, kMaxServoDeg, false);
  if (!l_oValue) {
    return "expected a number " + rangeText(-kMaxServoDeg, kMaxServoDeg, false) + " [deg]";
  }
  p_oSetting.set(static_cast<float>(*l_oValue), Source::kFile);
  return std::nullopt;
}

const std::vector<std::pair<std::string, KeyReader>>& keyReaders() {
  // Built at the first call and kept until the program ends, so the pointer parseArmText takes
  // into it stays valid. A new key needs an entry here, one in keyValues, a default in
  // defaultSettings and its name in the unknown-key message.
  static const std::vector<std::pair<std::string, KeyReader>> l_vReaders = {
      {"device", readDevice},
      {"baud", readBaud},
      {"ids", readIds},
      {"links_cm",
       [](const toml::node& p_oNode, ArmSettings& p_oSettings) {
         return readFloats<2>(p_oNode, 0.0, kMaxLinkCm, true, p_oSettings.oLinksCm);
       }},
      {"zero_deg",
       [](const toml::node& p_oNode, ArmSettings& p_oSettings) {
         return readFloats<arm::kMotorCount>(p_oNode, -kMaxServoDeg, kMaxServoDeg, false,
                                             p_oSettings.oZeroDeg);
       }},
      {"reversed", readReversed},
      {"pen_up_deg",
       [](const toml::node& p_oNode, ArmSettings& p_oSettings) {
         return readPenAngle(p_oNode, p_oSettings.oPenUpDeg);
       }},
      {"pen_down_deg",
       [](const toml::node& p_oNode, ArmSettings& p_oSettings) {
         return readPenAngle(p_oNode, p_oSettings.oPenDownDeg);
       }},
  };
  return l_vReaders;
}

std::string locationText(const std::string& p_sPath, uint32_t p_iLine) {
  return p_sPath + ":" + std::to_string(p_iLine);
}

// Status 2 stands for wrong content (not TOML, unknown key, bad value), 1 for a file that cannot
// be read. The settings are left unset, which loadArmSettings tests before it applies the
// environment.
LoadResult failure(std::string p_sError, int p_iExitStatus) {
  LoadResult l_oResult;
  l_oResult.sError = std::move(p_sError);
  l_oResult.iExitStatus = p_iExitStatus;
  return l_oResult;
}

// Numbers as a person writes them: 10, 5.5, -3.25 (up to three decimals, no trailing zeros).
std::string numberText(float p_fValue) {
  std::ostringstream l_oText;
  l_oText << std::fixed << std::setprecision(3) << p_fValue;
  std::string l_sText = l_oText.str();
  // Three decimals are always printed, so the loop stops at the point at the latest and cannot eat
  // zeros of the whole part: 100 goes from "100.000" to "100." and then gets one zero back,
  // "100.0".
  while (l_sText.back() == '0') {
    l_sText.pop_back();
  }
  if (l_sText.back() == '.') {
    l_sText += '0';
  }
  // A small negative value rounds to minus zero: -0.0001 gives "-0.000", then "-0.0", and is
  // written as "0.0".
  return l_sText == "-0.0" ? "0.0" : l_sText;
}

template <typename T, std::size_t N>
std::string listText(const std::array<T, N>& p_aValues,
                     const std::function<std::string(const T&)>& p_pItem) {
  std::string l_sText = "[";
  for (std::size_t l_iIndex = 0; l_iIndex < N; ++l_iIndex) {
    l_sText += (l_iIndex > 0 ? ", " : "") + p_pItem(p_aValues[l_iIndex]);
  }
  return l_sText + "]";
}

std::string quoted(const std::string& p_sText) {
  std::ostringstream l_oText;
  // std::quoted puts a backslash before a quote or a backslash, which is also how a TOML basic
  // string writes these two.
  l_oText << std::quoted(p_sText);
  return l_oText.str();
}

// Each key's value as the file writes it, in the file's order, with its source.
std::vector<std::pair<std::string, std::pair<std::string, Source>>> keyValues(
    const ArmSettings& p_oSettings) {
  // The list below has the same keys in the same order whatever the settings hold; changedKeys
  // relies on this when it pairs two lists by index.
  const std::function<std::string(const float&)> l_pNumber = [](const float& p_fValue) {
    return numberText(p_fValue);
  };
  return {
      {"device", {quoted(p_oSettings.oDevice.value), p_oSettings.oDevice.eSource}},
      {"baud", {std::to_string(p_oSettings.oBaud.value), p_oSettings.oBaud.eSource}},
      {"ids",
       {listText<int, arm::kMotorCount>(
            p_oSettings.oIds.value, [](const int& p_iId) { return std::to_string(p_iId); }),
        p_oSettings.oIds.eSource}},
      {"links_cm",
       {listText<float, 2>(p_oSettings.oLinksCm.value, l_pNumber), p_oSettings.oLinksCm.eSource}},
      {"zero_deg",
       {listText<float, arm::kMotorCount>(p_oSettings.oZeroDeg.value, l_pNumber),
        p_oSettings.oZeroDeg.eSource}},
      {"reversed",
       {listText<bool, arm::kMotorCount>(
            p_oSettings.oReversed.value,
            [](const bool& p_bReversed) { return std::string(p_bReversed ? "true" : "false"); }),
        p_oSettings.oReversed.eSource}},
      {"pen_up_deg", {numberText(p_oSettings.oPenUpDeg.value), p_oSettings.oPenUpDeg.eSource}},
      {"pen_down_deg",
       {numberText(p_oSettings.oPenDownDeg.value), p_oSettings.oPenDownDeg.eSource}},
  };
}

// Creates p_sFolder and its parents as needed.
bool makeFolders(const std::string& p_sFolder) {
  std::size_t l_iSlash = 0;
  while (l_iSlash != std::string::npos) {
    // The search starts one past the last slash, so a leading slash yields no empty folder. For
    // "/home/a/b" the parts are "/home", "/home/a" and, once no slash is left, the whole path.
    l_iSlash = p_sFolder.find('/', l_iSlash + 1);
    const std::string l_sPart = p_sFolder.substr(0, l_iSlash);
    // A folder that exists is no failure, which is the usual case for the upper parts. On any
    // other error errno must survive the return, because writeArmFile puts it into its message.
    if (!l_sPart.empty() && mkdir(l_sPart.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* sourceName(Source p_eSource) {
  switch (p_eSource) {
    case Source::kFile:
      return "file";
    case Source::kEnvironment:
      return "environment";
    case Source::kCommandLine:
      return "command line";
    default:
      return "default";
  }
}

// Values are assigned directly instead of through set, so each source stays the one a new Setting
// starts with.
ArmSettings defaultSettings(const std::string& p_sBuildDevice) {
  ArmSettings l_oSettings;
  l_oSettings.oDevice.value = p_sBuildDevice;
  l_oSettings.oBaud.value = arm::kBaudRate;
  l_oSettings.oIds.value = arm::kIds;
  l_oSettings.oLinksCm.value = {kDefaultLink1Cm, kDefaultLink2Cm};
  l_oSettings.oZeroDeg.value = {0.0f, 0.0f, 0.0f};
  l_oSettings.oReversed.value = {false, false, false};
  l_oSettings.oPenUpDeg.value = arm::kPenUpDeg;
  l_oSettings.oPenDownDeg.value = arm::kPenDownDeg;
  return l_oSettings;
}

FileLocation armFileLocation() {
  const char* l_sNamed = std::getenv("CARTREACH_ARM");
  // A variable that is set but empty still decides: the path is empty, HOME is not tried, and
  // loadArmSettings then reads no file.
  if (l_sNamed != nullptr) {
    return FileLocation{l_sNamed, *l_sNamed != '\0'};
  }
  const char* l_sHome = std::getenv("HOME");
  // Without a home folder there is no path either; loading goes on with the defaults, while
  // writeArmFile refuses.
  if (l_sHome == nullptr || *l_sHome == '\0') {
    return FileLocation{};
  }
  // The false marks a place nobody named, where a missing file is normal and not an error.
  return FileLocation{std::string(l_sHome) + "/.config/cartreach/arm.toml", false};
}

LoadResult parseArmText(const std::string& p_sText, const std::string& p_sPath,
                        ArmSettings p_oBase) {
  toml::parse_result l_oParsed = toml::parse(std::string_view(p_sText), std::string_view(p_sPath));
  if (!l_oParsed) {
    const toml::parse_error& l_oError = l_oParsed.error();
    return failure(locationText(p_sPath, l_oError.source().begin.line) + ": not TOML: " +
                       std::string(l_oError.description()),
                   2);
  }
  // Keys absent from the file keep the value and source of the base. The work is done on this
  // local copy, so a later failure hands out no half-read settings.
  ArmSettings l_oSettings = std::move(p_oBase);
  // toml++ keeps a table sorted by key, so of several wrong keys the first by name is reported: a
  // bad baud comes before a bad ids wherever they stand in the file. A key given twice does not
  // get here, since TOML forbids it and the parse fails.
  for (auto&& [l_oKey, l_oNode] : l_oParsed.table()) {
    const std::string l_sKey(l_oKey.str());
    const std::string l_sWhere = locationText(p_sPath, l_oKey.source().begin.line);
    const KeyReader* l_pReader = nullptr;
    for (const std::pair<std::string, KeyReader>& l_oReader : keyReaders()) {
      if (l_oReader.first == l_sKey) {
        l_pReader = &l_oReader.second;
      }
    }
    if (l_pReader == nullptr) {
      return failure(l_sWhere + ": unknown key '" + l_sKey +
                         "' (known: device, baud, ids, links_cm, zero_deg, reversed, pen_up_deg, "
                         "pen_down_deg)",
                     2);
    }
    // A returned text is the reason for refusal; an empty optional means the reader has stored the
    // value.
    if (const std::optional<std::string> l_oWrong = (*l_pReader)(l_oNode, l_oSettings)) {
      return failure(l_sWhere + ": " + l_sKey + ": " + *l_oWrong, 2);
    }
  }
  l_oSettings.sPath = p_sPath;
  l_oSettings.bFileRead = true;
  LoadResult l_oResult;
  l_oResult.oSettings = std::move(l_oSettings);
  return l_oResult;
}

LoadResult loadArmSettings(const std::string& p_sBuildDevice, bool p_bWithEnvironment,
                           bool p_bMayBeMissing) {
  const FileLocation l_oLocation = armFileLocation();
  ArmSettings l_oSettings = defaultSettings(p_sBuildDevice);
  // Set before the file is looked for, so that settings made of defaults alone still tell
  // writeArmFile where to create the file.
  l_oSettings.sPath = l_oLocation.sPath;
  LoadResult l_oResult;
  if (!l_oLocation.sPath.empty()) {
    struct stat l_oStat {};
    const bool l_bExists = stat(l_oLocation.sPath.c_str(), &l_oStat) == 0;
    // Just a file that does not exist may be passed over, and then only at the unnamed place or
    // when the caller allows it. Another error, such as a denied permission, ends the load even at
    // the default place. errno is still that of the stat above, so no call may come between.
    if (!l_bExists && errno == ENOENT && (!l_oLocation.bNamed || p_bMayBeMissing)) {
      l_oResult.oSettings = l_oSettings;
    } else if (!l_bExists) {
      return failure(l_oLocation.sPath + ": the arm file (CARTREACH_ARM) cannot be read: " +
                         std::strerror(errno),
                     1);
    } else {
      std::ifstream l_oFile(l_oLocation.sPath);
      std::ostringstream l_oText;
      l_oText << l_oFile.rdbuf();
      // Copying through rdbuf leaves the file stream's own flags alone, so good() here tells
      // whether the file was opened, and reaching its end does not count as a failure. An empty
      // file gives an empty text, which is valid TOML without keys and keeps the defaults.
      if (!S_ISREG(l_oStat.st_mode) || !l_oFile.good()) {
        return failure(l_oLocation.sPath + ": the arm file cannot be read" +
                           (S_ISREG(l_oStat.st_mode) ? "" : ": not a regular file"),
                       1);
      }
      l_oResult = parseArmText(l_oText.str(), l_oLocation.sPath, l_oSettings);
    }
  } else {
    l_oResult.oSettings = l_oSettings;
  }
  const char* l_sDevice = std::getenv("CARTREACH_DEVICE");
  // Comes after the file so that the environment wins over it. A failed load has no settings to
  // change, hence the test of oSettings; an empty variable counts as unset.
  if (p_bWithEnvironment && l_oResult.oSettings && l_sDevice != nullptr && *l_sDevice != '\0') {
    l_oResult.oSettings->oDevice.set(l_sDevice, Source::kEnvironment);
  }
  return l_oResult;
}

std::string armFileText(const ArmSettings& p_oSettings) {
  std::string l_sText =
      "# The arm as measured (armctl calibrate); every key optional. IDs, zero_deg and reversed\n"
      "# in motor order: first link, pen joint, second link.\n";
  // Writes all keys, also those still at their defaults, so after reading the file back each has
  // the file as its source. Numbers keep three decimals: 10.12345 comes back as 10.123.
  for (const auto& l_oKey : keyValues(p_oSettings)) {
    l_sText += l_oKey.first + " = " + l_oKey.second.first + "\n";
  }
  return l_sText;
}

bool writeArmFile(const ArmSettings& p_oSettings, std::string& p_sError) {
  const std::string& l_sPath = p_oSettings.sPath;
  if (l_sPath.empty()) {
    p_sError = "no place for the arm file: set CARTREACH_ARM or HOME";
    return false;
  }
  const std::size_t l_iSlash = l_sPath.rfind('/');
  // Without a slash the file goes into the current folder, and with the slash at index 0 into the
  // root; neither has a folder to make.
  if (l_iSlash != std::string::npos && l_iSlash > 0 && !makeFolders(l_sPath.substr(0, l_iSlash))) {
    p_sError = l_sPath + ": its folder cannot be made: " + std::strerror(errno);
    return false;
  }
  // Written beside the file and renamed over it, so that a failed write leaves the old one.
  const std::string l_sTemporary = l_sPath + ".new";
  {
    // Truncating clears what an earlier run may have left under this name.
    std::ofstream l_oFile(l_sTemporary, std::ios::trunc);
    l_oFile << armFileText(p_oSettings);
    // Closed by hand because buffered text may reach the disk only now; the destructor would hide
    // a failure that the test below can see.
    l_oFile.close();
    if (!l_oFile) {
      p_sError = l_sTemporary + ": cannot be written";
      std::remove(l_sTemporary.c_str());
      return false;
    }
  }
  struct stat l_oStat {};
  // The backup is made only when there is an old file, and it replaces the backup of the write
  // before. It comes after the new text is complete, so a failed write has not moved anything yet.
  if (stat(l_sPath.c_str(), &l_oStat) == 0 &&
      std::rename(l_sPath.c_str(), (l_sPath + kBackupSuffix).c_str()) != 0) {
    p_sError = l_sPath + ": the old file cannot be kept as " + l_sPath + kBackupSuffix + ": " +
               std::strerror(errno);
    // The old file is still in its place here, so dropping the new text restores the state before
    // the call.
    std::remove(l_sTemporary.c_str());
    return false;
  }
  if (std::rename(l_sTemporary.c_str(), l_sPath.c_str()) != 0) {
    p_sError = l_sPath + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> describeSettings(const ArmSettings& p_oSettings) {
  std::vector<std::string> l_vLines;
  for (const auto& l_oKey : keyValues(p_oSettings)) {
    // The source follows a #, so the line remains valid TOML, as in "baud = 1000000  # file".
    l_vLines.push_back(l_oKey.first + " = " + l_oKey.second.first + "  # " +
                       sourceName(l_oKey.second.second));
  }
  return l_vLines;
}

std::vector<std::string> changedKeys(const ArmSettings& p_oOld, const ArmSettings& p_oNew) {
  const auto l_vOld = keyValues(p_oOld);
  const auto l_vNew = keyValues(p_oNew);
  std::vector<std::string> l_vLines;
  for (std::size_t l_iIndex = 0; l_iIndex < l_vOld.size(); ++l_iIndex) {
    // Compares the written texts, not the floats: 10 and 10.0001 both read "10.0" and count as
    // unchanged. A change of source alone is not listed either.
    if (l_vOld[l_iIndex].second.first != l_vNew[l_iIndex].second.first) {
      l_vLines.push_back(l_vOld[l_iIndex].first + ": " + l_vOld[l_iIndex].second.first + " -> " +
                         l_vNew[l_iIndex].second.first);
    }
  }
  return l_vLines;
}

std::string describeLinks(const std::array<float, 2>& p_aLinks) {
  // Separated by a space and in the order in which cartReach takes its first two arguments, for
  // example "10.0 5.5".
  return numberText(p_aLinks[0]) + " " + numberText(p_aLinks[1]);
}

ChainCalibration calibrationOf(const ArmSettings& p_oSettings) {
  ChainCalibration l_oCalibration;
  l_oCalibration.aIds = p_oSettings.oIds.value;
  l_oCalibration.aReversed = p_oSettings.oReversed.value;
  // Index i means the same motor in all three arrays. Each offset goes from degrees to radians in
  // single precision: 90 / 180 * pi gives about 1.5708.
  for (std::size_t l_iIndex = 0; l_iIndex < arm::kMotorCount; ++l_iIndex) {
    // Zero stays exactly zero, so that an arm without offsets is driven bit for bit as before.
    l_oCalibration.aZeroRad[l_iIndex] =
        p_oSettings.oZeroDeg.value[l_iIndex] / kDegreesPerHalfTurn * kPi;
  }
  return l_oCalibration;
}

}  // namespace armfile
