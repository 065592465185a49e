// PNG files of pixel buffers (libpng), for golden pictures and for saving a
// picture a person should look at. Failures throw std::runtime_error.
#pragma once

#include <string>

#include "gfx/pixel_buffer.h"

namespace qlx::gfx {

void WritePng(const std::string& path, const PixelBuffer& buffer);
PixelBuffer ReadPng(const std::string& path);

}  // namespace qlx::gfx
