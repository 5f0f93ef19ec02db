#pragma once
// SettingsStore owns the current Settings, the file they live in and the last
// text known to be on disk. It is not thread-safe by itself: the application
// state keeps it behind the settings lock, and every read and update, the
// write to disk included, happens while that lock is held.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "support/result.hpp"

namespace ambrelle {

class SettingsStore {
 public:
  // Builds the store from `file`, rescuing what it can of a damaged one and
  // keeping the unreadable original aside. Never fails: the worst case is the
  // default record. Also empties the silenced colour apps (saving at once).
  static SettingsStore load(std::filesystem::path file);

  // A store over `file` holding `settings`, with no text known on disk.
  explicit SettingsStore(std::filesystem::path file, Settings settings = {});

  const Settings& settings() const { return settings_; }
  Settings read() const { return settings_; }
  const std::filesystem::path& path() const { return path_; }

  // Applies `change`, normalizes, then saves. The changed record stays in
  // memory whether or not the write worked; the write's failure is returned.
  Status update(const std::function<void(Settings&)>& change);

  // Writes the current record unless the file already holds exactly its text:
  // first to settings.json.tmp, then renamed over settings.json. A file that
  // load() could not read is moved aside first; if that fails, the save fails
  // and the file stays where it is.
  Status save();

 private:
  Settings settings_;
  std::filesystem::path path_;
  std::optional<std::string> last_text_;  // absent until a read or write succeeds
  // The file holds bytes that load() could not take in (not UTF-8, held by
  // another program, a failed rescue): they go aside before anything replaces them.
  bool unread_file_ = false;
};

// Where an unreadable settings file is kept: settings.json.corrupt, else the
// first free of settings.json.corrupt.2 ... .999, else settings.json.corrupt again.
std::filesystem::path aside_path(const std::filesystem::path& file);

}  // namespace ambrelle
