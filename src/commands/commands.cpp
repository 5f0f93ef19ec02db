// Command dispatch, argument decoding and the steps commands share.

#include "commands/commands.hpp"

#include <fmt/core.h>

#include "commands/commands_impl.hpp"
#include "commands/snapshot.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

// Looks a command up by name in a table of member functions, decodes its JSON arguments, runs it
// and turns the result into JSON text or an error text. dispatch() first picks a thread by the
// command's name, then goes through call() and execute(); a direct call() stays on its caller's
// thread. The steps the handlers share also live here: copying the settings, changing and saving
// them, and starting or ending the schedule hold. Each of these takes its lock for its own
// duration, so handlers release that lock before calling one.
constexpr log::Target kLog{"ambrelle_lib::commands"};

// The commands that touch hardware, and the ones that wait for the network:
// they run off the caller's thread, each kind on its own pool.
constexpr std::string_view kHardware[] = {
    "set_level",    "set_all_levels", "step_levels",   "set_color_temperature",
    "reset_color",  "pause_warmth",   "resume_warmth", "factory_reset",
    "refresh_displays",
};
// set_auto_location and set_update_checks are listed because, when switching on, they go straight
// on to a detection or a check within the same call. A name in neither list runs on the caller's
// thread, so a new handler that waits has to be added to one of them.
constexpr std::string_view kNetwork[] = {
    "set_auto_location", "detect_location_now", "set_update_checks", "check_for_updates",
    "install_update",
};

}  // namespace

Commands::Impl::Impl(AppState& app_state, CommandParts command_parts)
    : state(app_state),
      parts(command_parts),
      engine(command_parts.engine),
      publisher(command_parts.publisher),
      windows(command_parts.windows),
      facts(command_parts.facts),
      actions(command_parts.actions) {
  // A command can be called once it has a row here. The keys are views of string literals, so they
  // stay valid as long as the table does.
  table = {
      {"get_state", &Impl::get_state},
      {"app_version", &Impl::app_version},
      {"set_level", &Impl::set_level},
      {"set_all_levels", &Impl::set_all_levels},
      {"step_levels", &Impl::step_levels},
      {"set_color_temperature", &Impl::set_color_temperature},
      {"reset_color", &Impl::reset_color},
      {"pause_warmth", &Impl::pause_warmth},
      {"resume_warmth", &Impl::resume_warmth},
      {"resume_schedule", &Impl::resume_schedule},
      {"save_settings", &Impl::save_settings},
      {"factory_reset", &Impl::factory_reset},
      {"set_follow_sun", &Impl::set_follow_sun},
      {"set_auto_location", &Impl::set_auto_location},
      {"set_manual_location", &Impl::set_manual_location},
      {"detect_location_now", &Impl::detect_location_now},
      {"clear_cached_location", &Impl::clear_cached_location},
      {"refresh_displays", &Impl::refresh_displays},
      {"identify_displays", &Impl::identify_displays},
      {"set_display_managed", &Impl::set_display_managed},
      {"set_driver", &Impl::set_driver},
      {"set_display_name", &Impl::set_display_name},
      {"silence_color_app", &Impl::silence_color_app},
      {"unsilence_color_apps", &Impl::unsilence_color_apps},
      {"set_autostart", &Impl::set_autostart},
      {"set_update_checks", &Impl::set_update_checks},
      {"set_update_installs", &Impl::set_update_installs},
      {"check_for_updates", &Impl::check_for_updates},
      {"install_update", &Impl::install_update},
      {"set_language", &Impl::set_language},
      {"set_theme", &Impl::set_theme},
      {"open_settings", &Impl::open_settings},
      {"open_panel", &Impl::open_panel},
      {"close_popover", &Impl::close_popover},
      {"fit_window", &Impl::fit_window},
      {"quit", &Impl::quit},
      {"pause_shortcuts", &Impl::pause_shortcuts},
      {"reset_ambient_curve", &Impl::reset_ambient_curve},
  };
}

// Unknown names, malformed arguments and ArgsError all come back as failed answers. Other
// exceptions pass through to the caller.
Answer Commands::Impl::execute(std::string_view command, std::string_view args_text) {
  auto handler = table.find(command);
  if (handler == table.end()) return fail(fmt::format("command {} not found", command));
  json args;
  // Empty text leaves args as JSON null, which suits commands that read no arguments, such as
  // quit.
  if (!args_text.empty()) {
    // The depth is measured on the raw text, before the parser builds any value from it.
    if (!json_depth_within(args_text)) {
      return fail(fmt::format("invalid args for command `{}`: nested deeper than {} levels", command,
                              kMaxJsonDepth));
    }
    // With exceptions off, the parser reports malformed text through a discarded value, hence the
    // test that follows.
    args = json::parse(args_text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return fail(fmt::format("invalid args for command `{}`: not JSON", command));
  }
  try {
    // Handlers decode their arguments before they change anything, so an ArgsError raised here
    // leaves settings, status and displays as they were.
    return (this->*(handler->second))(Args(command, args));
  } catch (const ArgsError& e) {
    return fail(e.what());
  }
}

Answer Commands::Impl::inconsistent() const { return fail(render(Message::InconsistentState)); }

// Hands out a copy, so callers can use it without the lock while they write to displays. A change
// made by another thread in the meantime does not show in it.
std::optional<Settings> Commands::Impl::read_settings() {
  auto settings = state.settings.lock();
  if (!settings) return std::nullopt;
  return (*settings)->read();
}

// The change runs under the settings lock, so it must not take that lock itself. Handlers with
// further steps pass publish=false and publish once at the end.
Answer Commands::Impl::change_settings(const std::function<void(Settings&)>& change, bool publish) {
  {
    auto settings = state.settings.lock();
    if (!settings) return inconsistent();
    if (auto saved = (*settings)->update(change); !saved) return fail(saved.error());
  }
  // Outside the block above, because building a snapshot takes the settings lock too. A failed
  // save has returned by now and publishes nothing.
  if (publish) publisher.publish();
  return json(nullptr);
}

bool Commands::Impl::start_hold(std::uint32_t minutes) {
  auto status = state.status.lock();
  if (!status) return false;
  (*status)->start_hold(facts.now(), minutes);
  return true;
}

bool Commands::Impl::end_hold() {
  auto status = state.status.lock();
  if (!status) return false;
  (*status)->end_hold();
  return true;
}

void Commands::Impl::wake_and_publish_later() {
  // The task holds a bare this, so the Impl has to live until the pool has run it.
  parts.hardware_tasks.run([this] {
    engine.wake();
    publisher.publish();
  });
}

Commands::Commands(AppState& state, CommandParts parts)
    : impl_(std::make_unique<Impl>(state, parts)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
Commands::~Commands() = default;

Commands::Runs Commands::where_runs(std::string_view command) {
  for (auto name : kHardware) {
    if (name == command) return Runs::OnHardwareTasks;
  }
  for (auto name : kNetwork) {
    if (name == command) return Runs::OnNetworkTasks;
  }
  // Unknown names land here as well; execute() then turns them down without occupying a pool.
  return Runs::Here;
}

Result<std::string> Commands::call(std::string_view command, std::string_view args_json) {
  auto answer = impl_->execute(command, args_json);
  if (!answer) return fail(answer.error());
  // get_state answers with text that is already JSON.
  if (answer->is_string() && command == "get_state") return answer->get<std::string>();
  // Compact output. Invalid UTF-8 inside a string is replaced instead of making dump() throw.
  return answer->dump(-1, ' ', false, json::error_handler_t::replace);
}

void Commands::dispatch(Invocation invocation) {
  // Decided before the invocation moves into the task.
  const Runs where = where_runs(invocation.command);
  // The task owns the invocation, so the views passed to call() stay valid on a pool thread after
  // dispatch() has returned.
  auto run = [this, invocation = std::move(invocation)] {
    auto answer = call(invocation.command, invocation.args);
    if (answer) {
      invocation.resolve(std::move(*answer));
    } else {
      kLog.debug("{} failed: {}", invocation.command, answer.error());
      invocation.reject(answer.error());
    }
  };
  switch (where) {
    case Runs::OnHardwareTasks: impl_->parts.hardware_tasks.run(std::move(run)); break;
    case Runs::OnNetworkTasks: impl_->parts.network_tasks.run(std::move(run)); break;
    case Runs::Here: run(); break;
  }
}

Result<std::string> Commands::state_json(bool for_publication) {
  return impl_->snapshot_text(for_publication);
}

Result<std::string> Commands::Impl::snapshot_text(bool for_publication) {
  // Contention, time and system language are gathered before the locks are taken, which keeps
  // these calls out of the locked section. Without a colour service nothing counts as contended.
  bool contended = state.colour && state.colour->is_contended();
  Instant now = facts.now();
  Language system = facts.system_language();
  std::optional<StateSnapshot> snapshot;
  {
    // Settings first, then the engine status; serialised after both are released.
    auto settings = state.settings.lock();
    if (!settings) return fail(render(Message::InconsistentState));
    auto status = state.status.lock();
    if (!status) return fail(render(Message::InconsistentState));
    // A running service reports its own status. Without one, NoService is reported only if the
    // user has ambient light switched on; otherwise the default status stands.
    AmbientStatus ambient;
    if (state.ambient) {
      ambient = state.ambient->status();
    } else if ((*settings)->settings().ambient_light.enabled) {
      ambient.availability = AmbientAvailability::NoService;
    }
    snapshot = derive_snapshot((*settings)->settings(), **status, now, contended, system, ambient);
    // A plain get_state leaves the message language alone.
    if (for_publication) set_current_language(snapshot->locale);
  }
  return snapshot_json(*snapshot);
}

Answer Commands::Impl::get_state(const Args&) {
  // The snapshot's text is passed through as it is; see Commands::call.
  auto text = snapshot_text();
  if (!text) return fail(text.error());
  return json(std::move(*text));
}

Answer Commands::Impl::app_version(const Args&) {
  const BuildInfo build = facts.build();
  json info = json::object();
  info["version"] = build.version;
  info["commit"] = build.commit;
  // The key is present either way; null means the build time is not known.
  info["builtAt"] = build.built_at ? json(*build.built_at) : json(nullptr);
  return info;
}

}  // namespace ambrelle
