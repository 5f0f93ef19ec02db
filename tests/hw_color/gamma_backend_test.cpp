// WindowsColorBackend's logic against scripted GDI answers. The real GDI
// calls are exercised under Wine by gdi_gamma_wine_test.cpp.

#include "gamma_backend.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace hw_color {
namespace {

using ambrelle::testing::LogCapture;

constexpr const char* kPathA =
    "\\\\?\\DISPLAY#AAA0001#4&1a&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
constexpr const char* kIdA = "DISPLAY\\AAA0001\\4&1A&0&UID1";
constexpr const char* kPathB =
    "\\\\?\\DISPLAY#BBB0002#4&2b&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
constexpr const char* kIdB = "DISPLAY\\BBB0002\\4&2B&0&UID2";

// One display device as the scripted GDI answers for it.
struct Card {
  // The defaults describe a card that works and shows a neutral ramp, so a test names just what
  // differs. Designated initialisers must follow the order of declaration, which makes the order
  // of these fields matter to the tests.
  bool create_fails = false;
  bool read_fails = false;
  bool write_fails = false;
  bool ignores_writes = false;  // takes a ramp and keeps showing the old one
  int caps = 0;                 // COLORMGMTCAPS
  int readback_offset = 0;      // added to one entry of every ramp read back
  Ramp shown = neutral_ramp();
  int writes = 0;
};

// The scripted desktop, shared by the test and the platform the backend owns.
struct Desk {
  std::vector<hw_display::MonitorEntry> monitors;
  std::map<std::string, Card> cards;  // by device name
  int enumerations = 0;
  // A deque, because adding at the end leaves existing elements where they are. In a vector,
  // growth would move the strings and leave the contexts already handed out dangling.
  std::deque<std::string> contexts;  // a context is the address of its device name here
  int created = 0;
  int deleted = 0;
  bool delete_fails = false;
  // What the display configuration answers.
  ambrelle::Result<std::vector<PathColor>, std::string> paths = std::vector<PathColor>{};

  // Turns a context back into the card of its device. at() throws for a name that has no card, so
  // a mistake in a script shows up at once.
  Card& card_of(void* context) { return cards.at(*static_cast<std::string*>(context)); }
};

// Answers each platform call from the desk and keeps no state of its own. The backend owns this
// object, while the desk is shared, so a test can change the answers between calls and still read
// the counters after the backend is gone.
class ScriptedGdi final : public GammaPlatform {
 public:
  explicit ScriptedGdi(std::shared_ptr<Desk> desk) : desk_(std::move(desk)) {}

  std::vector<hw_display::MonitorEntry> enumerate_monitors() override {
    ++desk_->enumerations;
    return desk_->monitors;
  }
  Context create_context(const std::string& device_name) override {
    // Null stands for a context that could not be opened. It is returned before the counter moves,
    // so created counts successes.
    if (desk_->cards.at(device_name).create_fails) return nullptr;
    ++desk_->created;
    return &desk_->contexts.emplace_back(device_name);
  }
  bool delete_context(Context) override {
    // Counted before the outcome is known, so an attempt that fails is seen as well.
    ++desk_->deleted;
    return !desk_->delete_fails;
  }
  std::optional<Ramp> read_ramp(Context context) override {
    Card& card = desk_->card_of(context);
    if (card.read_fails) return std::nullopt;
    Ramp shown = card.shown;
    // The offset goes into the copy handed back, at a single entry; what the card shows is
    // untouched. This imitates a driver that rounds what it returns.
    shown.channels[1][128] =
        static_cast<std::uint16_t>(shown.channels[1][128] + card.readback_offset);
    return shown;
  }
  bool write_ramp(Context context, const Ramp& ramp) override {
    Card& card = desk_->card_of(context);
    // Counts attempts, refused ones included, so a count of 0 proves that the backend never tried
    // to write.
    ++card.writes;
    if (card.write_fails) return false;
    // A driver that ignores the ramp still reports success, so the difference can be found only by
    // reading back.
    if (!card.ignores_writes) card.shown = ramp;
    return true;
  }
  int color_management_caps(Context context) override { return desk_->card_of(context).caps; }
  ambrelle::Result<std::vector<PathColor>, std::string> path_colors() override {
    return desk_->paths;
  }

 private:
  std::shared_ptr<Desk> desk_;
};

struct Fixture {
  std::shared_ptr<Desk> desk = std::make_shared<Desk>();

  // Returns the fixture so that calls can be chained; their order is the order in which a scan
  // lists the displays. An empty path stands for a device without an identified monitor.
  Fixture& monitor(const std::string& device_name, const std::string& path, Card card = {}) {
    desk->monitors.push_back({device_name, path, "Generic PnP Monitor", nullptr});
    desk->cards.emplace(device_name, card);
    return *this;
  }
  // Each call makes a new backend on the same desk, with nothing cached or saved yet.
  std::unique_ptr<WindowsColorBackend> backend(bool trust_card_ramp = true) {
    return std::make_unique<WindowsColorBackend>(std::make_unique<ScriptedGdi>(desk),
                                                 trust_card_ramp);
  }
  // Gives the live card, so a test can change its behaviour between two calls of the backend.
  Card& card(const std::string& device_name) { return desk->cards.at(device_name); }
};

// Clearly not neutral, so a test can tell whether a display got back its own ramp or a neutral
// one.
const Ramp kTint = ramp_for_kelvin(4000);

TEST(GammaBackendScanTest, DecidesColourPerDisplayAndLogsWhy) {
  Fixture f;
  // Display 1 takes colour because its ramp can be read. Display 2 cannot be read and is accepted
  // for its capabilities alone, 2 | 4; display 3, with just the 4, is not. Display 4 gets no
  // context but is still listed, while display 5, without a path, is left out of the result.
  f.monitor("\\\\.\\DISPLAY1", kPathA, {.shown = kTint})
      .monitor("\\\\.\\DISPLAY2", kPathB, {.read_fails = true, .caps = 2 | 4})
      .monitor("\\\\.\\DISPLAY3", "\\\\?\\DISPLAY#CCC0003#1&3c#{x}",
               {.read_fails = true, .caps = 4})
      .monitor("\\\\.\\DISPLAY4", "\\\\?\\DISPLAY#DDD0004#1&4d#{x}", {.create_fails = true})
      .monitor("\\\\.\\DISPLAY5", "");
  LogCapture log;
  auto backend = f.backend();

  EXPECT_EQ(backend->scan(),
            (std::vector<ColorDisplay>{{kIdA, "\\\\.\\DISPLAY1", true},
                                       {kIdB, "\\\\.\\DISPLAY2", true},
                                       {"DISPLAY\\CCC0003\\1&3C", "\\\\.\\DISPLAY3", false},
                                       {"DISPLAY\\DDD0004\\1&4D", "\\\\.\\DISPLAY4", false}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[hw_display::scan_log][INFO] colour for DISPLAY\\AAA0001\\4&1A&0&UID1: "
                "\\\\.\\DISPLAY1 (gamma ramp accepted)",
                "[hw_display::scan_log][INFO] colour for DISPLAY\\BBB0002\\4&2B&0&UID2: "
                "\\\\.\\DISPLAY2 (gamma ramp accepted)",
                "[hw_display::scan_log][INFO] colour for DISPLAY\\CCC0003\\1&3C: \\\\.\\DISPLAY3 "
                "(no gamma ramp)",
                "[hw_color::platform_windows][DEBUG] CreateDCW failed for a display; it gets no "
                "colour control",
                "[hw_display::scan_log][INFO] colour for DISPLAY\\DDD0004\\1&4D: \\\\.\\DISPLAY4 "
                "(no gamma ramp)",
                "[hw_color::platform_windows][DEBUG] \\\\.\\DISPLAY5 has no monitor identified "
                "behind it; no colour for it",
            }));

  // The same displays again: the scan lines drop to debug.
  log.clear();
  backend->scan();
  // Four lines and not five, as the display without an identified monitor has no scan line.
  EXPECT_EQ(log.matching("[hw_display::scan_log][DEBUG]").size(), 4u);
  EXPECT_TRUE(log.matching("[INFO]").empty());

  // Neither a display without a context nor one without the capability takes a ramp.
  for (const char* id : {"DISPLAY\\CCC0003\\1&3C", "DISPLAY\\DDD0004\\1&4D"}) {
    // The display is known and attached, so the error is not_accepted and not not_found, and
    // restoring is refused just as applying is.
    EXPECT_EQ(backend->apply_ramp(id, kTint).error(), ColorError::not_accepted(id));
    EXPECT_EQ(backend->restore_ramp(id).error(), ColorError::not_accepted(id));
    EXPECT_FALSE(backend->holds_ramp(id, neutral_ramp()));
  }
  // The refusal comes before the platform is asked to write, so neither card was touched.
  EXPECT_EQ(f.card("\\\\.\\DISPLAY3").writes + f.card("\\\\.\\DISPLAY4").writes, 0);
}

// The ramp a display gets back: what its card held at its first scan when
// that is trusted and could be read, neutral otherwise; never what a later
// scan finds.
TEST(GammaBackendScanTest, SavesEachDisplaysOwnRampOnce) {
  struct Case {
    bool trust;
    Ramp want_a;
  };
  for (const Case& c : {Case{true, kTint}, Case{false, neutral_ramp()}}) {
    SCOPED_TRACE(c.trust ? "trusted card" : "card not trusted");
    Fixture f;
    // The second card shows a tint but cannot be read, so there is nothing to save and it must get
    // a neutral ramp back even when cards are trusted.
    f.monitor("\\\\.\\DISPLAY1", kPathA, {.shown = kTint})
        .monitor("\\\\.\\DISPLAY2", kPathB, {.read_fails = true, .caps = 2, .shown = kTint});
    LogCapture log;
    auto backend = f.backend(c.trust);
    // Both sides are compared, so the line must appear when the card is not trusted and must be
    // absent when it is. It is written on construction, before any scan.
    EXPECT_EQ(log.contains("[hw_color::platform_windows][INFO] the last run did not restore the "
                           "screen colour, so the ramp on the card is assumed to be ours; "
                           "restoring to a neutral ramp rather than to what is there"),
              !c.trust);
    backend->scan();

    ASSERT_TRUE(backend->apply_ramp(kIdA, ramp_for_kelvin(2700)));
    backend->scan();  // the card now holds our tint; it must not become the saved ramp
    ASSERT_TRUE(backend->restore_ramp(kIdA));
    // With trust, the tint found at the first scan comes back. Without it, that same tint is taken
    // for a leftover of the last run and the result is neutral. The 2700 K ramp seen by the second
    // scan must come back in neither case.
    EXPECT_EQ(f.card("\\\\.\\DISPLAY1").shown, c.want_a);

    ASSERT_TRUE(backend->restore_ramp(kIdB));
    EXPECT_EQ(f.card("\\\\.\\DISPLAY2").shown, neutral_ramp());
  }
}

TEST(GammaBackendScanTest, EveryScanReopensTheContextsAndDroppingDeletesThem) {
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA).monitor("\\\\.\\DISPLAY2", kPathB, {.create_fails = true});
  auto backend = f.backend();
  backend->scan();
  // Two displays but one context, as opening the second one failed. There is nothing to delete for
  // it later either.
  EXPECT_EQ(f.desk->created, 1);
  EXPECT_EQ(f.desk->deleted, 0);
  backend->scan();
  // The second scan opens a new context for the first display and deletes the old one, so one is
  // open at a time: 2 created, 1 deleted.
  EXPECT_EQ(f.desk->created, 2);
  EXPECT_EQ(f.desk->deleted, 1);

  LogCapture log;
  f.desk->delete_fails = true;
  // Destroying the backend deletes the last context. A failure there is only logged, as a
  // destructor has nobody to report it to.
  backend.reset();
  EXPECT_EQ(f.desk->deleted, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[hw_color::platform_windows][DEBUG] DeleteDC failed for a display "
                             "context"}));
}

TEST(GammaBackendLookupTest, ScansOnlyForAnAttachedDisplayItHasNotCached) {
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA);
  auto backend = f.backend();
  LogCapture log;

  // Not attached: no scan.
  EXPECT_EQ(backend->apply_ramp("DISPLAY\\NOPE", kTint).error(),
            ColorError::not_found("DISPLAY\\NOPE"));
  EXPECT_EQ(backend->restore_ramp("DISPLAY\\NOPE").error(), ColorError::not_found("DISPLAY\\NOPE"));
  EXPECT_FALSE(backend->holds_ramp("DISPLAY\\NOPE", neutral_ramp()));
  // A scan opens contexts, so 0 shows that no scan took place, even if the monitors were listed to
  // find out that this one is not attached.
  EXPECT_EQ(f.desk->created, 0);

  // Attached, never scanned: exactly one scan, then served from the cache.
  ASSERT_TRUE(backend->apply_ramp(kIdA, kTint));
  EXPECT_EQ(f.desk->created, 1);
  EXPECT_EQ(log.matching("not in the colour cache").size(), 1u);
  EXPECT_TRUE(
      log.contains("[hw_color::platform_windows][DEBUG] DISPLAY\\AAA0001\\4&1A&0&UID1 "
                   "not in the colour cache, re-enumerating"));
  // Answered from the cache filled by the scan above; the count of contexts stays at 1.
  EXPECT_TRUE(backend->holds_ramp(kIdA, kTint));
  EXPECT_EQ(f.desk->created, 1);
}

TEST(GammaBackendApplyTest, WarnsAboutTheDocumentedLimitButWritesAnyway) {
  Ramp at_limit = neutral_ramp();
  // One entry decides the deviation. The neutral ramp ends at 65535, so 32767 there is exactly
  // 32768 away, and the 32766 below is one step past the limit.
  at_limit.channels[2][255] = 65535 - 32768;
  Ramp over_limit = neutral_ramp();
  over_limit.channels[2][255] = 65535 - 32769;

  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA);
  auto backend = f.backend();
  backend->scan();
  // Made after the scan, so the scan's own lines are not among those compared.
  LogCapture log;

  ASSERT_TRUE(backend->apply_ramp(kIdA, at_limit));
  // A deviation equal to the limit is still within it and gives no line.
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(backend->apply_ramp(kIdA, over_limit));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[hw_color::platform_windows][DEBUG] DISPLAY\\AAA0001\\4&1A&0&UID1: this ramp "
                "deviates by 32769 of a documented 32768; systems that enforce the limit will "
                "discard it"}));
  EXPECT_EQ(f.card("\\\\.\\DISPLAY1").shown, over_limit);
}

TEST(GammaBackendApplyTest, ChecksWhatTheCardShowsAfterwards) {
  struct Case {
    const char* name;
    Card card;
    Result<void> want;
  };
  const Ramp warm = ramp_for_kelvin(2700);  // deviation 42686
  // An entry may come back up to 300 away from what was written; 301 counts as ignored. The error
  // carries the ramp's deviation, the limit and the difference found. A driver that ignores the
  // write still shows the neutral ramp, so there the difference is the deviation itself, 42686.
  const Case cases[] = {
      {"read back exact", {}, {}},
      {"read back 300 off", {.readback_offset = 300}, {}},
      {"read back 301 off",
       {.readback_offset = 301},
       ambrelle::fail(ColorError::ignored(kIdA, 42686, 32768, 301))},
      {"driver ignores the ramp",
       {.ignores_writes = true},
       ambrelle::fail(ColorError::ignored(kIdA, 42686, 32768, ramp_deviation(warm)))},
      {"driver rejects the ramp",
       {.write_fails = true},
       ambrelle::fail(ColorError::failed("SetDeviceGammaRamp", "the driver rejected the ramp"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.monitor("\\\\.\\DISPLAY1", kPathA, c.card);
    auto backend = f.backend();
    backend->scan();
    auto applied = backend->apply_ramp(kIdA, warm);
    // Asserted first, so that error() is read below only where both results are failures.
    ASSERT_EQ(applied.ok(), c.want.ok());
    if (!applied) {
      EXPECT_EQ(applied.error(), c.want.error());
    }
    // holds_ramp applies the same tolerance to what the card shows.
    EXPECT_EQ(backend->holds_ramp(kIdA, warm), applied.ok());
  }
}

TEST(GammaBackendApplyTest, TrustsADriverThatWillNotReadBack) {
  // Accepts colour through its capabilities only: nothing can be read at all.
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA, {.read_fails = true, .caps = 2});
  auto backend = f.backend();
  backend->scan();
  LogCapture log;
  // The write was accepted and nothing contradicts it, so the call succeeds with a warning.
  // Failing here would deny colour to each display whose driver only writes.
  EXPECT_TRUE(backend->apply_ramp(kIdA, kTint));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[hw_color::platform_windows][WARN] DISPLAY\\AAA0001\\4&1A&0&UID1 "
                             "accepted a gamma ramp but will not read one back"}));
  EXPECT_EQ(f.card("\\\\.\\DISPLAY1").shown, kTint);
  // False means not confirmed here, not that the ramp is gone: the card does show the tint, but it
  // cannot be read to prove it.
  EXPECT_FALSE(backend->holds_ramp(kIdA, kTint));
}

TEST(GammaBackendRestoreTest, ReportsADriverThatRefusesTheOriginal) {
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA, {.shown = kTint});
  auto backend = f.backend();
  backend->scan();
  // Set after the scan, so the original ramp is already saved when the driver begins to refuse.
  f.card("\\\\.\\DISPLAY1").write_fails = true;
  EXPECT_EQ(backend->restore_ramp(kIdA).error(),
            ColorError::failed("SetDeviceGammaRamp",
                               "the driver refused to take the original ramp back"));
  f.card("\\\\.\\DISPLAY1").write_fails = false;
  // The card is made neutral so that the tint checked below can come only from the saved ramp,
  // which the failed attempt must not have dropped.
  f.card("\\\\.\\DISPLAY1").shown = neutral_ramp();
  ASSERT_TRUE(backend->restore_ramp(kIdA));  // the saved ramp is still there
  EXPECT_EQ(f.card("\\\\.\\DISPLAY1").shown, kTint);
}

// HDR as the display configuration tells it, decided per GDI device.
TEST(GammaBackendHdrTest, TellsHdrFromEitherQueryPerSource) {
  struct Case {
    const char* name;
    PathColor path;
    bool hdr;
  };
  // The second field is the newer query's answer, the third the older one's flags. A newer answer
  // settles it, even against the older. Otherwise the flags decide: 3 means HDR, 7 does not
  // because wide colour is forced, and 1 is supported but off. Device names match without regard
  // to case, and no answer at all counts as no HDR.
  const Case cases[] = {
      {"newer query: HDR", {"\\\\.\\DISPLAY1", kAdvancedColorModeHdr, std::nullopt}, true},
      {"newer query: wide colour", {"\\\\.\\DISPLAY1", 1u, std::nullopt}, false},
      {"newer query: SDR, whatever the older says",
       {"\\\\.\\DISPLAY1", 0u, kAdvancedColorEnabledBit},
       false},
      {"older query: advanced colour on", {"\\\\.\\DISPLAY1", std::nullopt, 1u | 2u}, true},
      {"older query: wide colour forced on SDR",
       {"\\\\.\\DISPLAY1", std::nullopt, 1u | 2u | 4u},
       false},
      {"older query: supported, off", {"\\\\.\\DISPLAY1", std::nullopt, 1u}, false},
      {"no answer", {"\\\\.\\DISPLAY1", std::nullopt, std::nullopt}, false},
      {"source named in other case",
       {"\\\\.\\display1", kAdvancedColorModeHdr, std::nullopt},
       true},
      {"another source", {"\\\\.\\DISPLAY2", kAdvancedColorModeHdr, std::nullopt}, false},
      {"unnamed source", {"", kAdvancedColorModeHdr, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.monitor("\\\\.\\DISPLAY1", kPathA);
    // A cloned target of the same source that shows SDR does not hide the HDR one.
    f.desk->paths = std::vector<PathColor>{{"\\\\.\\DISPLAY1", 0u, std::nullopt}, c.path};
    auto backend = f.backend();
    // The last two fields are opposites for this card, which accepts ramps: HDR takes its colour
    // control away and nothing else does.
    EXPECT_EQ(backend->scan(),
              (std::vector<ColorDisplay>{{kIdA, "\\\\.\\DISPLAY1", !c.hdr, c.hdr}}));
  }
}

TEST(GammaBackendHdrTest, WritesNoRampWhileHdrIsOnAndLooksAgainAtEveryScan) {
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA).monitor("\\\\.\\DISPLAY2", kPathB, {.shown = kTint});
  const PathColor sdr1{"\\\\.\\DISPLAY1", 0u, std::nullopt};
  // Changes what the next scan will find. The backend keeps its earlier finding until then, so
  // each switch below is followed by a scan.
  auto hdr2 = [&](bool on) {
    f.desk->paths = std::vector<PathColor>{sdr1, {"\\\\.\\DISPLAY2", on ? 2u : 0u, std::nullopt}};
  };
  hdr2(true);
  LogCapture log;
  auto backend = f.backend();
  EXPECT_EQ(backend->scan(), (std::vector<ColorDisplay>{{kIdA, "\\\\.\\DISPLAY1", true, false},
                                                        {kIdB, "\\\\.\\DISPLAY2", false, true}}));
  EXPECT_TRUE(
      log.contains("[hw_display::scan_log][INFO] colour for DISPLAY\\BBB0002\\4&2B&0&UID2: "
                   "\\\\.\\DISPLAY2 (HDR on, no gamma ramp)"));

  const Ramp warm = ramp_for_kelvin(2700);
  EXPECT_TRUE(backend->apply_ramp(kIdA, warm));
  EXPECT_EQ(backend->apply_ramp(kIdB, warm).error(), ColorError::hdr_on(kIdB));
  EXPECT_EQ(backend->restore_ramp(kIdB).error(), ColorError::hdr_on(kIdB));
  // Compared with the very ramp the card shows, and still false: under HDR the backend does not
  // vouch for any ramp.
  EXPECT_FALSE(backend->holds_ramp(kIdB, f.card("\\\\.\\DISPLAY2").shown));
  EXPECT_EQ(f.card("\\\\.\\DISPLAY2").writes, 0);
  EXPECT_EQ(ColorError::hdr_on(kIdB).message(),
            "`DISPLAY\\BBB0002\\4&2B&0&UID2` has HDR on, where Windows ignores or bends a gamma "
            "ramp; no ramp is written to it");

  // HDR off: the display takes colour, and the ramp it gets back is the one
  // its card held at this first scan without HDR, not the one under HDR.
  hdr2(false);
  // Differs from the tint the card held under HDR, so the last check can tell which of the two was
  // saved.
  f.card("\\\\.\\DISPLAY2").shown = ramp_for_kelvin(5000);
  EXPECT_EQ(backend->scan()[1], (ColorDisplay{kIdB, "\\\\.\\DISPLAY2", true, false}));
  ASSERT_TRUE(backend->apply_ramp(kIdB, warm));
  EXPECT_TRUE(backend->holds_ramp(kIdB, warm));

  // On again: refused again, and the tint of ours stays where Windows put it.
  hdr2(true);
  backend->scan();
  // Taken after the write made while HDR was off, so the comparison below isolates the refused
  // attempt.
  const int writes = f.card("\\\\.\\DISPLAY2").writes;
  EXPECT_EQ(backend->apply_ramp(kIdB, warm).error(), ColorError::hdr_on(kIdB));
  EXPECT_EQ(f.card("\\\\.\\DISPLAY2").writes, writes);

  hdr2(false);
  backend->scan();
  // The saved ramp survives a spell of HDR. The last scan found the card with the 2700 K ramp and
  // must not have saved that in its place.
  ASSERT_TRUE(backend->restore_ramp(kIdB));
  EXPECT_EQ(f.card("\\\\.\\DISPLAY2").shown, ramp_for_kelvin(5000));
}

TEST(GammaBackendHdrTest, AQueryThatFailsCountsAsNoHdrAndIsLoggedOncePerProblem) {
  Fixture f;
  f.monitor("\\\\.\\DISPLAY1", kPathA);
  f.desk->paths = ambrelle::fail(std::string("QueryDisplayConfig failed with 50"));
  LogCapture log(ambrelle::log::Level::Debug);
  auto backend = f.backend();
  // The display still takes colour when the query fails: not knowing must not cost a display its
  // control.
  const std::vector<ColorDisplay> sdr{{kIdA, "\\\\.\\DISPLAY1", true, false}};
  const std::string failed =
      "[hw_color::platform_windows][DEBUG] could not tell whether HDR is on (QueryDisplayConfig "
      "failed with 50); such displays are taken to be without it";
  EXPECT_EQ(backend->scan(), sdr);
  EXPECT_EQ(backend->scan(), sdr);
  // Two scans met the same failure and the second one was silent.
  EXPECT_EQ(log.matching("could not tell whether HDR is on").size(), 1u);
  EXPECT_TRUE(log.contains(failed));

  // Paths listed, but none tells its colour state (Wine): one line, once.
  log.clear();
  // The query itself succeeds this time, but the path carries neither answer. Clearing the capture
  // did not make the backend forget what it had reported, so the new line appears because the
  // problem is a different one.
  f.desk->paths = std::vector<PathColor>{{"\\\\.\\DISPLAY1", std::nullopt, std::nullopt}};
  EXPECT_EQ(backend->scan(), sdr);
  EXPECT_EQ(backend->scan(), sdr);
  EXPECT_EQ(log.matching("could not tell whether HDR is on").size(), 1u);
  EXPECT_TRUE(log.contains("(no advanced colour state for \\\\.\\DISPLAY1)"));

  // Told once, the same failure later is news again.
  log.clear();
  // A scan that gets an answer ends the problem. The failure after it has the same text as the
  // first one and is logged again all the same.
  f.desk->paths = std::vector<PathColor>{{"\\\\.\\DISPLAY1", 0u, std::nullopt}};
  backend->scan();
  f.desk->paths = ambrelle::fail(std::string("QueryDisplayConfig failed with 50"));
  backend->scan();
  EXPECT_EQ(log.matching("could not tell whether HDR is on").size(), 1u);
}

}  // namespace
}  // namespace hw_color
