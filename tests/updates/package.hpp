#pragma once
// The package the fixtures sign: the byte pattern make_fixtures.sh writes,
// long enough to be hashed in several pieces.

#include <string>

namespace ambrelle::fixtures {

inline std::string package_bytes() {
  std::string bytes(150001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

}  // namespace ambrelle::fixtures
