/*
 * Simulates the servos' side of a half-duplex serial bus. Received bytes go through the packet
 * decoder; each complete instruction is carried out by the servos that hear it, and their answers
 * are turned into bytes, altered by the configured faults, and queued under the time they are due.
 * The caller supplies the time with each call, as no clock is read here, and uses nextReplyTime to
 * learn when to collect bytes with takeDueReplies. Whether a servo hears a packet depends on the
 * line rate and on which servos are plugged in, so both must be set before the bytes they should
 * affect are received.
 */
#include "ServoBus.h"

#include <algorithm>
#include <array>

#include "WireCollision.h"

namespace servosim {

namespace {

constexpr double kBitsPerByte = 10.0;  // 8N1: start, 8 data bits, stop
constexpr int kDefaultBaudRate = 1000000;
// Bytes of a packet besides its parameters: header, reserved, ID, length, instruction, CRC.
constexpr std::size_t kPacketOverhead = 10;
// More than the two CRC bytes, so the cut also reaches into the data before them.
constexpr std::size_t kTruncatedBytes = 3;
// Noise that holds near-headers (FF FD 00, FF FF FD FD) to test a receiver's resync.
constexpr std::array<uint8_t, 10> kGarbagePattern = {0xFF, 0xFD, 0x00, 0xFF, 0xFF,
                                                     0xFD, 0xFD, 0x55, 0x01, 0xAA};

// The caller must have checked that two bytes exist at p_iOffset. The bytes 0x34 0x12 give 0x1234;
// the result is never negative.
int readLittleEndian16(const std::vector<uint8_t>& p_vData, std::size_t p_iOffset) {
  return p_vData[p_iOffset] | (p_vData[p_iOffset + 1] << 8);
}

const char* instructionName(uint8_t p_uiInstruction) {
  switch (p_uiInstruction) {
    case dynamixel::kPing:
      return "ping";
    case dynamixel::kRead:
      return "read";
    case dynamixel::kWrite:
      return "write";
    case dynamixel::kRegWrite:
      return "reg write";
    case dynamixel::kAction:
      return "action";
    case dynamixel::kReboot:
      return "reboot";
    case dynamixel::kSyncRead:
      return "sync read";
    case dynamixel::kSyncWrite:
      return "sync write";
    default:
      return "unknown instruction";
  }
}

}  // namespace

ServoBus::ServoBus(std::vector<ServoModel> p_vServos, FaultOptions p_oFaults, bool p_bWireTime)
    : m_vServos(std::move(p_vServos)), m_oFaults(std::move(p_oFaults)), m_bWireTime(p_bWireTime) {
  // Broadcast pings are answered and servos are plugged in by position in this order. The stable
  // sort keeps servos that share an ID in the order given. It runs once, so an ID changed later
  // does not move its servo.
  std::stable_sort(
      m_vServos.begin(), m_vServos.end(),
      [](const ServoModel& p_oA, const ServoModel& p_oB) { return p_oA.id() < p_oB.id(); });
}

void ServoBus::receive(const uint8_t* p_pData, std::size_t p_iSize, double p_fTime) {
  m_oDecoder.feed(p_pData, p_iSize);
  // One call may complete several packets; all of them are handled with the same p_fTime.
  while (std::optional<dynamixel::Packet> l_oPacket = m_oDecoder.next()) {
    handle(*l_oPacket, p_fTime);
  }
}

std::optional<double> ServoBus::nextReplyTime() const {
  if (m_oQueue.empty()) {
    return std::nullopt;
  }
  return m_oQueue.begin()->first;
}

std::vector<uint8_t> ServoBus::takeDueReplies(double p_fTime) {
  std::vector<uint8_t> l_vBytes;
  // A reply due exactly at p_fTime is included, so calling at the time from nextReplyTime always
  // yields it.
  while (!m_oQueue.empty() && m_oQueue.begin()->first <= p_fTime) {
    const std::vector<uint8_t>& l_vReply = m_oQueue.begin()->second;
    // The bytes must be copied before the erase below, which ends the life of l_vReply.
    l_vBytes.insert(l_vBytes.end(), l_vReply.begin(), l_vReply.end());
    m_oQueue.erase(m_oQueue.begin());
  }
  return l_vBytes;
}

// Zero or a negative rate, such as the -1 of an unreadable line, turns the rate check in hears
// off.
void ServoBus::setLineRate(long p_iBaud) { m_iLineRate = p_iBaud; }

// Starts with only the servo of the lowest ID on the bus. An index of -1 stands for all servos
// plugged in.
void ServoBus::plugOneAtATime() { m_iPluggedIndex = 0; }

// Moves on to the next servo, taking the previous one off the bus. With three servos the index
// runs 0, 1, 2 and then -1, when all are connected; further calls change nothing.
void ServoBus::plugNext() {
  if (m_iPluggedIndex < 0) {
    return;
  }
  ++m_iPluggedIndex;
  if (m_iPluggedIndex >= static_cast<long>(m_vServos.size())) {
    m_iPluggedIndex = -1;
  }
}

bool ServoBus::isPluggedIn(std::size_t p_iIndex) const {
  return m_iPluggedIndex < 0 || static_cast<long>(p_iIndex) == m_iPluggedIndex;
}

long ServoBus::packetCount() const { return m_iPackets; }

long ServoBus::rejectedCount() const { return static_cast<long>(m_oDecoder.rejectedCount()); }

const std::vector<ServoModel>& ServoBus::servos() const { return m_vServos; }

// Finds a servo whether or not it is plugged in or hears the line rate, unlike findServo. If
// several share the ID, the first is returned; if none has it, nullptr.
const ServoModel* ServoBus::servo(int p_iId) const {
  for (const ServoModel& l_oServo : m_vServos) {
    if (l_oServo.id() == p_iId) {
      return &l_oServo;
    }
  }
  return nullptr;
}

void ServoBus::setLog(std::ostream* p_pLog) { m_pLog = p_pLog; }

void ServoBus::handle(const dynamixel::Packet& p_oPacket, double p_fTime) {
  // A status packet on the line is another servo's answer (or an echo), not for us.
  if (p_oPacket.instruction == dynamixel::kStatus) {
    return;
  }
  // Counts every instruction packet, also one that no servo hears or understands.
  ++m_iPackets;
  if (m_pLog != nullptr) {
    *m_pLog << "servosim: " << p_fTime * 1000.0 << " ms: " << instructionName(p_oPacket.instruction)
            << " to ID " << static_cast<int>(p_oPacket.id) << ", " << p_oPacket.params.size()
            << " parameter bytes\n";
  }
  std::vector<Reply> l_vReplies;
  if (p_oPacket.id == dynamixel::kBroadcastId) {
    handleBroadcast(p_oPacket, p_fTime, l_vReplies);
  } else {
    // Every servo of the ID acts, and every one of them answers.
    for (ServoModel* l_pServo : listenersOf(p_oPacket.id)) {
      Reply l_oReply;
      if (handleOne(*l_pServo, p_oPacket, p_fTime, l_oReply)) {
        l_vReplies.push_back(l_oReply);
      }
    }
  }
  // Comes after the packet is carried out, so a packet that enables torque also starts the
  // countdown. The replies are already collected, so a read in this packet still reports the state
  // before the drop.
  dropTorqueInTime(p_fTime);
  schedule(l_vReplies, kPacketOverhead + p_oPacket.params.size(), p_fTime);
}

// Applies the fault that switches a servo's torque off after a set time. It runs only when a
// packet arrives, so the drop happens at the first packet at or after the limit, not at the limit
// itself. With 500 ms and torque first seen on at 2.0 s, a packet at 2.4 s changes nothing and one
// at 2.6 s drops it.
void ServoBus::dropTorqueInTime(double p_fTime) {
  for (const auto& [l_iId, l_iAfterMs] : m_oFaults.oTorqueOffAfterMs) {
    ServoModel* l_pServo = findServo(l_iId);
    if (l_pServo == nullptr || m_oTorqueDropped.count(l_iId) != 0 || !l_pServo->torqueEnabled()) {
      continue;
    }
    // emplace leaves an existing entry alone, so the time counts from the first packet that found
    // torque on.
    const double l_fSince = m_oTorqueOnSince.emplace(l_iId, p_fTime).first->second;
    if (p_fTime - l_fSince >= static_cast<double>(l_iAfterMs) / 1000.0) {
      l_pServo->write(kTorqueEnable, {0}, p_fTime);
      // Marks the fault as spent: a client that enables torque again keeps it.
      m_oTorqueDropped.insert(l_iId);
    }
  }
}

void ServoBus::handleBroadcast(const dynamixel::Packet& p_oPacket, double p_fTime,
                               std::vector<Reply>& p_vReplies) {
  switch (p_oPacket.instruction) {
    case dynamixel::kPing:
      // Every servo answers, one after the other in ID order.
      for (ServoModel& l_oServo : m_vServos) {
        Reply l_oReply;
        if (hears(l_oServo) && handleOne(l_oServo, p_oPacket, p_fTime, l_oReply)) {
          p_vReplies.push_back(l_oReply);
        }
      }
      break;
    case dynamixel::kWrite:
    case dynamixel::kRegWrite:
    case dynamixel::kAction:
    case dynamixel::kReboot:
      // Carried out by every servo, answered by none.
      for (ServoModel& l_oServo : m_vServos) {
        // handleOne needs somewhere to put its answer; this one is thrown away.
        Reply l_oIgnored;
        if (hears(l_oServo)) {
          handleOne(l_oServo, p_oPacket, p_fTime, l_oIgnored);
        }
      }
      break;
    case dynamixel::kSyncWrite:
      handleSyncWrite(p_oPacket, p_fTime);
      break;
    case dynamixel::kSyncRead:
      handleSyncRead(p_oPacket, p_fTime, p_vReplies);
      break;
    default:
      // A broadcast read, or an unknown instruction: nobody acts, nobody answers.
      break;
  }
}

void ServoBus::handleSyncWrite(const dynamixel::Packet& p_oPacket, double p_fTime) {
  const std::vector<uint8_t>& l_vParams = p_oPacket.params;
  // Two bytes of start address and two of data length come before the first block.
  if (l_vParams.size() < 4) {
    return;
  }
  const uint16_t l_uiAddress = static_cast<uint16_t>(readLittleEndian16(l_vParams, 0));
  const std::size_t l_iCount = static_cast<std::size_t>(readLittleEndian16(l_vParams, 2));
  // Each block is an ID followed by its data. With a length of 4 a block has 5 bytes, so 14
  // parameter bytes hold (14 - 4) / 5 = 2 blocks, at offsets 4 and 9.
  const std::size_t l_iBlock = l_iCount + 1;
  // A packet whose blocks do not add up is malformed as a whole: nobody acts on it.
  if (l_iCount == 0 || (l_vParams.size() - 4) % l_iBlock != 0) {
    return;
  }
  for (std::size_t l_iOffset = 4; l_iOffset < l_vParams.size(); l_iOffset += l_iBlock) {
    const std::vector<uint8_t> l_vData(l_vParams.begin() + l_iOffset + 1,
                                       l_vParams.begin() + l_iOffset + l_iBlock);
    for (ServoModel* l_pServo : listenersOf(l_vParams[l_iOffset])) {
      // The error code is dropped because a sync write is not answered.
      l_pServo->write(l_uiAddress, l_vData, p_fTime);
    }
  }
}

void ServoBus::handleSyncRead(const dynamixel::Packet& p_oPacket, double p_fTime,
                              std::vector<Reply>& p_vReplies) {
  const std::vector<uint8_t>& l_vParams = p_oPacket.params;
  // Address and length take four bytes, and at least one ID must follow.
  if (l_vParams.size() < 5) {
    return;
  }
  const uint16_t l_uiAddress = static_cast<uint16_t>(readLittleEndian16(l_vParams, 0));
  const std::size_t l_iCount = static_cast<std::size_t>(readLittleEndian16(l_vParams, 2));
  // Replies are queued in the order the packet lists the IDs, not in ID order. An ID that does not
  // answer leaves no gap; the next one moves up.
  for (std::size_t l_iIndex = 4; l_iIndex < l_vParams.size(); ++l_iIndex) {
    ServoModel* l_pServo = findServo(l_vParams[l_iIndex]);
    if (l_pServo == nullptr || l_pServo->statusReturnLevel() < 1) {
      continue;
    }
    ServoModel::ReadResult l_oRead = l_pServo->read(l_uiAddress, l_iCount, p_fTime);
    p_vReplies.push_back(
        Reply{l_pServo, l_pServo->id(), l_oRead.uiError, std::move(l_oRead.vData)});
  }
}

// Carries out one instruction on one servo and fills p_oReply. The result says only whether the
// answer may be sent: the instruction takes effect either way, and errors travel in uiError.
bool ServoBus::handleOne(ServoModel& p_oServo, const dynamixel::Packet& p_oPacket, double p_fTime,
                         Reply& p_oReply) {
  const std::vector<uint8_t>& l_vParams = p_oPacket.params;
  // The answer comes from the ID the request was sent to, even if it changes that ID.
  p_oReply.pServo = &p_oServo;
  p_oReply.uiId = p_oServo.id();
  p_oReply.uiError = kErrorNone;
  p_oReply.vParams.clear();
  // The lowest status return level at which the servo answers: 0 for a ping, 1 for a read, 2 for
  // everything else.
  int l_iLevelNeeded = 2;
  switch (p_oPacket.instruction) {
    case dynamixel::kPing: {
      const int l_iModel = p_oServo.registerValue(kModelNumber, p_fTime);
      // The model number goes out low byte first: 0x1234 becomes 0x34, 0x12.
      p_oReply.vParams = {static_cast<uint8_t>(l_iModel & 0xFF),
                          static_cast<uint8_t>(l_iModel >> 8),
                          static_cast<uint8_t>(p_oServo.registerValue(kFirmwareVersion, p_fTime))};
      l_iLevelNeeded = 0;
      break;
    }
    case dynamixel::kRead:
      l_iLevelNeeded = 1;
      // Exactly a two-byte address and a two-byte count.
      if (l_vParams.size() != 4) {
        p_oReply.uiError = kErrorLength;
      } else {
        ServoModel::ReadResult l_oRead =
            p_oServo.read(static_cast<uint16_t>(readLittleEndian16(l_vParams, 0)),
                          static_cast<std::size_t>(readLittleEndian16(l_vParams, 2)), p_fTime);
        p_oReply.uiError = l_oRead.uiError;
        p_oReply.vParams = std::move(l_oRead.vData);
      }
      break;
    case dynamixel::kWrite:
    case dynamixel::kRegWrite:
      if (l_vParams.size() < 2) {
        p_oReply.uiError = kErrorLength;
      } else {
        const uint16_t l_uiAddress = static_cast<uint16_t>(readLittleEndian16(l_vParams, 0));
        const std::vector<uint8_t> l_vData(l_vParams.begin() + 2, l_vParams.end());
        p_oReply.uiError = p_oPacket.instruction == dynamixel::kWrite
                               ? p_oServo.write(l_uiAddress, l_vData, p_fTime)
                               : p_oServo.regWrite(l_uiAddress, l_vData, p_fTime);
      }
      break;
    case dynamixel::kAction:
      p_oReply.uiError = p_oServo.action(p_fTime);
      break;
    case dynamixel::kReboot:
      p_oServo.reboot(p_fTime);
      break;
    default:
      // Unknown, or a sync instruction not sent to the broadcast ID.
      p_oReply.uiError = kErrorInstruction;
      break;
  }
  // The level is taken after the instruction has run, so a write that changes it already decides
  // about its own answer.
  return p_oServo.statusReturnLevel() >= l_iLevelNeeded;
}

// Encodes a reply and applies the faults set for its ID; nothing means the servo stays silent.
// Call it once per reply, as it advances the count behind oSilentAfter.
std::optional<std::vector<uint8_t>> ServoBus::replyBytes(const Reply& p_oReply) {
  const int l_iId = p_oReply.uiId;
  if (m_oFaults.oSilent.count(l_iId) != 0) {
    return std::nullopt;
  }
  const auto l_itSilentAfter = m_oFaults.oSilentAfter.find(l_iId);
  // The count is compared before it is raised: with a limit of 2, the replies counted 0 and 1 go
  // out and the third is withheld. Servos that share an ID share the count.
  if (l_itSilentAfter != m_oFaults.oSilentAfter.end() &&
      m_oRepliesSent[l_iId]++ >= l_itSilentAfter->second) {
    return std::nullopt;
  }
  std::vector<uint8_t> l_vBytes;
  l_vBytes.reserve(static_cast<std::size_t>(m_oFaults.iGarbageBytes));
  for (int l_iByte = 0; l_iByte < m_oFaults.iGarbageBytes; ++l_iByte) {
    // The pattern repeats as needed: 12 bytes are the whole pattern and then its first two again.
    l_vBytes.push_back(kGarbagePattern[static_cast<std::size_t>(l_iByte) % kGarbagePattern.size()]);
  }
  std::vector<uint8_t> l_vPacket =
      dynamixel::encodeStatus(p_oReply.uiId, p_oReply.uiError, p_oReply.vParams);
  if (m_oFaults.oCorruptCrc.count(l_iId) != 0 && l_vPacket.size() >= 2) {
    // Flips all bits of the first CRC byte, so it is certain to differ from the correct one.
    l_vPacket[l_vPacket.size() - 2] ^= 0xFF;
  }
  if (m_oFaults.oTruncate.count(l_iId) != 0 && l_vPacket.size() > kTruncatedBytes) {
    // The length field still announces the full packet, so a receiver is left waiting for the
    // missing bytes.
    l_vPacket.resize(l_vPacket.size() - kTruncatedBytes);
  }
  l_vBytes.insert(l_vBytes.end(), l_vPacket.begin(), l_vPacket.end());
  return l_vBytes;
}

void ServoBus::schedule(const std::vector<Reply>& p_vReplies, std::size_t p_iRequestSize,
                        double p_fTime) {
  // The request's last byte reaches the servos after its wire time; each reply then follows
  // its servo's return delay, and replies of different IDs never overlap on the half-duplex
  // line. Servos of one ID answer in the same slot: their frames collide (WireCollision.h).
  const double l_fRequestEnd = p_fTime + p_iRequestSize * byteTime(kDefaultBaudRate);
  double l_fLineFree = l_fRequestEnd;
  std::vector<bool> l_vTaken(p_vReplies.size(), false);
  for (std::size_t l_iFirst = 0; l_iFirst < p_vReplies.size(); ++l_iFirst) {
    if (l_vTaken[l_iFirst]) {
      continue;
    }
    const Reply& l_oReply = p_vReplies[l_iFirst];
    const int l_iId = l_oReply.uiId;
    std::vector<std::vector<uint8_t>> l_vFrames;
    // Gathers all replies of this ID, starting with l_iFirst itself, and marks them so that the
    // outer loop gives them one slot together.
    for (std::size_t l_iOther = l_iFirst; l_iOther < p_vReplies.size(); ++l_iOther) {
      if (!l_vTaken[l_iOther] && p_vReplies[l_iOther].uiId == l_iId) {
        l_vTaken[l_iOther] = true;
        if (std::optional<std::vector<uint8_t>> l_oBytes = replyBytes(p_vReplies[l_iOther])) {
          l_vFrames.push_back(std::move(*l_oBytes));
        }
      }
    }
    // A silent ID uses no line time, so the next reply can start earlier.
    if (l_vFrames.empty()) {
      continue;
    }
    std::vector<uint8_t> l_vBytes = l_vFrames.size() == 1
                                        ? std::move(l_vFrames.front())
                                        : collideOnWire(l_vFrames, kCollisionSkewBits);
    // For colliding servos, the first one's rate and return delay time the whole group.
    const ServoModel* l_pServo = l_oReply.pServo;
    const double l_fByteTime = byteTime(l_pServo->baudRate());
    // Example at 1,000,000 baud with wire time on: a 10-byte ping sent at 0 ends at 100 µs. With
    // return delays of 500 µs, the first 14-byte reply runs from 600 to 740 µs; the second would
    // also start at 600 but waits until 740 and ends at 880 µs.
    const double l_fStart =
        std::max(l_fRequestEnd + l_pServo->returnDelayMicros() * 1e-6, l_fLineFree);
    const double l_fEnd = l_fStart + l_vBytes.size() * l_fByteTime;
    l_fLineFree = l_fEnd;
    // A reply is due as a whole when its last byte has arrived. The extra lateness is added after
    // l_fLineFree is set, so it does not delay the other servos, whose replies may overtake this
    // one.
    double l_fDue = l_fEnd;
    const auto l_itLate = m_oFaults.oLateMs.find(l_iId);
    if (l_itLate != m_oFaults.oLateMs.end()) {
      l_fDue += l_itLate->second * 1e-3;
    }
    if (m_pLog != nullptr) {
      *m_pLog << "servosim: reply from ID " << l_iId << ", error "
              << static_cast<int>(l_oReply.uiError) << ", " << l_vBytes.size() << " bytes at "
              << l_fDue * 1000.0 << " ms";
      if (l_vFrames.size() > 1) {
        *m_pLog << ", " << l_vFrames.size() << " servos colliding";
      }
      *m_pLog << '\n';
    }
    m_oQueue.emplace(l_fDue, std::move(l_vBytes));
  }
}

bool ServoBus::hears(const ServoModel& p_oServo) const {
  // The index comes from the address, so p_oServo must be an element of m_vServos, never a copy.
  const std::size_t l_iIndex = static_cast<std::size_t>(&p_oServo - m_vServos.data());
  return isPluggedIn(l_iIndex) && (m_iLineRate <= 0 || p_oServo.baudRate() == m_iLineRate);
}

// Returns every servo that has the ID and hears the line, possibly none. The pointers lead into
// m_vServos and hold only while that vector is not resized.
std::vector<ServoModel*> ServoBus::listenersOf(int p_iId) {
  std::vector<ServoModel*> l_vListeners;
  for (ServoModel& l_oServo : m_vServos) {
    if (l_oServo.id() == p_iId && hears(l_oServo)) {
      l_vListeners.push_back(&l_oServo);
    }
  }
  return l_vListeners;
}

ServoModel* ServoBus::findServo(int p_iId) {
  const std::vector<ServoModel*> l_vListeners = listenersOf(p_iId);
  return l_vListeners.empty() ? nullptr : l_vListeners.front();
}

double ServoBus::byteTime(int p_iBaudRate) const {
  // 10 bits at 1,000,000 baud take 10 µs. Without wire time bytes take no time, and only return
  // delays and configured lateness separate a reply from its request.
  return m_bWireTime ? kBitsPerByte / p_iBaudRate : 0.0;
}

}  // namespace servosim
