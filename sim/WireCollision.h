#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a host's UART receives when several servos send at once on the half-duplex line, as
// servos that share an ID do: they hear the same request and answer after the same return
// delay, so their frames overlap bit by bit instead of following one another.
namespace servosim {

// How much later each further transmitter starts than the one before [bit times]: servos of
// one ID never start in perfect step (their clocks and return delays differ by a few
// microseconds, a few bit times at 1,000,000 baud).
constexpr int kCollisionSkewBits = 3;

// The bytes received when transmitter k (0-based) sends p_vFrames[k] starting k * p_iSkewBits
// bit times after the first. Each byte goes out 8N1 (start bit 0, eight data bits low first,
// stop bit 1); the line idles at 1 and is 0 while any transmitter drives 0. The receiver
// starts a byte at each falling edge, samples the eight data bits and the stop bit, and
// delivers a byte whose stop bit is 0 (a framing error) as 0x00, as a raw Linux serial line
// does. One frame alone, or identical frames with a skew of 0, come through unchanged.
std::vector<uint8_t> collideOnWire(const std::vector<std::vector<uint8_t>>& p_vFrames,
                                   int p_iSkewBits);

}  // namespace servosim
