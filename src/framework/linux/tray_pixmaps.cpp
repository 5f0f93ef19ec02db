#include "framework/linux/tray_pixmaps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ambrelle::tray {
namespace {

constexpr std::array<std::int32_t, 5> kSizes{16, 22, 24, 32, 48};

// The source pixels an output pixel covers along one axis, and how much of
// each (a box filter: the output pixel's share of the source, in pixels).
struct Span {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

std::vector<Span> spans(std::uint32_t from, std::uint32_t to) {
  std::vector<Span> result(to);
  const double step = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * step;
    const double end = (i + 1) * step;
    Span& span = result[i];
    span.first = static_cast<std::uint32_t>(start);
    for (std::uint32_t s = span.first; s < from && s < end; ++s) {
      span.weights.push_back(std::min<double>(s + 1, end) - std::max<double>(s, start));
    }
  }
  return result;
}

std::uint8_t byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Area average with premultiplied alpha: a transparent pixel adds its
// coverage but no colour, so the edges of the shape keep their colour
// instead of darkening towards the transparent pixels' (black) RGB.
Pixmap scaled(const Image& image, std::int32_t width, std::int32_t height) {
  const auto columns = spans(image.width, static_cast<std::uint32_t>(width));
  const auto rows = spans(image.height, static_cast<std::uint32_t>(height));
  Pixmap out{width, height, {}};
  out.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (const Span& row : rows) {
    for (const Span& column : columns) {
      double area = 0, alpha = 0, red = 0, green = 0, blue = 0;
      for (std::size_t y = 0; y < row.weights.size(); ++y) {
        const std::uint8_t* line = &image.rgba[(std::size_t{row.first} + y) * image.width * 4];
        for (std::size_t x = 0; x < column.weights.size(); ++x) {
          const std::uint8_t* p = line + (column.first + x) * 4;
          const double w = row.weights[y] * column.weights[x];
          const double a = w * p[3];
          area += w;
          alpha += a;
          red += a * p[0];
          green += a * p[1];
          blue += a * p[2];
        }
      }
      const bool seen = alpha > 0;
      out.argb.push_back(byte(alpha / area));
      out.argb.push_back(seen ? byte(red / alpha) : 0);
      out.argb.push_back(seen ? byte(green / alpha) : 0);
      out.argb.push_back(seen ? byte(blue / alpha) : 0);
    }
  }
  return out;
}

Pixmap converted(const Image& image) {
  Pixmap out{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), {}};
  out.argb.resize(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out.argb[i] = image.rgba[i + 3];
    out.argb[i + 1] = image.rgba[i];
    out.argb[i + 2] = image.rgba[i + 1];
    out.argb[i + 3] = image.rgba[i + 2];
  }
  return out;
}

}  // namespace

std::vector<Pixmap> pixmaps_of(const Image& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4 || image.width > 4096 || image.height > 4096) {
    return {};
  }
  const std::uint32_t longest = std::max(image.width, image.height);
  std::vector<Pixmap> result;
  for (const std::int32_t size : kSizes) {
    if (static_cast<std::uint32_t>(size) >= longest) break;
    // The long side at `size`, the other in proportion (at least a pixel).
    const auto other = [&](std::uint32_t side) {
      return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(double(side) * size / longest)));
    };
    result.push_back(scaled(image, other(image.width), other(image.height)));
  }
  result.push_back(converted(image));
  return result;
}

}  // namespace ambrelle::tray
