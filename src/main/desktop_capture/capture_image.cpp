/*
 * Turns raw RGBA screenshots into cropped, shrunken and WebP-encoded images, and works out where a
 * window lies within a screenshot. The rectangle from frame_in_image is in image pixels and fits
 * crop_rgba for the same image; the size from thumbnail_size fits downscale_box. Encoded bytes can
 * then be wrapped as a data URL. The functions share no state, and pixel buffers are tightly
 * packed, four bytes per pixel.
 */
#include "desktop_capture/capture_image.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qly::desktop {

namespace {

// Window and monitor coordinates are combined as 32-bit signed integers that wrap, as the system's
// own arithmetic does; defined here through unsigned arithmetic.
int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// Converting an out-of-range double to an integer is undefined in C++, so NaN and both ends are
// handled before the cast.
int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The limit itself is a valid result, because right and bottom edges are exclusive. The 64-bit
// type holds limits above the int32 range.
int64_t clamp_edge(double scaled, uint32_t limit) {
  return std::clamp<int64_t>(saturate_i32(std::round(scaled)), 0, static_cast<int64_t>(limit));
}

}  // namespace

// Moves the frame to the monitor's origin, scales its edges and clips them to the image. With a
// 3840x2160 image of a 1920x1080 monitor at (1920, 0), a 400x300 window at (1820, 100) has edges
// -100 to 300 and 100 to 400; doubled and clipped they give left 0, top 200, width 600, height
// 600.
std::optional<PixelRect> frame_in_image(uint32_t iw, uint32_t ih, const MonitorGeometry& m, const Frame& f) {
  // A monitor size of zero is treated as 1 to avoid dividing by zero.
  double sx = static_cast<double>(iw) / static_cast<double>(std::max<uint32_t>(m.width, 1));
  double sy = static_cast<double>(ih) / static_cast<double>(std::max<uint32_t>(m.height, 1));
  int32_t ox = wrap_sub(f.x, m.x), oy = wrap_sub(f.y, m.y);
  int32_t fx = wrap_add(ox, static_cast<int32_t>(f.width)), fy = wrap_add(oy, static_cast<int32_t>(f.height));
  int64_t left = clamp_edge(ox * sx, iw), right = clamp_edge(fx * sx, iw);
  int64_t top = clamp_edge(oy * sy, ih), bottom = clamp_edge(fy * sy, ih);
  // A window wholly outside the monitor has both edges clipped to the same value, so there is
  // nothing to crop.
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right - left),
                   static_cast<uint32_t>(bottom - top)};
}

// A centred box of 18% by 6% of the image, held between 80 and 320 wide and 32 and 90 high. For
// 1920x1080 the width 345.6 is cut to 320 and the height is 64.8, so the box starts at (800,
// 507.6) with its centre at (960, 540).
TargetBox target_box(uint32_t W, uint32_t H) {
  double rw = std::min(320.0, std::max(80.0, 0.18 * W));
  double rh = std::min(90.0, std::max(32.0, 0.06 * H));
  double x = (W - rw) * 0.5, y = (H - rh) * 0.5;
  return TargetBox{x, y, rw, rh, x + rw * 0.5, y + rh * 0.5};
}

// Never enlarges. The height follows the width's ratio, rounded down, with a 64-bit product so
// that it cannot overflow. A very flat image still gets a height of 1.
Size thumbnail_size(uint32_t W, uint32_t H) {
  uint32_t tw = std::min(W, THUMBNAIL_MAX_WIDTH);
  uint32_t th = W ? static_cast<uint32_t>((uint64_t(H) * tw) / W) : 0;
  return Size{tw, std::max<uint32_t>(th, 1)};
}

// The rectangle must lie inside the source; nothing here checks it.
std::vector<uint8_t> crop_rgba(const std::vector<uint8_t>& src, uint32_t src_width, const PixelRect& r) {
  std::vector<uint8_t> out(size_t(r.width) * r.height * 4);
  const size_t row_bytes = size_t(r.width) * 4;
  for (uint32_t row = 0; row < r.height; ++row) {
    const uint8_t* from = src.data() + ((size_t(r.top) + row) * src_width + r.left) * 4;
    std::copy(from, from + row_bytes, out.data() + row * row_bytes);
  }
  return out;
}

// Averages the block of source pixels behind each target pixel, channel by channel and rounding
// down. Blocks meet without gaps when shrinking: 5 columns onto 2 give columns 0-1 and 2-4. The y0
// + 1 and x0 + 1 bounds keep a block at least one pixel wide when the target is larger than the
// source.
std::vector<uint8_t> downscale_box(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  std::vector<uint8_t> out(size_t(tw) * th * 4);
  for (uint32_t j = 0; j < th; ++j) {
    uint64_t y0 = uint64_t(h) * j / th;
    uint64_t y1 = std::min<uint64_t>(h, std::max<uint64_t>(uint64_t(h) * (j + 1) / th, y0 + 1));
    for (uint32_t i = 0; i < tw; ++i) {
      uint64_t x0 = uint64_t(w) * i / tw;
      uint64_t x1 = std::min<uint64_t>(w, std::max<uint64_t>(uint64_t(w) * (i + 1) / tw, x0 + 1));
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* p = src.data() + (y * w + x0) * 4;
        for (uint64_t x = x0; x < x1; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      uint64_t n = (y1 - y0) * (x1 - x0);
      uint8_t* o = out.data() + (size_t(j) * tw + i) * 4;
      // The count is zero only when the source has no pixels.
      for (int c = 0; c < 4; ++c) o[c] = n ? static_cast<uint8_t>(sum[c] / n) : 0;
    }
  }
  return out;
}

std::string base64_encode(const uint8_t* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over; missing bits count as zero and padding completes the group of
  // four. The single byte 0x4D gives indexes 19 and 16, hence "TQ==".
  if (i < n) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += (i + 1 < n) ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {
const char* encoder_error(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the image is too large for WebP";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the encoded image is too large";
    case VP8_ENC_ERROR_USER_ABORT: return "encoding was aborted";
    default: return "the encoder failed";
  }
}
}  // namespace

Outcome<std::vector<uint8_t>> encode_webp(const uint8_t* rgba, uint32_t w, uint32_t h, bool lossless) {
  using R = Outcome<std::vector<uint8_t>>;
  // This limit also keeps the row stride of w * 4 well within an int below.
  if (w == 0 || h == 0 || w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
    return R::fail("the image is " + std::to_string(w) + " x " + std::to_string(h) +
                   " pixels; WebP holds at most 16383 in each direction");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return R::fail("the WebP library does not match its headers");
  config.lossless = lossless ? 1 : 0;
  config.quality = THUMBNAIL_QUALITY;  // 75 for both: the lossless effort, the thumbnail's quality
  config.alpha_compression = lossless ? 0 : 1;
  if (!WebPValidateConfig(&config)) return R::fail("invalid encoder settings");

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return R::fail("the WebP library does not match its headers");
  // Lossless encoding works on ARGB samples and lossy on YUV, so the import fills the matching
  // buffer.
  pic.use_argb = lossless ? 1 : 0;
  pic.width = static_cast<int>(w);
  pic.height = static_cast<int>(h);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  // From here on failures are stored instead of returned, so that the picture and writer are freed
  // on every path.
  R result;
  if (!WebPPictureImportRGBA(&pic, rgba, static_cast<int>(w * 4))) {
    result = R::fail(encoder_error(pic.error_code));
  } else if (!WebPEncode(&config, &pic)) {
    result = R::fail(encoder_error(pic.error_code));
  } else {
    // The bytes are copied out because the writer's memory is released below.
    result = R::ok(std::vector<uint8_t>(writer.mem, writer.mem + writer.size));
  }
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return result;
}

std::string webp_data_url(const std::vector<uint8_t>& webp) { return "data:image/webp;base64," + base64_encode(webp); }

}  // namespace qly::desktop
