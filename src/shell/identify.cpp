/*
 * Shows a number on each matched monitor for a set time, then takes it away. show() pairs displays
 * with monitors on the caller's thread, draws a new generation number and starts a thread on
 * run(). That thread closes the windows of earlier requests, opens its own, sleeps and closes only
 * its own. The generation in the labels keeps a request that ends late from closing a newer one's
 * windows. The thread uses the bare object, so the destructor must stop the threads before the
 * members go.
 */
#include "shell/identify.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "shell/placement.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

inline constexpr log::Target kLog{"ambrelle_lib::windowing"};
inline constexpr std::string_view kIdentifyPrefix = "identify-";

}  // namespace

std::vector<IdentifyTarget> identify_targets(const std::vector<std::string>& display_names,
                                             const std::vector<Monitor>& monitors) {
  std::vector<IdentifyTarget> targets;
  for (std::size_t index = 0; index < display_names.size(); ++index) {
    const int number = static_cast<int>(index + 1);
    auto named = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor& m) { return m.name == display_names[index]; });
    // The position is tried only when no name matches. A skipped display still uses up its number,
    // so the others keep theirs.
    if (named != monitors.end()) {
      targets.push_back({number, *named});
    } else if (index < monitors.size()) {
      targets.push_back({number, monitors[index]});
    }
  }
  return targets;
}

std::shared_ptr<Identify> Identify::create(Framework& framework, Options options) {
  return std::make_shared<Identify>(framework, std::move(options));
}

Identify::Identify(Framework& framework, Options options)
    : framework_(framework),
      threads_(options.threads ? std::move(options.threads) : owned_threads()),
      duration_(options.duration) {}

Identify::~Identify() { threads_->stop(); }

void Identify::show(const std::vector<std::string>& display_names) {
  auto monitors = framework_.monitors();
  if (!monitors) kLog.debug("could not list the monitors: {}", monitors.error());
  auto targets = identify_targets(display_names, monitors ? *monitors : std::vector<Monitor>{});
  // Atomic, so that concurrent calls get different generations and their labels cannot clash.
  const std::uint64_t generation = ++generation_;
  // The thread is joined before this object goes (the destructor).
  auto started = threads_->start("lumo-identify", [this, generation, targets = std::move(targets)] {
    run(generation, targets);
  });
  if (!started) kLog.warn("could not put the numbers on the monitors: {}", started.error());
}

void Identify::run(std::uint64_t generation, const std::vector<IdentifyTarget>& targets) {
  close_windows(std::string(kIdentifyPrefix));
  // Generation 3 and number 2 give "identify-3-2". The closing dash matters: without it the prefix
  // of generation 1 would also match the windows of generation 12.
  const std::string own = std::string(kIdentifyPrefix) + std::to_string(generation) + "-";
  for (const IdentifyTarget& target : targets) {
    WindowOptions options;
    options.label = own + std::to_string(target.number);
    options.route = "#/identify";
    options.title = "Ambrelle";
    options.width = kIdentifySize;
    options.height = kIdentifySize;
    options.transparent = true;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.shadow = false;
    auto window = framework_.create_window(options);
    if (!window) {
      kLog.warn("could not open the number for monitor {}: {}", target.number, window.error());
      // One failed window does not cost the other monitors their numbers.
      continue;
    }
    const IdentifyFrame frame = identify_frame(target.monitor);
    // The frame's side is unsigned and may exceed what the signed window size can hold.
    const auto side = static_cast<std::int32_t>(std::min<std::uint32_t>(
        frame.side, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
    // Moved before it is sized: a move onto a monitor of another scale makes
    // the system rescale the window, which would undo a size set before.
    (void)(*window)->set_position(frame.position.x, frame.position.y);
    (void)(*window)->set_physical_size({side, side});
    (void)(*window)->set_ignore_mouse(true);
    (void)(*window)->show();
  }
  threads_->sleep_for(duration_);
  close_windows(own);
}

void Identify::close_windows(const std::string& prefix) {
  for (const auto& window : framework_.windows()) {
    if (window->label().starts_with(prefix)) (void)window->close();
  }
}

}  // namespace ambrelle
