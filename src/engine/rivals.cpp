/*
 * Finds known colour programs by exact name comparison. The incoming process names are first
 * reduced to a bare lower-case form, then compared with a constant table whose entries must
 * already be in that form.
 */
#include "engine/rivals.hpp"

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

const std::array<Rival, 8> kRivals{{
    {"f.lux", {"flux"}},
    {"Iris", {"iris"}},
    {"Redshift", {"redshift", "redshift-gtk"}},
    {"Gammy", {"gammy"}},
    {"LightBulb", {"lightbulb"}},
    {"SunsetScreen", {"sunsetscreen"}},
    {"CareUEyes", {"careueyes"}},
    {"ClickMonitorDDC", {"clickmonitorddc"}},
}};

}  // namespace

std::string reduce_process_name(std::string_view file_name) {
  auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  std::string name(is_valid_utf8(file_name) ? trim_unicode_space(file_name) : file_name);
  // Only the last extension goes: "Foo.Bar.exe" gives "foo.bar", while ".foo" stays whole.
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  // ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::vector<std::string> find_rivals(const std::vector<std::string>& process_names) {
  std::vector<std::string> reduced;
  reduced.reserve(process_names.size());
  for (const auto& name : process_names) reduced.push_back(reduce_process_name(name));

  std::vector<std::string> found;
  // Looping over the table outside gives one result per program, however many of its processes
  // run.
  for (const auto& rival : kRivals) {
    bool running = false;
    for (const auto& name : reduced) {
      for (auto process : rival.processes) running = running || name == process;
    }
    if (running) found.emplace_back(rival.shown);
  }
  return found;
}

}  // namespace ambrelle
