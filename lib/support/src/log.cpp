// Logging destinations, built on spdlog. Our facade formats the whole line
// (UTC time, target, level) itself, so spdlog only moves finished lines to
// its sinks, each of which serialises its own writes.

#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "support/log.hpp"
#include "support/log_setup.hpp"
#include "support/text.hpp"

namespace ambrelle::log {
namespace {

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("ambrelle", sinks.begin(), sinks.end());
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// The destinations, built on first use so that logging works from any
// static initialiser too. Starts with standard output alone.
struct Destinations {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger =  // guarded by mutex
      make_logger({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
};

Destinations& destinations() {
  static Destinations* d = new Destinations;  // never destroyed: threads may log during exit
  return *d;
}

std::shared_ptr<spdlog::logger> logger() {
  auto& d = destinations();
  std::lock_guard lock(d.mutex);
  return d.logger;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace

namespace detail {
std::atomic<Level> max_level{Level::Info};

void write(Level level, std::string_view target, std::string_view message) {
  // Ids, names and texts from outside go into messages: escaped, a newline
  // in one cannot write a line of its own.
  std::string line =
      format_line(std::chrono::system_clock::now(), target, level, escape_controls(message));
  logger()->log(spdlog::level::info, std::string_view(line));
}
}  // namespace detail

void set_max_level(Level level) { detail::max_level.store(level, std::memory_order_relaxed); }
Level max_level() { return detail::max_level.load(std::memory_order_relaxed); }

Level level_from_env(const char* value) {
  if (value == nullptr) return Level::Info;
  std::string_view text(value);
  if (text == "warn") return Level::Warn;
  if (text == "trace") return Level::Trace;
  if (text == "debug") return Level::Debug;
  if (text == "error") return Level::Error;
  return Level::Info;
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss time{seconds - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), target, level_name(level),
                     message);
}

std::vector<spdlog::sink_ptr> replace_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto next = make_logger(std::move(sinks));
  auto& d = destinations();
  std::lock_guard lock(d.mutex);
  std::vector<spdlog::sink_ptr> previous = d.logger->sinks();
  d.logger = std::move(next);
  return previous;
}

Status configure(Level max, const std::filesystem::path& folder) {
  set_max_level(max);
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  Status status;
  try {
    std::filesystem::create_directories(folder);
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / kLogFileName).native(), kLogFileMaxBytes, kLogFilesKept));
  } catch (const std::exception& e) {
    status = fail(fmt::format("cannot open the log file in {}: {}", path_text(folder), e.what()));
  }
  replace_sinks(std::move(sinks));
  return status;
}

}  // namespace ambrelle::log
