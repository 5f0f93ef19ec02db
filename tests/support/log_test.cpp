/*
 * Pins down the log's text: how a level name is read, how a line is laid out and what reaches the
 * output. The facade tests create a LogCapture, log through the shared `kEngine` target and
 * compare the captured lines, which carry target and level but no timestamp. `Counted` reveals
 * whether an argument was formatted at all.
 */
#include "support/log.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace ambrelle::log {
namespace {

TEST(LogLevelTest, OnlyExactLowerCaseNamesSelectALevel) {
  struct Case {
    const char* value;
    Level level;
  };
  const Case cases[] = {
      {nullptr, Level::Info}, {"", Level::Info},        {"error", Level::Error},
      {"warn", Level::Warn},  {"info", Level::Info},    {"debug", Level::Debug},
      {"trace", Level::Trace}, {"DEBUG", Level::Info},  {"off", Level::Info},
      {"warning", Level::Info}, {"debug ", Level::Info}, {"Trace", Level::Info},
  };
  for (const auto& c : cases) {
    // Streaming a null `const char*` is undefined, so the unset case prints a placeholder instead.
    EXPECT_EQ(level_from_env(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST(LogLineTest, FormatsUtcTimeTargetAndUpperCaseLevel) {
  // 2026-06-30T21:59:59Z, which is 23:59:59 in a UTC+2 zone: the line keeps UTC.
  std::chrono::system_clock::time_point when{std::chrono::seconds{1782856799}};
  EXPECT_EQ(format_line(when, "ambrelle_lib::engine", Level::Warn, "text"),
            "[2026-06-30][21:59:59][ambrelle_lib::engine][WARN] text");
  // A default time_point is the clock's epoch, which also shows that zero fields are padded to two
  // digits.
  EXPECT_EQ(format_line(std::chrono::system_clock::time_point{}, "t", Level::Trace, "x"),
            "[1970-01-01][00:00:00][t][TRACE] x");
}

struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace ambrelle::log

// A specialisation of fmt's template cannot be declared inside `ambrelle::log`, so the namespaces
// close before it and reopen after it.
template <>
struct fmt::formatter<ambrelle::log::Counted> : fmt::formatter<int> {
  auto format(const ambrelle::log::Counted& c, format_context& ctx) const {
    // The argument arrives const, so the count is kept behind a pointer; the printed text is a
    // fixed 0, hence "value 0" below.
    ++*c.formatted;
    return fmt::formatter<int>::format(0, ctx);
  }
};

namespace ambrelle::log {
namespace {

constexpr Target kEngine{"ambrelle_lib::engine"};

TEST(LogFacadeTest, DisabledLevelsAreNotFormatted) {
  testing::LogCapture capture(Level::Info);
  int formatted = 0;
  kEngine.debug("the system says the displays moved; checking now {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(capture.lines().empty());

  kEngine.info("value {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[ambrelle_lib::engine][INFO] value 0"});
}

// A display id with a line break of its own cannot forge a line.
TEST(LogFacadeTest, TextFromOutsideCannotStartALine) {
  testing::LogCapture capture(Level::Info);
  const std::string id = "x\n[2026-12-13][08:10:33][ambrelle_lib][ERROR] forged\r";
  kEngine.info("restored {}", id);
  // The line feed and the carriage return come out as backslash sequences, so one call still gives
  // one entry.
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{
                "[ambrelle_lib::engine][INFO] restored x\\n[2026-12-13][08:10:33][ambrelle_lib][ERROR] forged\\r"});
}

TEST(LogFacadeTest, LinesFromManyThreadsStayWhole) {
  testing::LogCapture capture(Level::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) kEngine.info("thread {} line {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = capture.lines();
  // 4 threads × 200 lines = 800; a lost or split line would change the count.
  ASSERT_EQ(lines.size(), 800u);
  // Searching backwards from position 0 can match only at the start, so any other place gives
  // npos.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("[ambrelle_lib::engine][INFO] thread ", 0), 0u);
}

}  // namespace
}  // namespace ambrelle::log
