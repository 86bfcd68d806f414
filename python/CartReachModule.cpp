// The extension under the Python package cartreach: the arm's kinematics, the driver of the
// servo chain, the bus's ping, the control law of cartReach and the plotter's plan and run.
// The C++ layers report failures as return values; this layer turns them into Python
// exceptions that carry the layers' own descriptions, since that is what a Python caller
// expects. The driver's report lines go to Python's logging (logger "cartreach"), never to
// standard output, which belongs to the caller's script.

#include <Python.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <opencv2/imgcodecs.hpp>

#include "ArmDescription.h"
#include "ArmFile.h"
#include "CartReachVersion.h"
#include "ChainCalibration.h"
#include "ControlLaw.h"
#include "ControlTable.h"
#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"
#include "JointRange.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "PlotMode.h"
#include "PlotPlan.h"
#include "PlotPreview.h"
#include "PlotRun.h"
#include "dynamixel_sdk.h"

namespace py = pybind11;

namespace {

// Every joint goal passed in from Python must hold this many values, and atGoal walks its two
// arrays up to it, so both follow the motor count of the arm's description.
constexpr std::size_t kJointCount = arm::kMotorCount;
constexpr int kPreviewWidth = 900;  // [px]

// A failure on the servo bus; Python sees it as cartreach.BusError (a RuntimeError).
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An arm file that cannot be read or holds a bad key; Python sees it as cartreach.ArmFileError
// (a ValueError) with the arm file's own line: the file, the line and the key.
class ArmFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The defaults under the arm file under the environment's device, as every program takes them.
armfile::ArmSettings armSettings() {
  // CARTREACH_DEVICE is fixed when the module is built and serves here as the default device. The
  // load reports a bad file through an empty oSettings with the reason in sError, which is thrown
  // unchanged so that the caller reads the file's own line.
  armfile::LoadResult l_oLoaded = armfile::loadArmSettings(CARTREACH_DEVICE);
  if (!l_oLoaded.oSettings) {
    throw ArmFileError(l_oLoaded.sError);
  }
  // The settings are moved out of the local result, which ends with this return, so nothing is
  // left that could still use the emptied value.
  return std::move(*l_oLoaded.oSettings);
}

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Copies the values into a newly allocated one-dimensional array that owns its memory, so the
// vector may be a temporary, as it is in most of the bindings below. An empty vector gives an
// array of length zero.
FloatArray vectorOf(const std::vector<double>& p_vValues) {
  FloatArray l_oArray(static_cast<py::ssize_t>(p_vValues.size()));
  // The unchecked view tests the number of dimensions once, here, and does no bounds check on each
  // access, so the loop below must stay within the size the array was made with.
  auto l_oView = l_oArray.mutable_unchecked<1>();
  for (std::size_t l_iIndex = 0; l_iIndex < p_vValues.size(); ++l_iIndex) {
    l_oView(static_cast<py::ssize_t>(l_iIndex)) = p_vValues[l_iIndex];
  }
  return l_oArray;
}

// Turns four values given row by row into a 2x2 array. The bindings for the Jacobian and its
// pseudo-inverse both rely on this order, so their four values must be listed as first row, then
// second row.
FloatArray matrix2x2Of(const std::array<double, 4>& p_aRowMajor) {
  FloatArray l_oArray({2, 2});
  auto l_oView = l_oArray.mutable_unchecked<2>();
  for (std::size_t l_iIndex = 0; l_iIndex < p_aRowMajor.size(); ++l_iIndex) {
    // The quotient is the row and the remainder the column: index 1 lands at (0, 1), index 2 at
    // (1, 0) and index 3 at (1, 1).
    l_oView(static_cast<py::ssize_t>(l_iIndex / 2), static_cast<py::ssize_t>(l_iIndex % 2)) =
        p_aRowMajor[l_iIndex];
  }
  return l_oArray;
}

// The p_iSize values of an array of any shape, row by row, as floats.
std::vector<float> floatsOf(const FloatArray& p_oArray, std::size_t p_iSize, const char* p_sWhat) {
  // The size counts the elements over all dimensions, so for four values both a 2x2 array and a
  // flat array of four pass, while a 3x2 array with its six values is refused with both numbers in
  // the message.
  if (static_cast<std::size_t>(p_oArray.size()) != p_iSize) {
    throw py::value_error(std::string(p_sWhat) + " must hold " + std::to_string(p_iSize) +
                          " values, not " + std::to_string(p_oArray.size()));
  }
  std::vector<float> l_vValues;
  // FloatArray asks for c_style and forcecast, so pybind11 has already converted integers, lists
  // or column-ordered arrays to contiguous doubles in row order. That is what makes a plain walk
  // along this pointer right; without c_style a transposed array would be read in the wrong order.
  const double* const l_pData = p_oArray.data();
  for (std::size_t l_iIndex = 0; l_iIndex < p_iSize; ++l_iIndex) {
    l_vValues.push_back(static_cast<float>(l_pData[l_iIndex]));
  }
  return l_vValues;
}

// Joins the IDs for an error message: {1, 3} becomes "1, 3", one ID stands alone, and an empty
// list gives an empty string.
std::string motorList(const std::vector<int>& p_vIds) {
  std::string l_sList;
  for (const int l_iId : p_vIds) {
    l_sList += (l_sList.empty() ? "" : ", ") + std::to_string(l_iId);
  }
  return l_sList;
}

// The Python error raised inside a call that C++ code made (a logging handler, a progress
// callback, Ctrl-C seen while the arm was driven), kept until the C++ call has returned: an
// exception must not unwind through the driver.
class PendingError {
 public:
  // Keeps the first error and ignores later ones, since those tend to follow from the first and
  // would hide it. The argument is moved from when it is kept, so a caller must not use it
  // afterwards. The callers here all hold the interpreter's lock, which handling a Python error
  // needs.
  void keep(py::error_already_set& p_oError) {
    if (!m_pError) {
      m_pError = std::make_exception_ptr(std::move(p_oError));
    }
  }
  // The stop hook in runPlan returns this, so an error kept from any source ends the run.
  bool pending() const { return static_cast<bool>(m_pError); }
  // Raises the kept error, once.
  void raise() {
    if (m_pError) {
      // The member is emptied before the throw, so the next operation on the same object starts
      // without an old error. With nothing kept, the method does nothing, which lets callers
      // invoke it after each driver call without asking first.
      std::exception_ptr l_pError = std::move(m_pError);
      m_pError = nullptr;
      std::rethrow_exception(l_pError);
    }
  }

 private:
  std::exception_ptr m_pError;
};

// A stream buffer that hands each complete line to Python's logging, logger "cartreach", at
// the level its tag names ("[ERROR]", "[WARNING]", else INFO). It takes the interpreter's
// lock itself, so C++ code may write to it with the lock released.
class LogLineBuffer : public std::streambuf {
 public:
  // Must run with the interpreter's lock held, because it imports a module and takes a reference
  // to the logger. The PendingError is kept by reference and has to outlive this buffer.
  explicit LogLineBuffer(PendingError& p_oPending) : m_oPending(p_oPending) {
    m_oLogger = py::module_::import("logging").attr("getLogger")("cartreach");
  }
  ~LogLineBuffer() override {
    py::gil_scoped_acquire l_oLock;
    // Dropping a Python reference needs the lock, and the members are destroyed only after this
    // body, when l_oLock is gone. Replacing the logger with an empty object here releases it in
    // time and leaves the member's own destructor nothing to release.
    m_oLogger = py::object();
  }
  LogLineBuffer(const LogLineBuffer&) = delete;
  LogLineBuffer& operator=(const LogLineBuffer&) = delete;

  // What the error lines written since the last call said, without their tags ("Motor 2
  // failed: no reply!"), joined by "; "; empty when there were none.
  std::string takeErrors() {
    std::string l_sErrors;
    for (const std::string& l_sLine : m_vErrors) {
      // The tag ends at the first ") ", so "[ERROR](Chain) Motor 2 failed" yields "Motor 2
      // failed": two characters are skipped from the position found. A line without that mark is
      // taken whole.
      const std::size_t l_iTag = l_sLine.find(") ");
      l_sErrors += (l_sErrors.empty() ? "" : "; ") +
                   (l_iTag == std::string::npos ? l_sLine : l_sLine.substr(l_iTag + 2));
    }
    // Clearing makes each call report only what came since the one before. The chain's operations
    // use this in two ways: once before the driver call to drop old lines, and once after a
    // failure to collect the new ones.
    m_vErrors.clear();
    return l_sErrors;
  }

  // Lines written to it in one piece, as the port handler's open failure is.
  void writeLines(const std::string& p_sText) {
    for (const char l_cChar : p_sText) {
      // The cast to unsigned char keeps a byte such as 0xFF from turning into -1 where char is
      // signed, which would be taken for the end-of-file mark and lost.
      overflow(static_cast<unsigned char>(l_cChar));
    }
    // A last line without a newline would otherwise wait in m_sLine and be glued to the front of
    // the next report.
    if (!m_sLine.empty()) {
      emit();
    }
  }

 protected:
  // No put area is ever set up for this buffer, so the stream delivers every character through
  // this method. Characters gather in m_sLine until a newline sends the line off, so a report
  // written in several pieces still becomes one log record.
  int overflow(int p_iChar) override {
    if (p_iChar == traits_type::eof()) {
      // End-of-file carries no character to store. Any return value other than eof tells the
      // stream that the call succeeded, so 0 serves here.
      return 0;
    }
    if (p_iChar == '\n') {
      emit();
    } else {
      m_sLine.push_back(static_cast<char>(p_iChar));
    }
    // Returning the character reports success. Returning eof instead would set the stream's bad
    // bit, and later reports would be dropped silently.
    return p_iChar;
  }

 private:
  void emit() {
    // The line is taken out and the member cleared before Python is called, so the buffer is ready
    // for the next line whatever the logging call does. Moving alone leaves a string in an
    // unspecified state, hence the explicit clear.
    const std::string l_sLine = std::move(m_sLine);
    m_sLine.clear();
    // Acquiring is correct whether or not this thread already holds the lock: during runPlan the
    // lock is released, during the chain's other operations it is held.
    py::gil_scoped_acquire l_oLock;
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. A tag further along the line does not change the level.
    const bool l_bError = l_sLine.rfind("[ERROR]", 0) == 0;
    const char* l_sLevel = l_bError                             ? "ERROR"
                           : l_sLine.rfind("[WARNING]", 0) == 0 ? "WARNING"
                                                                : "INFO";
    if (l_bError) {
      // The line is stored before logging is tried, so the failure's cause reaches the BusError
      // text even when a handler raises.
      m_vErrors.push_back(l_sLine);
    }
    try {
      // The level's name doubles as the name of the constant in the logging module. The line goes
      // in as the message without further arguments, and logging then does no % formatting, so a
      // percent sign in a report is harmless.
      m_oLogger.attr("log")(py::module_::import("logging").attr(l_sLevel), l_sLine);
    } catch (py::error_already_set& l_oError) {
      // This code runs inside a write made by the driver, so the error is put aside here and
      // raised by the operation that called the driver.
      m_oPending.keep(l_oError);
    }
  }

  PendingError& m_oPending;
  py::object m_oLogger;
  // The line received so far, without its newline; it may span several writes.
  std::string m_sLine;
  // Error lines with their tags still on, gathered until takeErrors empties the list.
  std::vector<std::string> m_vErrors;
};

// Standard error taken over while the port handler opens a device: its one line describing a
// failure (device, cause, hint) becomes the Python error's text and a log record.
class OpenFailureCapture {
 public:
  // Swaps the buffer of std::cerr and remembers the old one. The text stream is declared before
  // the pointer and therefore exists when its buffer is handed over; the order of the two members
  // must stay as it is.
  OpenFailureCapture() : m_pPrevious(std::cerr.rdbuf(m_oText.rdbuf())) {}
  // Restoring in the destructor covers leaving the scope by an exception too. Without it std::cerr
  // would go on writing to a buffer that has been destroyed.
  ~OpenFailureCapture() { std::cerr.rdbuf(m_pPrevious); }
  OpenFailureCapture(const OpenFailureCapture&) = delete;
  OpenFailureCapture& operator=(const OpenFailureCapture&) = delete;

  std::string text() const { return m_oText.str(); }

  // "cannot open the servo bus DEVICE: CAUSE. HINT", from the line "[ERROR](PortHandler::
  // openPort) DEVICE: CAUSE. HINT", or with the device alone when no line came.
  std::string description(const std::string& p_sDevice) const {
    std::string l_sLine = m_oText.str();
    // Only the first line is used. When there is no newline, find gives npos and substr keeps the
    // whole text.
    l_sLine = l_sLine.substr(0, l_sLine.find('\n'));
    const std::size_t l_iTag = l_sLine.find(") ");
    // Both the tag at the start and its closing mark are required. "[ERROR](PortHandler::openPort)
    // /dev/ttyUSB0: no such device" thus gives "cannot open the servo bus /dev/ttyUSB0: no such
    // device", while other text, or none, falls through to the device's name alone.
    if (l_sLine.rfind("[ERROR](", 0) == 0 && l_iTag != std::string::npos) {
      return "cannot open the servo bus " + l_sLine.substr(l_iTag + 2);
    }
    return "cannot open the servo bus " + p_sDevice;
  }

 private:
  std::ostringstream m_oText;
  std::streambuf* m_pPrevious;
};

// The driver's reports as log records, and the errors raised while it wrote them.
class ChainLog {
 public:
  // The buffer refers to m_oPending and the stream to the buffer, so the members are declared in
  // that order. Being destroyed in reverse, the stream goes first and the PendingError last, and
  // no reference dangles in between.
  ChainLog() : m_oBuffer(m_oPending), m_oStream(&m_oBuffer) {}
  std::ostream& stream() { return m_oStream; }
  LogLineBuffer& buffer() { return m_oBuffer; }
  PendingError& pending() { return m_oPending; }

 private:
  PendingError m_oPending;
  LogLineBuffer m_oBuffer;
  std::ostream m_oStream;
};

// MotorChain with the Python-side contract: each failed operation raises BusError.
class PyMotorChain {
 public:
  // The chain is told to write its reports into a stream that m_oLog owns, which is why the log
  // has to be built before the chain and destroyed after it.
  PyMotorChain() { m_oChain.setReportStream(m_oLog.stream()); }

  void open(const std::string& p_sDevice, int p_iBaudRate) {
    // Name and protocol have to be set before openPort, which takes no arguments of its own.
    m_oChain.setDeviceName(p_sDevice);
    m_oChain.setProtocolVersion(arm::kProtocolVersion);
    bool l_bOpen = false;
    std::string l_sFailure;
    {
      // The capture is limited to this block, so std::cerr is back in place before anything below
      // can throw. The description is built on success as well and simply goes unused then.
      OpenFailureCapture l_oCapture;
      l_bOpen = m_oChain.openPort();
      l_sFailure = l_oCapture.description(p_sDevice);
      m_oLog.buffer().writeLines(l_oCapture.text());
    }
    // An error raised by a logging handler takes precedence over the BusError. The same order is
    // kept after the driver calls below, so a kept error surfaces in the operation that caused it
    // and not in a later one.
    m_oLog.pending().raise();
    if (!l_bOpen) {
      throw BusError(l_sFailure);
    }
    m_sDevice = p_sDevice;
    // The port counts as open before the rate is set. If setBaud throws, the caller still holds an
    // open chain, and close, or the end of a with block, really closes the port.
    m_bOpen = true;
    setBaud(p_iBaudRate);
  }

  // Shared by open and by a later change of rate from Python. Before a first successful open the
  // message names "no device".
  void setBaud(int p_iBaudRate) {
    const bool l_bSet = m_oChain.setBaudRate(p_iBaudRate);
    m_oLog.pending().raise();
    if (!l_bSet) {
      throw BusError("cannot set " + std::to_string(p_iBaudRate) + " baud on " + device());
    }
  }

  void torque(bool p_bEnable) {
    // Discards error lines left from earlier operations, so that causes names only what went wrong
    // in this one.
    m_oLog.buffer().takeErrors();
    const bool l_bSet = m_oChain.enableTorque(p_bEnable);
    m_oLog.pending().raise();
    if (!l_bSet) {
      throw BusError(std::string("switching the torque ") + (p_bEnable ? "on" : "off") +
                     " failed on " + device() + causes());
    }
  }

  FloatArray readJoints() {
    std::vector<float> l_vAngles;
    const bool l_bRead = m_oChain.readCurrentJointPosition(l_vAngles);
    m_oLog.pending().raise();
    if (!l_bRead) {
      // The chain remembers which motors stayed silent in the last read, and that list has to be
      // asked for before another read replaces it. With motors 1 and 3 silent the message begins
      // "no position from motor 1, 3".
      throw BusError("no position from motor " + motorList(m_oChain.unansweredMotors()) + " on " +
                     device());
    }
    return vectorOf(std::vector<double>(l_vAngles.begin(), l_vAngles.end()));
  }

  void sendJoints(const FloatArray& p_oAngles) {
    // The goal is checked before anything goes out on the bus, so a wrong length or a NaN raises
    // ValueError without moving any servo.
    std::vector<float> l_vAngles = jointGoal(p_oAngles);
    m_oLog.buffer().takeErrors();
    const bool l_bSent = m_oChain.sendTargetJointPosition(l_vAngles);
    m_oLog.pending().raise();
    if (!l_bSent) {
      throw BusError("the goal did not reach every motor on " + device() + causes());
    }
  }

  // The goal in one Sync Write, which no servo answers: what streams a line.
  void streamJoints(const FloatArray& p_oAngles) {
    const std::vector<float> l_vAngles = jointGoal(p_oAngles);
    m_oLog.buffer().takeErrors();
    const bool l_bSent = m_oChain.sendTargetJointPositionSync(l_vAngles);
    m_oLog.pending().raise();
    if (!l_bSent) {
      throw BusError("the goal could not be sent on " + device() + causes());
    }
  }

  // Whether every servo stands within the arrival tolerance of the raw goal that the angles
  // give; None when a servo did not answer (one Sync Read).
  std::optional<bool> atGoal(const FloatArray& p_oAngles) {
    const std::vector<float> l_vAngles = jointGoal(p_oAngles);
    std::vector<unsigned short> l_vRaw;
    const bool l_bRead = m_oChain.readCurrentJointPositionSync(l_vRaw);
    m_oLog.pending().raise();
    if (!l_bRead) {
      // A missing answer is reported as None and not as an exception, so a caller polling for
      // arrival can simply ask again. False is kept for an arm that answered but is not there yet.
      return std::nullopt;
    }
    for (std::size_t l_iIndex = 0; l_iIndex < kJointCount; ++l_iIndex) {
      // The goal takes the path from joint angle through the calibration to raw units, and the
      // comparison is made in those units. The calibration must be the one in force when the goal
      // was sent, or the arm would be compared with another position.
      const int l_iGoal = m_oChain.convertAngleToJointCmd(
          servoAngleOfJoint(m_oChain.calibration(), l_iIndex, l_vAngles[l_iIndex]));
      // The difference is signed, so it is taken in int: a reading of 2040 against a goal of 2048
      // gives -8 and a distance of 8. A distance equal to kArrivalUnits still counts as arrived,
      // and one servo beyond it settles the answer.
      if (std::abs(static_cast<int>(l_vRaw[l_iIndex]) - l_iGoal) > arm::kArrivalUnits) {
        return false;
      }
    }
    return true;
  }

  std::vector<int> unansweredMotors() const { return m_oChain.unansweredMotors(); }

  // The arm file's IDs, zero offsets and reversals, applied between joints and raw values.
  void setCalibration(const armfile::ArmSettings& p_oSettings) {
    m_oChain.setCalibration(armfile::calibrationOf(p_oSettings));
  }

  void close() {
    // A second close does nothing, so an explicit close inside a with block is allowed. The flag
    // is cleared before a kept error is raised, so the object counts as closed even when the call
    // ends in an exception.
    if (m_bOpen) {
      m_oChain.closePort();
      m_bOpen = false;
      m_oLog.pending().raise();
    }
  }

  bool isOpen() const { return m_bOpen; }
  // The name is stored on the first successful open and stays after close, so messages can still
  // say which device was meant.
  std::string device() const { return m_sDevice.empty() ? "no device" : m_sDevice; }
  MotorChain& chain() { return m_oChain; }
  PendingError& pending() { return m_oLog.pending(); }

 private:
  // ": " and the driver's failure lines of the last operation; a failure it reported before
  // (it reports once until the motor answers again) is pointed to in the log.
  std::string causes() {
    // Taking the errors also empties the list, so this must be called once per failure. A single
    // line "Motor 2 failed: no reply!" gives ": Motor 2 failed: no reply!", which the callers
    // append to the device's name.
    const std::string l_sErrors = m_oLog.buffer().takeErrors();
    return l_sErrors.empty() ? " (a motor that went on failing: see the log)" : ": " + l_sErrors;
  }

  static std::vector<float> jointGoal(const FloatArray& p_oAngles) {
    std::vector<float> l_vAngles = floatsOf(p_oAngles, kJointCount, "the joint goal");
    // The test runs on the floats, after narrowing, so a double such as 1e300, finite itself but
    // too large for a float, is refused along with NaN and infinity.
    for (const float l_fAngle : l_vAngles) {
      if (!std::isfinite(l_fAngle)) {
        throw py::value_error("the joint goal holds a value that is not finite");
      }
    }
    return l_vAngles;
  }

  // Declared first: the driver writes to it until the driver is gone.
  ChainLog m_oLog;
  MotorChain m_oChain;
  std::string m_sDevice;
  // Tells that the port was opened, not that the rate was accepted. runPlan asks it through isOpen
  // before drawing.
  bool m_bOpen = false;
};

// One port and the protocol's handler, for exchanges the driver does not make (ping).
class PyBus {
 public:
  // Unlike MotorChain, which is opened by a separate call, this object opens its port while it is
  // built. A throw from the body destroys the members already made, so the port handler is deleted
  // and Python gets no half-open object.
  PyBus(const std::string& p_sDevice, int p_iBaudRate)
      : m_sDevice(p_sDevice),
        m_pPort(dynamixel::PortHandler::getPortHandler(p_sDevice.c_str())),
        m_pPacketHandler(dynamixel::PacketHandler::getPacketHandler(arm::kProtocolVersion)) {
    bool l_bOpen = false;
    std::string l_sFailure;
    {
      OpenFailureCapture l_oCapture;
      l_bOpen = m_pPort->openPort();
      l_sFailure = l_oCapture.description(p_sDevice);
      m_oLog.buffer().writeLines(l_oCapture.text());
    }
    m_oLog.pending().raise();
    if (!l_bOpen) {
      throw BusError(l_sFailure);
    }
    // The rate is set only once the port is open. PyBus drives the port handler directly, without
    // a MotorChain, so it builds the error text for the rate itself.
    if (!m_pPort->setBaudRate(p_iBaudRate)) {
      throw BusError("cannot set " + std::to_string(p_iBaudRate) + " baud on " + p_sDevice);
    }
  }

  int ping(int p_iId) {
    // The range has to be tested on the int, before the cast to one byte: 257 would otherwise
    // become 1 and ping a different servo.
    if (p_iId < 0 || p_iId > control_table::kMaxId) {
      throw py::value_error("a servo ID lies in 0 to 252, not " + std::to_string(p_iId));
    }
    uint16_t l_uiModel = 0;
    uint8_t l_uiError = 0;
    const int l_iResult =
        m_pPacketHandler->ping(m_pPort.get(), static_cast<uint8_t>(p_iId), &l_uiModel, &l_uiError);
    // Two things can go wrong: the exchange itself, told by the result code, or the servo
    // answering with a nonzero error byte. Both count as a failed ping, and
    // describeExchangeFailure gets both values to word the reason.
    if (l_iResult != COMM_SUCCESS || l_uiError != 0) {
      throw BusError("ping of ID " + std::to_string(p_iId) + " on " + m_sDevice + ": " +
                     describeExchangeFailure(l_iResult, l_uiError));
    }
    return l_uiModel;
  }

  void close() { m_pPort->closePort(); }

 private:
  ChainLog m_oLog;
  std::string m_sDevice;
  // This object owns the port handler, while the packet handler below is the SDK's shared
  // instance; giving that one a unique_ptr too would delete it under its other users.
  std::unique_ptr<dynamixel::PortHandler> m_pPort;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared, never deleted
};

// The plotter's plan with the arm it was made for.
struct PyPlan {
  plot::Plan oPlan;
  // Kept beside the plan so that estimate, preview and run use the link lengths the strokes were
  // planned with; a caller cannot pair a plan with other lengths.
  plot::ArmReach oArm;
};

plot::ArmReach armReach(float p_fL1Mm, float p_fL2Mm) {
  // Written as "not greater than zero" because a NaN fails every comparison and is caught this
  // way, as are zero and negative lengths. The sum is infinite when either length is, so one
  // finiteness test covers both.
  if (!(p_fL1Mm > 0.0f) || !(p_fL2Mm > 0.0f) || !std::isfinite(p_fL1Mm + p_fL2Mm)) {
    throw py::value_error("the link lengths must be finite and positive");
  }
  return plot::ArmReach{p_fL1Mm, p_fL2Mm, joint_range::kAngleLimit};
}

PyPlan makePlan(const std::vector<plot::Polyline>& p_vPolylines, float p_fL1Mm, float p_fL2Mm,
                std::array<float, 2> p_aStartMm, float p_fToleranceMm, bool p_bClosed) {
  // The same negated form as in armReach: zero, negative values and NaN all fail it, and infinity
  // is left for the second test.
  if (!(p_fToleranceMm > 0.0f) || !std::isfinite(p_fToleranceMm)) {
    throw py::value_error("the tolerance must be finite and positive");
  }
  // armReach throws on bad link lengths, so the planner below is reached only with lengths and
  // tolerance already checked.
  PyPlan l_oResult{{}, armReach(p_fL1Mm, p_fL2Mm)};
  plot::PlanOptions l_oOptions;
  l_oOptions.fToleranceMm = p_fToleranceMm;
  l_oOptions.oStartTip = cv::Point2f(p_aStartMm[0], p_aStartMm[1]);
  // Chosen by the callers: image outlines are planned as closed contours, while polylines from
  // Python and the lines of a page are passed as open.
  l_oOptions.bClosedContours = p_bClosed;
  l_oResult.oPlan = plot::makePlan(p_vPolylines, l_oResult.oArm, l_oOptions);
  return l_oResult;
}

std::vector<plot::Polyline> polylinesOf(const std::vector<FloatArray>& p_vArrays) {
  std::vector<plot::Polyline> l_vPolylines;
  for (const FloatArray& l_oArray : p_vArrays) {
    // The number of dimensions is tested first because an array with one dimension has no
    // shape(1). A plain empty list arrives as one-dimensional and is refused, while an array of
    // shape (0, 2) passes and gives a polyline without points.
    if (l_oArray.ndim() != 2 || l_oArray.shape(1) != 2) {
      throw py::value_error("a polyline is a sequence of (x, y) points");
    }
    plot::Polyline l_vPoints;
    auto l_oView = l_oArray.unchecked<2>();
    for (py::ssize_t l_iRow = 0; l_iRow < l_oArray.shape(0); ++l_iRow) {
      const cv::Point2f l_oPoint(static_cast<float>(l_oView(l_iRow, 0)),
                                 static_cast<float>(l_oView(l_iRow, 1)));
      // Checked after narrowing to float, so a coordinate too large for a float is caught as
      // infinite too. One bad point rejects the whole call, before any planning.
      if (!std::isfinite(l_oPoint.x) || !std::isfinite(l_oPoint.y)) {
        throw py::value_error("a polyline holds a point that is not finite");
      }
      l_vPoints.push_back(l_oPoint);
    }
    l_vPolylines.push_back(std::move(l_vPoints));
  }
  return l_vPolylines;
}

// Gives one row per point with x in column 0 and y in column 1, the layout polylinesOf accepts, so
// strokes read from a plan can be passed back to plan_polylines.
FloatArray arrayOf(const plot::Polyline& p_vPoints) {
  FloatArray l_oArray({static_cast<py::ssize_t>(p_vPoints.size()), static_cast<py::ssize_t>(2)});
  auto l_oView = l_oArray.mutable_unchecked<2>();
  for (std::size_t l_iIndex = 0; l_iIndex < p_vPoints.size(); ++l_iIndex) {
    l_oView(static_cast<py::ssize_t>(l_iIndex), 0) = p_vPoints[l_iIndex].x;
    l_oView(static_cast<py::ssize_t>(l_iIndex), 1) = p_vPoints[l_iIndex].y;
  }
  return l_oArray;
}

// The outlines of an image file's bright regions in the arm's plane [mm], placed as the
// plotter of traceImage places them (fitted into the drawing area, turned by the angle [rad]
// and moved by the offsets [mm]).
std::vector<plot::Polyline> imagePolylines(const std::string& p_sPath, float p_fAngle,
                                           float p_fOffsetX, float p_fOffsetY) {
  const cv::Mat l_oImage = cv::imread(p_sPath, cv::IMREAD_COLOR);
  if (l_oImage.empty()) {
    // imread reports a missing or undecodable file by an empty image and not by an exception, so
    // the test on empty is what turns it into a Python error.
    throw py::value_error("cannot read an image from '" + p_sPath + "'");
  }
  std::vector<std::vector<cv::Point>> l_vOutlines = brightOutlines(l_oImage);
  if (l_vOutlines.empty()) {
    throw py::value_error("no bright outline (grey value above 200) in '" + p_sPath + "'");
  }
  // The outlines are in pixels, and the image's width and height go along because the fit into the
  // drawing area depends on them. The outlines are not needed again here and are moved.
  return plot::contoursToPolylines(vision::detail::pixelsToMm(
      std::move(l_vOutlines), p_fAngle, p_fOffsetX, p_fOffsetY, l_oImage.cols, l_oImage.rows));
}

// The placed lines of an image file (its ink, as traceImage's plotter takes it) or of an SVG
// drawing, planned as traceImage plans them: open polylines, from the stretched arm unless a
// start is given, the page's outline kept for the preview.
PyPlan planPage(const std::string& p_sPath, float p_fL1Mm, float p_fL2Mm,
                std::optional<std::array<float, 2>> p_oStartMm, const PlotRequest& p_oRequest) {
  // Bad link lengths are refused here, before the file is read.
  const plot::ArmReach l_oArm = armReach(p_fL1Mm, p_fL2Mm);
  LinesResult l_oLines;
  if (isSvgPath(p_sPath)) {
    // Both branches fill the same LinesResult, so the code after them does not depend on the kind
    // of file. An SVG is given by its path and read further down, whereas an image is decoded here
    // and handed over as pixels.
    l_oLines = findSvgLines(p_sPath, p_sPath, l_oArm, p_oRequest);
  } else {
    const cv::Mat l_oImage = cv::imread(p_sPath, cv::IMREAD_COLOR);
    if (l_oImage.empty()) {
      throw py::value_error("cannot read an image from '" + p_sPath + "'");
    }
    l_oLines = findImageLines(l_oImage, p_sPath, l_oArm, p_oRequest);
  }
  // Without lines, sError holds the reason, and it becomes the text of the ValueError.
  if (!l_oLines.oLines) {
    throw py::value_error(l_oLines.sError);
  }
  // The stretched arm lies along the x axis, so its tip is at the sum of the links: with 100 mm
  // and 80 mm the pen starts from (180, 0).
  const std::array<float, 2> l_aStart =
      p_oStartMm.value_or(std::array<float, 2>{p_fL1Mm + p_fL2Mm, 0.0f});
  PyPlan l_oPlan =
      makePlan(l_oLines.oLines->vLines, p_fL1Mm, p_fL2Mm, l_aStart, p_oRequest.fToleranceMm, false);
  const std::array<cv::Point2f, 4> l_aCorners = l_oLines.oLines->oPlacement.corners();
  // Set after makePlan because that call returns a newly built plan, which knows the lines but not
  // the page they came from.
  l_oPlan.oPlan.vPage.assign(l_aCorners.begin(), l_aCorners.end());
  return l_oPlan;
}

// Used by runPlan and by the time estimate, so both accept the same speeds. Settings not named
// here keep the defaults of RunSettings; runPlan then puts in its own pen angles.
plot::RunSettings runSettings(float p_fSpeedMmPerS, double p_fArrivalTimeoutS,
                              const std::string& p_sDevice) {
  if (!(p_fSpeedMmPerS > 0.0f) || !std::isfinite(p_fSpeedMmPerS)) {
    throw py::value_error("the drawing speed must be finite and positive");
  }
  if (!(p_fArrivalTimeoutS > 0.0) || !std::isfinite(p_fArrivalTimeoutS)) {
    throw py::value_error("the arrival timeout must be finite and positive");
  }
  plot::RunSettings l_oRun;
  l_oRun.fSpeedMmPerS = p_fSpeedMmPerS;
  l_oRun.fArrivalTimeoutS = p_fArrivalTimeoutS;
  l_oRun.sDevice = p_sDevice;
  return l_oRun;
}

// The run's failure line without the program's name in front.
std::string runFailure(const std::string& p_sProgress) {
  std::string l_sText = p_sProgress;
  // The trailing newlines go first; otherwise the search for the last line below would find an
  // empty one.
  while (!l_sText.empty() && l_sText.back() == '\n') {
    l_sText.pop_back();
  }
  // Cuts at the last newline left in the text, so earlier progress lines fall away. With no
  // newline the whole text is the line and the cut starts at 0.
  std::string l_sLine =
      l_sText.substr(l_sText.rfind('\n') == std::string::npos ? 0 : l_sText.rfind('\n') + 1);
  const std::size_t l_iName = l_sLine.find(": ");
  // A program's name is one word, so the prefix is dropped only when no space comes before the
  // first ": ". In "traceImage: no reply" the colon is at 10 and the first space at 11, which
  // leaves "no reply". In "motor 2 failed: no reply" the first space is at 5, before the colon at
  // 14, and the line stays whole.
  if (l_iName != std::string::npos && l_sLine.find(' ') > l_iName) {
    l_sLine = l_sLine.substr(l_iName + 2);
  }
  return l_sLine.empty() ? "the drawing failed" : l_sLine;
}

// Draws the plan with the chain. The interpreter's lock is released while the arm draws; the
// progress callback and the check for Ctrl-C take it. An error they raise stops the run (the
// pen lifted) and is raised here once the arm stands.
void runPlan(const PyPlan& p_oPlan, PyMotorChain& p_oChain, float p_fSpeedMmPerS,
             double p_fArrivalTimeoutS, const py::object& p_oProgress, float p_fPenUpDeg,
             float p_fPenDownDeg) {
  if (!p_oChain.isOpen()) {
    throw BusError("the arm is not open");
  }
  plot::RunSettings l_oRun = runSettings(p_fSpeedMmPerS, p_fArrivalTimeoutS, p_oChain.device());
  l_oRun.fPenUpDeg = p_fPenUpDeg;
  l_oRun.fPenDownDeg = p_fPenDownDeg;
  // The same PendingError also receives errors from the chain's log, so a logging handler that
  // raises during the run stops the drawing just as a failing progress callback does.
  PendingError& l_oPending = p_oChain.pending();
  plot::RunHooks l_oHooks;
  // The hooks capture references to local and caller-owned objects. That holds because they are
  // handed to drawPlan and go out of scope with this function.
  l_oHooks.fnStopRequested = [&l_oPending]() {
    py::gil_scoped_acquire l_oLock;
    // C++ code does not run Python's signal handlers, so they have to be given a chance here, or
    // Ctrl-C would wait until the drawing ends. A nonzero result means that a handler has raised;
    // constructing error_already_set then fetches that error and clears Python's error state.
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set l_oError;
      l_oPending.keep(l_oError);
    }
    // Once an error is kept the answer stays true until it is raised after the run, so the request
    // to stop cannot be missed between two calls.
    return l_oPending.pending();
  };
  // With None as progress the hook stays empty, and the run does not take the interpreter's lock
  // for reports nobody reads.
  if (!p_oProgress.is_none()) {
    l_oHooks.fnProgress = [&l_oPending, &p_oProgress](const plot::RunProgress& p_oNow) {
      py::gil_scoped_acquire l_oLock;
      try {
        // pybind11 copies the progress for the call, so a script may keep the object it receives
        // after the run has moved on.
        p_oProgress(p_oNow);
      } catch (py::error_already_set& l_oError) {
        l_oPending.keep(l_oError);
      }
    };
  }
  std::ostringstream l_oProgressText;
  int l_iStatus = 0;
  {
    // Other Python threads can run while the arm draws. The block ends before the kept error is
    // raised, because raising it and everything after it needs the lock again.
    py::gil_scoped_release l_oUnlock;
    l_iStatus = plot::drawPlan(p_oPlan.oPlan, p_oPlan.oArm, p_oChain.chain(), l_oRun,
                               l_oProgressText, false, l_oHooks);
  }
  // Comes before the status is looked at: a run stopped by Ctrl-C should end in KeyboardInterrupt,
  // and not in a BusError that merely says the drawing stopped.
  l_oPending.raise();
  // Any nonzero status is a failed run, and its reason is taken from the end of the text that the
  // run wrote.
  if (l_iStatus != 0) {
    throw BusError(runFailure(l_oProgressText.str()));
  }
}

std::string planCaption(const plot::Plan& p_oPlan) {
  std::ostringstream l_oText;
  // With std::fixed, precision 0 rounds lengths to whole millimetres: 1234.6 is shown as 1235. A
  // caption reads like "12 strokes, drawn 1235 mm, pen-up travel 310 mm, 0 parts unreachable".
  l_oText.precision(0);
  l_oText << std::fixed << p_oPlan.vStrokes.size() << " strokes, drawn " << p_oPlan.fDrawnMm
          << " mm, pen-up travel " << p_oPlan.fTravelMm << " mm, " << p_oPlan.vDropped.size()
          << " parts unreachable";
  return l_oText.str();
}

}  // namespace

// The name given here becomes part of the initialisation function that Python looks up, so it has
// to match the file name of the built module.
PYBIND11_MODULE(_cartreach, p_oModule) {
  p_oModule.doc() =
      "The compiled core of the package cartreach: kinematics of the arm's two links (angles "
      "in rad, lengths in any one unit), the driver of the servo chain, the bus's ping, the "
      "control law of cartReach and the plotter's plan and run. Use the package's Arm and "
      "plot for the arm's verbs.";
  p_oModule.attr("__version__") = CARTREACH_VERSION;
  // The constants are exported from the C++ definitions so that the Python package need not repeat
  // the numbers. STREAM_RATE_HZ and STOP_DISTANCE_CM are read from default-constructed settings
  // and therefore follow any change of those defaults.
  p_oModule.attr("JOINT_ANGLE_LIMIT") = MotorChain::kJointAngleLimit;
  p_oModule.attr("BUILD_DEVICE") = CARTREACH_DEVICE;
  p_oModule.attr("BAUD_RATE") = arm::kBaudRate;
  p_oModule.attr("PEN_UP_DEG") = arm::kPenUpDeg;
  p_oModule.attr("PEN_DOWN_DEG") = arm::kPenDownDeg;
  p_oModule.attr("MM_PER_CM") = arm::kMmPerCm;
  p_oModule.attr("TOP_JOINT_SPEED") = joint_range::kTopSpeedRadPerS;
  p_oModule.attr("STREAM_RATE_HZ") = plot::RunSettings{}.fRateHz;
  p_oModule.attr("STOP_DISTANCE_CM") = ControlSettings{}.fDistanceThreshold;
  // Registered with their Python bases, so a script can catch BusError as RuntimeError and
  // ArmFileError as ValueError. Without these lines both would arrive as a plain RuntimeError,
  // since both derive from std::runtime_error.
  py::register_exception<BusError>(p_oModule, "BusError", PyExc_RuntimeError);
  py::register_exception<ArmFileError>(p_oModule, "ArmFileError", PyExc_ValueError);

  // No constructor is bound, so scripts get this object from arm_settings, and all its attributes
  // are read-only. The lambdas hand out just the value of each setting; where it came from is
  // shown by describe.
  py::class_<armfile::ArmSettings>(
      p_oModule, "ArmSettings",
      "The arm's settings as every program takes them: the defaults, under the arm file "
      "($CARTREACH_ARM, else ~/.config/cartreach/arm.toml), under CARTREACH_DEVICE.")
      .def_readonly("path", &armfile::ArmSettings::sPath, "The arm file looked for.")
      .def_readonly("file_read", &armfile::ArmSettings::bFileRead, "Whether a file was read.")
      .def_property_readonly(
          "device", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oDevice.value; })
      .def_property_readonly(
          "baud", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oBaud.value; })
      .def_property_readonly(
          "ids", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oIds.value; },
          "Bus IDs [first link, pen joint, second link].")
      .def_property_readonly(
          "links_cm", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oLinksCm.value; })
      .def_property_readonly(
          "zero_deg", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oZeroDeg.value; },
          "What each servo reads with its joint at zero [deg].")
      .def_property_readonly(
          "reversed", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oReversed.value; })
      .def_property_readonly(
          "pen_up_deg", [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oPenUpDeg.value; })
      .def_property_readonly(
          "pen_down_deg",
          [](const armfile::ArmSettings& p_oSelf) { return p_oSelf.oPenDownDeg.value; })
      .def("describe", &armfile::describeSettings,
           "Every key with its value and where it came from, one line each.");
  // Nothing is cached between calls, so a change to the arm file takes effect at the next call,
  // while an ArmSettings object already held keeps its old values.
  p_oModule.def("arm_settings", &armSettings,
                "The arm's settings (ArmSettings), read now; ArmFileError names the file, the "
                "line and the key of a bad arm file.");

  p_oModule.def("deg2rad", &deg2rad, py::arg("degrees"));
  p_oModule.def("rad2deg", &rad2deg, py::arg("radians"));
  p_oModule.def(
      "forward",
      [](float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
        const std::array<float, 2> l_aTip = forwardPosition(p_fQ1, p_fQ2, p_fL1, p_fL2);
        return vectorOf({l_aTip[0], l_aTip[1]});
      },
      py::arg("q1"), py::arg("q2"), py::arg("l1"), py::arg("l2"),
      "Tip [x, y] of the joint angles q1, q2 [rad].");
  p_oModule.def(
      "differential",
      [](float p_fQ1, float p_fQ2, float p_fL1, float p_fL2) {
        const std::vector<float> l_vJ = computeDifferentialKinematics(p_fQ1, p_fQ2, p_fL1, p_fL2);
        return matrix2x2Of({l_vJ[0], l_vJ[1], l_vJ[2], l_vJ[3]});
      },
      py::arg("q1"), py::arg("q2"), py::arg("l1"), py::arg("l2"),
      "Jacobian (2x2: rows x, y; columns q1, q2) at the joint angles [rad].");
  p_oModule.def(
      "inverse",
      [](float p_fX, float p_fY, float p_fL1, float p_fL2) {
        const InverseKinematicsResult l_oResult = solveInverseKinematics(p_fX, p_fY, p_fL1, p_fL2);
        std::vector<FloatArray> l_vSolutions;
        // The solver's order is kept, and a point out of reach gives an empty list and no
        // exception, so callers should test the length before taking the first solution.
        for (const JointPair& l_oPair : l_oResult.vSolutions) {
          l_vSolutions.push_back(vectorOf({l_oPair.fQ1, l_oPair.fQ2}));
        }
        return l_vSolutions;
      },
      py::arg("x"), py::arg("y"), py::arg("l1"), py::arg("l2"),
      "Joint angles [q1, q2] that put the tip at (x, y): none out of reach, one stretched or "
      "folded, else two (q2 >= 0 first).");
  p_oModule.def(
      "pseudo_inverse",
      [](const FloatArray& p_oJacobian) {
        // Takes the Jacobian as differential returns it, a 2x2 array, or flat. Anything but four
        // values raises ValueError in floatsOf.
        const cv::Mat l_oInverse = pseudoInverseJacobian(floatsOf(p_oJacobian, 4, "the Jacobian"));
        return matrix2x2Of({l_oInverse.at<float>(0, 0), l_oInverse.at<float>(0, 1),
                            l_oInverse.at<float>(1, 0), l_oInverse.at<float>(1, 1)});
      },
      py::arg("jacobian"),
      "Moore-Penrose pseudo-inverse (2x2: rows q1, q2; columns x, y) of a Jacobian given as "
      "2x2 or as its four values row by row; finite also where the arm is singular.");
  p_oModule.def(
      "control_step",
      [](float p_fQ1, float p_fQ2, float p_fL1, float p_fL2, float p_fX, float p_fY, float p_fGain,
         float p_fRate) {
        ControlSettings l_oSettings;
        l_oSettings.fGain = p_fGain;
        l_oSettings.fRate = p_fRate;
        // The speed and joint limits are fixed here and are not arguments, so a script can tune
        // gain and rate but not lift the limits. The largest step is the top speed divided by the
        // rate: at a rate of 50 per second, one period allows 0.02 s of turning at top speed.
        l_oSettings.fJointSpeedLimit = joint_range::kTopSpeedRadPerS;
        l_oSettings.fJointLimit = MotorChain::kJointAngleLimit;
        const ControlStep l_oStep =
            controlStep(p_fQ1, p_fQ2, p_fL1, p_fL2, p_fX, p_fY, l_oSettings);
        return py::make_tuple(l_oStep.fQ1, l_oStep.fQ2, l_oStep.bHeld, l_oStep.fDistance);
      },
      py::arg("q1"), py::arg("q2"), py::arg("l1"), py::arg("l2"), py::arg("x"), py::arg("y"),
      py::arg("gain"), py::arg("rate"),
      "One period of cartReach's law toward (x, y): (q1, q2, held, distance), the angles to "
      "command [rad] inside the joints' range, with no joint turning farther than the servos' "
      "top speed allows in one period at the rate [1/s].");
  p_oModule.def(
      "reachable_joints",
      [](float p_fX, float p_fY, float p_fL1, float p_fL2,
         bool p_bElbowPositive) -> std::optional<std::pair<float, float>> {
        // armReach raises ValueError for unusable link lengths, so None is left to mean that this
        // elbow branch cannot reach the point.
        const std::optional<cv::Vec2f> l_oJoints = plot::reachableJoints(
            armReach(p_fL1, p_fL2), cv::Point2f(p_fX, p_fY),
            p_bElbowPositive ? plot::Elbow::kPositive : plot::Elbow::kNegative);
        if (!l_oJoints) {
          // The lambda spells out its return type because nullopt here and the pair below are
          // different types, from which none could be deduced.
          return std::nullopt;
        }
        return std::make_pair((*l_oJoints)[0], (*l_oJoints)[1]);
      },
      py::arg("x_mm"), py::arg("y_mm"), py::arg("l1_mm"), py::arg("l2_mm"),
      py::arg("elbow_positive"),
      "Joint angles (q1, q2) [rad] of the point [mm] on the elbow branch (q2 >= 0 or <= 0) "
      "when the arm reaches it with both joints inside their range, else None.");

  // Building the object opens nothing, and neither does __enter__; a script calls open itself, and
  // __exit__ closes. __exit__ returns None, so an exception from the with block goes on to the
  // caller. These bindings keep the interpreter's lock during a bus exchange, so other Python
  // threads wait; a plan's run is the one that releases it.
  py::class_<PyMotorChain>(
      p_oModule, "MotorChain",
      "The three-servo chain (IDs 1, 2, 3 unless set_calibration gives others) as "
      "[q1, middle joint, q2] [rad]. "
      "Its report lines go to the logger 'cartreach'.")
      .def(py::init<>())
      .def("open", &PyMotorChain::open, py::arg("device"), py::arg("baud") = arm::kBaudRate,
           "Opens the bus at the device and sets its rate; BusError (device, cause, what to do) "
           "on failure.")
      .def("set_baud", &PyMotorChain::setBaud, py::arg("baud"))
      .def("torque", &PyMotorChain::torque, py::arg("enable"),
           "Switches the torque of all three motors on or off.")
      .def("read_joints", &PyMotorChain::readJoints,
           "Present [q1, middle joint, q2] [rad]; BusError naming the motors that did not "
           "answer.")
      .def("send_joints", &PyMotorChain::sendJoints, py::arg("angles"),
           "Sends the goal [q1, middle joint, q2] [rad], clamped to the servos' range.")
      .def("stream_joints", &PyMotorChain::streamJoints, py::arg("angles"),
           "Sends the goal [q1, middle joint, q2] [rad] in one Sync Write, which no servo "
           "answers.")
      .def("at_goal", &PyMotorChain::atGoal, py::arg("angles"),
           "Whether every servo stands within the arrival tolerance of the goal [q1, middle "
           "joint, q2] [rad]; None when one did not answer.")
      .def("unanswered_motors", &PyMotorChain::unansweredMotors,
           "IDs that gave no value in the last read.")
      .def("set_calibration", &PyMotorChain::setCalibration, py::arg("settings"),
           "Takes the IDs, zero offsets and reversals of the ArmSettings: the joints read and "
           "commanded from then on are the arm's, not the servos'.")
      .def("close", &PyMotorChain::close)
      .def_property_readonly("is_open", &PyMotorChain::isOpen)
      .def_property_readonly("device", &PyMotorChain::device)
      .def("__enter__", [](PyMotorChain& p_oSelf) -> PyMotorChain& { return p_oSelf; })
      .def("__exit__", [](PyMotorChain& p_oSelf, const py::args&) { p_oSelf.close(); });

  py::class_<PyBus>(p_oModule, "Bus",
                    "A serial port of the servo bus, for a ping. Its rate, when not given, is the "
                    "arm file's (as Arm's); ArmFileError for a bad arm file.")
      // The arm file is read only when no rate is given, as Arm reads it.
      .def(py::init([](const std::string& p_sDevice, std::optional<int> p_oBaud) {
             // A bad arm file raises ArmFileError before the port is touched, because the rate is
             // worked out before PyBus is built.
             return std::make_unique<PyBus>(p_sDevice,
                                            p_oBaud ? *p_oBaud : armSettings().oBaud.value);
           }),
           py::arg("device"), py::arg("baud") = py::none())
      .def("ping", &PyBus::ping, py::arg("id"),
           "Model number of the servo with this ID; BusError with the reason when it fails.")
      .def("close", &PyBus::close)
      .def("__enter__", [](PyBus& p_oSelf) -> PyBus& { return p_oSelf; })
      .def("__exit__", [](PyBus& p_oSelf, const py::args&) { p_oSelf.close(); });

  py::class_<plot::RunProgress>(p_oModule, "RunProgress", "Where a drawing run stands.")
      .def_readonly("stroke", &plot::RunProgress::iStroke, "The stroke drawn, from 0.")
      .def_readonly("strokes", &plot::RunProgress::iStrokeCount)
      .def_readonly("drawn_mm", &plot::RunProgress::fDrawnMm)
      .def_readonly("total_mm", &plot::RunProgress::fTotalMm)
      .def_readonly("elapsed_s", &plot::RunProgress::fElapsedS)
      .def_readonly("estimate_s", &plot::RunProgress::fEstimateS)
      .def_readonly("done", &plot::RunProgress::bDone)
      .def("__repr__", [](const plot::RunProgress& p_oSelf) {
        // Gives a short line for printing from a progress callback; the time estimate is left out,
        // and done appears as 0 or 1.
        std::ostringstream l_oText;
        l_oText << "RunProgress(stroke=" << p_oSelf.iStroke << ", strokes=" << p_oSelf.iStrokeCount
                << ", drawn_mm=" << p_oSelf.fDrawnMm << ", total_mm=" << p_oSelf.fTotalMm
                << ", elapsed_s=" << p_oSelf.fElapsedS << ", done=" << p_oSelf.bDone << ")";
        return l_oText.str();
      });

  py::class_<PyPlan>(p_oModule, "Plan", "The plotter's plan: strokes in the arm's plane [mm].")
      .def_property_readonly("strokes",
                             [](const PyPlan& p_oSelf) {
                               // The arrays are built anew at each access, so changing one does
                               // not alter the plan, and a loop should fetch the list once instead
                               // of reading the property for every stroke.
                               std::vector<FloatArray> l_vStrokes;
                               for (const plot::Stroke& l_oStroke : p_oSelf.oPlan.vStrokes) {
                                 l_vStrokes.push_back(arrayOf(l_oStroke.vPoints));
                               }
                               return l_vStrokes;
                             })
      .def_property_readonly("unreachable",
                             [](const PyPlan& p_oSelf) {
                               // These are the parts the planner dropped, as polylines in the same
                               // layout as the strokes; the caption counts the same list.
                               std::vector<FloatArray> l_vParts;
                               for (const plot::Polyline& l_vPart : p_oSelf.oPlan.vDropped) {
                                 l_vParts.push_back(arrayOf(l_vPart));
                               }
                               return l_vParts;
                             })
      .def_property_readonly("drawn_mm",
                             [](const PyPlan& p_oSelf) { return p_oSelf.oPlan.fDrawnMm; })
      .def_property_readonly("travel_mm",
                             [](const PyPlan& p_oSelf) { return p_oSelf.oPlan.fTravelMm; })
      .def(
          "estimate_seconds",
          [](const PyPlan& p_oSelf, float p_fSpeedMmPerS) {
            // runSettings is reused for its check of the speed. The timeout of 1.0 is there to
            // pass the check on that argument, as no arm is driven here.
            return plot::estimateSeconds(p_oSelf.oPlan, p_oSelf.oArm,
                                         runSettings(p_fSpeedMmPerS, 1.0, ""));
          },
          py::arg("speed_mm_s"))
      .def(
          "preview",
          [](const PyPlan& p_oSelf, const std::string& p_sPath, int p_iWidth) {
            // Tested before the picture is drawn, since its size follows from this width.
            if (p_iWidth < 1) {
              throw py::value_error("the preview's width must be positive");
            }
            const cv::Mat l_oPicture = plot::drawPlanPicture(p_oSelf.oPlan, p_oSelf.oArm, p_iWidth,
                                                             planCaption(p_oSelf.oPlan));
            bool l_bWritten = false;
            // imwrite fails in two ways: it throws for a file extension it has no encoder for, and
            // returns false when writing fails. Both are brought together in l_bWritten and end in
            // the same ValueError with the path.
            try {
              l_bWritten = cv::imwrite(p_sPath, l_oPicture);
            } catch (const cv::Exception&) {
              l_bWritten = false;  // a name without a known picture type
            }
            if (!l_bWritten) {
              throw py::value_error("cannot write the preview '" + p_sPath + "'");
            }
          },
          py::arg("path"), py::arg("width") = kPreviewWidth)
      .def("run", &runPlan, py::arg("chain"), py::arg("speed_mm_s"), py::arg("arrival_timeout_s"),
           py::arg("progress"), py::arg("pen_up_deg") = arm::kPenUpDeg,
           py::arg("pen_down_deg") = arm::kPenDownDeg);

  p_oModule.def(
      "plan_polylines",
      [](const std::vector<FloatArray>& p_vPolylines, float p_fL1Mm, float p_fL2Mm,
         std::array<float, 2> p_aStartMm, float p_fToleranceMm) {
        // polylinesOf runs before the body of makePlan, so a malformed polyline is reported ahead
        // of a bad link length or tolerance.
        return makePlan(polylinesOf(p_vPolylines), p_fL1Mm, p_fL2Mm, p_aStartMm, p_fToleranceMm,
                        false);
      },
      py::arg("polylines"), py::arg("l1_mm"), py::arg("l2_mm"), py::arg("start_mm"),
      py::arg("tolerance_mm"),
      "The plan of polylines [mm], each drawn open unless it ends where it starts.");
  p_oModule.def(
      "plan_image",
      [](const std::string& p_sPath, float p_fL1Mm, float p_fL2Mm, std::array<float, 2> p_aStartMm,
         float p_fToleranceMm, float p_fAngle, float p_fOffsetX, float p_fOffsetY) {
        // The outlines go around bright regions, so they are planned as closed contours, unlike
        // the lines of plan_page.
        return makePlan(imagePolylines(p_sPath, p_fAngle, p_fOffsetX, p_fOffsetY), p_fL1Mm, p_fL2Mm,
                        p_aStartMm, p_fToleranceMm, true);
      },
      py::arg("path"), py::arg("l1_mm"), py::arg("l2_mm"), py::arg("start_mm"),
      py::arg("tolerance_mm"), py::arg("angle"), py::arg("offset_x_mm"), py::arg("offset_y_mm"),
      "The plan of an image file's bright outlines, placed as traceImage places them.");
  p_oModule.def(
      "plan_page",
      [](const std::string& p_sPath, float p_fL1Mm, float p_fL2Mm,
         std::optional<std::array<float, 2>> p_oStartMm, float p_fToleranceMm,
         std::optional<std::array<float, 2>> p_oCenterMm, std::optional<float> p_oWidthMm,
         float p_fRotateDeg, float p_fLineWidthMm, bool p_bFill, float p_fPenWidthMm) {
        PlotRequest l_oRequest;
        l_oRequest.fToleranceMm = p_fToleranceMm;
        // Without a centre the placement's own default stays, which leaves the position to the
        // fit. The width is passed on as an optional directly, so None has the same effect there.
        if (p_oCenterMm) {
          l_oRequest.oPlacement.oCentreMm = cv::Point2f((*p_oCenterMm)[0], (*p_oCenterMm)[1]);
        }
        l_oRequest.oPlacement.oWidthMm = p_oWidthMm;
        l_oRequest.oPlacement.fRotateDeg = p_fRotateDeg;
        l_oRequest.fLineWidthMm = p_fLineWidthMm;
        l_oRequest.bFill = p_bFill;
        l_oRequest.fPenWidthMm = p_fPenWidthMm;
        return planPage(p_sPath, p_fL1Mm, p_fL2Mm, p_oStartMm, l_oRequest);
      },
      py::arg("path"), py::arg("l1_mm"), py::arg("l2_mm"), py::arg("start_mm"),
      py::arg("tolerance_mm"), py::arg("center_mm"), py::arg("width_mm"), py::arg("rotate_deg"),
      py::arg("line_width_mm"), py::arg("fill"), py::arg("pen_width_mm"),
      "The plan of an image's ink or an SVG drawing's strokes, the page placed as traceImage "
      "places it (--center, --width, --rotate; fitted into the reach where not given).");
}
