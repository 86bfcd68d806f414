#pragma once

#include <array>
#include <cstddef>

// The arm as the programs drive it: which servo is which on the bus, how the bus is set up, the
// pen lift and the drawing area. One place for these facts; the simulator keeps its own copy
// on purpose (it is the independent reference the programs are tested against).
namespace arm {

// The bus: Protocol 2.0 at 1,000,000 baud.
constexpr float kProtocolVersion = 2.0f;
constexpr int kBaudRate = 1000000;  // [baud]

// Bus IDs in motor order [first link, middle joint (the pen lift), second link].
constexpr std::size_t kMotorCount = 3;
constexpr std::array<int, kMotorCount> kIds = {1, 2, 3};
constexpr std::size_t kFirstLink = 0;
constexpr std::size_t kPenJoint = 1;
constexpr std::size_t kSecondLink = 2;
// Servo 3 is mounted the other way round: its angle is negated between the arm and the servo.
constexpr std::size_t kMirroredMotor = kSecondLink;

// The middle joint's angles with the pen lifted and on the paper [deg].
constexpr float kPenUpDeg = -70.0f;
constexpr float kPenDownDeg = -90.0f;

// A goal counts as reached when every servo stands within this many raw units of it (the
// servo settles within a few units of its goal).
constexpr int kArrivalUnits = 2;

// The area an image is fitted into by the literal tracing [mm].
constexpr float kDrawingAreaWidthMm = 80.0f;
constexpr float kDrawingAreaHeightMm = 50.0f;

// Unit factors.
constexpr float kMmPerCm = 10.0f;

}  // namespace arm
