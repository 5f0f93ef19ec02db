#pragma once
// Semantic versions (semver.org 2.0): major.minor.patch, an optional
// pre-release after "-" and optional build metadata after "+". Ordering
// follows the standard: pre-releases come before their release, their
// identifiers compare numerically when both are numeric, numeric before
// alphanumeric, and a longer list wins when all shared ones are equal. Build
// metadata plays no part in the order.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // its dot-separated identifiers

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Reads a version; a leading "v" is accepted, as release tags carry one.
// Fails with "`{text}` is not a semantic version".
Result<Version> parse_version(std::string_view text);

}  // namespace ambrelle
