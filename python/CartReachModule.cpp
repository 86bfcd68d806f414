// The Python module cartreach: the arm's kinematics, the driver of the servo chain and the
// bus's ping. The C++ layers report failures as return values; this layer turns them into
// Python exceptions that carry the driver's reason, since that is what a Python caller expects.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/iostream.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "CartReachVersion.h"
#include "Kinematics.h"
#include "MotorChain.h"
#include "dynamixel_sdk.h"

namespace py = pybind11;

namespace {

constexpr float c_fProtocolVersion = 2.0f;
constexpr int c_iDefaultBaudRate = 1000000;  // [baud], the arm's bus
constexpr std::size_t c_iJointCount = 3;
constexpr int c_iMaxServoId = 252;  // 253 is reserved, 254 is the broadcast ID

// A failure on the servo bus; Python sees it as cartreach.BusError (a RuntimeError).
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

FloatArray vectorOf(const std::vector<double>& p_vValues) {
  FloatArray l_oArray(static_cast<py::ssize_t>(p_vValues.size()));
  auto l_oView = l_oArray.mutable_unchecked<1>();
  for (std::size_t l_iIndex = 0; l_iIndex < p_vValues.size(); ++l_iIndex) {
    l_oView(static_cast<py::ssize_t>(l_iIndex)) = p_vValues[l_iIndex];
  }
  return l_oArray;
}

FloatArray matrix2x2Of(const std::array<double, 4>& p_aRowMajor) {
  FloatArray l_oArray({2, 2});
  auto l_oView = l_oArray.mutable_unchecked<2>();
  for (std::size_t l_iIndex = 0; l_iIndex < p_aRowMajor.size(); ++l_iIndex) {
    l_oView(static_cast<py::ssize_t>(l_iIndex / 2), static_cast<py::ssize_t>(l_iIndex % 2)) =
        p_aRowMajor[l_iIndex];
  }
  return l_oArray;
}

// The p_iSize values of an array of any shape, row by row, as floats.
std::vector<float> floatsOf(const FloatArray& p_oArray, std::size_t p_iSize, const char* p_sWhat) {
  if (static_cast<std::size_t>(p_oArray.size()) != p_iSize) {
    throw py::value_error(std::string(p_sWhat) + " must hold " + std::to_string(p_iSize) +
                          " values, not " + std::to_string(p_oArray.size()));
  }
  std::vector<float> l_vValues;
  const double* const l_pData = p_oArray.data();
  for (std::size_t l_iIndex = 0; l_iIndex < p_iSize; ++l_iIndex) {
    l_vValues.push_back(static_cast<float>(l_pData[l_iIndex]));
  }
  return l_vValues;
}

std::string motorList(const std::vector<int>& p_vIds) {
  std::string l_sList;
  for (const int l_iId : p_vIds) {
    l_sList += (l_sList.empty() ? "" : ", ") + std::to_string(l_iId);
  }
  return l_sList;
}

// MotorChain with the Python-side contract: each failed operation raises BusError.
class PyMotorChain {
 public:
  void open(const std::string& p_sDevice, int p_iBaudRate) {
    m_oChain.setDeviceName(p_sDevice);
    m_oChain.setProtocolVersion(c_fProtocolVersion);
    if (!m_oChain.openPort()) {
      throw BusError("cannot open the servo bus at " + p_sDevice +
                     " (missing, in use, or no permission)");
    }
    m_sDevice = p_sDevice;
    m_bOpen = true;
    setBaud(p_iBaudRate);
  }

  void setBaud(int p_iBaudRate) {
    if (!m_oChain.setBaudRate(p_iBaudRate)) {
      throw BusError("cannot set " + std::to_string(p_iBaudRate) + " baud on " + device());
    }
  }

  void torque(bool p_bEnable) {
    if (!m_oChain.enableTorque(p_bEnable)) {
      throw BusError(std::string("switching the torque ") + (p_bEnable ? "on" : "off") +
                     " failed on " + device() + " (the driver's line names the motor)");
    }
  }

  FloatArray readJoints() {
    std::vector<float> l_vAngles;
    if (!m_oChain.readCurrentJointPosition(l_vAngles)) {
      throw BusError("no position from motor " + motorList(m_oChain.unansweredMotors()) + " on " +
                     device());
    }
    return vectorOf(std::vector<double>(l_vAngles.begin(), l_vAngles.end()));
  }

  void sendJoints(const FloatArray& p_oAngles) {
    std::vector<float> l_vAngles = floatsOf(p_oAngles, c_iJointCount, "the joint goal");
    for (const float l_fAngle : l_vAngles) {
      if (!std::isfinite(l_fAngle)) {
        throw py::value_error("the joint goal holds a value that is not finite");
      }
    }
    if (!m_oChain.sendTargetJointPosition(l_vAngles)) {
      throw BusError("the goal did not reach every motor on " + device() +
                     " (the driver's line names the motor)");
    }
  }

  std::vector<int> unansweredMotors() const { return m_oChain.unansweredMotors(); }

  void close() {
    if (m_bOpen) {
      m_oChain.closePort();
      m_bOpen = false;
    }
  }

  bool isOpen() const { return m_bOpen; }

 private:
  std::string device() const { return m_sDevice.empty() ? "no device" : m_sDevice; }

  MotorChain m_oChain;
  std::string m_sDevice;
  bool m_bOpen = false;
};

// One port and the protocol's handler, for exchanges the driver does not make (ping).
class PyBus {
 public:
  PyBus(const std::string& p_sDevice, int p_iBaudRate)
      : m_sDevice(p_sDevice),
        m_pPort(dynamixel::PortHandler::getPortHandler(p_sDevice.c_str())),
        m_pPacketHandler(dynamixel::PacketHandler::getPacketHandler(c_fProtocolVersion)) {
    if (!m_pPort->openPort()) {
      throw BusError("cannot open the servo bus at " + p_sDevice +
                     " (missing, in use, or no permission)");
    }
    if (!m_pPort->setBaudRate(p_iBaudRate)) {
      throw BusError("cannot set " + std::to_string(p_iBaudRate) + " baud on " + p_sDevice);
    }
  }

  int ping(int p_iId) {
    if (p_iId < 0 || p_iId > c_iMaxServoId) {
      throw py::value_error("a servo ID lies in 0 to 252, not " + std::to_string(p_iId));
    }
    uint16_t l_uiModel = 0;
    uint8_t l_uiError = 0;
    const int l_iResult =
        m_pPacketHandler->ping(m_pPort.get(), static_cast<uint8_t>(p_iId), &l_uiModel, &l_uiError);
    if (l_iResult != COMM_SUCCESS || l_uiError != 0) {
      throw BusError("ping of ID " + std::to_string(p_iId) + " on " + m_sDevice + ": " +
                     describeExchangeFailure(l_iResult, l_uiError));
    }
    return l_uiModel;
  }

  void close() { m_pPort->closePort(); }

 private:
  std::string m_sDevice;
  std::unique_ptr<dynamixel::PortHandler> m_pPort;
  dynamixel::PacketHandler* m_pPacketHandler;  // shared, never deleted
};

}  // namespace

PYBIND11_MODULE(cartreach, p_oModule) {
  p_oModule.doc() =
      "The planar arm of three Protocol 2.0 servos: kinematics of its two links (angles in "
      "rad, lengths in any one unit), the driver of the servo chain, and the bus's ping.";
  p_oModule.attr("__version__") = CARTREACH_VERSION;
  p_oModule.attr("JOINT_ANGLE_LIMIT") = MotorChain::kJointAngleLimit;
  py::register_exception<BusError>(p_oModule, "BusError", PyExc_RuntimeError);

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
        const cv::Mat l_oInverse = pseudoInverseJacobian(floatsOf(p_oJacobian, 4, "the Jacobian"));
        return matrix2x2Of({l_oInverse.at<float>(0, 0), l_oInverse.at<float>(0, 1),
                            l_oInverse.at<float>(1, 0), l_oInverse.at<float>(1, 1)});
      },
      py::arg("jacobian"),
      "Moore-Penrose pseudo-inverse (2x2: rows q1, q2; columns x, y) of a Jacobian given as "
      "2x2 or as its four values row by row; finite also where the arm is singular.");

  // The driver's console lines go to Python's sys.stdout, where a caller can capture them.
  using Redirect = py::call_guard<py::scoped_ostream_redirect>;
  py::class_<PyMotorChain>(p_oModule, "MotorChain",
                           "The three-servo chain (IDs 1, 2, 3) as [q1, middle joint, q2] [rad].")
      .def(py::init<>())
      .def("open", &PyMotorChain::open, py::arg("device"), py::arg("baud") = c_iDefaultBaudRate,
           Redirect(), "Opens the bus at the device and sets its rate; BusError on failure.")
      .def("set_baud", &PyMotorChain::setBaud, py::arg("baud"), Redirect())
      .def("torque", &PyMotorChain::torque, py::arg("enable"), Redirect(),
           "Switches the torque of all three motors on or off.")
      .def("read_joints", &PyMotorChain::readJoints, Redirect(),
           "Present [q1, middle joint, q2] [rad]; BusError naming the motors that did not "
           "answer.")
      .def("send_joints", &PyMotorChain::sendJoints, py::arg("angles"), Redirect(),
           "Sends the goal [q1, middle joint, q2] [rad], clamped to the servos' range.")
      .def("unanswered_motors", &PyMotorChain::unansweredMotors,
           "IDs that gave no value in the last read.")
      .def("close", &PyMotorChain::close, Redirect())
      .def_property_readonly("is_open", &PyMotorChain::isOpen)
      .def("__enter__", [](PyMotorChain& p_oSelf) -> PyMotorChain& { return p_oSelf; })
      .def(
          "__exit__", [](PyMotorChain& p_oSelf, const py::args&) { p_oSelf.close(); }, Redirect());

  py::class_<PyBus>(p_oModule, "Bus", "A serial port of the servo bus, for a ping.")
      .def(py::init<const std::string&, int>(), py::arg("device"),
           py::arg("baud") = c_iDefaultBaudRate)
      .def("ping", &PyBus::ping, py::arg("id"),
           "Model number of the servo with this ID; BusError with the reason when it fails.")
      .def("close", &PyBus::close)
      .def("__enter__", [](PyBus& p_oSelf) -> PyBus& { return p_oSelf; })
      .def("__exit__", [](PyBus& p_oSelf, const py::args&) { p_oSelf.close(); });
}
