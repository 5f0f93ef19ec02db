#include "config/settings_store.hpp"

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

// Rescues what can be read of a damaged file and keeps a copy of the file
// aside; when nothing can be rescued (or the copy fails) the file itself is
// moved aside and nothing is returned.
std::optional<Settings> rescue(const std::filesystem::path& file, std::string_view text, const std::string& why) {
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

  auto aside = aside_path(file);
  auto moved = files::replace(file, aside);
  if (moved) {
    kLog.warn("moved unreadable config to {}", path_text(aside));
  } else {
    kLog.error("could not preserve unreadable config: {}", moved.error());
  }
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

  auto text = files::read(path);
  if (!text) {
    if (text.error().not_found) {
      kLog.info("no config at {}, starting from defaults", path_text(path));
    } else {
      kLog.error("cannot read {}: {}", path_text(path), text.error().reason);
    }
  } else if (!is_valid_utf8(*text)) {
    kLog.error("cannot read {}: {}", path_text(path), "the file is not valid UTF-8");
  } else if (auto parsed = settings_from_text(*text)) {
    store.settings_ = std::move(*parsed);
    normalize(store.settings_);
    store.last_text_ = std::move(*text);
  } else if (auto rescued = rescue(path, *text, parsed.error())) {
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
  if (auto replaced = files::replace(temporary, path_); !replaced) {
    return fail(fmt::format("cannot replace {}: {}", path_text(path_), replaced.error()));
  }
  last_text_ = std::move(text);
  return {};
}

}  // namespace ambrelle
