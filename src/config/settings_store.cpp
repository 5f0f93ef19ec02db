#include "config/settings_store.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "config/settings_json.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kApp{"ambrelle_lib"};
constexpr log::Target kLog{"ambrelle_lib::config"};

std::filesystem::path sibling(const std::filesystem::path& file, std::string_view suffix) {
  std::filesystem::path name = file.filename();
  name += std::filesystem::path(suffix);
  return file.parent_path() / name;
}

// A file held open without sharing (a sync tool, a virus scanner) is usually
// let go within a moment: read it again a few times, about 1.5 s in all,
// before taking it as unreadable.
constexpr std::chrono::milliseconds kInUsePauses[] = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

Result<std::string, files::ReadError> read_when_free(const std::filesystem::path& file) {
  auto text = files::read(file);
  for (auto pause : kInUsePauses) {
    if (text || !text.error().in_use) break;
    if (pause == kInUsePauses[0]) {
      kLog.warn("{} is in use by another program; trying again", path_text(file));
    }
    std::this_thread::sleep_for(pause);
    text = files::read(file);
  }
  return text;
}

// Moves the file at `file` to the aside name; nothing to do when it is gone
// or is a folder (a folder is not replaced by a save either).
Status move_aside(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(file, error);
  if (error || status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::directory) {
    return {};
  }
  auto aside = aside_path(file);
  auto moved = files::replace(file, aside);
  if (!moved) {
    kLog.error("could not preserve unreadable config: {}", moved.error());
    return moved;
  }
  kLog.warn("moved unreadable config to {}", path_text(aside));
  return {};
}

// Rescues what can be read of a damaged file and keeps a copy of the file
// aside; when nothing can be rescued (or the copy fails) the file itself is
// moved aside and nothing is returned. `left_in_place` tells that the file
// could not be moved either.
std::optional<Settings> rescue(const std::filesystem::path& file, std::string_view text, const std::string& why,
                               bool& left_in_place) {
  kLog.error("{} is not valid config: {}", path_text(file), why);

  auto rescued = rescue_settings(text, [](const std::string& member) {
    kLog.warn("dropped the setting {}, which this build cannot read", member);
  });
  if (rescued) {
    auto aside = aside_path(file);
    auto copied = files::copy(file, aside);
    if (copied) {
      kLog.warn("kept a copy of the unreadable config at {}", path_text(aside));
      return std::move(*rescued);
    }
    kLog.error("could not copy the unreadable config aside: {}", copied.error());
  }

  left_in_place = !move_aside(file);
  return std::nullopt;
}

}  // namespace

std::filesystem::path aside_path(const std::filesystem::path& file) {
  auto first = sibling(file, ".corrupt");
  if (!files::exists(first)) return first;
  for (int n = 2; n <= 999; ++n) {
    auto candidate = sibling(file, ".corrupt." + std::to_string(n));
    if (!files::exists(candidate)) return candidate;
  }
  return first;
}

SettingsStore::SettingsStore(std::filesystem::path file, Settings settings)
    : settings_(std::move(settings)), path_(std::move(file)) {}

SettingsStore SettingsStore::load(std::filesystem::path file) {
  kApp.info("settings live at {}", path_text(file));
  SettingsStore store(std::move(file));
  const auto& path = store.path_;

  // An unreadable file is left as it is for now (the user may mend it and
  // start again); save() moves it aside before it writes.
  auto text = read_when_free(path);
  if (!text) {
    if (text.error().not_found) {
      kLog.info("no config at {}, starting from defaults", path_text(path));
    } else {
      kLog.error("cannot read {}: {}", path_text(path), text.error().reason);
      store.unread_file_ = true;
    }
  } else if (!is_valid_utf8(*text)) {
    kLog.error("cannot read {}: {}", path_text(path), "the file is not valid UTF-8");
    store.unread_file_ = true;
  } else if (auto parsed = settings_from_text(*text)) {
    store.settings_ = std::move(*parsed);
    normalize(store.settings_);
    store.last_text_ = std::move(*text);
  } else if (auto rescued = rescue(path, *text, parsed.error(), store.unread_file_)) {
    store.settings_ = std::move(*rescued);
    normalize(store.settings_);
    if (auto saved = store.save(); !saved) {
      kLog.warn("could not write back the readable settings: {}", saved.error());
    }
  }

  if (!store.settings_.silenced_color_apps.empty()) {
    auto saved = store.update([](Settings& s) { s.silenced_color_apps.clear(); });
    if (!saved) kApp.warn("could not clear the silenced colour apps: {}", saved.error());
  }
  if (store.settings_.color_applied) {
    kApp.warn("the last run left a colour tint on the screen; it will not be kept");
  }
  return store;
}

Status SettingsStore::update(const std::function<void(Settings&)>& change) {
  change(settings_);
  normalize(settings_);
  return save();
}

Status SettingsStore::save() {
  std::string text = settings_to_text(settings_);
  if (last_text_ == text) return {};

  if (auto made = files::create_folders(path_.parent_path()); !made) return made;
  auto temporary = sibling(path_, ".tmp");
  if (auto written = files::write(temporary, text); !written) {
    return fail(fmt::format("cannot write {}: {}", path_text(temporary), written.error()));
  }
  if (unread_file_) {
    if (auto kept = move_aside(path_); !kept) {
      return fail(fmt::format("cannot move the unreadable {} aside: {}", path_text(path_), kept.error()));
    }
    unread_file_ = false;
  }
  if (auto replaced = files::replace(temporary, path_); !replaced) {
    return fail(fmt::format("cannot replace {}: {}", path_text(path_), replaced.error()));
  }
  last_text_ = std::move(text);
  return {};
}

}  // namespace ambrelle
