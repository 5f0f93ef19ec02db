// The tray image scaled to the system's small-icon size, and made an icon.

#include <windows.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/tray_icon.hpp"

namespace ambrelle::win {
namespace {

Image filled(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba[(std::size_t{y} * image.width + x) * 4];
}

TEST(TrayImage, ScalingAveragesCoverageWithoutBleedingTransparentColour) {
  // Left half clear red, right half opaque amber.
  Image image = filled(64, 0xFF, 0, 0, 0);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 32; x < 64; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * 64 + x) * 4];
      p[0] = 0xE8, p[1] = 0x96, p[2] = 0x1F, p[3] = 0xFF;
    }
  }
  for (std::uint32_t size : {16u, 20u, 24u, 32u, 64u, 100u}) {
    SCOPED_TRACE(size);
    const Image out = scaled_image(image, size);
    ASSERT_EQ(out.rgba.size(), std::size_t{size} * size * 4);
    EXPECT_EQ(pixel(out, 0, 0)[3], 0);
    EXPECT_EQ(pixel(out, size / 2 - 1, size / 2)[3], 0) << "the seam falls between pixels";
    const std::uint8_t* right = pixel(out, size - 1, size / 2);
    EXPECT_EQ(right[3], 0xFF);
    EXPECT_EQ(right[0], 0xE8);
  }
  // A column straddling the seam keeps the opaque side's colour, half covered.
  const Image odd = scaled_image(image, 21);
  const std::uint8_t* seam = pixel(odd, 10, 3);
  EXPECT_EQ(seam[0], 0xE8) << "no red from the transparent half";
  EXPECT_NEAR(seam[3], 128, 2);
}

TEST(TrayImage, IconsAreMadeOnlyFromWholeImages) {
  HICON icon = icon_from_image(filled(64, 0x0B, 0x0E, 0x14, 0xFF), 16);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 16);
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(icon_from_image(Image{64, 64, std::vector<std::uint8_t>(10)}, 16), nullptr);
  EXPECT_EQ(icon_from_image(Image{}, 16), nullptr);
  EXPECT_GE(small_icon_size(), 16);
}

}  // namespace
}  // namespace ambrelle::win
