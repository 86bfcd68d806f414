/*
 * Checks the packet codec, from fixed wire bytes up to random damaged streams. A table of known
 * packets is encoded, decoded whole and byte by byte, cut short and corrupted bit by bit; further
 * tables cover stuffing, impossible frames and garbage between packets. The decoding helpers feed
 * bytes and then drain next() until it is empty; a decoder passed in to them keeps its pending
 * bytes from one call to the next. The property tests draw their input from a seeded generator and
 * print seed and case number, so that a failure can be repeated.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Environment.h"
#include "PacketCodec.h"

namespace dynamixel {

// Has to live in the namespace of Packet: comparing two vectors of packets finds it by
// argument-dependent lookup, which would not search the unnamed namespace below.
bool operator==(const Packet& p_oA, const Packet& p_oB) {
  return p_oA.id == p_oB.id && p_oA.instruction == p_oB.instruction && p_oA.error == p_oB.error &&
         p_oA.params == p_oB.params;
}

// GoogleTest calls this to show a packet in a failure message. The casts to int matter, since a
// uint8_t would be written to the stream as a character.
void PrintTo(const Packet& p_oPacket, std::ostream* p_pOut) {
  *p_pOut << "{id " << int(p_oPacket.id) << ", instruction " << int(p_oPacket.instruction)
          << ", error " << int(p_oPacket.error) << ", params";
  for (const uint8_t l_uiByte : p_oPacket.params) {
    *p_pOut << ' ' << int(l_uiByte);
  }
  *p_pOut << '}';
}

}  // namespace dynamixel

namespace {

using dynamixel::Packet;
using dynamixel::PacketDecoder;
using Bytes = std::vector<uint8_t>;

// Called again for every failure message, so it must give the same value throughout a run, or the
// printed seed would not be the one that was used.
unsigned long propertySeed() { return environmentNumber("CARTREACH_SEED", 20240611UL); }
unsigned long propertyCount() { return environmentNumber("CARTREACH_PROPERTY_COUNT", 2000UL); }

// Everything the decoder gives out after feeding p_vBytes in one piece.
std::vector<Packet> decodeAll(PacketDecoder& p_oDecoder, const Bytes& p_vBytes) {
  p_oDecoder.feed(p_vBytes.data(), p_vBytes.size());
  std::vector<Packet> l_vPackets;
  // One feed can complete several packets and next() gives out one at a time, so it is called
  // until it comes back empty.
  while (std::optional<Packet> l_oPacket = p_oDecoder.next()) {
    l_vPackets.push_back(*l_oPacket);
  }
  return l_vPackets;
}

// Uses a decoder of its own that is gone afterwards, so this form suits tests that need neither
// the pending bytes nor the rejection count.
std::vector<Packet> decodeAll(const Bytes& p_vBytes) {
  PacketDecoder l_oDecoder;
  return decodeAll(l_oDecoder, p_vBytes);
}

// Feeds each byte from its own heap block, so a read past the input is caught
// by the address sanitizer.
std::vector<Packet> decodeByteByByte(PacketDecoder& p_oDecoder, const Bytes& p_vBytes) {
  std::vector<Packet> l_vPackets;
  for (const uint8_t l_uiByte : p_vBytes) {
    const std::unique_ptr<uint8_t[]> l_pByte = std::make_unique<uint8_t[]>(1);
    l_pByte[0] = l_uiByte;
    p_oDecoder.feed(l_pByte.get(), 1);
    // Drained after every single byte, so a packet is taken as soon as its last byte is in, not
    // when the whole input has been fed.
    while (std::optional<Packet> l_oPacket = p_oDecoder.next()) {
      l_vPackets.push_back(*l_oPacket);
    }
  }
  return l_vPackets;
}

Bytes concat(std::initializer_list<Bytes> p_vParts) {
  Bytes l_vOut;
  for (const Bytes& l_vPart : p_vParts) {
    l_vOut.insert(l_vOut.end(), l_vPart.begin(), l_vPart.end());
  }
  return l_vOut;
}

// The error should be 0 for anything but a status packet: other packets do not carry it on the
// wire, and since equality compares it, a decoded packet would not match.
Packet makePacket(uint8_t p_uiId, uint8_t p_uiInstruction, uint8_t p_uiError, Bytes p_vParams) {
  Packet l_oPacket;
  l_oPacket.id = p_uiId;
  l_oPacket.instruction = p_uiInstruction;
  l_oPacket.error = p_uiError;
  l_oPacket.params = std::move(p_vParams);
  return l_oPacket;
}

// The instruction byte alone picks the form. A status packet has an error byte between instruction
// and parameters; for the others p_oPacket.error is ignored.
Bytes encode(const Packet& p_oPacket) {
  if (p_oPacket.instruction == dynamixel::kStatus) {
    return dynamixel::encodeStatus(p_oPacket.id, p_oPacket.error, p_oPacket.params);
  }
  return dynamixel::encodeInstruction(p_oPacket.id, p_oPacket.instruction, p_oPacket.params);
}

// A frame with the given length field and body, whatever they are, with a
// correct CRC: only the decoder's other rules can reject it.
Bytes rawFrame(uint8_t p_uiId, uint16_t p_uiLength, const Bytes& p_vBody) {
  // Sized once and filled in place: gcc 12 at -O3 warns falsely on growing a
  // vector that began as a short initializer list.
  Bytes l_vFrame(dynamixel::kHeaderSize + p_vBody.size() + 2);
  // The length goes in low byte first and exactly as given, without a look at the body, which lets
  // a test claim a length that is wrong. A correct one counts the body and the two CRC bytes: a
  // body of one byte needs 3, sent as 03 00.
  const uint8_t l_aHeader[] = {0xFF,
                               0xFF,
                               0xFD,
                               0x00,
                               p_uiId,
                               static_cast<uint8_t>(p_uiLength & 0xFF),
                               static_cast<uint8_t>(p_uiLength >> 8)};
  std::copy(std::begin(l_aHeader), std::end(l_aHeader), l_vFrame.begin());
  std::copy(p_vBody.begin(), p_vBody.end(), l_vFrame.begin() + dynamixel::kHeaderSize);
  // The CRC covers everything before it, from the first FF to the end of the body, and is stored
  // low byte first: 0x4E19 goes out as 19 4E. It must be computed after both copies above.
  const std::size_t l_iCrcAt = l_vFrame.size() - 2;
  const uint16_t l_uiCrc = dynamixel::crc16(l_vFrame.data(), l_iCrcAt);
  l_vFrame[l_iCrcAt] = static_cast<uint8_t>(l_uiCrc & 0xFF);
  l_vFrame[l_iCrcAt + 1] = static_cast<uint8_t>(l_uiCrc >> 8);
  return l_vFrame;
}

// FF FF FD 00 is the header, then come ID 1, length 3 (instruction and two CRC bytes), instruction
// 1 and the CRC.
const Bytes kPingId1 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E};
// Length 4, one more than the ping, because an error byte follows the instruction 0x55.
const Bytes kOkStatusId2 = {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x04, 0x00, 0x55, 0x00, 0x29, 0x0C};
// The parameters FF 01 are 0x01FF = 511, low byte first. They begin with a header byte, yet
// nothing is stuffed because the pattern FF FF FD is not complete.
const Bytes kReadReply511 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00,
                             0x55, 0x00, 0xFF, 0x01, 0xCC, 0xD9};

// One packet and its exact bytes on the wire. The pair is used in both directions, so each side
// must be the full counterpart of the other. GoogleTest builds test names from sName, which
// therefore has to be unique and made of letters, digits or underscores.
struct Vector {
  const char* sName;
  Packet oPacket;
  Bytes vWire;
};

void PrintTo(const Vector& p_oVector, std::ostream* p_pOut) { *p_pOut << p_oVector.sName; }

// The byte constants above are copied in while the program starts, and within one file that
// happens in order of definition, so they must stay above this table. A row added here goes
// through all the PacketCodecVector tests.
const Vector kVectors[] = {
    {"PingId1", makePacket(1, 0x01, 0, {}), kPingId1},
    {"PingBroadcast",
     makePacket(0xFE, 0x01, 0, {}),
     {0xFF, 0xFF, 0xFD, 0x00, 0xFE, 0x03, 0x00, 0x01, 0x31, 0x42}},
    {"PingReplyModel0406Firmware26",
     makePacket(1, 0x55, 0, {0x06, 0x04, 0x26}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x55, 0x00, 0x06, 0x04, 0x26, 0x65, 0x5D}},
    {"ReadAddress132FourBytes",
     makePacket(1, 0x02, 0, {0x84, 0x00, 0x04, 0x00}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x84, 0x00, 0x04, 0x00, 0x1D, 0x15}},
    {"ReadReplyValue166",
     makePacket(1, 0x55, 0, {0xA6, 0x00, 0x00, 0x00}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x08, 0x00, 0x55, 0x00, 0xA6, 0x00, 0x00, 0x00, 0x8C, 0xC0}},
    {"WriteAddress116Value512",
     makePacket(1, 0x03, 0, {0x74, 0x00, 0x00, 0x02, 0x00, 0x00}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x09, 0x00, 0x03, 0x74, 0x00, 0x00, 0x02, 0x00, 0x00, 0xCA,
      0x89}},
    {"OkStatusId1",
     makePacket(1, 0x55, 0, {}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xA1, 0x0C}},
    {"OkStatusId2", makePacket(2, 0x55, 0, {}), kOkStatusId2},
    {"WriteTorqueEnable",
     makePacket(1, 0x03, 0, {0x18, 0x00, 0x01}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x03, 0x18, 0x00, 0x01, 0x38, 0xE2}},
    {"WriteGoalPosition512",
     makePacket(1, 0x03, 0, {0x1E, 0x00, 0x00, 0x02}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x03, 0x1E, 0x00, 0x00, 0x02, 0x53, 0xC5}},
    {"ReadPresentPosition",
     makePacket(1, 0x02, 0, {0x25, 0x00, 0x02, 0x00}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x2D, 0x95}},
    {"ReadReplyValue511", makePacket(1, 0x55, 0, {0xFF, 0x01}), kReadReply511},
    {"StatusDataRangeError",
     makePacket(1, 0x55, 4, {}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x04, 0xBA, 0x8C}},
    {"StatusAccessError",
     makePacket(1, 0x55, 7, {}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x07, 0xB0, 0x8C}},
    {"SyncWriteGoalThreeServos",
     makePacket(0xFE, 0x83, 0,
                {0x1E, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x02, 0x2C, 0x01, 0x03, 0xBC, 0x02}),
     {0xFF, 0xFF, 0xFD, 0x00, 0xFE, 0x10, 0x00, 0x83, 0x1E, 0x00, 0x02, 0x00,
      0x01, 0x00, 0x02, 0x02, 0x2C, 0x01, 0x03, 0xBC, 0x02, 0x18, 0xF5}},
    {"StuffedWriteOfHeaderBytes",
     makePacket(1, 0x03, 0, {0x08, 0x00, 0xFF, 0xFF, 0xFD}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x09, 0x00, 0x03, 0x08, 0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0xBF,
      0xA5}},
    {"StuffedWriteOfStuffedBytes",
     makePacket(1, 0x03, 0, {0x08, 0x00, 0xFF, 0xFF, 0xFD, 0xFD}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x0A, 0x00, 0x03, 0x08, 0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0xFD,
      0xEF, 0x9E}},
    {"StuffedStatusOfHeader",
     makePacket(1, 0x55, 0, {0xFF, 0xFF, 0xFD, 0x00}),
     {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x09, 0x00, 0x55, 0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0x00, 0xD8,
      0x9C}},
};

class PacketCodecVector : public ::testing::TestWithParam<Vector> {};

TEST_P(PacketCodecVector, EncodesToTheWireBytes) {
  EXPECT_EQ(encode(GetParam().oPacket), GetParam().vWire);
}

TEST_P(PacketCodecVector, DecodesFromTheWireBytesInOnePiece) {
  // Comparing with a vector of one packet also catches a second packet that should not be there.
  EXPECT_EQ(decodeAll(GetParam().vWire), std::vector<Packet>{GetParam().oPacket});
}

TEST_P(PacketCodecVector, DecodesFromTheWireBytesByteByByte) {
  PacketDecoder l_oDecoder;
  EXPECT_EQ(decodeByteByByte(l_oDecoder, GetParam().vWire),
            std::vector<Packet>{GetParam().oPacket});
  // Both counters at zero show that the frame was used up to its last byte and that no false start
  // was counted on the way.
  EXPECT_EQ(l_oDecoder.pendingBytes(), 0u);
  EXPECT_EQ(l_oDecoder.rejectedCount(), 0u);
}

TEST_P(PacketCodecVector, CrcOfEverythingBeforeItIsItsLastTwoBytes) {
  const Bytes& l_vWire = GetParam().vWire;
  const uint16_t l_uiCrc = dynamixel::crc16(l_vWire.data(), l_vWire.size() - 2);
  EXPECT_EQ(l_uiCrc & 0xFF, l_vWire[l_vWire.size() - 2]);
  EXPECT_EQ(l_uiCrc >> 8, l_vWire[l_vWire.size() - 1]);
}

// CRC-16 detects every single-bit error: no corruption of one bit may come out
// as a packet, and the good packet after it must still come out.
TEST_P(PacketCodecVector, EverySingleBitFlipIsDroppedAndTheNextPacketSurvives) {
  const Bytes& l_vWire = GetParam().vWire;
  for (std::size_t l_iByte = 0; l_iByte < l_vWire.size(); ++l_iByte) {
    for (int l_iBit = 0; l_iBit < 8; ++l_iBit) {
      Bytes l_vBad = l_vWire;
      // A flip in the length field is the hard case: bit 7 turns the ping's length 3 into 0x83 =
      // 131, far more than the stream holds. The good packet then lies inside the claimed frame
      // and must come out without those bytes ever arriving.
      l_vBad[l_iByte] = static_cast<uint8_t>(l_vBad[l_iByte] ^ (1u << l_iBit));
      EXPECT_EQ(decodeAll(concat({l_vBad, kOkStatusId2})),
                std::vector<Packet>{makePacket(2, 0x55, 0, {})})
          << "byte " << l_iByte << " bit " << l_iBit;
    }
  }
}

TEST_P(PacketCodecVector, EveryTruncationYieldsNothingUntilTheRestArrives) {
  const Bytes& l_vWire = GetParam().vWire;
  // The cut runs from 1 to size - 1, so neither part is empty. Both go to the same decoder, which
  // has to keep the head until the tail comes.
  for (std::size_t l_iCut = 1; l_iCut < l_vWire.size(); ++l_iCut) {
    PacketDecoder l_oDecoder;
    const Bytes l_vHead(l_vWire.begin(), l_vWire.begin() + static_cast<std::ptrdiff_t>(l_iCut));
    const Bytes l_vTail(l_vWire.begin() + static_cast<std::ptrdiff_t>(l_iCut), l_vWire.end());
    EXPECT_TRUE(decodeAll(l_oDecoder, l_vHead).empty()) << "cut " << l_iCut;
    EXPECT_EQ(decodeAll(l_oDecoder, l_vTail), std::vector<Packet>{GetParam().oPacket})
        << "cut " << l_iCut;
  }
}

// A reply cut short (the sender stopped) must not hold back the next whole one.
TEST_P(PacketCodecVector, TruncatedPacketFollowedByAWholeOneYieldsTheWholeOne) {
  const Bytes& l_vWire = GetParam().vWire;
  for (std::size_t l_iCut = 1; l_iCut < l_vWire.size(); ++l_iCut) {
    const Bytes l_vHead(l_vWire.begin(), l_vWire.begin() + static_cast<std::ptrdiff_t>(l_iCut));
    PacketDecoder l_oDecoder;
    // With the ping cut after 7 bytes, its header still claims 3 more, and the FF FF FD of the
    // next packet falls into that place. The decoder has to search those bytes again for a header
    // after the CRC fails, or the whole packet would lose its start.
    EXPECT_EQ(decodeAll(l_oDecoder, concat({l_vHead, kReadReply511})),
              std::vector<Packet>{makePacket(1, 0x55, 0, {0xFF, 0x01})})
        << "cut " << l_iCut;
    // Nothing of the cut packet may stay behind once the whole one has come out.
    EXPECT_EQ(l_oDecoder.pendingBytes(), 0u) << "cut " << l_iCut;
  }
}

INSTANTIATE_TEST_SUITE_P(ProtocolVectors, PacketCodecVector, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& p_oInfo) {
                           return std::string(p_oInfo.param.sName);
                         });

TEST(PacketCodec, CrcOfTheCatalogueCheckStringIsFee8) {
  // strlen leaves out the closing NUL, so the CRC runs over the nine digits only.
  const char* l_sCheck = "123456789";
  EXPECT_EQ(dynamixel::crc16(reinterpret_cast<const uint8_t*>(l_sCheck), std::strlen(l_sCheck)),
            0xFEE8);
}

// With size 0 the pointer must not be read, so null is accepted.
TEST(PacketCodec, CrcOfNothingIsZero) { EXPECT_EQ(dynamixel::crc16(nullptr, 0), 0); }

// A body before and after stuffing, which puts one FD behind each FF FF FD. FF FD alone stays as
// it is, and in FF FF FF FD the last two FF count. An FD that already follows does not replace the
// added one: FF FF FD FD becomes FF FF FD FD FD, so that removing one FD restores the body.
struct StuffCase {
  Bytes vBody;
  Bytes vStuffed;
};

class PacketCodecStuffing : public ::testing::TestWithParam<StuffCase> {};

TEST_P(PacketCodecStuffing, StuffsAndUnstuffsBothWays) {
  EXPECT_EQ(dynamixel::stuff(GetParam().vBody), GetParam().vStuffed);
  EXPECT_EQ(dynamixel::unstuff(GetParam().vStuffed), GetParam().vBody);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PacketCodecStuffing,
    ::testing::Values(StuffCase{{}, {}}, StuffCase{{0x03}, {0x03}},
                      StuffCase{{0xFF, 0xFF}, {0xFF, 0xFF}}, StuffCase{{0xFF, 0xFD}, {0xFF, 0xFD}},
                      StuffCase{{0xFF, 0xFF, 0xFD}, {0xFF, 0xFF, 0xFD, 0xFD}},
                      StuffCase{{0xFF, 0xFF, 0xFD, 0xFD}, {0xFF, 0xFF, 0xFD, 0xFD, 0xFD}},
                      StuffCase{{0xFF, 0xFF, 0xFF, 0xFD}, {0xFF, 0xFF, 0xFF, 0xFD, 0xFD}},
                      StuffCase{{0xFD, 0xFF, 0xFF, 0xFD, 0x00},
                                {0xFD, 0xFF, 0xFF, 0xFD, 0xFD, 0x00}},
                      StuffCase{{0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFD},
                                {0xFF, 0xFF, 0xFD, 0xFD, 0xFF, 0xFF, 0xFD, 0xFD}},
                      StuffCase{{0x03, 0xFF, 0xFF, 0xFD, 0x00, 0x01},
                                {0x03, 0xFF, 0xFF, 0xFD, 0xFD, 0x00, 0x01}}));

// Short packets are stuffed too: the pattern in the shortest body possible.
TEST(PacketCodec, ShortBodyWithThePatternIsStuffed) {
  // The pattern spans two fields here: the instruction FF and the parameters FF FD form FF FF FD.
  // Stuffing only the parameters would miss it. The body grows to 4 bytes and the length to 4 + 2
  // = 6.
  const Bytes l_vWire = dynamixel::encodeInstruction(1, 0xFF, {0xFF, 0xFD});
  EXPECT_EQ(l_vWire, rawFrame(1, 6, {0xFF, 0xFF, 0xFD, 0xFD}));
}

TEST(PacketCodec, LargestLengthFieldEncodesAndDecodes) {
  // The length field also counts the instruction and the two CRC bytes, so three parameters fewer
  // than its largest value fill it exactly.
  const Bytes l_vParams(dynamixel::kMaxLengthField - 3, 0x5A);
  const Bytes l_vWire = dynamixel::encodeInstruction(7, dynamixel::kWrite, l_vParams);
  ASSERT_EQ(l_vWire.size(), dynamixel::kHeaderSize + dynamixel::kMaxLengthField);
  EXPECT_EQ(decodeAll(l_vWire),
            std::vector<Packet>{makePacket(7, dynamixel::kWrite, 0, l_vParams)});
}

TEST(PacketCodec, EncodingBeyondTheLargestLengthFieldGivesNothing) {
  // One parameter more than the largest packet takes.
  EXPECT_TRUE(
      dynamixel::encodeInstruction(1, dynamixel::kWrite, Bytes(dynamixel::kMaxLengthField - 2, 0))
          .empty());
  // A status packet spends one more byte on the error, so its limit is one parameter lower and
  // this count is already too many.
  EXPECT_TRUE(dynamixel::encodeStatus(1, 0, Bytes(dynamixel::kMaxLengthField - 3, 0)).empty());
  // Fits before stuffing, not after.
  Bytes l_vPattern;
  // Fills up with whole patterns as far as an unstuffed write would allow. Stuffing adds a byte
  // for every three, which pushes the length past the limit, so the size must be judged after
  // stuffing.
  while (l_vPattern.size() + 3 <= dynamixel::kMaxLengthField - 3) {
    l_vPattern.insert(l_vPattern.end(), {0xFF, 0xFF, 0xFD});
  }
  EXPECT_TRUE(dynamixel::encodeInstruction(1, dynamixel::kWrite, l_vPattern).empty());
}

struct RejectCase {
  const char* sName;
  Bytes vFrame;
};

void PrintTo(const RejectCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class PacketDecoderRejects : public ::testing::TestWithParam<RejectCase> {};

// Each frame carries a correct CRC, so only the length or shape rule can drop it.
TEST_P(PacketDecoderRejects, FrameIsDroppedAndTheNextPacketComesOut) {
  PacketDecoder l_oDecoder;
  EXPECT_EQ(decodeAll(l_oDecoder, concat({GetParam().vFrame, kPingId1})),
            std::vector<Packet>{makePacket(1, 0x01, 0, {})});
  // At least one rather than exactly one: the test leaves open how many false starts are counted
  // between the bad frame and the ping.
  EXPECT_GE(l_oDecoder.rejectedCount(), 1u);
  EXPECT_EQ(l_oDecoder.pendingBytes(), 0u);
}

// The smallest possible length is 3, an instruction and two CRC bytes, so 0, 1 and 2 cannot be
// right. A status needs 4, which makes 0x55 with length 3 impossible too. LengthFFFF claims 65535
// bytes but brings 18, so it has to be dropped on the claim alone and not waited for.
INSTANTIATE_TEST_SUITE_P(
    ImpossibleFrames, PacketDecoderRejects,
    ::testing::Values(RejectCase{"LengthZero", rawFrame(1, 0, {})},
                      RejectCase{"LengthOne", rawFrame(1, 1, {0x01})},
                      RejectCase{"LengthTwo", rawFrame(1, 2, {})},
                      RejectCase{"LengthAboveTheLargest",
                                 rawFrame(1, dynamixel::kMaxLengthField + 1,
                                          Bytes(dynamixel::kMaxLengthField + 1 - 2, 0x11))},
                      RejectCase{"LengthFFFF", rawFrame(1, 0xFFFF, Bytes(16, 0x11))},
                      RejectCase{"StatusWithoutErrorByte", rawFrame(1, 3, {0x55})}),
    [](const ::testing::TestParamInfo<RejectCase>& p_oInfo) {
      return std::string(p_oInfo.param.sName);
    });

TEST(PacketDecoder, StuffedHeaderIsNeverTakenForAHeader) {
  // A ping whose reserved byte is FD, with a CRC that fits it.
  const Bytes l_vFake = rawFrame(1, 3, {0x01});
  // Changes the fourth byte of a valid ping and then computes the CRC anew. Without the new CRC
  // the frame would be dropped for its checksum, and the test would say nothing about the header
  // rule.
  Bytes l_vStuffedHeader = l_vFake;
  l_vStuffedHeader[3] = 0xFD;
  const uint16_t l_uiCrc = dynamixel::crc16(l_vStuffedHeader.data(), l_vStuffedHeader.size() - 2);
  l_vStuffedHeader[l_vStuffedHeader.size() - 2] = static_cast<uint8_t>(l_uiCrc & 0xFF);
  l_vStuffedHeader[l_vStuffedHeader.size() - 1] = static_cast<uint8_t>(l_uiCrc >> 8);
  PacketDecoder l_oDecoder;
  EXPECT_TRUE(decodeAll(l_oDecoder, l_vStuffedHeader).empty());
  EXPECT_EQ(l_oDecoder.pendingBytes(), 0u);
}

TEST(PacketDecoder, PacketsBackToBackComeOutInOrderByteByByte) {
  std::vector<Packet> l_vExpected;
  Bytes l_vStream;
  for (const Vector& l_oVector : kVectors) {
    l_vExpected.push_back(l_oVector.oPacket);
    l_vStream.insert(l_vStream.end(), l_oVector.vWire.begin(), l_oVector.vWire.end());
  }
  PacketDecoder l_oDecoder;
  EXPECT_EQ(decodeByteByByte(l_oDecoder, l_vStream), l_vExpected);
  // The stuffed rows of the table take part as well, so their FF FF FD FD must not count as a
  // false start.
  EXPECT_EQ(l_oDecoder.rejectedCount(), 0u);
}

class PacketDecoderGarbage : public ::testing::TestWithParam<Bytes> {};

TEST_P(PacketDecoderGarbage, GarbageBeforeAndBetweenPacketsIsSkipped) {
  const Bytes& l_vGarbage = GetParam();
  // The garbage comes in front of each packet, so it is met by a fresh decoder as well as by one
  // that has just finished a packet. A lone FF before the ping gives FF FF FF FD 00, where the
  // header begins at the second FF.
  const Bytes l_vStream =
      concat({l_vGarbage, kPingId1, l_vGarbage, kReadReply511, l_vGarbage, kOkStatusId2});
  const std::vector<Packet> l_vExpected = {
      makePacket(1, 0x01, 0, {}), makePacket(1, 0x55, 0, {0xFF, 0x01}), makePacket(2, 0x55, 0, {})};
  EXPECT_EQ(decodeAll(l_vStream), l_vExpected);
  PacketDecoder l_oDecoder;
  EXPECT_EQ(decodeByteByByte(l_oDecoder, l_vStream), l_vExpected);
}

// Several rows are beginnings of a header that run into the real one behind them. The row with
// length 0x40 claims a frame of 7 + 64 = 71 bytes while its whole stream has 3 * 8 + 10 + 13 + 11
// = 58, so the packets must come out although the claim stays open.
INSTANTIATE_TEST_SUITE_P(Noise, PacketDecoderGarbage,
                         ::testing::Values(Bytes{0x00}, Bytes{0xFF}, Bytes{0xFF, 0xFF},
                                           Bytes{0xFF, 0xFF, 0xFD}, Bytes{0xFF, 0xFF, 0xFD, 0xFD},
                                           Bytes{0xFF, 0xFF, 0xFD, 0x00},
                                           Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01},
                                           // a header claiming 64 bytes that never come
                                           Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x40, 0x00, 0x55},
                                           Bytes{0x55, 0x00, 0xA1, 0x0C, 0x12, 0x34, 0xFD, 0xFD}));

TEST(PacketDecoder, ByteInsertedInsideAPacketDropsOnlyThatPacket) {
  const Bytes& l_vWire = kReadReply511;
  // Starts at 1 and stops before the end, because a byte put in front of or behind the packet
  // would leave it whole.
  for (std::size_t l_iAt = 1; l_iAt < l_vWire.size(); ++l_iAt) {
    Bytes l_vBad = l_vWire;
    l_vBad.insert(l_vBad.begin() + static_cast<std::ptrdiff_t>(l_iAt), 0x42);
    PacketDecoder l_oDecoder;
    EXPECT_EQ(decodeAll(l_oDecoder, concat({l_vBad, kPingId1})),
              std::vector<Packet>{makePacket(1, 0x01, 0, {})})
        << "at " << l_iAt;
  }
}

TEST(PacketDecoder, NoiseWithoutHeaderKeepsAtMostAPartialHeader) {
  PacketDecoder l_oDecoder;
  const Bytes l_vNoise(5000, 0x11);
  EXPECT_TRUE(decodeAll(l_oDecoder, l_vNoise).empty());
  // 0x11 cannot begin a header, so none of the 5000 bytes is kept and noise does not make the
  // buffer grow.
  EXPECT_EQ(l_oDecoder.pendingBytes(), 0u);
  EXPECT_TRUE(decodeAll(l_oDecoder, {0x11, 0xFF, 0xFF, 0xFD}).empty());
  // Of the four bytes fed, 0x11 is dropped and FF FF FD is kept, as the next byte may complete the
  // header.
  EXPECT_EQ(l_oDecoder.pendingBytes(), 3u);
  // The partial header kept completes into a packet.
  EXPECT_EQ(decodeAll(l_oDecoder, Bytes(kPingId1.begin() + 3, kPingId1.end())),
            std::vector<Packet>{makePacket(1, 0x01, 0, {})});
}

TEST(PacketDecoder, ResetForgetsPendingBytesAndRejections) {
  PacketDecoder l_oDecoder;
  // The frame of length 0 brings the rejection, and the ping without its last CRC byte brings the
  // pending bytes, so both counters are above zero before the reset.
  decodeAll(l_oDecoder, concat({rawFrame(1, 0, {}), Bytes(kPingId1.begin(), kPingId1.end() - 1)}));
  ASSERT_GT(l_oDecoder.pendingBytes(), 0u);
  ASSERT_GT(l_oDecoder.rejectedCount(), 0u);
  l_oDecoder.reset();
  EXPECT_EQ(l_oDecoder.pendingBytes(), 0u);
  EXPECT_EQ(l_oDecoder.rejectedCount(), 0u);
  // The byte that would have completed the ping gives nothing, which shows that the bytes
  // themselves are gone and not just the count.
  EXPECT_TRUE(decodeAll(l_oDecoder, {kPingId1.back()}).empty());
}

// Bytes biased toward the stuffing pattern, so most packets need stuffing.
Bytes randomParams(std::mt19937& p_oRng, std::size_t p_iMaxSize) {
  std::uniform_int_distribution<std::size_t> l_oSize(0, p_iMaxSize);
  std::uniform_int_distribution<int> l_oKind(0, 5);
  std::uniform_int_distribution<int> l_oByte(0, 255);
  Bytes l_vParams(l_oSize(p_oRng));
  for (uint8_t& l_uiByte : l_vParams) {
    const int l_iKind = l_oKind(p_oRng);
    // Of the six kinds, two give FF, two FD, one 00 and one any byte. Any three neighbours are
    // thus FF FF FD about once in 27 times, where even bytes would give it once in 16 million.
    l_uiByte = l_iKind < 2 ? 0xFF : l_iKind < 4 ? 0xFD : l_iKind < 5 ? 0x00 : l_oByte(p_oRng);
  }
  return l_vParams;
}

Packet randomPacket(std::mt19937& p_oRng) {
  std::uniform_int_distribution<int> l_oByte(0, 255);
  const uint8_t l_uiId = static_cast<uint8_t>(l_oByte(p_oRng));
  // Values below 128 out of 256 make half of the packets status packets, the only ones that get an
  // error.
  const bool l_bStatus = l_oByte(p_oRng) < 128;
  uint8_t l_uiInstruction = dynamixel::kStatus;
  uint8_t l_uiError = 0;
  if (l_bStatus) {
    l_uiError = static_cast<uint8_t>(l_oByte(p_oRng));
  } else {
    l_uiInstruction = static_cast<uint8_t>(l_oByte(p_oRng));
    // The instruction is drawn from all byte values and may hit the status code. It is replaced so
    // that this half holds instruction packets only.
    if (l_uiInstruction == dynamixel::kStatus) {
      l_uiInstruction = dynamixel::kWrite;
    }
  }
  return makePacket(l_uiId, l_uiInstruction, l_uiError, randomParams(p_oRng, 40));
}

TEST(PacketCodecProperty, StuffThenUnstuffGivesTheBodyBackAndLeavesNoHeader) {
  std::mt19937 l_oRng(propertySeed());
  const unsigned long l_iCount = propertyCount();
  for (unsigned long l_i = 0; l_i < l_iCount; ++l_i) {
    const Bytes l_vBody = randomParams(l_oRng, 60);
    const Bytes l_vStuffed = dynamixel::stuff(l_vBody);
    ASSERT_EQ(dynamixel::unstuff(l_vStuffed), l_vBody)
        << "seed " << propertySeed() << " case " << l_i;
    // Looks at four bytes at a time: an FF FF FD must be followed by FD. The sum on the left keeps
    // the comparison right for short bodies, where size() - 3 would wrap around.
    for (std::size_t l_j = 0; l_j + 3 < l_vStuffed.size(); ++l_j) {
      ASSERT_FALSE(l_vStuffed[l_j] == 0xFF && l_vStuffed[l_j + 1] == 0xFF &&
                   l_vStuffed[l_j + 2] == 0xFD && l_vStuffed[l_j + 3] != 0xFD)
          << "seed " << propertySeed() << " case " << l_i << " at " << l_j;
    }
  }
}

TEST(PacketCodecProperty, EncodedStreamsDecodeToTheSamePacketsInAnySplit) {
  std::mt19937 l_oRng(propertySeed());
  const unsigned long l_iCount = propertyCount();
  std::uniform_int_distribution<int> l_oPackets(1, 4);
  std::uniform_int_distribution<std::size_t> l_oChunk(1, 24);
  for (unsigned long l_i = 0; l_i < l_iCount; ++l_i) {
    std::vector<Packet> l_vExpected;
    Bytes l_vStream;
    const int l_iPackets = l_oPackets(l_oRng);
    for (int l_j = 0; l_j < l_iPackets; ++l_j) {
      l_vExpected.push_back(randomPacket(l_oRng));
      const Bytes l_vWire = encode(l_vExpected.back());
      l_vStream.insert(l_vStream.end(), l_vWire.begin(), l_vWire.end());
    }
    // One decoder serves all pieces of a stream, so a packet cut by a piece border has to be
    // completed from what the decoder kept.
    PacketDecoder l_oDecoder;
    std::vector<Packet> l_vDecoded;
    std::size_t l_iPos = 0;
    while (l_iPos < l_vStream.size()) {
      // The last piece is clamped to what is left, so the iterators below stay inside the stream.
      const std::size_t l_iChunk = std::min(l_oChunk(l_oRng), l_vStream.size() - l_iPos);
      const Bytes l_vPiece(l_vStream.begin() + static_cast<std::ptrdiff_t>(l_iPos),
                           l_vStream.begin() + static_cast<std::ptrdiff_t>(l_iPos + l_iChunk));
      const std::vector<Packet> l_vOut = decodeAll(l_oDecoder, l_vPiece);
      l_vDecoded.insert(l_vDecoded.end(), l_vOut.begin(), l_vOut.end());
      l_iPos += l_iChunk;
    }
    ASSERT_EQ(l_vDecoded, l_vExpected) << "seed " << propertySeed() << " case " << l_i;
    // The stream ends exactly with a packet, so nothing may be left waiting.
    ASSERT_EQ(l_oDecoder.pendingBytes(), 0u) << "seed " << propertySeed() << " case " << l_i;
  }
}

// What a decoder gives out and still holds after a stream fed in pieces that
// end at p_vCuts (ascending positions inside the stream).
struct Decoded {
  std::vector<Packet> vPackets;
  std::size_t iRejected = 0;
  std::size_t iPending = 0;
};

// Rejections and pending bytes count as well: two splits agree only if the decoder also dropped
// and kept the same amount.
bool operator==(const Decoded& p_oA, const Decoded& p_oB) {
  return p_oA.vPackets == p_oB.vPackets && p_oA.iRejected == p_oB.iRejected &&
         p_oA.iPending == p_oB.iPending;
}

void PrintTo(const Decoded& p_oDecoded, std::ostream* p_pOut) {
  *p_pOut << "rejected " << p_oDecoded.iRejected << ", pending " << p_oDecoded.iPending
          << ", packets";
  for (const Packet& l_oPacket : p_oDecoded.vPackets) {
    *p_pOut << ' ';
    dynamixel::PrintTo(l_oPacket, p_pOut);
  }
}

Decoded decodeSplit(const Bytes& p_vStream, const std::vector<std::size_t>& p_vCuts) {
  PacketDecoder l_oDecoder;
  Decoded l_oOut;
  std::size_t l_iFrom = 0;
  // Runs one round more than there are cuts, and the last piece ends at the end of the stream.
  // Cuts {4, 9} in 20 bytes give 0 to 4, 4 to 9 and 9 to 20; no cuts give the stream in one piece.
  // The cuts must ascend, or a piece would end before it begins.
  for (std::size_t l_iCut = 0; l_iCut <= p_vCuts.size(); ++l_iCut) {
    const std::size_t l_iTo = l_iCut < p_vCuts.size() ? p_vCuts[l_iCut] : p_vStream.size();
    // Each piece in its own block of exactly its size, so a read past it is caught.
    const Bytes l_vPiece(p_vStream.begin() + static_cast<std::ptrdiff_t>(l_iFrom),
                         p_vStream.begin() + static_cast<std::ptrdiff_t>(l_iTo));
    const std::vector<Packet> l_vOut = decodeAll(l_oDecoder, l_vPiece);
    l_oOut.vPackets.insert(l_oOut.vPackets.end(), l_vOut.begin(), l_vOut.end());
    l_iFrom = l_iTo;
  }
  l_oOut.iRejected = l_oDecoder.rejectedCount();
  l_oOut.iPending = l_oDecoder.pendingBytes();
  return l_oOut;
}

// Cuts at 1 to p_iSize - 1, which makes pieces of one byte: size 20 gives 19 cuts and 20 pieces.
// Sizes 0 and 1 give no cut.
std::vector<std::size_t> everyCut(std::size_t p_iSize) {
  std::vector<std::size_t> l_vCuts;
  for (std::size_t l_i = 1; l_i < p_iSize; ++l_i) {
    l_vCuts.push_back(l_i);
  }
  return l_vCuts;
}

// A write to ID 2 whose body holds the unstuffed bytes of a ping to ID 1: the
// ping ends first, so it is the packet in every split, and the write is cut off.
TEST(PacketDecoder, PacketInsideAnUnstuffedBodyComesOutTheSameInEverySplit) {
  // The outer length 0x0D = 13 counts the write instruction, the ten bytes of the ping and two CRC
  // bytes; with the 7 header bytes that is the whole stream of 20.
  const Bytes l_vStream = {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x0D, 0x00, 0x03, 0xFF, 0xFF,
                           0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E, 0x9F, 0x31};
  ASSERT_EQ(Bytes(l_vStream.begin() + 8, l_vStream.begin() + 18), kPingId1);
  const Decoded l_oWhole = decodeSplit(l_vStream, {});
  EXPECT_EQ(l_oWhole.vPackets, std::vector<Packet>{makePacket(1, dynamixel::kPing, 0, {})});
  // Byte by byte, the ping is complete after byte 18, before the write can be. Fed whole, all 20
  // bytes are there at the first next(). Only a rule that takes the packet ending first gives the
  // same result in both cases.
  EXPECT_EQ(decodeSplit(l_vStream, everyCut(l_vStream.size())), l_oWhole);
  for (std::size_t l_iCut = 1; l_iCut < l_vStream.size(); ++l_iCut) {
    EXPECT_EQ(decodeSplit(l_vStream, {l_iCut}), l_oWhole) << "cut " << l_iCut;
  }
}

// A stream of well-formed packets mixed with the faults a bus shows: packets
// cut short, corrupted bytes, noise rich in header bytes, bare headers with any
// length, and bodies that hold a whole packet unstuffed.
Bytes randomStream(std::mt19937& p_oRng) {
  std::uniform_int_distribution<int> l_oPieces(1, 6);
  std::uniform_int_distribution<int> l_oKind(0, 5);
  std::uniform_int_distribution<int> l_oByte(0, 255);
  Bytes l_vStream;
  const int l_iPieces = l_oPieces(p_oRng);
  for (int l_i = 0; l_i < l_iPieces; ++l_i) {
    Bytes l_vWire = encode(randomPacket(p_oRng));
    // Kinds 0 to 4 damage or replace the packet and kind 5 leaves it intact, so about one piece in
    // six is a good packet.
    switch (l_oKind(p_oRng)) {
      case 0:  // cut short
        // A frame has at least 10 bytes (7 header, instruction, two CRC), so the range from 1 to
        // size - 1 is valid and the result is both shorter and not empty.
        l_vWire.resize(std::uniform_int_distribution<std::size_t>(1, l_vWire.size() - 1)(p_oRng));
        break;
      case 1:  // one byte changed
        // The new byte can equal the old one, in which case the packet stays good.
        l_vWire[std::uniform_int_distribution<std::size_t>(0, l_vWire.size() - 1)(p_oRng)] =
            static_cast<uint8_t>(l_oByte(p_oRng));
        break;
      case 2:  // noise
        l_vWire = randomParams(p_oRng, 12);
        break;
      case 3:  // a bare header claiming any length
        // The remainder keeps the high length byte between 0 and 4, so the claim is at most 0x04FF
        // = 1279 bytes.
        l_vWire = {0xFF,
                   0xFF,
                   0xFD,
                   0x00,
                   static_cast<uint8_t>(l_oByte(p_oRng)),
                   static_cast<uint8_t>(l_oByte(p_oRng)),
                   static_cast<uint8_t>(l_oByte(p_oRng) % 5)};
        break;
      case 4: {  // a body holding a whole packet, unstuffed, with a CRC that fits
        // l_vWire is copied into the body here, before the outer frame replaces it. The body skips
        // the stuffing on purpose, so a full header and packet lie inside it.
        Bytes l_vBody = concat(
            {{dynamixel::kWrite}, randomParams(p_oRng, 4), l_vWire, randomParams(p_oRng, 4)});
        l_vWire = rawFrame(static_cast<uint8_t>(l_oByte(p_oRng)),
                           static_cast<uint16_t>(l_vBody.size() + 2), l_vBody);
        break;
      }
      default:
        break;
    }
    // Noise may be empty, so the stream can be empty too; decodeSplit then feeds a single piece of
    // no bytes.
    l_vStream.insert(l_vStream.end(), l_vWire.begin(), l_vWire.end());
  }
  return l_vStream;
}

TEST(PacketDecoderProperty, AnyStreamDecodesTheSameWholeByteByByteAndInRandomPieces) {
  std::mt19937 l_oRng(propertySeed());
  const unsigned long l_iCount = propertyCount();
  std::uniform_int_distribution<int> l_oCutChance(0, 7);
  for (unsigned long l_i = 0; l_i < l_iCount; ++l_i) {
    const Bytes l_vStream = randomStream(l_oRng);
    std::vector<std::size_t> l_vCuts;
    for (std::size_t l_iPos = 1; l_iPos < l_vStream.size(); ++l_iPos) {
      // A chance of one in eight at each position gives pieces of about eight bytes, often shorter
      // than a frame. Going through the positions in order keeps the cuts ascending, as
      // decodeSplit needs.
      if (l_oCutChance(l_oRng) == 0) {
        l_vCuts.push_back(l_iPos);
      }
    }
    // The stream is damaged at random, so there is no list of packets to expect. The result of the
    // undivided stream is the reference, and the test checks only that the split makes no
    // difference.
    const Decoded l_oWhole = decodeSplit(l_vStream, {});
    ASSERT_EQ(decodeSplit(l_vStream, everyCut(l_vStream.size())), l_oWhole)
        << "byte by byte, seed " << propertySeed() << " case " << l_i;
    ASSERT_EQ(decodeSplit(l_vStream, l_vCuts), l_oWhole)
        << "random pieces, seed " << propertySeed() << " case " << l_i;
  }
}

}  // namespace
