/*
 * Builds the tray image's frame as compact JSON, with the pixels in base64 because JSON text
 * cannot carry raw bytes.
 */
#include "framework/web/messages.hpp"

#include <nlohmann/json.hpp>

namespace ambrelle::web {
namespace {

using nlohmann::json;

// Invalid UTF-8 is replaced; the default handler would throw.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string icon_message(const Image& image, std::uint64_t version) {
  return dump({{"kind", "icon"},
               {"version", version},
               {"width", image.width},
               {"height", image.height},
               {"rgba", base64(image.rgba)}});
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Three bytes become four characters, and missing bytes count as zero but show as '='. The
  // single byte 0x4D gives the triple 0x4D0000, hence indices 19 and 16 and the text "TQ==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t a = bytes[i];
    const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0u;
    const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0u;
    const std::uint32_t triple = (a << 16) | (b << 8) | c;
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

}  // namespace ambrelle::web
