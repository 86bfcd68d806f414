/*
 * Turns an image file into an 8-bit BGR matrix, or into an empty one with a reason, by judging the
 * size in its header before the decoder allocates anything for the pixels.
 */
#include "ImageDecode.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProbe.h"

namespace imageprobe {

namespace {

constexpr double kMegapixel = 1e6;

}  // namespace

cv::Mat decodeImage(const std::string& p_sPath, std::string& p_sError) {
  std::string l_sReason;
  const std::optional<ImageSize> l_oSize = readImageSize(p_sPath, l_sReason);
  // Where the path names no file or a directory, that is the reason a person can act on.
  std::error_code l_oError;
  // The error_code overload does not throw on a failed lookup. Any status other than the two
  // tested here leaves the reason from readImageSize as it is.
  const std::filesystem::file_status l_oStatus = std::filesystem::status(p_sPath, l_oError);
  if (l_oStatus.type() == std::filesystem::file_type::not_found) {
    l_sReason = "there is no such file";
  } else if (l_oStatus.type() == std::filesystem::file_type::directory) {
    l_sReason = "it is a directory";
  }
  if (!l_oSize) {
    p_sError = "cannot read an image from '" + p_sPath + "': " + l_sReason;
    return cv::Mat();
  }
  if (l_oSize->iWidth * l_oSize->iHeight > kMaxImagePixels) {
    std::ostringstream l_oText;
    l_oText << "'" << p_sPath << "' is " << l_oSize->iWidth << " x " << l_oSize->iHeight
            << " pixels, above the limit of " << static_cast<double>(kMaxImagePixels) / kMegapixel
            << " megapixels";
    p_sError = l_oText.str();
    return cv::Mat();
  }
  // A 4000 x 3000 image has 60 px/mm in the drawing area; halving stops at 8, which still leaves
  // 7.5 px/mm, so it is decoded as 500 x 375.
  const int l_iFactor = reductionFactor(l_oSize->iWidth, l_oSize->iHeight);
  cv::Mat l_oImage;
  if (l_iFactor == 1) {
    l_oImage = cv::imread(p_sPath, cv::IMREAD_COLOR);
  } else {
    const int l_iFlag = l_iFactor == 2   ? cv::IMREAD_REDUCED_GRAYSCALE_2
                        : l_iFactor == 4 ? cv::IMREAD_REDUCED_GRAYSCALE_4
                                         : cv::IMREAD_REDUCED_GRAYSCALE_8;
    const cv::Mat l_oGrey = cv::imread(p_sPath, l_iFlag);
    // cvtColor throws on an empty matrix, so a failed reduced decode skips it and reaches the
    // common check below with l_oImage still empty.
    if (!l_oGrey.empty()) {
      cv::cvtColor(l_oGrey, l_oImage, cv::COLOR_GRAY2BGR);
    }
  }
  if (l_oImage.empty()) {
    p_sError = "cannot read an image from '" + p_sPath + "'";
  }
  return l_oImage;
}

}  // namespace imageprobe
