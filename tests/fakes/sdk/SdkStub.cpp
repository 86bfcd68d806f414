// The stub library behind the interface-only headers: a bus whose port never opens, so every
// exchange fails as the project's layer fails on a device that is not there (COMM_TX_FAIL, a
// baud rate that cannot be applied). It lets the interface-only build link and run its
// programs; it drives nothing.
#include "dynamixel_sdk.h"

namespace {

class StubPortHandler final : public dynamixel::PortHandler {
 public:
  bool openPort() override { return false; }
  void closePort() override {}
  void clearPort() override {}
  bool setBaudRate(const int baudrate) override {
    m_iBaudRate = baudrate;
    return false;
  }
  int getBaudRate() override { return m_iBaudRate; }

 private:
  int m_iBaudRate = 1000000;
};

class StubPacketHandler final : public dynamixel::PacketHandler {
 public:
  float getProtocolVersion() override { return 2.0f; }
  int ping(dynamixel::PortHandler*, uint8_t, uint16_t*, uint8_t* error) override {
    return fail(error);
  }
  int readTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint16_t, uint8_t*,
               uint8_t* error) override {
    return fail(error);
  }
  int read1ByteTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint8_t*, uint8_t* error) override {
    return fail(error);
  }
  int read2ByteTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint16_t*,
                    uint8_t* error) override {
    return fail(error);
  }
  int writeTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint16_t, uint8_t*,
                uint8_t* error) override {
    return fail(error);
  }
  int write1ByteTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint8_t, uint8_t* error) override {
    return fail(error);
  }
  int write2ByteTxRx(dynamixel::PortHandler*, uint8_t, uint16_t, uint16_t,
                     uint8_t* error) override {
    return fail(error);
  }
  int syncWriteTxOnly(dynamixel::PortHandler*, uint16_t, uint16_t, uint8_t*, uint16_t) override {
    return COMM_TX_FAIL;
  }

 private:
  // Nothing could be sent: the port is not open.
  static int fail(uint8_t* p_pError) {
    if (p_pError != nullptr) {
      *p_pError = 0;
    }
    return COMM_TX_FAIL;
  }
};

}  // namespace

namespace dynamixel {

// The SDK's factories hand out an owned port handler and a shared packet handler.
PortHandler* PortHandler::getPortHandler(const char*) { return new StubPortHandler(); }

PacketHandler* PacketHandler::getPacketHandler(float protocol_version) {
  static StubPacketHandler l_oHandler;
  return protocol_version == 2.0f ? &l_oHandler : nullptr;
}

GroupSyncWrite::GroupSyncWrite(PortHandler* port, PacketHandler* ph, uint16_t start_address,
                               uint16_t data_length)
    : port_(port), ph_(ph), start_address_(start_address), data_length_(data_length) {}

bool GroupSyncWrite::addParam(uint8_t id, uint8_t* data) {
  if (data == nullptr) {
    return false;
  }
  params_.push_back(id);
  params_.insert(params_.end(), data, data + data_length_);
  return true;
}

void GroupSyncWrite::clearParam() { params_.clear(); }

int GroupSyncWrite::txPacket() {
  if (params_.empty() || ph_ == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  return ph_->syncWriteTxOnly(port_, start_address_, data_length_, params_.data(),
                              static_cast<uint16_t>(params_.size()));
}

GroupSyncRead::GroupSyncRead(PortHandler*, PacketHandler* ph, uint16_t, uint16_t) : ph_(ph) {}

bool GroupSyncRead::addParam(uint8_t id) {
  ids_.push_back(id);
  return true;
}

void GroupSyncRead::clearParam() { ids_.clear(); }

int GroupSyncRead::txRxPacket() {
  return ids_.empty() || ph_ == nullptr ? COMM_NOT_AVAILABLE : COMM_TX_FAIL;
}

bool GroupSyncRead::isAvailable(uint8_t, uint16_t, uint16_t) { return false; }

uint32_t GroupSyncRead::getData(uint8_t, uint16_t, uint16_t) { return 0; }

}  // namespace dynamixel
