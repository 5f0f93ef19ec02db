#pragma once
// The leveled logging facade every module writes through.
//
//   inline constexpr ambrelle::log::Target kLog{"ambrelle_lib::config"};
//   kLog.warn("dropped the setting {}{}, which this build cannot read", prefix, key);
//
// A record below the maximum level costs one relaxed atomic load and a
// comparison; its arguments are not formatted. Any thread may log.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace ambrelle::log {

// Most severe first: a record is written when level <= the maximum level.
enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

namespace detail {
extern std::atomic<Level> max_level;
void write(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool enabled(Level level) {
  return level <= detail::max_level.load(std::memory_order_relaxed);
}
void set_max_level(Level level);
Level max_level();

// The level chosen by the value of LUMO_LOG (null when it is not set).
Level level_from_env(const char* value);

// One record as it appears in the log: "[2026-12-13][08:10:33][target][INFO] message".
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// A module's name in the log, with one method per level.
class Target {
 public:
  constexpr explicit Target(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

  template <typename... Args>
  void error(fmt::format_string<Args...> text, Args&&... args) const {
    emit(Level::Error, text, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> text, Args&&... args) const {
    emit(Level::Warn, text, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> text, Args&&... args) const {
    emit(Level::Info, text, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> text, Args&&... args) const {
    emit(Level::Debug, text, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void trace(fmt::format_string<Args...> text, Args&&... args) const {
    emit(Level::Trace, text, std::forward<Args>(args)...);
  }

 private:
  template <typename... Args>
  void emit(Level level, fmt::format_string<Args...> text, Args&&... args) const {
    if (!enabled(level)) return;
    detail::write(level, name_, fmt::vformat(text, fmt::make_format_args(args...)));
  }

  std::string_view name_;
};

}  // namespace ambrelle::log
