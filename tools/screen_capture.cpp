// Writes what the X display shows (its root window, every window on it) as a PNG file,
// for the documentation's pictures of the editor: the player writes its own frames with
// "-record", the editor has no such path. scripts/docs_screenshots.sh runs it on the
// Xvfb the editor draws on. With a width, the picture is scaled down to it (each pixel
// the mean of the display's pixels it covers), which keeps a picture of the whole
// editor small enough for the repository.
//   DISPLAY=:99 build/tools/screen_capture OUTPUT.png [WIDTH]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/api/image/image.h"

namespace {

// The position of a mask's lowest set bit, and its width: a pixel's channel is
// (pixel & mask) >> shift, scaled from its width to 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long m) : mask(m) {
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint8_t Of(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(value * 255 / ((1ul << bits) - 1));
  }
};

// The mean of the source pixels each target pixel covers (a box filter over the
// covered area, partly covered pixels weighted by their share): rows of RGB bytes.
std::vector<uint8_t> scaled_down(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                 uint32_t target_width, uint32_t target_height) {
  std::vector<uint8_t> out(size_t{target_width} * target_height * 3);
  const double sx = static_cast<double>(width) / target_width, sy = static_cast<double>(height) / target_height;
  for (uint32_t ty = 0; ty < target_height; ++ty) {
    const double y0 = ty * sy, y1 = (ty + 1) * sy;
    for (uint32_t tx = 0; tx < target_width; ++tx) {
      const double x0 = tx * sx, x1 = (tx + 1) * sx;
      double sum[3] = {0, 0, 0}, area = 0;
      for (auto y = static_cast<uint32_t>(y0); y < std::min<double>(y1, height); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<uint32_t>(x0); x < std::min<double>(x1, width); ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
          area += w;
        }
      }
      for (int c = 0; c < 3; ++c)
        out[(size_t{ty} * target_width + tx) * 3 + c] = static_cast<uint8_t>(std::min(255.0, sum[c] / area + 0.5));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long target = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if ((argc != 2 && argc != 3) || (argc == 3 && target <= 0)) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [WIDTH] (the display DISPLAY names)\n",
                 argc > 0 ? argv[0] : "screen_capture");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screen_capture: no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "screen_capture: the display's image could not be read\n");
    XCloseDisplay(display);
    return 1;
  }
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  uint32_t width = static_cast<uint32_t>(image->width), height = static_cast<uint32_t>(image->height);
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
      p[0] = red.Of(pixel);
      p[1] = green.Of(pixel);
      p[2] = blue.Of(pixel);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  if (target > 0 && static_cast<uint32_t>(target) < width) {
    const auto target_width = static_cast<uint32_t>(target);
    const auto target_height = static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{height} * target_width / width));
    rgb = scaled_down(rgb, width, height, target_width, target_height);
    width = target_width;
    height = target_height;
  }
  // The PNG writer takes the last row first (as read-backs come), so rows go bottom up.
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &rgba[size_t{height - 1 - y} * width * 4];
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
      row[x * 4 + 0] = p[0];
      row[x * 4 + 1] = p[1];
      row[x * 4 + 2] = p[2];
      row[x * 4 + 3] = 255;
    }
  }
  if (!imgSavePNG(argv[1], rgba.data(), width, height)) {
    std::fprintf(stderr, "screen_capture: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
