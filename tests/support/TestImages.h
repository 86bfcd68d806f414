#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

// Image files for the tests of the image tools, small on disk however many pixels they hold.

inline void appendBigEndian(std::string& p_sBytes, std::uint32_t p_uiValue) {
  for (int l_iShift = 24; l_iShift >= 0; l_iShift -= 8) {
    p_sBytes.push_back(static_cast<char>((p_uiValue >> l_iShift) & 0xFF));
  }
}

// One PNG chunk: length, type, data, CRC of type and data.
inline std::string pngChunk(const std::string& p_sType, const std::string& p_sData) {
  std::string l_sChunk;
  appendBigEndian(l_sChunk, static_cast<std::uint32_t>(p_sData.size()));
  const std::string l_sBody = p_sType + p_sData;
  l_sChunk += l_sBody;
  appendBigEndian(
      l_sChunk, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(l_sBody.data()),
                                                 static_cast<uInt>(l_sBody.size()))));
  return l_sChunk;
}

inline std::string pngHeaderChunk(std::uint32_t p_uiWidth, std::uint32_t p_uiHeight) {
  std::string l_sData;
  appendBigEndian(l_sData, p_uiWidth);
  appendBigEndian(l_sData, p_uiHeight);
  l_sData += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  return pngChunk("IHDR", l_sData);
}

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// A valid PNG of one grey pixel whose header claims p_uiWidth x p_uiHeight: a few dozen
// bytes, as a decoder sees a huge image until it reads the data.
inline std::string pngClaiming(std::uint32_t p_uiWidth, std::uint32_t p_uiHeight) {
  const unsigned char l_aRow[2] = {0, 0};  // filter byte, pixel
  std::vector<unsigned char> l_vDeflated(compressBound(sizeof(l_aRow)));
  uLongf l_iSize = static_cast<uLongf>(l_vDeflated.size());
  compress(l_vDeflated.data(), &l_iSize, l_aRow, sizeof(l_aRow));
  return kPngSignature + pngHeaderChunk(p_uiWidth, p_uiHeight) +
         pngChunk("IDAT", std::string(l_vDeflated.begin(), l_vDeflated.begin() + l_iSize)) +
         pngChunk("IEND", "");
}

// Writes a real 8-bit grey PNG, black with p_oWhite white, compressed row by row: a
// 20000 x 20000 image takes a few hundred kB on disk and one row in memory. False when the
// file cannot be written.
inline bool writeGreyPng(const std::string& p_sPath, int p_iWidth, int p_iHeight,
                         const cv::Rect& p_oWhite) {
  z_stream l_oStream{};
  if (deflateInit(&l_oStream, Z_BEST_SPEED) != Z_OK) {
    return false;
  }
  std::string l_sData;
  std::vector<unsigned char> l_vRow(static_cast<std::size_t>(p_iWidth) + 1);
  std::vector<unsigned char> l_vOut(1 << 16);
  for (int l_iRow = 0; l_iRow <= p_iHeight; ++l_iRow) {
    const bool l_bLast = l_iRow == p_iHeight;
    std::fill(l_vRow.begin(), l_vRow.end(), 0);
    if (!l_bLast && l_iRow >= p_oWhite.y && l_iRow < p_oWhite.y + p_oWhite.height) {
      std::fill(l_vRow.begin() + 1 + p_oWhite.x, l_vRow.begin() + 1 + p_oWhite.x + p_oWhite.width,
                255);
    }
    l_oStream.next_in = l_vRow.data();
    l_oStream.avail_in = l_bLast ? 0 : static_cast<uInt>(l_vRow.size());
    do {
      l_oStream.next_out = l_vOut.data();
      l_oStream.avail_out = static_cast<uInt>(l_vOut.size());
      deflate(&l_oStream, l_bLast ? Z_FINISH : Z_NO_FLUSH);
      l_sData.append(reinterpret_cast<const char*>(l_vOut.data()),
                     l_vOut.size() - l_oStream.avail_out);
    } while (l_oStream.avail_out == 0);
  }
  deflateEnd(&l_oStream);
  std::ofstream l_oOut(p_sPath, std::ios::binary);
  l_oOut << kPngSignature
         << pngHeaderChunk(static_cast<std::uint32_t>(p_iWidth),
                           static_cast<std::uint32_t>(p_iHeight))
         << pngChunk("IDAT", l_sData) << pngChunk("IEND", "");
  l_oOut.close();
  return !l_oOut.fail();
}

// The bytes of p_oImage encoded for the file name ending p_sExtension (".jpg", ".bmp").
inline std::string encodedImage(const cv::Mat& p_oImage, const std::string& p_sExtension) {
  std::vector<uchar> l_vBytes;
  cv::imencode(p_sExtension, p_oImage, l_vBytes);
  return std::string(l_vBytes.begin(), l_vBytes.end());
}

inline bool writeBytes(const std::string& p_sPath, const std::string& p_sBytes) {
  std::ofstream l_oOut(p_sPath, std::ios::binary);
  l_oOut << p_sBytes;
  l_oOut.close();
  return !l_oOut.fail();
}
