#pragma once

#include <string>

#include <opencv2/core.hpp>

// Decoding an image for the tracer within bounded memory, one way for every program that must
// see what the tracer sees (the tracer itself, the plotter's bench).
namespace imageprobe {

// The image at p_sPath as 8-bit BGR: its size read from the header first, refused above
// kMaxImagePixels, decoded reduced (reductionFactor) where it has more pixels than the
// drawing needs (as one grey channel then, turned back into BGR). An empty matrix, with a
// one-line reason in p_sError that names the file, when it cannot be read or is too large.
cv::Mat decodeImage(const std::string& p_sPath, std::string& p_sError);

}  // namespace imageprobe
