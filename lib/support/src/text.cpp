/*
 * Checks, trims and escapes text byte by byte, decoding code points only where their value
 * matters. The functions share no state and can be called from any thread. Validation comes first:
 * trimming decodes without bounds checks and so needs text that passed is_valid_utf8(). The
 * escaping functions and the JSON depth scan accept any bytes, because they look only for
 * particular byte values or sequences.
 */
#include "support/text.hpp"

#include <cstdint>

#include <fmt/core.h>

namespace ambrelle {
namespace {

// Decodes the code point starting at text[i] (text is valid UTF-8); sets len.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  // Unchecked access: the caller guarantees that the whole sequence lies inside text. The cast
  // keeps bytes from 0x80 up from turning negative where char is signed.
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  std::uint8_t b0 = byte(0);
  if (b0 < 0x80) { len = 1; return b0; }
  // The lead byte gives the high bits and each continuation byte six more: C3 A9 becomes 0x03 << 6
  // | 0x29 = 0xE9.
  if (b0 < 0xE0) { len = 2; return char32_t((b0 & 0x1Fu) << 6 | (byte(1) & 0x3Fu)); }
  if (b0 < 0xF0) {
    len = 3;
    return char32_t((b0 & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu));
  }
  len = 4;
  return char32_t((b0 & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                  (byte(3) & 0x3Fu));
}

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) { ++i; continue; }
    std::size_t len;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF, so neither
    // is a lead byte here. min is the smallest value that needs this length.
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; min = 0x10000; }
    else return false;
    // Cannot wrap, since i < n here. It must precede the loop and decode_at(), which read len
    // bytes unchecked.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if (!is_continuation(static_cast<std::uint8_t>(text[i + k]))) return false;
    }
    std::size_t decoded_len;
    char32_t c = decode_at(text, i, decoded_len);
    // Refuses what the byte patterns let through: E0 80 80 decodes to 0, below min 0x800; ED A0 80
    // is the surrogate U+D800; F4 90 80 80 is 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Returns a view into text, so the caller's bytes must outlive it. Text made of spaces alone gives
// an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back from the last byte to its lead byte, so that a whole code point is judged: for E3
    // 80 80 (U+3000) start moves back two bytes and all three are dropped.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<std::uint8_t>(text[start]))) --start;
    std::size_t len;
    if (!is_unicode_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string path_text(const std::filesystem::path& path) {
  std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// A single pass, so the ampersands it adds are not escaped again. Apostrophes pass through: in an
// attribute the result belongs between double quotes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Backslashes already in the text stay as they are, so the result is for reading and cannot be
// reliably turned back.
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      switch (byte) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\x{:02X}", byte); break;
      }
      continue;
    }
    // U+0085 (C2 85) and U+2028, U+2029 (E2 80 A8, E2 80 A9) end a line in
    // some viewers; the other C1 controls (C2 80 to C2 9F) are escaped too.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{:04X}", next);
        ++i;
        continue;
      }
    }
    if (byte == 0xE2 && i + 2 < text.size() && static_cast<std::uint8_t>(text[i + 1]) == 0x80) {
      const auto last = static_cast<std::uint8_t>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) {
        // For last = 0xA8 this is 0x2000 + 0xA8 - 0x80 = 0x2028.
        out += fmt::format("\\u{:04X}", 0x2000 + last - 0x80);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Works because every escape is longer than the bytes it replaces (one becomes two or four, two or
// three become six), so equal sizes mean that nothing was escaped. A shorter escape would break
// this.
bool has_controls(std::string_view text) { return escape_controls(text).size() != text.size(); }

// Only counts nesting and does not validate: a ] also closes a {. With max_depth 1, "[[1]]" fails
// at the second bracket, while brackets inside strings do not count.
bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote too
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth round to a huge value.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace ambrelle
