/*
 * Turns the command line into a checked simulator setup in two stages. addOptions() ties each
 * option to a field of SimOptions and leaves single-value ranges and dependencies between options
 * to CLI11. After parsing, buildSetup() reads the text options, such as ID lists and ID:VALUE
 * pairs, and passes a list of servo configurations through helpers that each fill in one property.
 * A helper that finds a bad value writes a message to p_sError and returns nothing, and
 * buildSetup() stops there, so the user sees the first problem found.
 */
#include "SimOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "ArmGeometry.h"

namespace servosim {

namespace {

// The same limit as the maximum of the ID register in the servo's table. The error texts below
// spell out 0..252, so they have to change together with this constant.
constexpr int kMaxId = 252;
constexpr int kMaxReturnDelay = 254;
constexpr int kMaxGarbage = 4096;
constexpr int kMaxLateMs = 60000;
// Also the limit in milliseconds for --torque-off-after. It fits a 32-bit long, and both options'
// error texts repeat the number.
constexpr long kMaxSilentAfter = 1000000000;
// The picture's lengths [cm]: longer than any arm of these servos, far from overflow in the
// drawing's arithmetic; a target may lie anywhere within twice that.
constexpr double kMaxLinkCm = 100.0;
constexpr double kMaxTargetCm = 200.0;
// A fine trace from 1 Hz to 10 kHz: finer than the servo's position steps at full speed.
constexpr double kMinTraceRateHz = 1.0;
constexpr double kMaxTraceRateHz = 10000.0;
// Beyond a turn either way no joint's travel; checked before the conversion, whose integer
// cast of a huge float would be undefined.
constexpr float kMaxStartDegrees = 360.0f;
// A horn mounted more than the servo's travel off its centre is no arm.
constexpr float kMaxHornOffsetDegrees = 150.0f;
// --start-deg gives one angle per joint of the arm: Q1, QM, Q2.
constexpr std::size_t kArmJointCount = 3;
// Only these two spellings are compared, so a mixed one such as ".Png" is refused.
const std::string kPngSuffix = ".png";
const std::string kPngSuffixUpper = ".PNG";

// Always gives at least one item and keeps empty ones: "1,,3" becomes "1", "", "3", and an empty
// text one empty item. The list parsers rely on this to refuse stray commas, since an empty item
// is not a number.
std::vector<std::string> splitCommas(const std::string& p_sText) {
  std::vector<std::string> l_vItems;
  std::size_t l_iStart = 0;
  while (true) {
    const std::size_t l_iComma = p_sText.find(',', l_iStart);
    // For the last item l_iComma is npos, the largest size_t, so the length is huge and substr()
    // cuts it at the end of the text.
    l_vItems.push_back(p_sText.substr(l_iStart, l_iComma - l_iStart));
    if (l_iComma == std::string::npos) {
      return l_vItems;
    }
    l_iStart = l_iComma + 1;
  }
}

std::optional<long> parseInteger(const std::string& p_sText) {
  // strtol would skip leading blanks.
  if (p_sText.empty() || std::isspace(static_cast<unsigned char>(p_sText.front())) != 0) {
    return std::nullopt;
  }
  char* l_pEnd = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const long l_iValue = std::strtol(p_sText.c_str(), &l_pEnd, 10);
  // The whole text must be used up: "12x" stops at the x and is refused, and in base 10 "0x10"
  // stops there too, while "010" is 10.
  if (errno != 0 || *l_pEnd != '\0') {
    return std::nullopt;
  }
  return l_iValue;
}

std::optional<float> parseFloat(const std::string& p_sText) {
  if (p_sText.empty() || std::isspace(static_cast<unsigned char>(p_sText.front())) != 0) {
    return std::nullopt;
  }
  char* l_pEnd = nullptr;
  errno = 0;
  const float l_fValue = std::strtof(p_sText.c_str(), &l_pEnd);
  // strtof also accepts "nan" and "inf" without setting errno. isfinite() refuses them here,
  // because a NaN would pass later limit checks of the form "greater than the maximum".
  if (errno != 0 || *l_pEnd != '\0' || !std::isfinite(l_fValue)) {
    return std::nullopt;
  }
  return l_fValue;
}

// Each fault ID must be one a servo can have: not necessarily one it has at the start, since
// a servo may be given it (set-id), and the fault then follows it there.
bool checkFaultIds(const std::vector<int>& p_vIds, const char* p_sOption, std::string& p_sError) {
  // Stops at the first bad ID, and p_sError names that one. An empty list, meaning the option was
  // not given, passes.
  for (const int l_iId : p_vIds) {
    if (l_iId < 0 || l_iId > kMaxId) {
      p_sError = std::string(p_sOption) + " " + std::to_string(l_iId) + ": ID " +
                 std::to_string(l_iId) + " is outside 0..252";
      return false;
    }
  }
  return true;
}

// Every ID a servo can have, for the fault options.
std::set<int> everyServoId() {
  std::set<int> l_oIds;
  for (int l_iId = 0; l_iId <= kMaxId; ++l_iId) {
    l_oIds.insert(l_iId);
  }
  return l_oIds;
}

// A finite number within [p_fLow, p_fHigh] (p_bOpenLow: above p_fLow); p_sWhat names it.
CLI::Validator finiteWithin(double p_fLow, double p_fHigh, bool p_bOpenLow,
                            const std::string& p_sWhat) {
  std::ostringstream l_oRange;
  l_oRange << (p_bOpenLow ? "above " : "from ") << p_fLow << (p_bOpenLow ? " and at most " : " to ")
           << p_fHigh;
  const std::string l_sRange = l_oRange.str();
  // The lambda captures by value because the validator is kept by the option and runs long after
  // this function has returned. An empty string means the value is accepted; any other text is the
  // error shown. For an option that takes several values, each is checked on its own.
  return CLI::Validator(
      [=](std::string& p_sValue) {
        char* l_pEnd = nullptr;
        const double l_fValue = std::strtod(p_sValue.c_str(), &l_pEnd);
        // An empty value gives l_pEnd equal to the start, so the first test fails and front() is
        // never called on an empty string. A number too large for a double becomes infinity and
        // fails isfinite().
        const bool l_bNumber = l_pEnd != p_sValue.c_str() && *l_pEnd == '\0' &&
                               std::isfinite(l_fValue) &&
                               std::isspace(static_cast<unsigned char>(p_sValue.front())) == 0;
        // With an open lower end the bound itself is refused: a link length of 0 fails, while a
        // trace rate of exactly 1 Hz passes.
        if (!l_bNumber || l_fValue < p_fLow || (p_bOpenLow && l_fValue == p_fLow) ||
            l_fValue > p_fHigh) {
          return p_sWhat + " must be a number " + l_sRange + ", not '" + p_sValue + "'";
        }
        return std::string();
      },
      l_sRange);
}

// "ID:N" of a fault option: a known servo ID and a count in 0..p_iMaxCount, or nothing with
// p_sError set.
std::optional<std::pair<int, long>> parseIdAndCount(const std::string& p_sText,
                                                    const std::string& p_sOption,
                                                    const char* p_sExpected, long p_iMaxCount,
                                                    const std::set<int>& p_oKnown,
                                                    std::string& p_sError) {
  // Splits at the first colon, so "3:2:1" leaves the count "2:1", which does not parse. Without a
  // colon both parts stay empty and the same "expected" message results.
  const std::size_t l_iColon = p_sText.find(':');
  const std::optional<long> l_oId =
      l_iColon == std::string::npos ? std::nullopt : parseInteger(p_sText.substr(0, l_iColon));
  const std::optional<long> l_oCount =
      l_iColon == std::string::npos ? std::nullopt : parseInteger(p_sText.substr(l_iColon + 1));
  if (!l_oId || !l_oCount || *l_oCount < 0 || *l_oCount > p_iMaxCount) {
    p_sError = p_sOption + " " + p_sText + ": expected " + p_sExpected;
    return std::nullopt;
  }
  // Checked as parsed: a cast first would wrap 4294967297 to 1.
  if (*l_oId < 0 || *l_oId > kMaxId) {
    p_sError = p_sOption + " " + p_sText + ": ID " + std::to_string(*l_oId) + " is outside 0..252";
    return std::nullopt;
  }
  // Callers choose what counts as known. Start values such as --baud pass the IDs actually
  // simulated, so a mistyped ID is reported; the fault options pass all of 0..252.
  if (p_oKnown.count(static_cast<int>(*l_oId)) == 0) {
    p_sError = p_sOption + " " + p_sText + ": no servo has this ID";
    return std::nullopt;
  }
  return std::make_pair(static_cast<int>(*l_oId), *l_oCount);
}

// The servos of --ids, each with the register values the options give; nothing with
// p_sError set on a bad list or an ID outside 0..252. An ID given twice is two servos that
// share it, as new servos all arrive with ID 1.
std::optional<std::vector<ServoConfig>> servosOfIds(const SimOptions& p_oOptions,
                                                    std::string& p_sError) {
  // The order of the list is kept, because --start-raw later matches its values to the servos by
  // position.
  const std::optional<std::vector<long>> l_oIds = parseIntegerList(p_oOptions.sIds);
  if (!l_oIds) {
    p_sError = "--ids " + p_oOptions.sIds + ": expected comma-separated integers";
    return std::nullopt;
  }
  std::set<int> l_oKnown;
  std::vector<ServoConfig> l_vServos;
  for (const long l_iId : *l_oIds) {
    // Checked before the cast to uint8_t, which would turn 257 into 1.
    if (l_iId < 0 || l_iId > kMaxId) {
      p_sError = "--ids: ID " + std::to_string(l_iId) + " is outside 0..252";
      return std::nullopt;
    }
    l_oKnown.insert(static_cast<int>(l_iId));
    // The start position, baud rate, temperature and load stay at the defaults of ServoConfig
    // here; the with... helpers replace them afterwards.
    ServoConfig l_oServo;
    l_oServo.uiId = static_cast<uint8_t>(l_iId);
    l_oServo.iReturnDelay = p_oOptions.iReturnDelay;
    l_oServo.iModelNumber = p_oOptions.iModelNumber;
    l_oServo.iFirmwareVersion = p_oOptions.iFirmwareVersion;
    l_vServos.push_back(l_oServo);
  }
  return l_vServos;
}

// IDs given twice appear once, so the result can be smaller than the number of servos.
std::set<int> idsOf(const std::vector<ServoConfig>& p_vServos) {
  std::set<int> l_oIds;
  for (const ServoConfig& l_oServo : p_vServos) {
    l_oIds.insert(l_oServo.uiId);
  }
  return l_oIds;
}

// The list p_sText of option p_sOption as p_pParse reads it, if it holds p_iCount items;
// nothing with p_sError "<p_sOption> <p_sText>: expected <p_sExpected>".
template <typename T>
std::optional<std::vector<T>> listOfCount(
    std::optional<std::vector<T>> (*p_pParse)(const std::string&), const char* p_sOption,
    const std::string& p_sText, std::size_t p_iCount, const char* p_sExpected,
    std::string& p_sError) {
  // The item type follows from the parser passed in: parseIntegerList gives long, parseFloatList
  // gives float. A list that does not parse and one of the wrong length get the same message, so
  // p_sExpected has to describe both the kind and the number of items.
  std::optional<std::vector<T>> l_oList = p_pParse(p_sText);
  if (!l_oList || l_oList->size() != p_iCount) {
    p_sError = std::string(p_sOption) + " " + p_sText + ": expected " + p_sExpected;
    return std::nullopt;
  }
  return l_oList;
}

// p_vServos with the start positions of --start-raw (one per servo, in order).
std::optional<std::vector<ServoConfig>> withStartRaw(std::vector<ServoConfig> p_vServos,
                                                     const SimOptions& p_oOptions,
                                                     std::string& p_sError) {
  // The count must equal the number of servos, not of different IDs: --ids 1,1,2 needs three
  // values, and the two servos that share ID 1 can start apart.
  const std::optional<std::vector<long>> l_oRaw =
      listOfCount(parseIntegerList, "--start-raw", p_oOptions.sStartRaw, p_vServos.size(),
                  "one integer per ID", p_sError);
  if (!l_oRaw) {
    return std::nullopt;
  }
  for (std::size_t l_iIndex = 0; l_iIndex < l_oRaw->size(); ++l_iIndex) {
    const long l_iRaw = (*l_oRaw)[l_iIndex];
    if (l_iRaw < 0 || l_iRaw > kPositionMax) {
      p_sError = "--start-raw: " + std::to_string(l_iRaw) + " is outside 0..1023";
      return std::nullopt;
    }
    p_vServos[l_iIndex].iStartPosition = static_cast<int>(l_iRaw);
  }
  return p_vServos;
}

// p_vServos with the baud rates of --baud ID:RATE (every servo of that ID).
std::optional<std::vector<ServoConfig>> withBaudRates(std::vector<ServoConfig> p_vServos,
                                                      const SimOptions& p_oOptions,
                                                      std::string& p_sError) {
  const std::set<int> l_oKnown = idsOf(p_vServos);
  for (const std::string& l_sBaud : p_oOptions.vBaud) {
    // The upper bound only limits the number. Whether it is a real rate is decided by the lookup
    // below: "1:57601" passes here but has no register value, while "1:57600" gives register value
    // 1.
    const std::optional<std::pair<int, long>> l_oBaud =
        parseIdAndCount(l_sBaud, "--baud", "ID:RATE with RATE 9600, 57600, 115200 or 1000000",
                        1000000, l_oKnown, p_sError);
    if (!l_oBaud) {
      return std::nullopt;
    }
    const int l_iRegister = baudRegisterValueOfRate(l_oBaud->second);
    if (l_iRegister < 0) {
      p_sError = "--baud " + l_sBaud + ": expected RATE 9600, 57600, 115200 or 1000000";
      return std::nullopt;
    }
    // No break after a match, since several servos may share the ID. If the option names an ID
    // twice, the later rate wins.
    for (ServoConfig& l_oServo : p_vServos) {
      if (l_oServo.uiId == l_oBaud->first) {
        l_oServo.iBaudRegister = l_iRegister;
      }
    }
  }
  return p_vServos;
}

// p_vServos with each p_vTexts's ID:VALUE (VALUE 0..p_iMax) in field p_pField of every servo
// of that ID.
std::optional<std::vector<ServoConfig>> withServoValues(std::vector<ServoConfig> p_vServos,
                                                        const std::vector<std::string>& p_vTexts,
                                                        const std::string& p_sOption,
                                                        const char* p_sExpected, long p_iMax,
                                                        int ServoConfig::*p_pField,
                                                        std::string& p_sError) {
  // The field is chosen by a pointer to member, so one function serves both --temperature and
  // --load. p_iMax has to fit the register behind the field: 255 for the one-byte temperature, and
  // 2047 for the load, which is 1023 plus the direction bit's 1024.
  const std::set<int> l_oKnown = idsOf(p_vServos);
  for (const std::string& l_sText : p_vTexts) {
    const std::optional<std::pair<int, long>> l_oValue =
        parseIdAndCount(l_sText, p_sOption, p_sExpected, p_iMax, l_oKnown, p_sError);
    if (!l_oValue) {
      return std::nullopt;
    }
    for (ServoConfig& l_oServo : p_vServos) {
      if (l_oServo.uiId == l_oValue->first) {
        l_oServo.*p_pField = static_cast<int>(l_oValue->second);
      }
    }
  }
  return p_vServos;
}

// The start angle [deg] of servo p_iId for the arm's pose Q1,QM,Q2 [deg]; nothing for a servo
// that is not one of the arm's.
std::optional<float> startDegreesOfServo(int p_iId, const std::vector<float>& p_vPose) {
  // p_vPose must hold three angles, as listOfCount() has made sure. Servo 3 does not take Q2 as
  // given but mirrored, which the option's help describes as -Q2.
  switch (p_iId) {
    case kArmServo1:
      return p_vPose[0];
    case kArmServo2:
      return p_vPose[1];
    case kArmServo3:
      return mirrorServo3(p_vPose[2]);
    default:
      return std::nullopt;
  }
}

// p_vServos with the arm's servos at the pose of --start-deg.
std::optional<std::vector<ServoConfig>> withStartDegrees(std::vector<ServoConfig> p_vServos,
                                                         const SimOptions& p_oOptions,
                                                         std::string& p_sError) {
  const std::optional<std::vector<float>> l_oPose =
      listOfCount(parseFloatList, "--start-deg", p_oOptions.sStartDeg, kArmJointCount,
                  "three angles Q1,QM,Q2", p_sError);
  if (!l_oPose) {
    return std::nullopt;
  }
  for (ServoConfig& l_oServo : p_vServos) {
    const std::optional<float> l_oDegrees = startDegreesOfServo(l_oServo.uiId, *l_oPose);
    // A servo outside the arm keeps the start position it already has, so --ids may hold more
    // servos than the pose covers.
    if (!l_oDegrees) {
      continue;
    }
    // An angle beyond a full turn is never converted. It becomes -1, which the range check below
    // refuses in the same way as a converted value off the scale, so both cases share one message.
    const int l_iRaw =
        std::fabs(*l_oDegrees) > kMaxStartDegrees ? -1 : angleDegreesToRaw(*l_oDegrees);
    if (l_iRaw < 0 || l_iRaw > kPositionMax) {
      p_sError = "--start-deg: the angle of ID " + std::to_string(l_oServo.uiId) +
                 " is outside -150..150 degrees";
      return std::nullopt;
    }
    l_oServo.iStartPosition = l_iRaw;
  }
  return p_vServos;
}

// The faults of the options; nothing with p_sError set.
std::optional<FaultOptions> faultsOf(const SimOptions& p_oOptions, std::string& p_sError) {
  // The || stops at the first list with a bad ID, so its message is not overwritten by a later
  // check.
  if (!checkFaultIds(p_oOptions.vSilent, "--silent", p_sError) ||
      !checkFaultIds(p_oOptions.vCorruptCrc, "--corrupt-crc", p_sError) ||
      !checkFaultIds(p_oOptions.vTruncate, "--truncate", p_sError) ||
      !checkFaultIds(p_oOptions.vAlert, "--alert", p_sError)) {
    return std::nullopt;
  }
  const std::set<int> l_oAnyId = everyServoId();
  FaultOptions l_oFaults;
  l_oFaults.oSilent.insert(p_oOptions.vSilent.begin(), p_oOptions.vSilent.end());
  l_oFaults.oCorruptCrc.insert(p_oOptions.vCorruptCrc.begin(), p_oOptions.vCorruptCrc.end());
  l_oFaults.oTruncate.insert(p_oOptions.vTruncate.begin(), p_oOptions.vTruncate.end());
  l_oFaults.oAlert.insert(p_oOptions.vAlert.begin(), p_oOptions.vAlert.end());
  // --late and --late-once: ID:MS each.
  const auto l_fnLateness = [&](const std::vector<std::string>& p_vTexts, const char* p_sOption,
                                std::map<int, int>& p_oInto) {
    // p_oInto holds one value per ID, so with "3:20" and then "3:50" the delay for ID 3 is 50 ms.
    // The lambda reports a bad text through the p_sError of the enclosing function.
    for (const std::string& l_sLate : p_vTexts) {
      const std::optional<std::pair<int, long>> l_oLate = parseIdAndCount(
          l_sLate, p_sOption, "ID:MS with MS in 0..60000", kMaxLateMs, l_oAnyId, p_sError);
      if (!l_oLate) {
        return false;
      }
      p_oInto[l_oLate->first] = static_cast<int>(l_oLate->second);
    }
    return true;
  };
  if (!l_fnLateness(p_oOptions.vLate, "--late", l_oFaults.oLateMs) ||
      !l_fnLateness(p_oOptions.vLateOnce, "--late-once", l_oFaults.oLateOnceMs)) {
    return std::nullopt;
  }
  for (const std::string& l_sSilentAfter : p_oOptions.vSilentAfter) {
    const std::optional<std::pair<int, long>> l_oSilentAfter =
        parseIdAndCount(l_sSilentAfter, "--silent-after", "ID:N with N in 0..1000000000",
                        kMaxSilentAfter, l_oAnyId, p_sError);
    if (!l_oSilentAfter) {
      return std::nullopt;
    }
    // A count of 0 is allowed and is stored like any other, so an entry of 0 differs from having
    // no entry at all.
    l_oFaults.oSilentAfter[l_oSilentAfter->first] = l_oSilentAfter->second;
  }
  for (const std::string& l_sTorqueOff : p_oOptions.vTorqueOffAfter) {
    const std::optional<std::pair<int, long>> l_oTorqueOff =
        parseIdAndCount(l_sTorqueOff, "--torque-off-after", "ID:MS with MS in 0..1000000000",
                        kMaxSilentAfter, l_oAnyId, p_sError);
    if (!l_oTorqueOff) {
      return std::nullopt;
    }
    l_oFaults.oTorqueOffAfterMs[l_oTorqueOff->first] = l_oTorqueOff->second;
  }
  // Copied without a check here, because the range 0..4096 is enforced by the option itself while
  // the command line is parsed.
  l_oFaults.iGarbageBytes = p_oOptions.iGarbage;
  return l_oFaults;
}

// The offsets of --horn-offset ID:DEG, each naming a simulated servo; nothing with p_sError set.
std::optional<std::map<int, double>> hornOffsetsOf(const SimOptions& p_oOptions,
                                                   const std::set<int>& p_oKnown,
                                                   std::string& p_sError) {
  std::map<int, double> l_mOffsets;
  for (const std::string& l_sOffset : p_oOptions.vHornOffset) {
    const std::size_t l_iColon = l_sOffset.find(':');
    const std::optional<long> l_oId =
        l_iColon == std::string::npos ? std::nullopt : parseInteger(l_sOffset.substr(0, l_iColon));
    // Unlike the other ID options the value may be negative or have a fraction, so it cannot go
    // through parseIdAndCount(): "2:-3.5" stores -3.5 for ID 2.
    const std::optional<float> l_oDegrees =
        l_iColon == std::string::npos ? std::nullopt : parseFloat(l_sOffset.substr(l_iColon + 1));
    if (!l_oId || !l_oDegrees || std::fabs(*l_oDegrees) > kMaxHornOffsetDegrees) {
      p_sError = "--horn-offset " + l_sOffset + ": expected ID:DEG with DEG from -150 to 150";
      return std::nullopt;
    }
    if (p_oKnown.count(static_cast<int>(*l_oId)) == 0) {
      p_sError = "--horn-offset " + l_sOffset + ": no servo has this ID";
      return std::nullopt;
    }
    l_mOffsets[static_cast<int>(*l_oId)] = *l_oDegrees;
  }
  return l_mOffsets;
}

// The picture and the view need the arm's joint servos; the picture a PNG file name.
bool checkOutputs(const SimOptions& p_oOptions, const std::set<int>& p_oKnown,
                  std::string& p_sError) {
  // Servo 2 is not required: --ids 1,3 is enough for a picture or view. Without either output the
  // arm's servos may be missing altogether.
  if ((!p_oOptions.sPicture.empty() || p_oOptions.bView) &&
      (p_oKnown.count(kArmServo1) == 0 || p_oKnown.count(kArmServo3) == 0)) {
    p_sError = "the arm's joints are servos 1 and 3: --ids must hold both for a picture or view";
    return false;
  }
  if (!p_oOptions.sPicture.empty()) {
    const std::string& l_sPicture = p_oOptions.sPicture;
    // The length is compared first because subtracting 4 from a shorter size would wrap to a huge
    // position, and substr() throws for a start beyond the end. A short name such as "a" gives an
    // empty suffix and is refused.
    const std::string l_sSuffix = l_sPicture.size() >= kPngSuffix.size()
                                      ? l_sPicture.substr(l_sPicture.size() - kPngSuffix.size())
                                      : "";
    if (l_sSuffix != kPngSuffix && l_sSuffix != kPngSuffixUpper) {
      p_sError = "--picture " + l_sPicture + ": expected a .png file name";
      return false;
    }
  }
  return true;
}

// A fault option given once per ID: one value each time, all of them kept.
template <typename T>
void addRepeatable(CLI::App& p_oApp, const std::string& p_sName, std::vector<T>& p_vValues,
                   const std::string& p_sWhat) {
  // A vector option would otherwise take all the values that follow it. With one value per use,
  // "--silent 1 --silent 2" fills the vector with 1 and 2, and a stray word after a value is not
  // swallowed.
  p_oApp.add_option(p_sName, p_vValues, p_sWhat + " (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

// CLI11 keeps references to the fields of p_oOptions and writes to them while parsing, so the
// object must live until parsing is done. The fields' initial values serve as defaults, and
// capture_default_str() shows them in the help, which works only if they are set before this call.
void addOptions(CLI::App& p_oApp, SimOptions& p_oOptions) {
  p_oApp.description(
      "Simulates a chain of Protocol 2.0 servos (model 350) on a pseudo-terminal, reached "
      "through a symbolic link.");
  p_oApp.add_option("--link", p_oOptions.sLink, "path of the symbolic link to the pseudo-terminal")
      ->required();
  p_oApp.add_option("--ids", p_oOptions.sIds, "servo IDs, comma-separated")->capture_default_str();
  CLI::Option* l_pStartRaw = p_oApp.add_option(
      "--start-raw", p_oOptions.sStartRaw,
      "start positions in raw units (present = goal), one per ID; default 512 each");
  CLI::Option* l_pStartDeg = p_oApp.add_option(
      "--start-deg", p_oOptions.sStartDeg,
      "start pose Q1,QM,Q2 as the arm's joint angles [deg] of IDs 1, 2, 3 (ID 3 gets -Q2)");
  // Both options set the same start positions, so only one may be given. buildSetup() relies on
  // this and does not check for both itself.
  l_pStartRaw->excludes(l_pStartDeg);
  p_oApp
      .add_option("--return-delay", p_oOptions.iReturnDelay,
                  "return delay register value (2 us units)")
      ->check(CLI::Range(0, kMaxReturnDelay))
      ->capture_default_str();
  p_oApp.add_flag("--wire-baud", p_oOptions.bWireBaud,
                  "emulate the wire time of each packet at the servos' baud rate");
  addRepeatable(p_oApp, "--silent", p_oOptions.vSilent, "this ID never answers");
  addRepeatable(p_oApp, "--corrupt-crc", p_oOptions.vCorruptCrc,
                "replies from this ID carry a wrong CRC");
  addRepeatable(p_oApp, "--truncate", p_oOptions.vTruncate, "replies from this ID are cut short");
  addRepeatable(p_oApp, "--alert", p_oOptions.vAlert,
                "replies from this ID carry the hardware-alert bit (0x80) of the error byte");
  addRepeatable(p_oApp, "--late", p_oOptions.vLate,
                "ID:MS, replies from ID are delayed by MS milliseconds");
  addRepeatable(p_oApp, "--late-once", p_oOptions.vLateOnce,
                "ID:MS, the first reply from ID is delayed by MS milliseconds");
  addRepeatable(p_oApp, "--silent-after", p_oOptions.vSilentAfter,
                "ID:N, this ID answers N times, then never again");
  addRepeatable(p_oApp, "--torque-off-after", p_oOptions.vTorqueOffAfter,
                "ID:MS, the torque of this ID goes off MS ms after it was turned on (as after an "
                "overload)");
  addRepeatable(p_oApp, "--baud", p_oOptions.vBaud,
                "ID:RATE, the servos of ID start at RATE baud (9600, 57600, 115200, 1000000)");
  addRepeatable(p_oApp, "--temperature", p_oOptions.vTemperature,
                "ID:DEG_C, the present temperature ID reads (default 30)");
  addRepeatable(p_oApp, "--load", p_oOptions.vLoad,
                "ID:RAW, the present load ID reads: 0..1023 of full torque, plus 1024 while it "
                "pushes clockwise (default 0)");
  addRepeatable(p_oApp, "--horn-offset", p_oOptions.vHornOffset,
                "ID:DEG, the horn of ID is mounted off centre: the servo reads DEG more than its "
                "joint's true angle (the picture shows the true pose, the state file the raw "
                "values read)");
  p_oApp.add_option("--control", p_oOptions.sControl,
                    "FIFO for commands from another terminal or a test, one a line: 'plug' "
                    "(as SIGUSR1 with --hot-plug), 'hand ID DEG' (a hand turns the horn of "
                    "servo ID, torque off, to DEG degrees)");
  p_oApp.add_flag("--hot-plug", p_oOptions.bHotPlug,
                  "only the first servo of --ids is plugged in; each SIGUSR1 unplugs it and plugs "
                  "in the next, and after the last all of them");
  p_oApp.add_option("--garbage", p_oOptions.iGarbage, "garbage bytes sent before every reply")
      ->check(CLI::Range(0, kMaxGarbage));
  // The returned pointer is kept so that --trace-rate can require --trace. An option has to be
  // added before another can name it in needs(), which fixes the order here and for --links below.
  CLI::Option* l_pTrace =
      p_oApp.add_option("--trace", p_oOptions.sTrace,
                        "trace file of goal and present positions, lines t_ms,id,goal,present");
  p_oApp
      .add_option("--trace-rate", p_oOptions.fTraceRateHz,
                  "fine trace: every servo at this rate [Hz], each line at its own tick, in "
                  "place of the lines at goal writes and every 10 ms, with the exact position "
                  "last: t_ms,id,goal,present,position")
      ->check(finiteWithin(kMinTraceRateHz, kMaxTraceRateHz, false, "a trace rate [Hz]"))
      ->needs(l_pTrace);
  p_oApp.add_option("--state", p_oOptions.sState, "file for the final state, written on exit");
  // The open lower end keeps out a length of 0. The target coordinates below may be negative or 0,
  // so their range is closed and symmetric.
  CLI::Option* l_pLinks =
      p_oApp.add_option("--links", p_oOptions.vLinks, "link lengths L1 L2 [cm] of the arm")
          ->expected(2)
          ->check(finiteWithin(0.0, kMaxLinkCm, true, "a link length [cm]"));
  p_oApp
      .add_option("--true-links", p_oOptions.vTrueLinks,
                  "the lengths L1 L2 [cm] the arm really has, when the programs are told "
                  "--links or others: the picture and view draw these")
      ->expected(2)
      ->check(finiteWithin(0.0, kMaxLinkCm, true, "a link length [cm]"))
      ->needs(l_pLinks);
  p_oApp.add_option("--target", p_oOptions.vTarget, "target point X Y [cm] for the picture")
      ->expected(2)
      ->check(finiteWithin(-kMaxTargetCm, kMaxTargetCm, false, "a target coordinate [cm]"))
      ->needs(l_pLinks);
  p_oApp.add_option("--picture", p_oOptions.sPicture, "PNG of the arm's path, written on exit")
      ->needs(l_pLinks);
  p_oApp.add_flag("--view", p_oOptions.bView, "live window of the arm, when a display exists")
      ->needs(l_pLinks);
  p_oApp.add_flag("--verbose", p_oOptions.bVerbose, "describe every packet on standard error");
  p_oApp.add_option("--model", p_oOptions.iModelNumber, "model number the servos report")
      ->check(CLI::Range(0, 0xFFFF))
      ->capture_default_str();
  p_oApp.add_option("--firmware", p_oOptions.iFirmwareVersion, "firmware version they report")
      ->check(CLI::Range(0, 0xFF))
      ->capture_default_str();
}

// One bad item spoils the whole list, so the caller never gets a shortened one: "1,2,x" gives
// nothing, and so does an empty text.
std::optional<std::vector<long>> parseIntegerList(const std::string& p_sText) {
  std::vector<long> l_vValues;
  for (const std::string& l_sItem : splitCommas(p_sText)) {
    const std::optional<long> l_oValue = parseInteger(l_sItem);
    if (!l_oValue) {
      return std::nullopt;
    }
    l_vValues.push_back(*l_oValue);
  }
  return l_vValues;
}

// Works like parseIntegerList() but with fractions, so "10,-20.5,30" gives three angles.
std::optional<std::vector<float>> parseFloatList(const std::string& p_sText) {
  std::vector<float> l_vValues;
  for (const std::string& l_sItem : splitCommas(p_sText)) {
    const std::optional<float> l_oValue = parseFloat(l_sItem);
    if (!l_oValue) {
      return std::nullopt;
    }
    l_vValues.push_back(*l_oValue);
  }
  return l_vValues;
}

// On success p_sError is left untouched, so the return value, not the text, tells whether the
// setup is valid.
std::optional<SimSetup> buildSetup(const SimOptions& p_oOptions, std::string& p_sError) {
  std::optional<std::vector<ServoConfig>> l_oServos = servosOfIds(p_oOptions, p_sError);
  // Each step runs only while the list is still there. After a failure the later steps are
  // skipped, and the first message stays in p_sError.
  if (l_oServos) {
    l_oServos = withBaudRates(std::move(*l_oServos), p_oOptions, p_sError);
  }
  if (l_oServos) {
    l_oServos = withServoValues(std::move(*l_oServos), p_oOptions.vTemperature, "--temperature",
                                "ID:DEG_C with DEG_C from 0 to 255", 255,
                                &ServoConfig::iTemperature, p_sError);
  }
  if (l_oServos) {
    l_oServos =
        withServoValues(std::move(*l_oServos), p_oOptions.vLoad, "--load",
                        "ID:RAW with RAW from 0 to 2047", 2047, &ServoConfig::iLoad, p_sError);
  }
  // An empty text means the option was not given. It must be skipped, because as a list it would
  // parse as one bad item and be reported as an error.
  if (l_oServos && !p_oOptions.sStartRaw.empty()) {
    l_oServos = withStartRaw(std::move(*l_oServos), p_oOptions, p_sError);
  }
  if (l_oServos && !p_oOptions.sStartDeg.empty()) {
    l_oServos = withStartDegrees(std::move(*l_oServos), p_oOptions, p_sError);
  }
  if (!l_oServos) {
    return std::nullopt;
  }
  // Taken before the servo list is moved into the result below. Picture, view and horn offsets are
  // checked against these IDs, while the faults accept any valid ID.
  const std::set<int> l_oKnown = idsOf(*l_oServos);
  std::optional<FaultOptions> l_oFaults = faultsOf(p_oOptions, p_sError);
  if (!l_oFaults || !checkOutputs(p_oOptions, l_oKnown, p_sError)) {
    return std::nullopt;
  }
  std::optional<std::map<int, double>> l_oHornOffsets =
      hornOffsetsOf(p_oOptions, l_oKnown, p_sError);
  if (!l_oHornOffsets) {
    return std::nullopt;
  }
  return SimSetup{std::move(*l_oServos), std::move(*l_oFaults), std::move(*l_oHornOffsets)};
}

}  // namespace servosim
