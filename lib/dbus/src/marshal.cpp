/*
 * Turns typed values into D-Bus wire bytes and back. Writer appends to a buffer it does not own,
 * and Reader walks a span with a cursor; both take the byte order when they are built and insert
 * or demand the padding that alignment_of() gives. Both recurse along the type string, one depth
 * step per container, up to a shared limit. Failures travel as text: an empty string means
 * success, and the first reason found ends the work. Type strings are expected to have been
 * checked beforehand, except a variant's own signature, which is checked here.
 */
#include "marshal.hpp"

#include <bit>

#include <fmt/core.h>

#include "dbus/names.hpp"

namespace ambrelle::dbus::marshal {
namespace {

// Reasons given from several places. Callers test for success with empty(), so no reason may be an
// empty string.
constexpr const char* kPastTheEnd = "a value runs past the end of the message";
constexpr const char* kBadPadding = "padding runs past the end of the message or is not zero";
constexpr const char* kTooDeep = "values are nested deeper than the protocol allows";

}  // namespace

// Strings and arrays align to 4 because they open with a 32-bit length. Structures and dict
// entries align to 8 whatever they contain.
std::size_t alignment_of(char code) {
  switch (code) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    // A signature opens with a one-byte length, and a variant opens with a signature, so neither
    // needs padding.
    default:  // y g v
      return 1;
  }
}

// The views point into the signature's characters, which must outlive the result. For example,
// "sa{sv}u" gives "s", "a{sv}" and "u"; an empty signature gives no types.
std::vector<std::string_view> split_types(std::string_view signature) {
  std::vector<std::string_view> types;
  std::size_t at = 0;
  while (at < signature.size()) {
    const std::size_t end = single_type_end(signature, at);
    if (end == std::string_view::npos) break;
    types.push_back(signature.substr(at, end - at));
    at = end;
  }
  return types;
}

// ------------------------------------------------------------- writing --

void Writer::pad(std::size_t alignment) {
  while (out_.size() % alignment != 0) out_.push_back(0);
}

// A number is aligned to its own size, then written byte by byte, so the machine's own byte order
// does not matter. With size 2, 0x1234 goes out as 12 34 in big-endian order (shifts 8, 0) and as
// 34 12 in little-endian order (shifts 0, 8).
void Writer::number(std::uint64_t value, int size) {
  pad(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    const int shift = big_ ? (size - 1 - i) * 8 : i * 8;
    out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The four bytes must already exist; nothing is padded or appended, so `at` has to be the place
// where the number really begins.
void Writer::patch_u32(std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_ ? (3 - i) * 8 : i * 8;
    out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
}

// The type's first character selects both the wire form and the accessor, whose pointer is
// dereferenced on the strength of that type.
std::string Writer::value(const Value& value, int depth) {
  if (depth > kMaxValueNesting) return kTooDeep;
  const std::string& type = value.type();
  switch (type.front()) {
    case 'y':
      u8(*value.get<std::uint8_t>());
      return {};
    case 'b':
      u32(*value.get<bool>() ? 1u : 0u);
      return {};
    case 'n':
      // The cast keeps the bit pattern: -2 is written as 0xFFFE, and Reader casts it back.
      u16(static_cast<std::uint16_t>(*value.get<std::int16_t>()));
      return {};
    case 'q':
      u16(*value.get<std::uint16_t>());
      return {};
    case 'i':
      u32(static_cast<std::uint32_t>(*value.get<std::int32_t>()));
      return {};
    case 'u':
      u32(*value.get<std::uint32_t>());
      return {};
    case 'x':
      u64(static_cast<std::uint64_t>(*value.get<std::int64_t>()));
      return {};
    case 't':
      u64(*value.get<std::uint64_t>());
      return {};
    case 'd':
      u64(std::bit_cast<std::uint64_t>(*value.get<double>()));
      return {};
    case 'h':
      return "this connection passes no file descriptors";
    case 's':
    case 'o':
    case 'g': {
      const std::string& text = type == "s"   ? *value.get<std::string>()
                                : type == "o" ? *value.object_path()
                                              : *value.signature();
      if (type == "s" && !valid_text(text)) return "a string is not UTF-8 or holds a NUL byte";
      if (type == "o" && !valid_object_path(text))
        return fmt::format("'{}' is not an object path", text);
      if (type == "g" && !valid_signature(text))
        return fmt::format("'{}' is not a signature", text);
      // valid_signature() has capped the length at kMaxNameBytes, so it fits the single length
      // byte a signature has.
      if (type == "g") {
        u8(static_cast<std::uint8_t>(text.size()));
      } else {
        // Checked before the cast below, which would cut a larger size down to its low 32 bits.
        if (text.size() > kMaxMessageBytes) return "a string is longer than a message may be";
        u32(static_cast<std::uint32_t>(text.size()));
      }
      bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      // The closing NUL is not counted in the length: "abc" has length 3 but takes 4 bytes after
      // it.
      u8(0);
      return {};
    }
    case 'a': {
      // Padding comes first so that length_at is the length's own offset; u32() would otherwise
      // pad after the offset was taken, and the patch would hit the wrong bytes.
      pad(4);
      const std::size_t length_at = size();
      u32(0);
      const std::string_view element = std::string_view(type).substr(1);
      // Done for an empty array too, since Reader skips this padding before it looks at the
      // length.
      pad(alignment_of(element.front()));
      // The length counts from the first element, leaving out the padding before it. An array of
      // one 'x' at offset 0 has its length at 0 to 3, padding at 4 to 7 and the element at 8 to
      // 15, so the length is 8, not 12.
      const std::size_t start = size();
      if (const auto* byte_array = value.byte_array(); byte_array != nullptr) {
        bytes(*byte_array);
      } else {
        for (const Value& item : value.items()) {
          // The signature promises one element type for the whole array; an element of another
          // type would be read back as the wrong bytes.
          if (item.type() != element) {
            return fmt::format("an array of {} holds a value of type {}", element, item.type());
          }
          if (auto why = this->value(item, depth + 1); !why.empty()) return why;
        }
      }
      const std::size_t length = size() - start;
      if (length > kMaxArrayBytes) return "an array is longer than 64 MiB";
      patch_u32(length_at, static_cast<std::uint32_t>(length));
      return {};
    }
    case '(':
    case '{':
      pad(8);
      for (const Value& field : value.items()) {
        if (auto why = this->value(field, depth + 1); !why.empty()) return why;
      }
      return {};
    case 'v': {
      const Value* inner = value.variant_value();
      // The inner type becomes a signature on the wire, so it has to be one complete type; that
      // also keeps its size within the length byte.
      if (inner == nullptr || !valid_single_type(inner->type())) {
        return "a variant holds no single complete type";
      }
      const std::string& signature = inner->type();
      u8(static_cast<std::uint8_t>(signature.size()));
      bytes(std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
      u8(0);
      // The inner value pads for itself after the signature: a 'u' in a variant at offset 0 has
      // its signature at 0 to 2, one zero byte at 3 and the number at 4 to 7.
      return this->value(*inner, depth + 1);
    }
    default:
      return fmt::format("'{}' is not a type", type);
  }
}

// ------------------------------------------------------------- reading --

bool Reader::align(std::size_t alignment) {
  // At offset 5 with alignment 8 this is (8 - 5) % 8 = 3; at offset 16 the outer remainder turns 8
  // into 0.
  const std::size_t padding = (alignment - at_ % alignment) % alignment;
  if (padding > left()) return false;
  for (std::size_t i = 0; i < padding; ++i) {
    if (bytes_[at_ + i] != 0) return false;
  }
  at_ += padding;
  return true;
}

// On failure `value` is left as it was, though the cursor may already have passed the padding.
bool Reader::number(std::uint64_t& value, std::size_t size) {
  if (!align(size) || left() < size) return false;
  value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = big_ ? (size - 1 - i) * 8 : i * 8;
    // Widened before the shift, because a byte promoted to int could not be shifted by up to 56
    // bits.
    value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << shift;
  }
  at_ += size;
  return true;
}

bool Reader::u8(std::uint8_t& value) {
  if (left() < 1) return false;
  value = bytes_[at_++];
  return true;
}

bool Reader::u16(std::uint16_t& value) {
  std::uint64_t wide = 0;
  if (!number(wide, 2)) return false;
  value = static_cast<std::uint16_t>(wide);
  return true;
}

bool Reader::u32(std::uint32_t& value) {
  std::uint64_t wide = 0;
  if (!number(wide, 4)) return false;
  value = static_cast<std::uint32_t>(wide);
  return true;
}

bool Reader::u64(std::uint64_t& value) {
  return number(value, 8);
}

std::string Reader::text(char code, std::string* out) {
  std::size_t length = 0;
  if (code == 'g') {
    std::uint8_t short_length = 0;
    if (!u8(short_length)) return kPastTheEnd;
    length = short_length;
  } else {
    std::uint32_t long_length = 0;
    if (!u32(long_length)) return kPastTheEnd;
    length = long_length;
  }
  // The text and its NUL.
  if (length >= left()) return "a string runs past the end of the message";
  // The check above leaves at least length + 1 bytes, so this index is in range even for an empty
  // text at the very end.
  if (bytes_[at_ + length] != 0) return "a string does not end in a NUL byte";
  const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
  if (code == 's' && !valid_text(text)) return "a string is not UTF-8 or holds a NUL byte";
  if (code == 'o' && !valid_object_path(text)) return "an object path is malformed";
  if (code == 'g' && !valid_signature(text)) return "a signature is malformed";
  at_ += length + 1;
  if (out != nullptr) *out = std::string(text);
  return {};
}

// The depth comes in already raised by value(), so the elements are read at this same depth and
// match Writer's count.
std::string Reader::array(std::string_view element, Value* out, int depth) {
  if (depth > kMaxValueNesting) return kTooDeep;
  std::uint32_t length = 0;
  if (!u32(length)) return kPastTheEnd;
  if (length > kMaxArrayBytes) return "an array is longer than 64 MiB";
  // The padding to the first element is there even when there is none.
  if (!align(alignment_of(element.front()))) return kBadPadding;
  if (length > left()) return "an array runs past the end of the message";
  const std::size_t end = at_ + length;
  // Bytes need no padding or checks of their own, so the block is taken whole instead of as one
  // Value per byte.
  if (element == "y") {
    if (out != nullptr) *out = Value::bytes(bytes_.subspan(at_, length));
    at_ = end;
    return {};
  }
  std::vector<Value> items;
  // Each valid type takes at least one byte, so the loop advances. An element may still cross
  // `end` while inside the message: with length 5 and type 'u' the second element stops at 8,
  // which the comparison after the loop rejects.
  while (at_ < end) {
    Value* item = nullptr;
    // The pointer holds only until the next emplace_back(), which may move the items; the element
    // is filled before that happens.
    if (out != nullptr) item = &items.emplace_back(std::uint8_t{0});
    if (auto why = value(element, item, depth); !why.empty()) return why;
  }
  if (at_ != end) return "an array's last element runs past the array's length";
  if (out != nullptr) *out = Value::array(std::string(element), std::move(items));
  return {};
}

// With a null `out` the same checks run and the cursor moves the same way, but no Value is built.
// decode() relies on this to check a body.
std::string Reader::value(std::string_view type, Value* out, int depth) {
  if (depth > kMaxValueNesting) return kTooDeep;
  const char code = type.front();
  if (!align(alignment_of(code))) return kBadPadding;
  switch (code) {
    case 'y': {
      std::uint8_t number = 0;
      if (!u8(number)) return kPastTheEnd;
      if (out != nullptr) *out = Value(number);
      return {};
    }
    case 'b':
    case 'i':
    case 'u':
    case 'h': {
      std::uint32_t number = 0;
      if (!u32(number)) return kPastTheEnd;
      if (code == 'b' && number > 1) return "a boolean is neither 0 nor 1";
      if (out == nullptr) return {};
      if (code == 'b') *out = Value(number == 1);
      if (code == 'i') *out = Value(static_cast<std::int32_t>(number));
      if (code == 'u') *out = Value(number);
      if (code == 'h') *out = Value::unix_fd(number);
      return {};
    }
    case 'n':
    case 'q': {
      std::uint16_t number = 0;
      if (!u16(number)) return kPastTheEnd;
      if (out != nullptr)
        *out = code == 'q' ? Value(number) : Value(static_cast<std::int16_t>(number));
      return {};
    }
    case 'x':
    case 't':
    case 'd': {
      std::uint64_t number = 0;
      if (!u64(number)) return kPastTheEnd;
      if (out == nullptr) return {};
      if (code == 'x') *out = Value(static_cast<std::int64_t>(number));
      if (code == 't') *out = Value(number);
      if (code == 'd') *out = Value(std::bit_cast<double>(number));
      return {};
    }
    case 's':
    case 'o':
    case 'g': {
      std::string text;
      if (auto why = this->text(code, out != nullptr ? &text : nullptr); !why.empty()) return why;
      if (out == nullptr) return {};
      if (code == 's') *out = Value(std::move(text));
      if (code == 'o') *out = Value(ObjectPath{std::move(text)});
      if (code == 'g') *out = Value(Signature{std::move(text)});
      return {};
    }
    case 'a':
      return array(type.substr(1), out, depth + 1);
    case '(':
    case '{': {
      std::vector<Value> fields;
      // Cutting off both brackets leaves the fields' types in order: "(is)" becomes "is", read as
      // "i" and then "s".
      for (const std::string_view field : split_types(type.substr(1, type.size() - 2))) {
        Value* slot = nullptr;
        if (out != nullptr) slot = &fields.emplace_back(std::uint8_t{0});
        if (auto why = value(field, slot, depth + 1); !why.empty()) return why;
      }
      // The fields were not collected in this case, so the indexing below must not be reached. A
      // checked dict entry has exactly a key and a value.
      if (out == nullptr) return {};
      if (code == '{') {
        *out = Value::dict_entry(std::move(fields[0]), std::move(fields[1]));
      } else {
        *out = Value::structure(std::move(fields));
      }
      return {};
    }
    case 'v': {
      std::string signature;
      // The signature is kept even when only checking, because it decides how the bytes after it
      // are read.
      if (auto why = text('g', &signature); !why.empty()) return why;
      if (!valid_single_type(signature)) return "a variant's signature is not one complete type";
      if (out == nullptr) return value(signature, nullptr, depth + 1);
      Value inner(std::uint8_t{0});
      if (auto why = value(signature, &inner, depth + 1); !why.empty()) return why;
      *out = Value::variant(std::move(inner));
      return {};
    }
    default:
      return fmt::format("'{}' is not a type", type);
  }
}

}  // namespace ambrelle::dbus::marshal
