/*
 * Checks that an image's format and size can be read from its leading bytes, and how far a large
 * image may be reduced before drawing. For the first part, encoded or hand-altered bytes are
 * written to a temporary file and probed, and the outcome must be the expected size or a reason
 * containing a given phrase. The second part is a plain table of sizes and factors and needs no
 * files.
 */
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ImageProbe.h"
#include "TempDir.h"
#include "TestImages.h"

namespace {

using imageprobe::ImageFormat;
using imageprobe::ImageSize;

// A 37 x 21 image: the sides differ, so a swapped pair shows.
const cv::Mat kSmallImage(21, 37, CV_8UC3, cv::Scalar(10, 200, 30));

// Moves the frame header, which holds the size, about 60000 bytes into the file. A reader that
// looks at just a short first block would miss it and has to skip the segment by its length.
std::string jpegWithLargeSegment() {
  // An APP1 segment of 60000 bytes (as an EXIF block with a thumbnail) before the frame.
  const std::string l_sJpeg = encodedImage(kSmallImage, ".jpg");
  const std::uint32_t l_uiLength = 60000;
  std::string l_sSegment = "\xFF\xE1";
  // JPEG lengths are stored high byte first: 60000 is 0xEA60, so 0xEA goes before 0x60.
  l_sSegment.push_back(static_cast<char>(l_uiLength >> 8));
  l_sSegment.push_back(static_cast<char>(l_uiLength & 0xFF));
  // The length counts its own two bytes but not the marker, which leaves 59998 bytes of filling.
  l_sSegment += std::string(l_uiLength - 2, 'x');
  // The first two bytes are the start-of-image marker and must stay in front, so the segment goes
  // in right after them.
  return l_sJpeg.substr(0, 2) + l_sSegment + l_sJpeg.substr(2);
}

// Makes the BMP header claim a negative height, which the format uses for rows stored from the
// top. The pixel rows stay as they were, since the size is read from the header; the expected
// height is still +21.
std::string bmpStoredTopDown() {
  std::string l_sBmp = encodedImage(kSmallImage, ".bmp");
  const std::int32_t l_iHeight = -21;
  // The height is a little-endian 32-bit value at offset 22, so -21 (0xFFFFFFEB) is written as EB
  // FF FF FF. The cast to unsigned keeps the shifts free of sign extension.
  for (int l_iByte = 0; l_iByte < 4; ++l_iByte) {
    l_sBmp[22 + l_iByte] =
        static_cast<char>((static_cast<std::uint32_t>(l_iHeight) >> (8 * l_iByte)) & 0xFF);
  }
  return l_sBmp;
}

struct ProbeCase {
  const char* sName;
  std::string sBytes;
  std::optional<ImageSize> oSize;  // nothing: refused
  const char* sReason;             // part of the reason when refused
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages, instead
// of dumping the bytes of the struct.
void PrintTo(const ProbeCase& p_oCase, std::ostream* p_pOut) { *p_pOut << p_oCase.sName; }

class ImageProbeReads : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ImageProbeReads, SizeFromTheHeaderOrAReason) {
  TempDir l_oDir;
  ASSERT_FALSE(l_oDir.path().empty());
  // The name has no extension, so the format has to be recognised from the content.
  const std::string l_sPath = l_oDir.file("image");
  ASSERT_TRUE(writeBytes(l_sPath, GetParam().sBytes));
  std::string l_sReason;
  const std::optional<ImageSize> l_oSize = imageprobe::readImageSize(l_sPath, l_sReason);
  if (GetParam().oSize) {
    ASSERT_TRUE(l_oSize.has_value()) << l_sReason;
    EXPECT_EQ(l_oSize->eFormat, GetParam().oSize->eFormat);
    EXPECT_EQ(l_oSize->iWidth, GetParam().oSize->iWidth);
    EXPECT_EQ(l_oSize->iHeight, GetParam().oSize->iHeight);
  } else {
    EXPECT_FALSE(l_oSize.has_value());
    // A phrase is enough here, so the rest of the wording may change without touching the table.
    EXPECT_NE(l_sReason.find(GetParam().sReason), std::string::npos) << l_sReason;
  }
}

// The 100000 x 100000 PNG must be answered from its header: decoded at three bytes a pixel it
// would take 30 GB. A width of 0 is refused even though the header can be read. The four bytes of
// JpegWithoutFrame are a start and an end marker with nothing between them.
INSTANTIATE_TEST_SUITE_P(
    Headers, ImageProbeReads,
    ::testing::Values(
        ProbeCase{"Png", encodedImage(kSmallImage, ".png"), ImageSize{ImageFormat::Png, 37, 21},
                  ""},
        ProbeCase{"PngClaimingHugeSize", pngClaiming(100000, 100000),
                  ImageSize{ImageFormat::Png, 100000, 100000}, ""},
        ProbeCase{"Jpeg", encodedImage(kSmallImage, ".jpg"), ImageSize{ImageFormat::Jpeg, 37, 21},
                  ""},
        ProbeCase{"JpegWithLargeSegmentFirst", jpegWithLargeSegment(),
                  ImageSize{ImageFormat::Jpeg, 37, 21}, ""},
        ProbeCase{"Bmp", encodedImage(kSmallImage, ".bmp"), ImageSize{ImageFormat::Bmp, 37, 21},
                  ""},
        ProbeCase{"BmpStoredTopDown", bmpStoredTopDown(), ImageSize{ImageFormat::Bmp, 37, 21}, ""},
        ProbeCase{"PngCutShort", kPngSignature + "\x00\x00", std::nullopt, "cut short"},
        ProbeCase{"PngOfNoWidth", pngClaiming(0, 5), std::nullopt, "no size"},
        ProbeCase{"JpegWithoutFrame", std::string("\xFF\xD8\xFF\xD9", 4), std::nullopt,
                  "no frame header"},
        ProbeCase{"JpegCutInASegment", encodedImage(kSmallImage, ".jpg").substr(0, 30),
                  std::nullopt, "JPEG"},
        ProbeCase{"Gif", "GIF89a\x05\x00\x05\x00", std::nullopt, "not a PNG, JPEG or BMP"},
        ProbeCase{"Text", "not an image\n", std::nullopt, "not a PNG, JPEG or BMP"},
        ProbeCase{"Empty", "", std::nullopt, "not a PNG, JPEG or BMP"}),
    [](const ::testing::TestParamInfo<ProbeCase>& p_oInfo) { return p_oInfo.param.sName; });

TEST(ImageProbe, MissingFileCannotBeOpened) {
  std::string l_sReason;
  EXPECT_FALSE(imageprobe::readImageSize("no/such/image.png", l_sReason).has_value());
  // The whole text is compared here, unlike in the table above.
  EXPECT_EQ(l_sReason, "cannot open it");
}

struct ReductionCase {
  std::int64_t iWidth;
  std::int64_t iHeight;
  int iFactor;
};

class ImageProbeReduction : public ::testing::TestWithParam<ReductionCase> {};

// The drawing needs 4 px/mm of its 80 x 50 mm, whichever way the image is turned.
TEST_P(ImageProbeReduction, LargestFactorThatKeepsTheResolutionTheDrawingNeeds) {
  EXPECT_EQ(imageprobe::reductionFactor(GetParam().iWidth, GetParam().iHeight), GetParam().iFactor)
      << GetParam().iWidth << " x " << GetParam().iHeight;
}

// 4 px/mm of 80 x 50 mm is 320 x 200 px, so 640 x 400 can be halved and 639 x 399 cannot. The
// factors are powers of two: 2559 x 1599 has 31.99 px/mm, nearly 8 times the need, yet gets 4 and
// not 7. They stop at 8, however large the image is. For 400 x 800, 10 px/mm halved leaves 5,
// while a factor of 4 would leave 2.5.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageProbeReduction,
    ::testing::Values(ReductionCase{160, 100, 1}, ReductionCase{639, 399, 1},
                      ReductionCase{640, 400, 2}, ReductionCase{1280, 800, 4},
                      ReductionCase{2559, 1599, 4}, ReductionCase{2560, 1600, 8},
                      ReductionCase{20000, 20000, 8},
                      // Upright it has 16 px/mm, turned 10: the turned image decides.
                      ReductionCase{400, 800, 2}, ReductionCase{1, 1, 1}));

}  // namespace
