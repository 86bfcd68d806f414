#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace imageprobe {

// Decodes the image file at p_sPath within bounded memory: its size from the header, refused
// above c_iMaxImagePixels, decoded reduced where it has more pixels than the drawing needs (as
// one grey channel then, turned back into the 8-bit BGR that the pipeline takes). An empty
// matrix, with the reason in p_sError as one line naming the file as p_sName, when it cannot
// be read or is too large.
cv::Mat readBoundedImage(const std::string& p_sPath, const std::string& p_sName,
                         std::string& p_sError);

}  // namespace imageprobe
