#pragma once
// Small text helpers shared by the modules.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ambrelle {

bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end.
// `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// A path as UTF-8, for logs and messages, on every platform.
std::string path_text(const std::filesystem::path& path);

// `text` as HTML text or attribute value: & < > " written as entities.
std::string escape_html(std::string_view text);

// `text` with every control character written as an escape (\n, \r, \t,
// \xNN; U+0085, U+2028 and U+2029 as \uNNNN), so that text from outside
// can never start a line of its own where it is written line by line.
std::string escape_controls(std::string_view text);
// Whether escape_controls() would change `text`.
bool has_controls(std::string_view text);

// What follows the program's own name on a Windows command line, exactly as
// it was given (quotes included), split off by the rule the C runtime uses
// for argv[0]: a quoted name ends at the next quote, an unquoted one at a
// blank. Header-only, for programs that link nothing of ours.
inline std::wstring_view command_line_arguments(std::wstring_view command_line) {
  std::size_t at = 0;
  if (!command_line.empty() && command_line[0] == L'"') {
    at = command_line.find(L'"', 1);
    at = at == std::wstring_view::npos ? command_line.size() : at + 1;
  } else {
    at = command_line.find_first_of(L" \t");
    if (at == std::wstring_view::npos) at = command_line.size();
  }
  while (at < command_line.size() && (command_line[at] == L' ' || command_line[at] == L'\t')) ++at;
  return command_line.substr(at);
}

// How deep outside JSON may nest arrays and objects. Every document the
// program reads (settings, commands, answers from the network) is a few
// levels deep; deeper nesting could only exhaust the stack of the code that
// walks it.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of the JSON `text` nest no deeper than
// `max_depth`. A quick scan before parsing: exact for any valid JSON, and
// text that is not JSON fails its parse anyway.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace ambrelle
