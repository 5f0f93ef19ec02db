/*
 * Checks the tray icon, its badge and the PNG decoder pixel by pixel. The shipped icon is decoded
 * with and without the badge and the two are compared over their whole area, while small images
 * built by hand cover the sizes and edges the shipped one does not reach.
 */
#include "shell/icon_image.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

Rgba at(const Image& image, std::uint32_t x, std::uint32_t y) {
  // Rows follow one another from the top, four bytes a pixel: (10, 54) in a 64-wide image starts
  // at (54 * 64 + 10) * 4 = 13864. The coordinates are not checked and must lie inside the image.
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// Leaves the alpha out, since the badge recolours a pixel without changing its alpha; a fully
// transparent pixel can be amber here.
bool is_amber(const Rgba& p) {
  return p.r == 0xE8 && p.g == 0x96 && p.b == 0x1F;
}

TEST(TrayIcon, ShippedImageIsTheRoundedSquare) {
  auto image = tray_icon_image(false);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 64u);
  ASSERT_EQ(image->height, 64u);
  // Opaque from pixel 6 to 57 along the middle row and column, clear outside.
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint8_t expected = i >= 6 && i <= 57 ? 255 : 0;
    EXPECT_EQ(at(*image, i, 32).a, expected) << "column " << i;
    EXPECT_EQ(at(*image, 32, i).a, expected) << "row " << i;
  }
  EXPECT_EQ(at(*image, 0, 0).a, 0);
  EXPECT_EQ(at(*image, 63, 63).a, 0);
  // Near-black above the curve, amber below it.
  EXPECT_EQ(at(*image, 32, 10), (Rgba{0x0B, 0x0E, 0x14, 255}));
  EXPECT_EQ(at(*image, 10, 54), (Rgba{0xE8, 0x96, 0x1F, 255}));
  EXPECT_EQ(at(*image, 40, 54), (Rgba{0xE8, 0x96, 0x1F, 255}));
}

TEST(TrayIcon, BadgeIsADiscOfRadiusEightAt49And15) {
  auto plain = tray_icon_image(false);
  auto badged = tray_icon_image(true);
  ASSERT_TRUE(plain && badged);
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const int dx = static_cast<int>(x) - 49;
      const int dy = static_cast<int>(y) - 15;
      const Rgba before = at(*plain, x, y);
      const Rgba after = at(*badged, x, y);
      EXPECT_EQ(after.a, before.a) << x << "," << y;
      // 64 is the radius squared, border included: (57, 15) gives 8 * 8 = 64 and is inside, (49,
      // 6) gives 9 * 9 = 81 and is outside.
      if (dx * dx + dy * dy <= 64) {
        EXPECT_TRUE(is_amber(after)) << x << "," << y;
      } else {
        EXPECT_EQ(after, before) << x << "," << y;
      }
      changed += after != before;
    }
  }
  // The disc lies on the dark part, so every one of its pixels changed colour.
  EXPECT_EQ(changed, 197u);
  EXPECT_TRUE(is_amber(at(*badged, 57, 15)));
  EXPECT_FALSE(is_amber(at(*badged, 49, 6)));
}

Image blank(std::uint32_t width, std::uint32_t height) {
  // All bytes are zero, so each pixel is black and fully transparent.
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

TEST(DrawBadge, TransparentImageUsesTheWholeImageAndKeepsAlpha) {
  // Box 12×12: radius 2; centre (9, 3).
  Image image = blank(12, 12);
  draw_badge(image);
  EXPECT_TRUE(is_amber(at(image, 9, 3)));
  // Two columns right of the centre: 2 * 2 = 4, just on the border of radius 2.
  EXPECT_TRUE(is_amber(at(image, 11, 3)));
  EXPECT_TRUE(is_amber(at(image, 9, 1)));
  EXPECT_FALSE(is_amber(at(image, 9, 0)));
  // One across and two down gives 1 + 4 = 5, just over 4.
  EXPECT_FALSE(is_amber(at(image, 10, 5)));
  EXPECT_EQ(at(image, 9, 3).a, 0);
}

TEST(DrawBadge, SmallBoxTakesRadiusTwoAndClipsAtTheEdges) {
  // Opaque box from (0,0) to (3,3): radius 4/6 = 0 → 2, centre (1, 3).
  Image image = blank(4, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    // Sets the alpha byte alone; 200 shows that a pixel need not be fully opaque to count for the
    // box.
    for (std::uint32_t x = 0; x < 4; ++x) image.rgba[(y * 4 + x) * 4 + 3] = 200;
  }
  // The disc spans columns -1 to 3 and rows 1 to 5, so part of it falls left of and below the 4x4
  // image and must not be written.
  draw_badge(image);
  EXPECT_TRUE(is_amber(at(image, 1, 3)));
  EXPECT_TRUE(is_amber(at(image, 3, 3)));
  EXPECT_TRUE(is_amber(at(image, 1, 1)));
  EXPECT_FALSE(is_amber(at(image, 0, 0)));
}

TEST(DecodeImage, RejectsWhatIsNoPng) {
  EXPECT_FALSE(decode_image(""));
  EXPECT_FALSE(decode_image("GIF89a not a png"));
  const std::string_view png = tray_icon_png();
  // Starts as a proper PNG but breaks off halfway, which must be an error rather than a partly
  // filled image.
  EXPECT_FALSE(decode_image(png.substr(0, png.size() / 2)));
}

}  // namespace
}  // namespace ambrelle
