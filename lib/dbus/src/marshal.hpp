#pragma once
// Values to and from their bytes on the wire, relative to an offset that is
// a multiple of 8 (a message's start, or its body's), which is where the
// protocol's alignments are counted from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbus/value.hpp"

namespace ambrelle::dbus::marshal {

// Appends to `out`, in the byte order asked for.
class Writer {
 public:
  Writer(std::vector<std::uint8_t>& out, bool big_endian) : out_(out), big_(big_endian) {}

  void pad(std::size_t alignment);
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value) { number(value, 2); }
  void u32(std::uint32_t value) { number(value, 4); }
  void u64(std::uint64_t value) { number(value, 8); }
  void bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  // Overwrites the 32-bit number at `at`.
  void patch_u32(std::size_t at, std::uint32_t value);
  std::size_t size() const { return out_.size(); }

  // Appends one value; on a value the protocol does not allow, the reason
  // (and what was written of it stays: the caller drops the bytes).
  std::string value(const Value& value, int depth = 0);

 private:
  void number(std::uint64_t value, int size);

  std::vector<std::uint8_t>& out_;
  bool big_;
};

// Reads from `bytes`, never past their end, in their byte order.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  // Skips to the alignment; false when the padding runs past the end or is
  // not zero, as the protocol requires.
  bool align(std::size_t alignment);
  bool u8(std::uint8_t& value);
  bool u16(std::uint16_t& value);
  bool u32(std::uint32_t& value);
  bool u64(std::uint64_t& value);
  std::size_t position() const { return at_; }
  std::size_t left() const { return bytes_.size() - at_; }

  // Reads one value of the complete type `type` (checked by the caller),
  // into `out` when given, else only checking it. On malformed bytes, the
  // reason; empty when the value read.
  std::string value(std::string_view type, Value* out, int depth = 0);

 private:
  bool number(std::uint64_t& value, std::size_t size);
  std::string text(char code, std::string* out);
  std::string array(std::string_view element, Value* out, int depth);

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool big_;
};

// The alignment of values whose type starts with `code`.
std::size_t alignment_of(char code);

// The complete types of a signature checked by valid_signature(), in order.
std::vector<std::string_view> split_types(std::string_view signature);

}  // namespace ambrelle::dbus::marshal
