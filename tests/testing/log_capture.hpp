#pragma once
// Captures log records in memory for the life of the object (spdlog's test
// sink pattern). Lines are kept without the time prefix: "[target][LEVEL] message".

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "support/log.hpp"

namespace ambrelle::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Every captured line that contains `fragment`.
  std::vector<std::string> matching(const std::string& fragment) const;
  bool contains(const std::string& fragment) const { return !matching(fragment).empty(); }
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::vector<spdlog::sink_ptr> previous_;
  log::Level previous_level_;
};

}  // namespace ambrelle::testing
