/*
 * Captures the part of a monitor that lies on the X screen and returns it as packed RGBA rows
 * without padding. The rectangle is clamped to the screen and fetched as one XImage, then each
 * pixel is split into channels by the colour masks. The common 32-bit layout is read directly, and
 * other layouts go through XGetPixel and scaling. The whole capture holds mu_, and an ErrorTrap
 * covers the request.
 */
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>

namespace qly::x11 {

namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
};

// A mask of 0xF800 gives shift 11 and bits 5. An empty mask returns early, since its trailing-zero
// count would be the full width of the type, which is not a valid shift.
Channel channel_of(unsigned long mask) {
  Channel c;
  if (!mask) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

// Rounds to nearest by adding half of max: for 5 bits, 16 becomes (4080 + 15) / 31 = 132 and 31
// becomes 255.
inline uint8_t scale_to_8(unsigned long v, const Channel& c) {
  if (c.bits == 8) return static_cast<uint8_t>(v);
  if (c.bits <= 0) return 0;
  unsigned long max = (1UL << c.bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

Outcome<Image> Desktop::screenshot(const Monitor& m) {
  std::lock_guard<std::mutex> lock(mu_);
  int screen = DefaultScreen(dpy_);
  int64_t sw = DisplayWidth(dpy_, screen), sh = DisplayHeight(dpy_, screen);
  // XGetImage fails with BadMatch for a rectangle reaching outside the root window. A monitor at x
  // -100 and 500 wide is cut to 0..400.
  int64_t x0 = std::clamp<int64_t>(m.x, 0, sw), y0 = std::clamp<int64_t>(m.y, 0, sh);
  int64_t x1 = std::clamp<int64_t>(int64_t(m.x) + m.width, 0, sw), y1 = std::clamp<int64_t>(int64_t(m.y) + m.height, 0, sh);
  if (x1 <= x0 || y1 <= y0) return Outcome<Image>{Image{}, {}};  // nothing of it on the screen

  ErrorTrap trap(dpy_);
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), static_cast<int>(x0), static_cast<int>(y0),
                          static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (!img) {
    trap.sync();
    std::string why = trap.describe();
    return Outcome<Image>::fail("the X server did not return the screen image" + (why.empty() ? "" : ": " + why));
  }

  Visual* visual = DefaultVisual(dpy_, screen);
  unsigned long rmask = img->red_mask ? img->red_mask : visual->red_mask;
  unsigned long gmask = img->green_mask ? img->green_mask : visual->green_mask;
  unsigned long bmask = img->blue_mask ? img->blue_mask : visual->blue_mask;
  Channel r = channel_of(rmask), g = channel_of(gmask), b = channel_of(bmask);

  Image out;
  out.width = static_cast<uint32_t>(img->width);
  out.height = static_cast<uint32_t>(img->height);
  out.rgba.resize(size_t(out.width) * out.height * 4);
  uint8_t* dst = out.rgba.data();
  // Reading whole uint32_t pixels needs the image and the host to agree on byte order.
  const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && std::endian::native == std::endian::little && r.bits == 8 && g.bits == 8 && b.bits == 8;
  for (uint32_t yy = 0; yy < out.height; ++yy) {
    if (fast) {
      const auto* row = reinterpret_cast<const uint32_t*>(img->data + size_t(yy) * img->bytes_per_line);
      for (uint32_t xx = 0; xx < out.width; ++xx) {
        uint32_t p = row[xx];
        *dst++ = static_cast<uint8_t>(p >> r.shift);
        *dst++ = static_cast<uint8_t>(p >> g.shift);
        *dst++ = static_cast<uint8_t>(p >> b.shift);
        *dst++ = 255;
      }
    } else {
      for (uint32_t xx = 0; xx < out.width; ++xx) {
        unsigned long p = XGetPixel(img, static_cast<int>(xx), static_cast<int>(yy));
        *dst++ = scale_to_8((p & rmask) >> r.shift, r);
        *dst++ = scale_to_8((p & gmask) >> g.shift, g);
        *dst++ = scale_to_8((p & bmask) >> b.shift, b);
        *dst++ = 255;
      }
    }
  }
  // Frees the pixel data too; out already holds its own copy.
  XDestroyImage(img);
  return Outcome<Image>{std::move(out), {}};
}

}  // namespace qly::x11
