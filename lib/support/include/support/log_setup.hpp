#pragma once
// Where log records go. Configured once at start-up; tests swap the
// destinations for an in-memory sink.

#include <filesystem>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "support/log.hpp"
#include "support/result.hpp"

namespace ambrelle::log {

inline constexpr const char* kLogFileName = "ambrelle.log";
inline constexpr std::size_t kLogFileMaxBytes = 2'000'000;
inline constexpr std::size_t kLogFilesKept = 3;

// Standard output plus `folder`/ambrelle.log, rotated past kLogFileMaxBytes with
// kLogFilesKept older files kept. When the file cannot be opened the records
// still reach standard output and the reason is returned.
Status configure(Level max, const std::filesystem::path& folder);

// Replaces every destination; returns the previous ones.
std::vector<spdlog::sink_ptr> replace_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace ambrelle::log
