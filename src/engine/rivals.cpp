#include "engine/rivals.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "support/text.hpp"

namespace ambrelle {
namespace {

struct Rival {
  const char* shown;
  // An entry with a capital, a path or an extension would never match.
  std::initializer_list<std::string_view> processes;
};

constexpr std::size_t kRivalCount = 8;

const std::array<Rival, kRivalCount> kRivals{{
    {"f.lux", {"flux"}},
    {"Iris", {"iris"}},
    {"Redshift", {"redshift", "redshift-gtk"}},
    {"Gammy", {"gammy"}},
    {"LightBulb", {"lightbulb"}},
    {"SunsetScreen", {"sunsetscreen"}},
    {"CareUEyes", {"careueyes"}},
    {"ClickMonitorDDC", {"clickmonitorddc"}},
}};

// The part of a file name that matching looks at, before lower-casing: after
// the last '/' or '\\', trimmed, cut at the last '.' (unless it is the first
// character). A view into `file_name`, so that the engine's look at every
// running process twice a minute allocates nothing per process.
std::string_view reduced_view(std::string_view file_name) {
  auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  // Bytes from '!' to '~' are no space in any encoding: a name that starts
  // and ends with one (nearly all do) is trimmed already.
  auto plain = [](char c) { return c > ' ' && c < 0x7F; };
  const bool trimmed = file_name.empty() || (plain(file_name.front()) && plain(file_name.back()));
  if (!trimmed && is_valid_utf8(file_name)) file_name = trim_unicode_space(file_name);
  auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) file_name = file_name.substr(0, dot);
  return file_name;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `reduced` lower-cased is `process` (which is lower case).
bool same_name(std::string_view reduced, std::string_view process) {
  return reduced.size() == process.size() &&
         std::equal(reduced.begin(), reduced.end(), process.begin(),
                    [](char a, char b) { return lower(a) == b; });
}

bool matches(std::string_view reduced, const Rival& rival) {
  return std::any_of(rival.processes.begin(), rival.processes.end(),
                     [&](std::string_view process) { return same_name(reduced, process); });
}

}  // namespace

bool is_rival_name(std::string_view file_name) {
  const std::string_view reduced = reduced_view(file_name);
  return std::any_of(kRivals.begin(), kRivals.end(),
                     [&](const Rival& rival) { return matches(reduced, rival); });
}

std::string reduce_process_name(std::string_view file_name) {
  std::string name(reduced_view(file_name));
  for (char& c : name) c = lower(c);
  return name;
}

std::vector<std::string> find_rivals(const std::vector<std::string>& process_names) {
  std::array<bool, kRivalCount> running{};
  for (const auto& name : process_names) {
    const std::string_view reduced = reduced_view(name);
    for (std::size_t r = 0; r < kRivalCount; ++r) {
      running[r] = running[r] || matches(reduced, kRivals[r]);
    }
  }
  std::vector<std::string> found;
  for (std::size_t r = 0; r < kRivalCount; ++r) {
    if (running[r]) found.emplace_back(kRivals[r].shown);
  }
  return found;
}

}  // namespace ambrelle
