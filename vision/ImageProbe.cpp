#include "ImageProbe.h"

#include <algorithm>
#include <array>
#include <fstream>

// OpenCV 4.6 has no call that reports an image's size without decoding it (cv::ImageCollection
// came later), and its own size check lets a gigapixel through before it allocates. The few
// header fields needed are read here instead; only the formats read this way are accepted.
namespace imageprobe {

namespace {

constexpr double kDrawingWidthMm = 80.0;
constexpr double kDrawingHeightMm = 50.0;
constexpr int kMaxReduction = 8;

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kPngIhdrEnd = 24;  // signature, chunk length and type, width, height
constexpr std::size_t kBmpCoreHeaderSize = 12;
constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::size_t kBmpInfoHeaderEnd = 26;  // file header, header size, width, height

std::uint32_t bigEndian(const unsigned char* p_pBytes, int p_iCount) {
  std::uint32_t l_uiValue = 0;
  for (int l_iIndex = 0; l_iIndex < p_iCount; ++l_iIndex) {
    l_uiValue = (l_uiValue << 8) | p_pBytes[l_iIndex];
  }
  return l_uiValue;
}

std::uint32_t littleEndian(const unsigned char* p_pBytes, int p_iCount) {
  std::uint32_t l_uiValue = 0;
  for (int l_iIndex = p_iCount - 1; l_iIndex >= 0; --l_iIndex) {
    l_uiValue = (l_uiValue << 8) | p_pBytes[l_iIndex];
  }
  return l_uiValue;
}

// Reads exactly p_iCount bytes at the stream's position; false at the end of the file.
bool readBytes(std::ifstream& p_oIn, unsigned char* p_pBytes, std::size_t p_iCount) {
  p_oIn.read(reinterpret_cast<char*>(p_pBytes), static_cast<std::streamsize>(p_iCount));
  return static_cast<std::size_t>(p_oIn.gcount()) == p_iCount;
}

bool isJpegFrameMarker(unsigned char p_uiMarker) {
  // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return p_uiMarker >= 0xC0 && p_uiMarker <= 0xCF && p_uiMarker != 0xC4 && p_uiMarker != 0xC8 &&
         p_uiMarker != 0xCC;
}

// Walks the segments after SOI up to the first frame header, which holds the size.
std::optional<ImageSize> jpegSize(std::ifstream& p_oIn, std::string& p_sError) {
  while (true) {
    unsigned char l_aMarker[2] = {};
    if (!readBytes(p_oIn, l_aMarker, 1) || l_aMarker[0] != 0xFF) {
      p_sError = "its JPEG header is broken";
      return std::nullopt;
    }
    do {  // fill bytes 0xFF may precede a marker
      if (!readBytes(p_oIn, l_aMarker + 1, 1)) {
        p_sError = "its JPEG header is cut short";
        return std::nullopt;
      }
    } while (l_aMarker[1] == 0xFF);
    const unsigned char l_uiMarker = l_aMarker[1];
    if (l_uiMarker == 0x01 || (l_uiMarker >= 0xD0 && l_uiMarker <= 0xD7)) {
      continue;  // no length follows these
    }
    if (l_uiMarker == 0xD9 || l_uiMarker == 0xDA) {
      p_sError = "its JPEG data has no frame header";
      return std::nullopt;
    }
    unsigned char l_aLength[2] = {};
    if (!readBytes(p_oIn, l_aLength, 2) || bigEndian(l_aLength, 2) < 2) {
      p_sError = "its JPEG header is cut short";
      return std::nullopt;
    }
    const std::uint32_t l_uiLength = bigEndian(l_aLength, 2);
    if (isJpegFrameMarker(l_uiMarker)) {
      unsigned char l_aFrame[5] = {};  // precision, height, width
      if (l_uiLength < 2 + sizeof(l_aFrame) || !readBytes(p_oIn, l_aFrame, sizeof(l_aFrame))) {
        p_sError = "its JPEG frame header is cut short";
        return std::nullopt;
      }
      ImageSize l_oSize;
      l_oSize.eFormat = ImageFormat::Jpeg;
      l_oSize.iHeight = bigEndian(l_aFrame + 1, 2);
      l_oSize.iWidth = bigEndian(l_aFrame + 3, 2);
      return l_oSize;
    }
    p_oIn.seekg(static_cast<std::streamoff>(l_uiLength - 2), std::ios::cur);
  }
}

}  // namespace

std::optional<ImageSize> readImageSize(const std::string& p_sPath, std::string& p_sError) {
  std::ifstream l_oIn(p_sPath, std::ios::binary);
  if (!l_oIn.is_open()) {
    p_sError = "cannot open it";
    return std::nullopt;
  }
  std::array<unsigned char, kBmpInfoHeaderEnd> l_aHead = {};
  l_oIn.read(reinterpret_cast<char*>(l_aHead.data()), l_aHead.size());
  const std::size_t l_iHave = static_cast<std::size_t>(l_oIn.gcount());
  l_oIn.clear();

  std::optional<ImageSize> l_oSize;
  if (l_iHave >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), l_aHead.begin())) {
    const char* l_sIhdr = "IHDR";
    if (l_iHave < kPngIhdrEnd || !std::equal(l_sIhdr, l_sIhdr + 4, &l_aHead[12])) {
      p_sError = "its PNG header is cut short";
      return std::nullopt;
    }
    l_oSize = ImageSize{ImageFormat::Png, bigEndian(&l_aHead[16], 4), bigEndian(&l_aHead[20], 4)};
  } else if (l_iHave >= 3 && l_aHead[0] == 0xFF && l_aHead[1] == 0xD8 && l_aHead[2] == 0xFF) {
    l_oIn.seekg(2);
    l_oSize = jpegSize(l_oIn, p_sError);
    if (!l_oSize) {
      return std::nullopt;
    }
  } else if (l_iHave >= 2 && l_aHead[0] == 'B' && l_aHead[1] == 'M') {
    if (l_iHave < kBmpFileHeaderSize + 4) {
      p_sError = "its BMP header is cut short";
      return std::nullopt;
    }
    const std::uint32_t l_uiHeaderSize = littleEndian(&l_aHead[kBmpFileHeaderSize], 4);
    ImageSize l_oBmp;
    l_oBmp.eFormat = ImageFormat::Bmp;
    if (l_uiHeaderSize == kBmpCoreHeaderSize && l_iHave >= 22) {
      l_oBmp.iWidth = littleEndian(&l_aHead[18], 2);
      l_oBmp.iHeight = littleEndian(&l_aHead[20], 2);
    } else if (l_uiHeaderSize > kBmpCoreHeaderSize && l_iHave >= kBmpInfoHeaderEnd) {
      // Signed; a negative height means rows stored top-down.
      l_oBmp.iWidth = static_cast<std::int32_t>(littleEndian(&l_aHead[18], 4));
      l_oBmp.iHeight = static_cast<std::int32_t>(littleEndian(&l_aHead[22], 4));
      l_oBmp.iHeight = l_oBmp.iHeight < 0 ? -l_oBmp.iHeight : l_oBmp.iHeight;
    } else {
      p_sError = "its BMP header is cut short";
      return std::nullopt;
    }
    l_oSize = l_oBmp;
  } else {
    p_sError = "it is not a PNG, JPEG or BMP file";
    return std::nullopt;
  }
  if (l_oSize->iWidth <= 0 || l_oSize->iHeight <= 0) {
    p_sError = "its header states no size";
    return std::nullopt;
  }
  return l_oSize;
}

int reductionFactor(std::int64_t p_iWidth, std::int64_t p_iHeight) {
  const double l_fWidth = static_cast<double>(p_iWidth);
  const double l_fHeight = static_cast<double>(p_iHeight);
  const double l_fUpright = std::max(l_fWidth / kDrawingWidthMm, l_fHeight / kDrawingHeightMm);
  const double l_fTurned = std::max(l_fHeight / kDrawingWidthMm, l_fWidth / kDrawingHeightMm);
  const double l_fPixelsPerMm = std::min(l_fUpright, l_fTurned);
  int l_iFactor = 1;
  while (l_iFactor < kMaxReduction && l_fPixelsPerMm / (2 * l_iFactor) >= kWantedPixelsPerMm) {
    l_iFactor *= 2;
  }
  return l_iFactor;
}

}  // namespace imageprobe
