// Reads the first picture of an image or video file with the media libraries' own decoders, as a
// packed BGR bitmap: how tests look at pictures that the program wrote or the screen showed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "BitmapConverter.h"

namespace talvoro::testing {

// Null with `error` set when the file has no decodable picture.
std::unique_ptr<TBitmap> ReadFirstPicture(const std::filesystem::path& path, std::string& error);

// Mean of all channel values, 0 (black) to 255.
double MeanBrightness(const TBitmap& picture);
// Mean absolute difference per channel value of two pictures of one size.
double MeanDifference(const TBitmap& a, const TBitmap& b);

} // namespace talvoro::testing
