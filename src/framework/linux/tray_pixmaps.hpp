#pragma once
// The icon as the StatusNotifierItem protocol carries it: ARGB32 pixmaps in
// network byte order (the bytes A, R, G, B for each pixel, rows top to
// bottom), at the sizes panels draw, so that a host picks the one nearest
// its own instead of scaling a large image down itself (hosts scale by
// nearest neighbour, which turns the icon's curve into steps). Pure code.

#include <cstdint>
#include <vector>

#include "framework/framework.hpp"

namespace ambrelle::tray {

struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
  bool operator==(const Pixmap&) const = default;
};

// Pixmaps of a common tray size (16, 22, 24, 32, 48 pixels on the long side)
// smaller than the image, then the image itself, smallest first. Nothing when
// the image is empty or its pixels do not fill width × height.
std::vector<Pixmap> pixmaps_of(const Image& image);

}  // namespace ambrelle::tray
