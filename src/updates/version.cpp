/*
 * Turns version text into a Version and puts two of them in order. parse_version cuts the text
 * down from the right, first the build part, then the pre-release, until three numbers remain, and
 * gives up at the first part that breaks the grammar. The comparison relies on what parsing
 * enforced: numeric identifiers carry no leading zeros, so they can be compared as text.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace ambrelle {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part without leading zeros that fits in 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
  // The digit check comes first because it also rejects empty text, which keeps text[0] valid.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value past 64 bits, such as 18446744073709551616, makes from_chars report an error.
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, so callers
// can reject stray separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Equal lengths make text order the numeric order, and without a conversion no identifier is
    // too long to compare.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto order =
          std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      order != 0) {
    return order;
  }
  // A release ranks above its pre-releases.
  if (pre_release.empty() != other.pre_release.empty()) {
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t shared = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifiers(pre_release[i], other.pre_release[i]); order != 0)
      return order;
  }
  return pre_release.size() <=> other.pre_release.size();
}

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] {
    return fail("`" + std::string(text) + "` is not a semantic version");
  };
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);
  // The build part goes first since it may contain hyphens: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto identifier : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(identifier)) return invalid();
    }
    rest = rest.substr(0, plus);
  }
  Version version;
  // Only the first dash separates; "1.0.0-x-y" has the single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto identifier : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(identifier)) return invalid();
      if (is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') return invalid();
      version.pre_release.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  // The count is tested first, so "1.2" fails before numbers[2] is touched.
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) ||
      !read_number(numbers[1], version.minor) || !read_number(numbers[2], version.patch)) {
    return invalid();
  }
  return version;
}

}  // namespace ambrelle
