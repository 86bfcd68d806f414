/*
 * Exercises the serial port handler against a pseudo-terminal: the test plays the device on the
 * master side while the handler opens the slave by its name. Through the slave descriptor that the
 * test keeps, it reads back the line settings the handler made. A typical test starts from a
 * closed handler, opens it, acts on one end of the line and looks at the other. Tests that need no
 * line use names that cannot be opened, or check the text of the failure message alone. Waits end
 * as soon as the awaited event comes, except where a test has to see that nothing arrives.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LineRate.h"
#include "PortHandler.h"
#include "PortHandlerLinux.h"
#include "PtyPair.h"
#include "TempDir.h"

namespace {

using dynamixel::PortHandler;
using Bytes = std::vector<uint8_t>;

// In microseconds, as readPort takes it; poll wants milliseconds, so those calls divide by 1000
// and wait at most 2000 ms.
constexpr int kHangGuardUs = 2000000;  // generous: only against a hang

// The factory hands over a raw pointer that the caller must delete; wrapping it at once closes the
// device even when an assertion ends the test early.
std::unique_ptr<PortHandler> makePort(const std::string& p_sName) {
  return std::unique_ptr<PortHandler>(PortHandler::getPortHandler(p_sName.c_str()));
}

// A short write counts as failure and is not retried, which is enough for the few bytes a test
// sends.
bool writeAll(int p_iFd, const Bytes& p_vBytes) {
  return ::write(p_iFd, p_vBytes.data(), p_vBytes.size()) == static_cast<ssize_t>(p_vBytes.size());
}

// Reads from the port until p_iCount bytes came or the port gives none.
Bytes readCount(PortHandler& p_oPort, std::size_t p_iCount) {
  Bytes l_vOut;
  uint8_t l_vBuffer[64];
  while (l_vOut.size() < p_iCount) {
    // One read may bring only part of the data, so the loop goes on, with a fresh timeout each
    // round. It asks for a full buffer rather than the rest, so surplus bytes end up in the result
    // and make the caller's comparison fail.
    const int l_iRead = p_oPort.readPort(l_vBuffer, sizeof l_vBuffer, kHangGuardUs);
    // Timeout (0) and failure (-1) both end the loop; the caller notices either by the short
    // result.
    if (l_iRead <= 0) {
      break;
    }
    l_vOut.insert(l_vOut.end(), l_vBuffer, l_vBuffer + l_iRead);
  }
  return l_vOut;
}

// Reads from a raw descriptor until p_iCount bytes came or none for a while.
Bytes readFd(int p_iFd, std::size_t p_iCount, int p_iTimeoutMs) {
  Bytes l_vOut;
  while (l_vOut.size() < p_iCount) {
    pollfd l_oPoll{p_iFd, POLLIN, 0};
    // The timeout counts anew for each round. A hang-up without input also ends the loop, since
    // poll then returns 1 but POLLIN is not set.
    if (::poll(&l_oPoll, 1, p_iTimeoutMs) <= 0 || (l_oPoll.revents & POLLIN) == 0) {
      break;
    }
    uint8_t l_vBuffer[64];
    const ssize_t l_iRead = ::read(p_iFd, l_vBuffer, sizeof l_vBuffer);
    if (l_iRead <= 0) {
      break;
    }
    l_vOut.insert(l_vOut.end(), l_vBuffer, l_vBuffer + l_iRead);
  }
  return l_vOut;
}

// Waits until input is queued on the slave line, without taking it.
bool waitReadable(int p_iFd) {
  // poll only looks at the queue, so the bytes are still there for the handler to read or discard.
  pollfd l_oPoll{p_iFd, POLLIN, 0};
  return ::poll(&l_oPoll, 1, kHangGuardUs / 1000) == 1 && (l_oPoll.revents & POLLIN) != 0;
}

// Returns the termios speed code, not a number of baud. B0 on failure differs from each rate the
// tests expect, so a failed query cannot pass for a match.
speed_t lineSpeed(int p_iFd) {
  termios l_oTermios{};
  if (::tcgetattr(p_iFd, &l_oTermios) != 0) {
    return B0;
  }
  return ::cfgetospeed(&l_oTermios);
}

// Gives each test a fresh pseudo-terminal and a handler that is still closed. Members are
// destroyed in reverse order, so the handler goes before the line it may have open.
class PortHandlerPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_oPty.open());
    m_pPort = makePort(m_oPty.sSlaveName);
    ASSERT_NE(m_pPort, nullptr);
  }

  PtyPair m_oPty;
  std::unique_ptr<PortHandler> m_pPort;
};

TEST_F(PortHandlerPty, NewHandlerIsClosedAtTheDefaultRateWithItsName) {
  EXPECT_FALSE(m_pPort->isPortOpen());
  EXPECT_EQ(m_pPort->getBaudRate(), 1000000);
  EXPECT_EQ(std::string(m_pPort->getPortName()), m_oPty.sSlaveName);
  // Every call makes a handler of its own.
  const std::unique_ptr<PortHandler> l_pOther = makePort(m_oPty.sSlaveName);
  EXPECT_NE(l_pOther.get(), m_pPort.get());
}

TEST_F(PortHandlerPty, OpenPortMakesTheLineRawAtOneMegabaud) {
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_TRUE(m_pPort->isPortOpen());
  termios l_oTermios{};
  // Both slave descriptors refer to the same line, so the test's own one shows the settings that
  // the handler made through its descriptor.
  ASSERT_EQ(::tcgetattr(m_oPty.oSlave.get(), &l_oTermios), 0);
  EXPECT_EQ(l_oTermios.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(l_oTermios.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(l_oTermios.c_oflag & OPOST, 0u);
  // CSIZE masks the whole character-size field, so this one comparison demands eight data bits, no
  // parity and one stop bit.
  EXPECT_EQ(l_oTermios.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(l_oTermios.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // With VMIN and VTIME both 0 a read returns at once with whatever is queued; the waiting is then
  // left to the timeout given to readPort.
  EXPECT_EQ(l_oTermios.c_cc[VMIN], 0);
  EXPECT_EQ(l_oTermios.c_cc[VTIME], 0);
  EXPECT_EQ(lineSpeed(m_oPty.oSlave.get()), static_cast<speed_t>(B1000000));
}

TEST_F(PortHandlerPty, BytesThatACookedLineWouldChangePassUnchangedBothWays) {
  // The port must be open before the master writes: the terminal treats input as it arrives, by
  // the settings in force at that moment.
  ASSERT_TRUE(m_pPort->openPort());
  const Bytes l_vAwkward = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1A, 0x7F, 0x00, 0xFF, 0x04, 0x0D};
  ASSERT_TRUE(writeAll(m_oPty.oMaster.get(), l_vAwkward));
  EXPECT_EQ(readCount(*m_pPort, l_vAwkward.size()), l_vAwkward);
  ASSERT_EQ(m_pPort->writePort(l_vAwkward.data(), static_cast<int>(l_vAwkward.size())),
            static_cast<int>(l_vAwkward.size()));
  EXPECT_EQ(readFd(m_oPty.oMaster.get(), l_vAwkward.size(), kHangGuardUs / 1000), l_vAwkward);
  // No echo of what the master wrote comes back to it.
  EXPECT_TRUE(readFd(m_oPty.oMaster.get(), 1, 50).empty());
}

// The line is held exclusively: another open of it fails (EBUSY), except for root, who may open
// it but finds the exclusive flag set.
TEST_F(PortHandlerPty, OpenLineIsExclusiveToOtherPrograms) {
  ASSERT_TRUE(m_pPort->openPort());
  // O_NOCTTY keeps the line from becoming the controlling terminal of the test program.
  const int l_iOther =
      ::open(m_oPty.sSlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (l_iOther < 0) {
    EXPECT_EQ(errno, EBUSY);
    return;
  }
  // Starts at 0, so the last check cannot pass unless the ioctl really stored the flag.
  int l_iExclusive = 0;
  EXPECT_EQ(::ioctl(l_iOther, TIOCGEXCL, &l_iExclusive), 0);
  ::close(l_iOther);
  EXPECT_EQ(l_iExclusive, 1);
}

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class PortHandlerReadTimeout : public PortHandlerPty, public ::testing::WithParamInterface<int> {};

// Below a millisecond too: a timeout rounded down to whole milliseconds would not wait at all.
TEST_P(PortHandlerReadTimeout, ReadWithNothingToReadReturnsZeroAfterTheTimeout) {
  ASSERT_TRUE(m_pPort->openPort());
  const int l_iTimeoutUs = GetParam();
  uint8_t l_vBuffer[16];
  // The steady clock does not jump when the system time is set. Only the lower bound is checked,
  // since a loaded machine may wake the test late.
  const auto l_oStart = std::chrono::steady_clock::now();
  EXPECT_EQ(m_pPort->readPort(l_vBuffer, sizeof l_vBuffer, l_iTimeoutUs), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - l_oStart, std::chrono::microseconds(l_iTimeoutUs));
}

// 1500 catches rounding down as well: cut to 1 ms, the wait could end after 1000 us, short of the
// 1500 us demanded.
INSTANTIATE_TEST_SUITE_P(Timeouts, PortHandlerReadTimeout, ::testing::Values(20000, 1500, 700));

TEST_F(PortHandlerPty, ReadReturnsWhatArrivedWithoutWaitingForTheFullLength) {
  ASSERT_TRUE(m_pPort->openPort());
  const Bytes l_vData = {0xFF, 0xFF, 0xFD, 0x00, 0x01};
  ASSERT_TRUE(writeAll(m_oPty.oMaster.get(), l_vData));
  uint8_t l_vBuffer[64];
  // Asks for 64 bytes when only 5 were sent. How many of them are there when the handler wakes is
  // not fixed, so any count from 1 to 5 passes and only that many leading bytes are compared.
  const int l_iRead = m_pPort->readPort(l_vBuffer, sizeof l_vBuffer, kHangGuardUs);
  ASSERT_GT(l_iRead, 0);
  ASSERT_LE(l_iRead, static_cast<int>(l_vData.size()));
  EXPECT_EQ(Bytes(l_vBuffer, l_vBuffer + l_iRead),
            Bytes(l_vData.begin(), l_vData.begin() + l_iRead));
}

TEST_F(PortHandlerPty, ReadAfterTheOtherSideHungUpFails) {
  ASSERT_TRUE(m_pPort->openPort());
  // Closing the master hangs up the slave. The read must then report -1, not the 0 that stands for
  // a timeout, so that a caller can tell a lost device from a silent one.
  m_oPty.oMaster.reset();
  uint8_t l_vBuffer[16];
  EXPECT_EQ(m_pPort->readPort(l_vBuffer, sizeof l_vBuffer, kHangGuardUs), -1);
}

TEST_F(PortHandlerPty, ClearPortDiscardsInputThatArrivedBefore) {
  ASSERT_TRUE(m_pPort->openPort());
  ASSERT_TRUE(writeAll(m_oPty.oMaster.get(), {0x01, 0x02, 0x03}));
  // Without this wait the clear could run before the bytes reach the slave's queue, and the read
  // below would then find them.
  ASSERT_TRUE(waitReadable(m_oPty.oSlave.get()));
  m_pPort->clearPort();
  uint8_t l_vBuffer[16];
  EXPECT_EQ(m_pPort->readPort(l_vBuffer, sizeof l_vBuffer, 20000), 0);
  // Input after the clear still comes through.
  ASSERT_TRUE(writeAll(m_oPty.oMaster.get(), {0x04}));
  EXPECT_EQ(readCount(*m_pPort, 1), Bytes{0x04});
}

TEST_F(PortHandlerPty, LatencyOfAPseudoTerminalIsZeroAlsoThroughASymlink) {
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_EQ(m_pPort->getRxLatencyUs(), 0);
  m_pPort->closePort();  // the device is held by one port at a time

  const TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  const std::string l_sLink = l_oDir.file("tty");
  std::filesystem::create_symlink(m_oPty.sSlaveName, l_sLink);
  // This handler knows the device only by the link's path, so the latency query has to cope with a
  // name that is not the device's own.
  const std::unique_ptr<PortHandler> l_pLinked = makePort(l_sLink);
  EXPECT_TRUE(l_pLinked->openPort());
  EXPECT_EQ(l_pLinked->getRxLatencyUs(), 0);
  l_pLinked->closePort();
}

TEST_F(PortHandlerPty, SecondOpenOfTheDeviceIsRefusedAsBusyUntilTheFirstCloses) {
  ASSERT_TRUE(m_pPort->openPort());
  // Making a handler opens nothing, so two of them may name the same device; the conflict shows
  // only at openPort.
  const std::unique_ptr<PortHandler> l_pSecond = makePort(m_oPty.sSlaveName);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(l_pSecond->openPort());
  const std::string l_sError = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(l_sError, "[ERROR](PortHandler::openPort) " + m_oPty.sSlaveName +
                          ": busy: another program holds it (it must close the port first).\n");
  // The refused handler is used again on purpose: a failed open must leave it able to try once
  // more.
  m_pPort->closePort();
  EXPECT_TRUE(l_pSecond->openPort());
}

TEST(PortHandler, MissingDeviceSaysSoOnStandardErrorWithAHint) {
  const std::unique_ptr<PortHandler> l_pPort = makePort("/dev/ttyCARTREACH-NONE");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(l_pPort->openPort());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            dynamixel::openFailureMessage("/dev/ttyCARTREACH-NONE", ENOENT) + "\n");
}

struct OpenFailureCase {
  // Becomes the suffix of the test's name, so it must be unique within the list and hold only
  // letters, digits and underscores.
  const char* sName;
  int iErrno;
  std::vector<std::string> vParts;  // what the line must say
};

class PortHandlerOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(PortHandlerOpenFailure, NamesTheDeviceTheReasonAndWhatToDo) {
  const std::string l_sLine = dynamixel::openFailureMessage("/dev/ttyUSB7", GetParam().iErrno);
  // rfind with position 0 looks only at the start of the line, so this means "begins with".
  EXPECT_EQ(l_sLine.rfind("[ERROR](PortHandler::openPort) /dev/ttyUSB7: ", 0), 0u) << l_sLine;
  for (const std::string& l_sPart : GetParam().vParts) {
    EXPECT_NE(l_sLine.find(l_sPart), std::string::npos) << l_sLine << " lacks " << l_sPart;
  }
  // The message carries no line end of its own; openPort adds it when printing, as the
  // missing-device test expects.
  EXPECT_EQ(l_sLine.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PortHandlerOpenFailure,
    ::testing::Values(
        OpenFailureCase{
            "NoSuchDevice",
            ENOENT,
            {"No such file or directory", "plugged in", "ls /dev/ttyUSB* /dev/ttyACM*", "braille"}},
        OpenFailureCase{"NoDeviceBehindTheNode", ENXIO, {"plugged in"}},
        OpenFailureCase{
            "PermissionDenied", EACCES, {"Permission denied", "dialout", "log in again"}},
        OpenFailureCase{"Busy", EBUSY, {"busy", "another program"}},
        OpenFailureCase{"LockedByAnotherPortHandler", EWOULDBLOCK, {"busy", "another program"}},
        OpenFailureCase{"NotASerialDevice", ENOTTY, {"not a serial device"}},
        OpenFailureCase{"SomethingElse", EIO, {"Input/output error"}}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& p_oInfo) { return p_oInfo.param.sName; });

// Here false means "not applied to a line", not "rejected": the rate is kept, and openPort uses it
// instead of the default.
TEST_F(PortHandlerPty, BaudRateSetOnAClosedPortIsRefusedButAppliedAtOpen) {
  EXPECT_FALSE(m_pPort->setBaudRate(57600));
  EXPECT_EQ(m_pPort->getBaudRate(), 57600);
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_EQ(lineSpeed(m_oPty.oSlave.get()), static_cast<speed_t>(B57600));
}

class PortHandlerRate : public PortHandlerPty, public ::testing::WithParamInterface<int> {};

TEST_P(PortHandlerRate, RateSetOnAnOpenPortIsAppliedToTheLine) {
  ASSERT_TRUE(m_pPort->openPort());
  ASSERT_TRUE(m_pPort->setBaudRate(GetParam()));
  EXPECT_EQ(m_pPort->getBaudRate(), GetParam());
  // Compares the rate as a number, because 250000 and 3000001 have no termios speed code that
  // lineSpeed could return.
  EXPECT_EQ(lineBaudRate(m_oPty.oSlave.get()), GetParam());
  // The port stays usable after the change.
  ASSERT_TRUE(writeAll(m_oPty.oMaster.get(), {0x5A}));
  EXPECT_EQ(readCount(*m_pPort, 1), Bytes{0x5A});
}

// Standard rates go through cfsetospeed, the others through termios2.
INSTANTIATE_TEST_SUITE_P(StandardAndOther, PortHandlerRate,
                         ::testing::Values(9600, 57600, 115200, 1000000, 2000000, 4000000, 250000,
                                           3000001));

TEST_F(PortHandlerPty, RateBelowOneIsRefusedAndForgotten) {
  // A closed port answers false to valid rates too, so the two results prove little by themselves;
  // the unchanged getBaudRate shows that the values were dropped. Once the port is open, false can
  // only come from the value.
  EXPECT_FALSE(m_pPort->setBaudRate(0));
  EXPECT_FALSE(m_pPort->setBaudRate(-9600));
  EXPECT_EQ(m_pPort->getBaudRate(), 1000000);
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_FALSE(m_pPort->setBaudRate(0));
  EXPECT_EQ(m_pPort->getBaudRate(), 1000000);
}

TEST_F(PortHandlerPty, ClosedPortRefusesReadsAndWritesAndClosingTwiceIsHarmless) {
  ASSERT_TRUE(m_pPort->openPort());
  m_pPort->closePort();
  m_pPort->closePort();
  m_pPort->clearPort();
  EXPECT_FALSE(m_pPort->isPortOpen());
  const uint8_t l_uiByte = 0x01;
  uint8_t l_vBuffer[4];
  // Both calls give -1, which keeps a closed port apart from an open one that had nothing to read
  // (0).
  EXPECT_EQ(m_pPort->writePort(&l_uiByte, 1), -1);
  EXPECT_EQ(m_pPort->readPort(l_vBuffer, sizeof l_vBuffer, 1000), -1);
  // Reopening works.
  EXPECT_TRUE(m_pPort->openPort());
}

TEST_F(PortHandlerPty, DeletingTheHandlerClosesTheDevice) {
  ASSERT_TRUE(m_pPort->openPort());
  // Drops the test's own slave descriptor, so that the handler's is the last one and closing it
  // hangs up the line.
  m_oPty.closeSlave();
  pollfd l_oBefore{m_oPty.oMaster.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&l_oBefore, 1, 0), 0);  // the handler still holds the line
  m_pPort.reset();
  // With no slave left, the master reads EIO (poll reports a hang-up).
  pollfd l_oPoll{m_oPty.oMaster.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&l_oPoll, 1, kHangGuardUs / 1000), 1);
  // poll reports POLLHUP whether or not it was asked for, so requesting POLLIN alone is enough.
  EXPECT_NE(l_oPoll.revents & POLLHUP, 0);
}

TEST(PortHandler, DeviceThatDoesNotExistFailsToOpen) {
  const std::unique_ptr<PortHandler> l_pPort(
      PortHandler::getPortHandler("/nonexistent-cartreach-device/tty"));
  EXPECT_FALSE(l_pPort->openPort());
  EXPECT_FALSE(l_pPort->isPortOpen());
  const uint8_t l_uiByte = 0x01;
  EXPECT_EQ(l_pPort->writePort(&l_uiByte, 1), -1);
}

TEST(PortHandler, FileThatIsNotATerminalFailsToOpen) {
  // This path exists and can be opened, so the failure has to come from its not being a terminal.
  // The handler must then not count as open.
  const std::unique_ptr<PortHandler> l_pPort(PortHandler::getPortHandler("/dev/null"));
  EXPECT_FALSE(l_pPort->openPort());
  EXPECT_FALSE(l_pPort->isPortOpen());
}

TEST(PortHandler, NullNameGivesAHandlerThatCannotOpen) {
  // A null name is accepted when the handler is made and leads to a refusal only at openPort;
  // getPortName still returns a valid string.
  const std::unique_ptr<PortHandler> l_pPort(PortHandler::getPortHandler(nullptr));
  ASSERT_NE(l_pPort, nullptr);
  EXPECT_STREQ(l_pPort->getPortName(), "");
  EXPECT_FALSE(l_pPort->openPort());
}

}  // namespace
