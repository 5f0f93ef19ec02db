/*
 * Turns monitor names delivered as arrays of UTF-16 codes into UTF-8 and looks them up by display
 * id. add() cuts the codes at the terminator, decodes and trims them, and stores the name under
 * the hardware_key of its instance name. find() does not normalise its argument, so the id must
 * already be in that form.
 */
#include "hw_display/friendly_names.hpp"

#include <utility>

#include "hw_display/hardware_key.hpp"
#include "support/text.hpp"

namespace hw_display {
namespace {

// The leading byte carries the length mark and the top bits, each later byte six more: 0x20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  auto code = static_cast<unsigned>(c);
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0u | (code >> 6));
    put(0x80u | (code & 0x3Fu));
  } else if (code < 0x10000) {
    put(0xE0u | (code >> 12));
    put(0x80u | ((code >> 6) & 0x3Fu));
    put(0x80u | (code & 0x3Fu));
  } else {
    put(0xF0u | (code >> 18));
    put(0x80u | ((code >> 12) & 0x3Fu));
    put(0x80u | ((code >> 6) & 0x3Fu));
    put(0x80u | (code & 0x3Fu));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string decode_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    // The bounds test must precede the look at the next unit; a high surrogate at the very end
    // falls through to U+FFFD.
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      char32_t high = unit - 0xD800u;
      char32_t low = text[i + 1] - 0xDC00u;
      // D83D DE00 gives high 0x3D and low 0x200, so 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000u + (high << 10) + low);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::string> friendly_name_from_codes(
    std::span<const std::optional<std::int64_t>> codes) {
  std::u16string units;
  for (const auto& code : codes) {
    // The first absent, zero or out-of-range code ends the name and the rest is ignored; what
    // passes fits 16 bits, so the cast loses nothing.
    if (!code || *code <= 0 || *code >= 65536) break;
    units.push_back(static_cast<char16_t>(*code));
  }
  std::string name(ambrelle::trim_unicode_space(decode_utf16(units)));
  if (name.empty()) return std::nullopt;
  return name;
}

void FriendlyNames::add(std::string_view instance_name,
                        std::span<const std::optional<std::int64_t>> codes) {
  auto name = friendly_name_from_codes(codes);
  if (!name) return;
  // A later name for the same key replaces the earlier one, whereas an empty name has already
  // returned and leaves it in place.
  names_.insert_or_assign(hardware_key(instance_name), std::move(*name));
}

// An unknown id gives an empty view. Otherwise the view points into the stored name, so it must
// not be kept past a change to that entry.
std::string_view FriendlyNames::find(const DisplayId& id) const {
  auto it = names_.find(id);
  return it == names_.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace hw_display
