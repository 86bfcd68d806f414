/*
 * Stands in for the servo bus in tests: it writes down the calls it gets and answers them from
 * scripts or with defaults. All of it works on one program-wide state, so scripts set through the
 * fakebus functions reach whichever handler is called next. Port calls go through record and
 * nextBool; packet calls go through exchange, which checks the port, records the call and takes a
 * reply. Tests prepare scripts first, run the code under test, then look at the recorded calls. No
 * lock guards the state, so calls and inspection must not overlap between threads.
 */
#include "FakeBus.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "dynamixel_sdk.h"

namespace {

constexpr uint16_t kDefaultReadValue = 512;

// Constant-initialised, so it stays readable after the state is destroyed at exit:
// a handler owned by a program-wide object may be released after that.
bool g_bStateAlive = false;

// Declared early because State holds pointers to this class, while the class's methods in turn use
// State.
class FakePacketHandler;

// Holds everything the fake remembers between calls. reset empties it except for oLivePorts and
// mPacketHandlers, which follow objects that may still be in use.
struct State {
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::vector<fakebus::Call> vCalls;
  std::map<std::string, std::deque<bool>> mBoolScripts;
  std::map<std::string, std::deque<fakebus::Reply>> mReplyScripts;
  std::map<int, uint16_t> mReadValues;
  // Versions are matched by exact float comparison, which works for 2.0 because it has an exact
  // binary form.
  std::set<float> oAvailableVersions{2.0f};
  std::vector<float> vRequestedVersions;
  // Addresses only, not owned: packet calls look their port up here without touching the object,
  // so even a pointer to a destroyed handler can be checked.
  std::set<const dynamixel::PortHandler*> oLivePorts;
  std::string sLastPortName;
  int iCallsWithUnknownPort = 0;
  // Shared handlers live as long as the program: a driver may hold one across reset().
  std::map<float, std::unique_ptr<FakePacketHandler>> mPacketHandlers;
};

State& state();

// Port, packet and factory calls share this one list, so their order relative to each other is
// kept.
void record(std::string p_sFunction, int p_iId = -1, int p_iAddress = -1, int p_iValue = -1) {
  state().vCalls.push_back(fakebus::Call{std::move(p_sFunction), p_iId, p_iAddress, p_iValue});
}

// Scripts belong to a function name, not to a handler, so two ports use up the same one. With
// {false, true} scripted, the first call gives false, the second true and later ones the default
// true.
bool nextBool(const std::string& p_sFunction) {
  auto l_it = state().mBoolScripts.find(p_sFunction);
  if (l_it == state().mBoolScripts.end() || l_it->second.empty()) {
    return true;
  }
  const bool l_bResult = l_it->second.front();
  l_it->second.pop_front();
  return l_bResult;
}

fakebus::Reply nextReply(const std::string& p_sFunction, int p_iId) {
  auto l_it = state().mReplyScripts.find(p_sFunction);
  if (l_it == state().mReplyScripts.end() || l_it->second.empty()) {
    // The default is built at the time of the call, so a setReadValue made just before a read
    // already counts. A scripted reply ignores the ID.
    return fakebus::Reply{COMM_SUCCESS, 0, fakebus::readValue(p_iId)};
  }
  const fakebus::Reply l_oReply = l_it->second.front();
  l_it->second.pop_front();
  return l_oReply;
}

class FakePortHandler : public dynamixel::PortHandler {
 public:
  explicit FakePortHandler(std::string p_sName) : m_sName(std::move(p_sName)) {
    state().oLivePorts.insert(this);
  }
  ~FakePortHandler() override {
    // The state may already be gone when a long-lived handler is deleted at exit; calling state()
    // then would use a destroyed object.
    if (g_bStateAlive) {
      state().oLivePorts.erase(this);
      record("~PortHandler");
    }
  }
  FakePortHandler(const FakePortHandler&) = delete;
  FakePortHandler& operator=(const FakePortHandler&) = delete;

  bool openPort() override {
    record("openPort");
    const bool l_bResult = nextBool("openPort");
    // A scripted failure leaves the flag as it was: a closed port stays closed, and one that was
    // already open stays open.
    if (l_bResult) {
      m_bOpen = true;
    }
    return l_bResult;
  }
  void closePort() override {
    record("closePort");
    m_bOpen = false;
  }
  void clearPort() override { record("clearPort"); }
  const char* getPortName() override { return m_sName.c_str(); }
  bool setBaudRate(const int baudrate) override {
    record("setBaudRate", -1, -1, baudrate);
    // Stored before the scripted result is taken, so getBaudRate gives the new rate even when this
    // returns false.
    m_iBaudRate = baudrate;
    return nextBool("setBaudRate");
  }
  int getBaudRate() override { return m_iBaudRate; }
  bool isPortOpen() override { return m_bOpen; }
  int getRxLatencyUs() override { return 0; }
  int writePort(const uint8_t* /*packet*/, int length) override {
    // Only the length is kept, not the bytes. An open port claims to have sent them all.
    record("writePort", -1, -1, length);
    return m_bOpen ? length : -1;
  }
  int readPort(uint8_t* /*packet*/, int length, int /*timeout_us*/) override {
    record("readPort", -1, -1, length);
    // An open port answers 0, nothing arrived, at once: the timeout is not waited for and the
    // buffer is not touched.
    return m_bOpen ? 0 : -1;
  }

 private:
  std::string m_sName;
  int m_iBaudRate = 1000000;
  bool m_bOpen = false;
};

// Keeps nothing but its version; scripts and records are in the shared state, so handlers of
// different versions draw on the same scripts.
class FakePacketHandler : public dynamixel::PacketHandler {
 public:
  explicit FakePacketHandler(float p_fVersion) : m_fVersion(p_fVersion) {}
  // Public here so that the state can own the shared instances.
  ~FakePacketHandler() override = default;
  FakePacketHandler(const FakePacketHandler&) = delete;
  FakePacketHandler& operator=(const FakePacketHandler&) = delete;

  float getProtocolVersion() override { return m_fVersion; }

  int ping(dynamixel::PortHandler* port, uint8_t id, uint16_t* model_number,
           uint8_t* error) override {
    // The model number is the reply's value, so without a script a ping yields the ID's read
    // value.
    const fakebus::Reply l_oReply = exchange("ping", port, id, -1, -1, error);
    if (l_oReply.comm == COMM_SUCCESS && model_number != nullptr) {
      *model_number = l_oReply.value;
    }
    return l_oReply.comm;
  }

  int readTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
               uint8_t* data, uint8_t* error) override {
    const fakebus::Reply l_oReply = exchange("readTxRx", port, id, address, -1, error);
    if (l_oReply.comm == COMM_SUCCESS && data != nullptr) {
      // Spreads the value low byte first and fills up with zeros: 512 (0x0200) read with length 4
      // gives 0, 2, 0, 0. The test for index 2 keeps later bytes from repeating the shift on a
      // value that has only two.
      for (uint16_t l_uiIndex = 0; l_uiIndex < length; ++l_uiIndex) {
        data[l_uiIndex] =
            l_uiIndex < 2 ? static_cast<uint8_t>(l_oReply.value >> (8 * l_uiIndex)) : 0;
      }
    }
    return l_oReply.comm;
  }
  int read1ByteTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint8_t* data,
                    uint8_t* error) override {
    const fakebus::Reply l_oReply = exchange("read1ByteTxRx", port, id, address, -1, error);
    // Only the low byte fits: the default 512 (0x0200) reads as 0 here, so a test that wants
    // another byte must set or script a value. After a failed exchange the caller's variable keeps
    // its old content.
    if (l_oReply.comm == COMM_SUCCESS && data != nullptr) {
      *data = static_cast<uint8_t>(l_oReply.value);
    }
    return l_oReply.comm;
  }
  int read2ByteTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint16_t* data,
                    uint8_t* error) override {
    const fakebus::Reply l_oReply = exchange("read2ByteTxRx", port, id, address, -1, error);
    if (l_oReply.comm == COMM_SUCCESS && data != nullptr) {
      *data = l_oReply.value;
    }
    return l_oReply.comm;
  }

  int writeTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint16_t length,
                uint8_t* data, uint8_t* error) override {
    // Records the first two bytes as one number, low byte first: {0, 2} becomes 512. Bytes beyond
    // the second are not recorded, and -1 stands for no data.
    int l_iValue = -1;
    if (data != nullptr && length > 0) {
      l_iValue = length > 1 ? data[0] | (data[1] << 8) : data[0];
    }
    return exchange("writeTxRx", port, id, address, l_iValue, error).comm;
  }
  int write1ByteTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint8_t data,
                     uint8_t* error) override {
    return exchange("write1ByteTxRx", port, id, address, data, error).comm;
  }
  int write2ByteTxRx(dynamixel::PortHandler* port, uint8_t id, uint16_t address, uint16_t data,
                     uint8_t* error) override {
    return exchange("write2ByteTxRx", port, id, address, data, error).comm;
  }

  int syncWriteTxOnly(dynamixel::PortHandler* port, uint16_t start_address,
                      uint16_t /*data_length*/, uint8_t* /*param*/,
                      uint16_t param_length) override {
    // The value recorded is the parameter length, not the parameters, so a test sees how much was
    // sent but not what.
    return exchange("syncWriteTxOnly", port, 254, start_address, param_length, nullptr).comm;
  }

  // Recorded once (value: the byte count); each listed ID takes the next scripted reply.
  int syncReadTxRx(dynamixel::PortHandler* port, uint16_t start_address, uint16_t data_length,
                   const std::vector<uint8_t>& ids,
                   std::vector<SyncReadStatus>& statuses) override {
    statuses.clear();
    // Repeats the port check of exchange, which cannot be used here because it would take a single
    // reply for the whole group.
    if (state().oLivePorts.count(port) == 0) {
      ++state().iCallsWithUnknownPort;
    }
    record("syncReadTxRx", 254, start_address, data_length);
    int l_iFirstFailure = COMM_SUCCESS;
    for (const uint8_t l_uiId : ids) {
      const fakebus::Reply l_oReply = nextReply("syncReadTxRx", l_uiId);
      // A failed ID still gets its entry, with error 0 and no data, so statuses has one entry per
      // requested ID in the same order.
      SyncReadStatus l_oStatus{l_uiId, l_oReply.comm, 0, {}};
      if (l_oReply.comm == COMM_SUCCESS) {
        l_oStatus.error = l_oReply.error;
        l_oStatus.data = {static_cast<uint8_t>(l_oReply.value & 0xFF),
                          static_cast<uint8_t>(l_oReply.value >> 8)};
      } else if (l_iFirstFailure == COMM_SUCCESS) {
        // Later IDs are still answered after a failure, but only the first failure code is
        // returned. If the second of three IDs fails, three entries come back along with that
        // one's code. An empty ID list gives COMM_SUCCESS.
        l_iFirstFailure = l_oReply.comm;
      }
      statuses.push_back(l_oStatus);
    }
    return l_iFirstFailure;
  }

 private:
  // Records the call and takes its reply; stores the error byte as the real library does.
  static fakebus::Reply exchange(const char* p_sFunction, dynamixel::PortHandler* p_pPort,
                                 int p_iId, int p_iAddress, int p_iValue, uint8_t* p_pError) {
    // An unknown port, null included, is counted but not refused, so the code under test runs on
    // and the test can check the counter afterwards.
    if (state().oLivePorts.count(p_pPort) == 0) {
      ++state().iCallsWithUnknownPort;
    }
    record(p_sFunction, p_iId, p_iAddress, p_iValue);
    const fakebus::Reply l_oReply = nextReply(p_sFunction, p_iId);
    if (p_pError != nullptr) {
      *p_pError = l_oReply.comm == COMM_SUCCESS ? l_oReply.error : 0;
    }
    return l_oReply;
  }

  float m_fVersion;
};

// Constructor and destructor are defined down here because destroying mPacketHandlers needs the
// complete FakePacketHandler.
State::State() { g_bStateAlive = true; }

// Runs before the members are destroyed, so the flag is already down while they go.
State::~State() { g_bStateAlive = false; }

State& state() {
  // Built on first use, so the fake also works when called while other program-wide objects are
  // being constructed.
  static State l_oState;
  return l_oState;
}

}  // namespace

namespace fakebus {

// The interface's factories hand out an owned raw pointer and a shared one.
dynamixel::PortHandler* getPortHandler(const char* port_name) {
  const std::string l_sName = port_name != nullptr ? port_name : "";
  record("getPortHandler");
  state().sLastPortName = l_sName;
  // Asked only after the call and the name are stored, so a scripted null still leaves both
  // behind.
  if (!nextBool("getPortHandler")) {
    return nullptr;
  }
  return new FakePortHandler(l_sName);
}

dynamixel::PacketHandler* getPacketHandler(float protocol_version) {
  record("getPacketHandler");
  state().vRequestedVersions.push_back(protocol_version);
  if (state().oAvailableVersions.count(protocol_version) == 0) {
    return nullptr;
  }
  // The first request for a version leaves an empty entry that is filled just below; later ones
  // find the same object. Making a version unavailable does not delete its handler, so pointers
  // given out earlier stay valid.
  std::unique_ptr<FakePacketHandler>& l_pHandler = state().mPacketHandlers[protocol_version];
  if (!l_pHandler) {
    l_pHandler = std::make_unique<FakePacketHandler>(protocol_version);
  }
  return l_pHandler.get();
}

// Port handlers should be gone before this call if a test compares the whole call list: one
// deleted later adds its "~PortHandler" to the fresh list.
void reset() {
  State& l_oState = state();
  l_oState.vCalls.clear();
  l_oState.mBoolScripts.clear();
  l_oState.mReplyScripts.clear();
  l_oState.mReadValues.clear();
  l_oState.oAvailableVersions = {2.0f};
  l_oState.vRequestedVersions.clear();
  l_oState.sLastPortName.clear();
  l_oState.iCallsWithUnknownPort = 0;
}

// Refers to the live list: further calls extend it and may move its elements, and reset empties
// it. Copy it, or use callsOf, to keep a snapshot.
const std::vector<Call>& calls() { return state().vCalls; }

std::vector<Call> callsOf(const std::string& function) {
  std::vector<Call> l_vCalls;
  for (const Call& l_oCall : state().vCalls) {
    if (l_oCall.function == function) {
      l_vCalls.push_back(l_oCall);
    }
  }
  return l_vCalls;
}

int livePortHandlers() { return static_cast<int>(state().oLivePorts.size()); }

std::string lastPortName() { return state().sLastPortName; }

std::vector<float> requestedProtocolVersions() { return state().vRequestedVersions; }

int callsWithUnknownPort() { return state().iCallsWithUnknownPort; }

// Affects only later getPacketHandler calls; handlers already given out go on answering.
void setPacketHandlerAvailable(float version, bool available) {
  if (available) {
    state().oAvailableVersions.insert(version);
  } else {
    state().oAvailableVersions.erase(version);
  }
}

void scriptBool(const std::string& function, std::vector<bool> results) {
  std::deque<bool>& l_oScript = state().mBoolScripts[function];
  // Replaces what is left of an earlier script instead of adding to it; an empty list brings the
  // default back. Names are not checked, so a script under a misspelled name is simply never used.
  l_oScript.assign(results.begin(), results.end());
}

void scriptReplies(const std::string& function, std::vector<Reply> replies) {
  std::deque<Reply>& l_oScript = state().mReplyScripts[function];
  l_oScript.assign(replies.begin(), replies.end());
}

void setReadValue(int id, uint16_t value) { state().mReadValues[id] = value; }

uint16_t readValue(int id) {
  // Uses find rather than operator[], which would insert 0 for an unknown ID and so hide the
  // default from then on.
  const auto l_it = state().mReadValues.find(id);
  return l_it != state().mReadValues.end() ? l_it->second : kDefaultReadValue;
}

}  // namespace fakebus
