#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "PacketCodec.h"
#include "ServoModel.h"

// The servos on one half-duplex bus: decodes the host's instruction packets, dispatches them by
// ID (broadcast included), builds the status replies and queues each for the time it would
// arrive at the host (return delay, optional wire time, injected faults). Byte transport and
// clocks belong to the caller; times are seconds since the simulation began [s].
namespace servosim {

struct FaultOptions {
  std::set<int> oSilent;             // carry out instructions but never answer
  std::set<int> oCorruptCrc;         // replies carry a wrong CRC
  std::set<int> oTruncate;           // replies are cut short
  std::map<int, int> oLateMs;        // replies are delayed by this many milliseconds [ms]
  std::map<int, long> oSilentAfter;  // answers this many times, then falls silent
  // its torque goes off this long after it was turned on (as after an overload) [ms]; it
  // still answers
  std::map<int, long> oTorqueOffAfterMs;
  int iGarbageBytes = 0;  // bytes of noise sent before every reply
};

class ServoBus {
 public:
  // p_bWireTime: hold each request and reply for its time on the wire at the servo's baud.
  ServoBus(std::vector<ServoModel> p_vServos, FaultOptions p_oFaults, bool p_bWireTime);

  // Takes bytes as they arrived at p_fTime [s]; each complete packet is carried out at once
  // and its replies queued.
  void receive(const uint8_t* p_pData, std::size_t p_iSize, double p_fTime);
  // Due time of the earliest queued reply [s]; nothing when none is queued.
  std::optional<double> nextReplyTime() const;
  // The bytes of every reply due at or before p_fTime, in due order, taken off the queue.
  std::vector<uint8_t> takeDueReplies(double p_fTime);

  // The rate the host's line runs at [baud]. A servo whose baud rate register gives another
  // rate hears only noise: it neither acts nor answers until the two match again. 0 (the
  // start): every servo hears the host.
  void setLineRate(long p_iBaud);
  // Hot plugging, as a new arm is set up: from now on only the first servo is on the bus.
  void plugOneAtATime();
  // Unplugs the servo on the bus and plugs in the next one; after the last, all of them are
  // plugged in together. Nothing while all are plugged in.
  void plugNext();
  // Whether servos()[p_iIndex] is on the bus.
  bool isPluggedIn(std::size_t p_iIndex) const;

  long packetCount() const;    // valid instruction packets received, any ID
  long rejectedCount() const;  // packets dropped for a bad CRC or length
  // The servos in ascending order of their start IDs (servos of one ID in the order given);
  // the order stays when an ID is written.
  const std::vector<ServoModel>& servos() const;
  // The first servo with this ID, or null.
  const ServoModel* servo(int p_iId) const;

  // Where to describe each packet and reply (null: nowhere).
  void setLog(std::ostream* p_pLog);

 private:
  struct Reply {
    const ServoModel* pServo = nullptr;  // who answers (its timing registers)
    uint8_t uiId = 0;                    // the ID it answers from
    uint8_t uiError = 0;
    std::vector<uint8_t> vParams;
  };

  void handle(const dynamixel::Packet& p_oPacket, double p_fTime);
  void handleBroadcast(const dynamixel::Packet& p_oPacket, double p_fTime,
                       std::vector<Reply>& p_vReplies);
  void handleSyncWrite(const dynamixel::Packet& p_oPacket, double p_fTime);
  void handleSyncRead(const dynamixel::Packet& p_oPacket, double p_fTime,
                      std::vector<Reply>& p_vReplies);
  // Carries out an instruction addressed to one servo; fills p_oReply and returns whether
  // the servo answers at all under its status return level.
  bool handleOne(ServoModel& p_oServo, const dynamixel::Packet& p_oPacket, double p_fTime,
                 Reply& p_oReply);
  // Turns the torque of a servo of oTorqueOffAfterMs off once its time has come.
  void dropTorqueInTime(double p_fTime);
  void schedule(const std::vector<Reply>& p_vReplies, std::size_t p_iRequestSize, double p_fTime);
  // Whether the servo is on the bus and at the line's rate.
  bool hears(const ServoModel& p_oServo) const;
  // The servos that hear the host and have this ID, in bus order.
  std::vector<ServoModel*> listenersOf(int p_iId);
  // The first of listenersOf, or null.
  ServoModel* findServo(int p_iId);
  // The bytes of one reply with the faults of its ID; nothing when the ID stays silent.
  std::optional<std::vector<uint8_t>> replyBytes(const Reply& p_oReply);
  double byteTime(int p_iBaudRate) const;  // [s]

  std::vector<ServoModel> m_vServos;
  FaultOptions m_oFaults;
  bool m_bWireTime = false;
  dynamixel::PacketDecoder m_oDecoder;
  // Replies by due time; equal times keep their queueing order.
  std::multimap<double, std::vector<uint8_t>> m_oQueue;
  long m_iPackets = 0;
  std::map<int, long> m_oRepliesSent;      // by ID, counted for oSilentAfter
  std::map<int, double> m_oTorqueOnSince;  // by ID, for oTorqueOffAfterMs [s]
  std::set<int> m_oTorqueDropped;
  std::ostream* m_pLog = nullptr;
  long m_iLineRate = 0;
  // Index of the one servo on the bus while plugging one at a time; -1: all are plugged in.
  long m_iPluggedIndex = -1;
};

}  // namespace servosim
