#pragma once
// The tray icon's image: the embedded PNG, decoded, with or without the dot
// that tells an update is waiting.

#include <string_view>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle {

// The amber of the icon's lower part and of the update dot.
inline constexpr std::uint8_t kBadgeRed = 0xE8;
inline constexpr std::uint8_t kBadgeGreen = 0x96;
inline constexpr std::uint8_t kBadgeBlue = 0x1F;

// The embedded PNG file.
std::string_view tray_icon_png();

// Decodes a PNG image into 8-bit RGBA.
Result<Image> decode_image(std::string_view bytes);

// Paints the update dot into `image`: a disc in the top-right corner of the
// box of its opaque pixels (alpha 128 or more), of radius one sixth of the
// box's smaller side (2 when that is below 3). The dot's pixels take the
// amber colour and keep their alpha, so it shows only where the icon does.
void draw_badge(Image& image);

// The tray icon, decoded, with the dot when `badge`.
Result<Image> tray_icon_image(bool badge);

}  // namespace ambrelle
