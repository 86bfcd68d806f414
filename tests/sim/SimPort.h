#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PacketCodec.h"

// A test's end of the simulator's line: opens the link raw and exchanges raw bytes.
class SimPort {
 public:
  explicit SimPort(const std::string& p_sPath);  // opens raw; see isOpen()
  ~SimPort();
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  bool isOpen() const;
  bool send(const std::vector<uint8_t>& p_vBytes);
  // Sends an instruction packet built by the codec.
  bool sendInstruction(uint8_t p_uiId, uint8_t p_uiInstruction,
                       const std::vector<uint8_t>& p_vParams);
  // The next whole checked packet within p_iTimeoutMs [ms]; nothing on timeout.
  std::optional<dynamixel::Packet> receive(int p_iTimeoutMs);
  // Raw bytes until p_iCount have arrived or p_iTimeoutMs [ms] passed (then fewer).
  std::vector<uint8_t> receiveBytes(std::size_t p_iCount, int p_iTimeoutMs);
  // Packets the decoder threw away for a bad CRC or length so far.
  std::size_t rejectedCount() const;

 private:
  int m_iFd = -1;
  dynamixel::PacketDecoder m_oDecoder;
};
