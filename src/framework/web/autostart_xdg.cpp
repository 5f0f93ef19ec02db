/*
 * Registers the program for start at login by writing, reading and deleting one desktop entry
 * file. The entry's text is built around the escaped path of the executable, and switching on puts
 * it in place by way of a temporary file. Asking whether the program is registered reads the same
 * file back and looks for a line that turns it off.
 */
#include "framework/web/autostart_xdg.hpp"

#include <cstdlib>
#include <system_error>

#include "support/file_io.hpp"
#include "support/linux/xdg_folders.hpp"
#include "support/text.hpp"

namespace ambrelle::web {
namespace {

bool switched_off(std::string_view text) {
  std::size_t at = 0;
  // The bound includes text.size(), so text that ends in a newline gives one last empty line;
  // substr accepts that position.
  while (at <= text.size()) {
    const auto end = text.find('\n', at);
    std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
  auto base = xdg_config_home();
  if (!base) return base;
  return *base / "autostart" / "app.ambrelle.desktop";
}

// Two passes, in this order. For a$b the first gives "a\$b" with its quotes and the second
// "a\\$b"; a lone backslash ends as four between quotes. An empty argument becomes a pair of
// quotes, or it would vanish from the command line.
std::string exec_argument(std::string_view argument) {
  bool reserved = argument.empty();
  for (const char c : argument) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos)
      reserved = true;
  }
  std::string quoted;
  if (reserved) quoted += '"';
  for (const char c : argument) {
    if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (reserved) quoted += '"';
  // The Exec value is a string value of its own: backslashes double once
  // more, and a percent sign would start a field code.
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

std::string autostart_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ambrelle\n"
         "Comment=Screens that follow the sun\n"
         "Exec=" +
         exec_argument(path_text(executable)) +
         " --autostart\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> autostart_registered(const std::filesystem::path& entry) {
  auto text = files::read(entry);
  if (!text) {
    if (text.error().not_found) return false;
    return fail(text.error().reason);
  }
  return !switched_off(*text);
}

Status set_autostart(const std::filesystem::path& entry, const std::filesystem::path& executable,
                     bool enabled) {
  if (!enabled) {
    std::error_code error;
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    std::filesystem::remove(entry, error);
    if (error) return fail(error.message());
    return {};
  }
  if (auto made = files::create_folders(entry.parent_path()); !made) return made;
  // A write that fails stops here, before the entry in use is touched.
  const std::filesystem::path temporary = entry.string() + ".tmp";
  if (auto written = files::write(temporary, autostart_entry(executable)); !written) return written;
  return files::replace(temporary, entry);
}

}  // namespace ambrelle::web
