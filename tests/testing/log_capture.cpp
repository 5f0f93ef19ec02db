/*
 * Swaps the logger's sinks for one that stores lines in memory, and puts the old sinks and level
 * back when the capture ends. Since a capture restores what it found, nested captures must end in
 * reverse order.
 */
#include "testing/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include "support/log_setup.hpp"

namespace ambrelle::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    // base_sink holds this same mutex while it calls sink_it_, so sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    // Drop "[date][time]"; the rest is what tests assert on.
    auto second = line.find(']', line.find(']') + 1);
    // "[date][time][app][INFO] hi" is kept as "[app][INFO] hi"; a line with fewer than two "]" is
    // kept whole.
    lines_.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;  // guarded by base_sink::mutex_
};

LogCapture::LogCapture(log::Level level)
    : sink_(std::make_shared<Sink>()), previous_level_(log::max_level()) {
  previous_ = log::replace_sinks({sink_});
  log::set_max_level(level);
}

LogCapture::~LogCapture() {
  log::replace_sinks(previous_);
  log::set_max_level(previous_level_);
}

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::matching(const std::string& fragment) const {
  std::vector<std::string> found;
  for (auto& line : sink_->lines()) {
    if (line.find(fragment) != std::string::npos) found.push_back(line);
  }
  return found;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace ambrelle::testing
