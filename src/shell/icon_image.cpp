// The only user of stb_image in the program; its implementation lives here.
#include "shell/icon_image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ambrelle {

// Generated from assets/icon.png at build time.
std::optional<std::string_view> embedded_icon_file(std::string_view name);

namespace {

// Pixels from stb_image must go back through its own release function, not through delete.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

// An icon that is not embedded gives an empty view, which decode_image turns into an ordinary
// error.
std::string_view tray_icon_png() {
  return embedded_icon_file("icon.png").value_or(std::string_view{});
}

Result<Image> decode_image(std::string_view bytes) {
  // stb_image takes the length as an int, so a larger size would be cut by the cast below.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the image is empty or too large");
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count
  // and is not needed afterwards.
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 4));
  if (!pixels || width <= 0 || height <= 0) {
    const char* reason = stbi_failure_reason();
    return fail(std::string("the image could not be decoded: ") +
                (reason ? reason : "unknown reason"));
  }
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // Widened before multiplying, so the product is not computed in 32 bits. A 32 by 32 image takes
  // 4096 bytes.
  const std::size_t size = std::size_t{image.width} * image.height * 4;
  image.rgba.assign(pixels.get(), pixels.get() + size);
  return image;
}

void draw_badge(Image& image) {
  // A buffer shorter than its dimensions claim is left untouched, because the indexing below
  // relies on four bytes per pixel.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < std::size_t{image.width} * image.height * 4) {
    return;
  }
  // Signed, so that the centre minus the radius may fall below zero on a tiny image and be
  // clamped.
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  auto alpha = [&](std::int64_t x, std::int64_t y) {
    return image.rgba[static_cast<std::size_t>((y * width + x) * 4 + 3)];
  };
  // The box of the opaque pixels; the whole image when there are none.
  std::int64_t left = width;
  // The box starts inside out, so the first opaque pixel sets all four sides, and `right` stays -1
  // only when there is none.
  std::int64_t top = height;
  std::int64_t right = -1;
  std::int64_t bottom = -1;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      if (alpha(x, y) < 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) {
    left = 0;
    top = 0;
    right = width - 1;
    bottom = height - 1;
  }
  // Both edges are inclusive, hence the +1. For an opaque box from 0 to 31 each way the side is 32
  // and the radius 5; the centre is (26, 6), and the disc spans columns 21 to 31 and rows 1 to 11.
  std::int64_t radius = std::min(right - left + 1, bottom - top + 1) / 6;
  if (radius < 3) radius = 2;
  const std::int64_t centre_x = right - radius;
  const std::int64_t centre_y = top + radius + 1;
  // Both loops are clamped to the image, as the disc may reach beyond a small one.
  for (std::int64_t y = std::max<std::int64_t>(0, centre_y - radius);
       y <= std::min(height - 1, centre_y + radius); ++y) {
    for (std::int64_t x = std::max<std::int64_t>(0, centre_x - radius);
         x <= std::min(width - 1, centre_x + radius); ++x) {
      const std::int64_t dx = x - centre_x;
      const std::int64_t dy = y - centre_y;
      if (dx * dx + dy * dy > radius * radius) continue;
      const auto at = static_cast<std::size_t>((y * width + x) * 4);
      image.rgba[at] = kBadgeRed;
      image.rgba[at + 1] = kBadgeGreen;
      image.rgba[at + 2] = kBadgeBlue;
    }
  }
}

Result<Image> tray_icon_image(bool badge) {
  auto image = decode_image(tray_icon_png());
  // Returned before the badge is drawn, since a failed result has no image to paint on.
  if (!image) return image;
  if (badge) draw_badge(*image);
  return image;
}

}  // namespace ambrelle
