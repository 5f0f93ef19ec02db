/*
 * Decides whether text, names and type signatures have the form D-Bus requires. Interface, error
 * and bus names share one scanner for dotted names, with different rules for an element's
 * characters. All signature questions go through one recursive function that finds where a
 * complete type ends; valid_signature() repeats it over the text, and the marshalling code uses it
 * to split signatures. No state is kept, and malformed input yields false or npos.
 */
#include "dbus/names.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ambrelle::dbus {
namespace {

bool letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// These types may also be dict keys. 'v' is left out for that reason and handled apart in
// type_end().
bool basic_type(char c) {
  switch (c) {
    case 'y':
    case 'b':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
    case 'd':
    case 's':
    case 'o':
    case 'g':
    case 'h':
      return true;
    default:
      return false;
  }
}

// Dot-separated elements, at least two; `first` and `rest` judge an
// element's first and later characters.
template <typename First, typename Rest>
bool dotted(std::string_view name, First first, Rest rest) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  int elements = 0;
  std::size_t begin = 0;
  for (;;) {
    // Without another dot the element runs to the end of the name. After a trailing dot, as in
    // "a.b.", one more round finds an empty element and fails.
    const std::size_t end = std::min(name.find('.', begin), name.size());
    const std::string_view element = name.substr(begin, end - begin);
    if (element.empty() || !first(element.front())) return false;
    for (const char c : element.substr(1)) {
      if (!rest(c)) return false;
    }
    ++elements;
    if (end == name.size()) break;
    begin = end + 1;
  }
  return elements >= 2;
}

// Gives the index just past the complete type at `at`, or npos. `arrays` and `structs` count the
// containers around it, so siblings do not add up, and the limits also bound the recursion.
std::size_t type_end(std::string_view signature, std::size_t at, int arrays, int structs) {
  if (at >= signature.size()) return std::string_view::npos;
  const char c = signature[at];
  if (basic_type(c) || c == 'v') return at + 1;
  if (c == 'a') {
    if (arrays + 1 > kMaxArrayNesting) return std::string_view::npos;
    if (at + 1 < signature.size() && signature[at + 1] == '{') {
      // A dict entry: a basic key and one complete value, only inside an array.
      if (structs + 1 > kMaxStructNesting) return std::string_view::npos;
      const std::size_t key = at + 2;
      if (key >= signature.size() || !basic_type(signature[key])) return std::string_view::npos;
      // For "a{sv}i" at 0 the key is at 2, the value ends at 4 where '}' stands, and the result is
      // 5. In "a{sii}" an 'i' stands at 4, so a second value is refused.
      const std::size_t value_end = type_end(signature, key + 1, arrays + 1, structs + 1);
      if (value_end == std::string_view::npos || value_end >= signature.size() ||
          signature[value_end] != '}') {
        return std::string_view::npos;
      }
      return value_end + 1;
    }
    return type_end(signature, at + 1, arrays + 1, structs);
  }
  if (c == '(') {
    if (structs + 1 > kMaxStructNesting) return std::string_view::npos;
    std::size_t next = at + 1;
    if (next < signature.size() && signature[next] == ')') return std::string_view::npos;  // "()"
    while (next < signature.size() && signature[next] != ')') {
      next = type_end(signature, next, arrays, structs + 1);
      if (next == std::string_view::npos) return next;
    }
    return next < signature.size() ? next + 1 : std::string_view::npos;
  }
  // A '{' that does not follow an 'a' ends up here, as do closing brackets and unknown letters.
  return std::string_view::npos;
}

}  // namespace

bool valid_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    // Keeps the loop below from reading past the end when the text stops in the middle of a
    // character.
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    // `least` refuses characters written with more bytes than they need: C0 80 would decode to 0,
    // a hidden NUL. Surrogates and codes above 0x10FFFF are no characters in UTF-8.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool valid_object_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  // Starts as the leading slash, so that "//a" is refused just like "/a//b".
  char previous = '/';
  for (const char c : path.substr(1)) {
    if (c == '/') {
      if (previous == '/') return false;
    } else if (!letter(c) && !digit(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool valid_interface_name(std::string_view name) {
  const auto rest = [](char c) { return letter(c) || digit(c); };
  return dotted(name, letter, rest);
}

bool valid_member_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || !letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

bool valid_bus_name(std::string_view name) {
  if (name.size() > kMaxNameBytes) return false;
  const auto name_char = [](char c) { return letter(c) || digit(c) || c == '-'; };
  // Names that begin with ':' may have elements starting with a digit, as in ":1.42"; other bus
  // names may not. The size was tested with the colon included.
  if (!name.empty() && name.front() == ':') return dotted(name.substr(1), name_char, name_char);
  const auto first = [](char c) { return letter(c) || c == '-'; };
  return dotted(name, first, name_char);
}

// An empty signature is valid and describes an empty body.
bool valid_signature(std::string_view signature) {
  if (signature.size() > kMaxNameBytes) return false;
  std::size_t at = 0;
  while (at < signature.size()) {
    at = type_end(signature, at, 0, 0);
    if (at == std::string_view::npos) return false;
  }
  return true;
}

// The first type must end exactly where the text does: "ii" ends at 1, not 2, and is refused.
bool valid_single_type(std::string_view signature) {
  return signature.size() <= kMaxNameBytes && !signature.empty() &&
         type_end(signature, 0, 0, 0) == signature.size();
}

std::size_t single_type_end(std::string_view signature, std::size_t begin) {
  return type_end(signature, begin, 0, 0);
}

}  // namespace ambrelle::dbus
