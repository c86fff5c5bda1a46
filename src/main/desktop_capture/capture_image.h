// Pixel work and geometry of one desktop capture: where the window lies in the screenshot, the cut-out,
// the thumbnail, the WebP files and their data URLs.
#pragma once

#include "desktop_capture/backend.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qly::desktop {

constexpr uint32_t THUMBNAIL_MAX_WIDTH = 72;
constexpr float THUMBNAIL_QUALITY = 75.0f;
constexpr uint32_t WEBP_MAX_DIMENSION = 16383;

struct PixelRect {
  uint32_t left = 0, top = 0, width = 0, height = 0;
};

struct MonitorGeometry {
  int32_t x = 0, y = 0;
  uint32_t width = 1, height = 1;  // never 0
};

// The window's frame mapped into the iw x ih screenshot of its monitor and clipped to it; nullopt when
// nothing of the frame lies on the image.
std::optional<PixelRect> frame_in_image(uint32_t iw, uint32_t ih, const MonitorGeometry& monitor, const Frame& frame);

// The target box placed in the middle of a W x H capture.
struct TargetBox {
  double x, y, w, h;
  double click_x, click_y;
};
TargetBox target_box(uint32_t W, uint32_t H);

struct Size {
  uint32_t width, height;
};
Size thumbnail_size(uint32_t W, uint32_t H);

// The caller guarantees that the rectangle lies inside the image and is at least 1 x 1.
std::vector<uint8_t> crop_rgba(const std::vector<uint8_t>& src, uint32_t src_width, const PixelRect& r);
// Box filter; tw <= w and th <= h.
std::vector<uint8_t> downscale_box(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t tw, uint32_t th);

std::string base64_encode(const uint8_t* data, size_t n);
inline std::string base64_encode(const std::vector<uint8_t>& v) { return base64_encode(v.data(), v.size()); }

// Lossless, or lossy at THUMBNAIL_QUALITY. The error text says why the encoder refused.
Outcome<std::vector<uint8_t>> encode_webp(const uint8_t* rgba, uint32_t w, uint32_t h, bool lossless);

std::string webp_data_url(const std::vector<uint8_t>& webp);

}  // namespace qly::desktop
