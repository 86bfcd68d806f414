#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dynamixel {
class PacketHandler;
class PortHandler;
}  // namespace dynamixel

// A recording fake of the dynamixel interface, handed to the code under test in the place of
// the real library's factories (MotorChain's BusFactories): getPortHandler and
// getPacketHandler below. Port handlers are fresh objects owned by the caller; packet handlers
// are one shared instance per version, never deleted. Nothing touches a device: every call is
// recorded in order and answered from a script, or with a default. The project's
// GroupSyncRead and GroupSyncWrite over a fake packet handler reach it as syncReadTxRx and
// syncWriteTxOnly.
namespace fakebus {

// The factories of the fake: in the place of dynamixel::PortHandler::getPortHandler and
// dynamixel::PacketHandler::getPacketHandler, with the same contracts.
dynamixel::PortHandler* getPortHandler(const char* port_name);
dynamixel::PacketHandler* getPacketHandler(float protocol_version);

// One recorded call. Function names: "getPortHandler", "~PortHandler", "openPort",
// "closePort", "setBaudRate" (value = rate), "getPacketHandler", "write1ByteTxRx",
// "write2ByteTxRx", "read2ByteTxRx" (id, address, value written); -1 where not applicable.
// The other interface methods are recorded under their own names.
struct Call {
  std::string function;
  int id = -1;
  int address = -1;
  int value = -1;
};

// Clears the calls, the scripts, the read values, the requested versions and the
// counters, and makes only protocol version 2.0 available again. Handlers that
// are alive stay alive and keep counting in livePortHandlers.
void reset();

const std::vector<Call>& calls();
// The recorded calls of one function, in order.
std::vector<Call> callsOf(const std::string& function);

// Fake port handlers alive now: obtained and not yet destroyed.
int livePortHandlers();
// The name handed to the last getPortHandler; empty if none since reset.
std::string lastPortName();
// The protocol versions handed to getPacketHandler since reset, in order.
std::vector<float> requestedProtocolVersions();

// Packet calls that were given a port that is not a live fake port handler
// (null, destroyed or foreign). Such calls are still recorded and answered.
int callsWithUnknownPort();

// Whether getPacketHandler(version) returns a handler (true) or null. After
// reset only 2.0 is available, as in the real library.
void setPacketHandlerAvailable(float version, bool available);

struct Reply {
  int comm = 0;
  uint8_t error = 0;
  uint16_t value = 0;
};

// Results of the next calls of a port function ("openPort", "setBaudRate"), in
// order; when the script is used up the default is true. Scripted for
// "getPortHandler", false makes that call return null (still recorded).
void scriptBool(const std::string& function, std::vector<bool> results);

// Replies of the next calls of a packet function, in order; when used up the
// default is {COMM_SUCCESS, 0, readValue(id)}. As in the real library, the error
// byte is stored only with comm == COMM_SUCCESS (0 otherwise), and a read's value
// is stored only with comm == COMM_SUCCESS (also when the error byte is not 0).
void scriptReplies(const std::string& function, std::vector<Reply> replies);

// The value a read returns by default for an ID (512 unless set).
void setReadValue(int id, uint16_t value);
uint16_t readValue(int id);

}  // namespace fakebus
