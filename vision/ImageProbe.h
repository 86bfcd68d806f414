#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the image tracer learns about an image file before it decodes it: the size from the
// file's header, and how far to reduce it while decoding, so that no file can make the
// decoder allocate more than a bounded amount of memory.
namespace imageprobe {

// Largest image the tracer decodes [pixels]: 40 megapixels, about 40 MB as one grey channel.
inline constexpr std::int64_t kMaxImagePixels = 40'000'000;

// Resolution the 80 x 50 mm drawing needs [px/mm]: a pixel of 0.25 mm is finer than the step
// of about 0.5 mm that a servo step gives at the tip of a 10 cm link.
inline constexpr double kWantedPixelsPerMm = 4.0;

enum class ImageFormat { Png, Jpeg, Bmp };

struct ImageSize {
  ImageFormat eFormat = ImageFormat::Png;
  std::int64_t iWidth = 0;   // [px] as the header states it
  std::int64_t iHeight = 0;  // [px]
};

// Reads the width and height from the header of a PNG, JPEG (baseline, progressive or
// lossless frame) or BMP file, recognised by its first bytes as the decoder recognises it.
// Nothing, with a one-line reason in p_sError, when the file cannot be opened, is of another
// format, or its header is cut short or states no size (a side of 0).
std::optional<ImageSize> readImageSize(const std::string& p_sPath, std::string& p_sError);

// The reduction (1, 2, 4 or 8) to decode an image of this size with: the largest that still
// leaves at least kWantedPixelsPerMm in the 80 x 50 mm drawing, whichever way the image is
// turned (a JPEG's orientation tag may swap its sides).
int reductionFactor(std::int64_t p_iWidth, std::int64_t p_iHeight);

}  // namespace imageprobe
