#pragma once

#include <array>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ArmDescription.h"
#include "ChainCalibration.h"

// The subcommands of armctl, each a whole run on the bus: it opens the port, does its work and
// returns the program's exit status. Results go to p_oOut, failures as one line each
// "armctl: ..." to p_oErr (where the scan also shows its progress).
namespace armctl {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the bus, the device or a servo failed, or was not as expected
constexpr int kExitUsage = 2;    // a bad command line

// The bent pose the demo starts from [deg], and home's speed [% of top speed].
constexpr std::array<float, 3> kHomePose = {30.0f, arm::kPenDownDeg, 60.0f};
constexpr int kHomeSpeedPercent = 10;

struct Connection {
  std::string sDevice;
  int iBaudRate = arm::kBaudRate;  // [baud]
  // The arm file's IDs, zero offsets and reversals, for reading and moving the arm.
  ChainCalibration oCalibration;
};

// Pings IDs 0 to 252 at the connection's rate, or with p_bAllBauds at each rate of model 350,
// and prints one line per ID that answers. 1 when nothing answers or a collision was found.
int runScan(const Connection& p_oConnection, bool p_bAllBauds, std::ostream& p_oOut,
            std::ostream& p_oErr);
// Gives servo p_iOld the ID p_iNew (torque off first); refuses a p_iNew that answers already.
// Confirmed by a ping of the new ID.
int runSetId(const Connection& p_oConnection, int p_iOld, int p_iNew, std::ostream& p_oOut,
             std::ostream& p_oErr);
// Sets the baud rate of servo p_iId to p_iRate [baud] (torque off first); refuses when another
// servo has that ID at the new rate. Confirmed by a ping at the new rate.
int runSetBaud(const Connection& p_oConnection, int p_iId, int p_iRate, std::ostream& p_oOut,
               std::ostream& p_oErr);
// Writes 1 or 0 to the torque enable register, or the LED register (on: 7, every colour), of
// each of p_vIds (empty: the arm's, 1, 2, 3 unless the arm file says others).
int runTorque(const Connection& p_oConnection, bool p_bOn, std::vector<int> p_vIds,
              std::ostream& p_oOut, std::ostream& p_oErr);
int runLed(const Connection& p_oConnection, bool p_bOn, std::vector<int> p_vIds,
           std::ostream& p_oOut, std::ostream& p_oErr);
// Prints the present position of the arm's servos: raw, servo degrees and the arm's joint
// angle (servo 3 mirrored, the arm file's offsets and reversals); with link lengths L1 L2 [cm]
// also the tip [cm].
int runRead(const Connection& p_oConnection, std::optional<std::pair<float, float>> p_oLinks,
            std::ostream& p_oOut, std::ostream& p_oErr);
// Turns torque on and sends the goals of the joint angles p_aJointDeg (Q1, QM, Q2 [deg],
// within +-150) at p_iSpeedPercent of top speed, waits until every servo stands within
// arm::kArrivalUnits of its goal, and prints where the arm stopped. 1 when a servo fails or
// the arm has not arrived in the time the move should take, with room to spare; 2, with
// nothing opened, when an angle is not a number.
int runMove(const Connection& p_oConnection, const std::array<float, 3>& p_aJointDeg,
            int p_iSpeedPercent, std::ostream& p_oOut, std::ostream& p_oErr);
// The guided set-up of a new arm: for IDs 1, 2, 3 in turn it asks for that servo alone on the
// bus (a line on p_oIn), scans, and gives the one servo found that ID and the connection's
// rate; at the end it asks for all three and checks that they answer as 1, 2, 3.
int runSetup(const Connection& p_oConnection, std::istream& p_oIn, std::ostream& p_oOut,
             std::ostream& p_oErr);

}  // namespace armctl
