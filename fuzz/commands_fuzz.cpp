// Whatever a document or `ambrelle ctl` sends as a command: a command name,
// then its arguments, against the program's state on the simulated displays.
// No command crashes, every answer is JSON or an error text, and the settings
// stay a record that writes and reads back the same.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "commands/commands.hpp"
#include "config/settings_json.hpp"
#include "hw_color/fake_color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "messages/messages.hpp"
#include "shell/window_commands.hpp"
#include "support/task_pool.hpp"
#include "support/log.hpp"

using namespace ambrelle;

namespace {

// The clock stands still here, so a command that asks for the time gets the same answer when an
// input is replayed.
constexpr Instant kNow = 1781000000;

// The command names, so that most inputs reach a real command.
constexpr const char* kCommands[] = {
    "get_state", "app_version", "set_level", "set_all_levels", "set_color_temperature",
    "reset_color", "pause_warmth", "resume_warmth", "resume_schedule", "save_settings",
    "factory_reset", "set_follow_sun", "set_auto_location", "set_manual_location",
    "detect_location_now", "clear_cached_location", "refresh_displays", "identify_displays",
    "set_display_managed", "set_driver", "set_display_name", "silence_color_app",
    "unsilence_color_apps", "set_autostart", "set_update_checks", "set_update_installs",
    "check_for_updates", "install_update", "set_language", "set_theme", "open_settings",
    "open_panel", "close_popover", "fit_window", "quit", "reset_ambient_curve"};

// Made once, on the first call, and kept for the life of the process. The process id in the name
// keeps fuzzers running side by side from sharing one settings file.
std::filesystem::path folder() {
  static const std::filesystem::path made = [] {
    auto path = std::filesystem::temp_directory_path() / ("ambrelle-commands-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return made;
}

// The rest of the program, as the commands see it: nothing performed.
struct Outside final : EngineControl, StatePublisher, ProgramFacts, ProgramActions, WindowCommands, UpdateFlow {
  void wake() override {}
  bool rescan() override { return true; }
  void restore_all() override {}
  void record_colour(const DisplayId&, std::uint16_t, ColorOutcome) override {}
  void forget_colour(const DisplayId&) override {}
  void forget_all_colours() override {}

  void publish() override {}
  void emit_state() override {}

  Instant now() override { return kNow; }
  BuildInfo build() override { return {"1.0.0", "fuzz", std::nullopt}; }
  Language system_language() override { return Language::English; }
  Status request_exit() override { return {}; }
  Status set_autostart(bool) override { return {}; }
  void reconcile_autostart() override {}
  Result<bool> detect_location() override { return false; }

  Status open_settings(const std::optional<std::string>&) override { return {}; }
  Status open_panel() override { return {}; }
  Status close_popover(const std::string&) override { return {}; }
  Result<double> fit_window(const std::string&, double height) override { return height; }
  Status identify(const std::vector<std::string>&) override { return {}; }

  // A success that holds no value, unlike install() below, which fails with a text.
  Result<std::optional<std::string>> check() override { return std::optional<std::string>(); }
  Status install() override { return fail("no update in the fuzzer"); }
};

}  // namespace

// Runs many times in one process, so whatever outlives a call must be put back by hand; an abort()
// is how a broken rule is reported.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  log::set_max_level(log::Level::Error);
  FuzzedDataProvider input(data, size);
  // The provider takes flags and numbers from the end of the input and strings from its front.
  // With a last byte of 0 the table is used, and a 38 before it picks 38 % 36 = 2, "set_level".
  std::string command = input.ConsumeBool() ? input.ConsumeRandomLengthString(32)
                                            : kCommands[input.ConsumeIntegralInRange<std::size_t>(
                                                  0, std::size(kCommands) - 1)];
  // Taken last because it drains the input. Nothing makes it valid JSON, so the handling of
  // malformed arguments is exercised too.
  std::string args = input.ConsumeRemainingBytesAsString();

  // A fresh state for every input, so that a finding replays alone.
  const auto file = folder() / "settings.json";
  // The overload with an error code does not throw when the removal fails.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  Signals signals;
  AppState state(signals, SettingsStore(file));
  state.displays = DisplayService::start(signals.held_elsewhere, [] {
                     return std::make_unique<hw_display::FakeDisplayBackend>();
                   }).value();
  state.colour = ColorService::start(signals.held_elsewhere, signals.exiting.flag(), [] {
                   return std::make_unique<hw_color::FakeColorBackend>();
                 }).value();
  {
    // The inner block drops this lock before any command runs; the commands share this thread and
    // could otherwise wait on it forever.
    auto status = state.status.lock();
    (*status)->set_displays(*state.displays->scan());
    (*status)->set_color_displays(*state.colour->scan());
  }
  // Pools without threads: every command runs on this thread.
  auto hardware = TaskPool::inline_pool();
  auto network = TaskPool::inline_pool();
  Outside outside;
  // One object fills all six interface slots. The pools and the object are declared earlier, so
  // they outlive the commands that use them.
  Commands commands(state, CommandParts{outside, outside, outside, outside, outside, *hardware, *network, outside});

  // Success and refusal are both fine, an unknown name included; only the form of the answer is
  // checked.
  auto answer = commands.call(command, args);
  if (answer && !nlohmann::json::accept(*answer)) std::abort();
  if (!answer && answer.error().empty()) std::abort();

  // Read whether or not the command succeeded, since a refused one must leave a sound record too.
  // The lock lasts for this statement only.
  Settings settings = (*state.settings.lock())->read();
  std::string written = settings_to_text(settings);
  auto again = settings_from_text(written);
  if (!again) std::abort();
  // Only the copy read back is normalized. A command that stored a value normalize() would change
  // therefore fails the comparison below.
  normalize(*again);
  if (!(*again == settings)) std::abort();
  // The language is process-wide and a command may have changed it; without this the next input
  // would depend on the one before.
  set_current_language(Language::English);
  return 0;
}
