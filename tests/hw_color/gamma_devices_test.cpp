// The shared gamma-ramp logic where the platforms differ from Windows: tables
// of other sizes than 256, a table of zeros on the card, and a platform that
// says its displays changed. Scripted; the real RandR calls run on real X
// servers in linux/randr_gamma_test.cpp.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gamma_backend.hpp"
#include "testing/log_capture.hpp"

namespace hw_color {
namespace {

using ambrelle::testing::LogCapture;

constexpr GammaTexts kTexts{.log_target = "hw_color::scripted",
                            .open_failed = "open failed",
                            .close_failed = "close failed",
                            .write_operation = "WriteTable",
                            .deviation_limit = 0};

struct Screen {
  GammaOutput output;
  GammaTable shown;
  int readback_offset = 0;  // added to one entry of every table read back
};

struct Desk {
  std::vector<Screen> screens;
  bool changed = false;
  bool tells_changes = false;
  int enumerations = 0;
};

class ScriptedDevices final : public GammaDevices {
 public:
  explicit ScriptedDevices(std::shared_ptr<Desk> desk) : desk_(std::move(desk)) {}
  const GammaTexts& texts() const override { return kTexts; }
  std::vector<GammaOutput> enumerate() override {
    ++desk_->enumerations;
    desk_->changed = false;
    std::vector<GammaOutput> outputs;
    for (const Screen& screen : desk_->screens) outputs.push_back(screen.output);
    return outputs;
  }
  bool changed() override { return desk_->changed; }
  bool tells_changes() const override { return desk_->tells_changes; }
  Context open(const GammaOutput& output) override {
    for (Screen& screen : desk_->screens) {
      if (screen.output.id == output.id) return &screen;
    }
    return nullptr;
  }
  bool close(Context) override { return true; }
  std::size_t table_size(Context context) override { return screen(context).shown.size; }
  std::optional<GammaTable> read_table(Context context) override {
    GammaTable shown = screen(context).shown;
    shown.entries[shown.size + 1] =
        static_cast<std::uint16_t>(shown.entries[shown.size + 1] + screen(context).readback_offset);
    return shown;
  }
  bool write_table(Context context, const GammaTable& table) override {
    if (table.size != screen(context).shown.size) return false;
    screen(context).shown = table;
    return true;
  }
  bool takes_tables(Context) override { return true; }

 private:
  static Screen& screen(Context context) { return *static_cast<Screen*>(context); }
  std::shared_ptr<Desk> desk_;
};

Screen screen(const char* id, GammaTable shown) {
  return {{.id = id, .name = id, .label = id, .device = id}, std::move(shown)};
}

const Ramp kTint = ramp_for_kelvin(3000);

TEST(GammaDevicesTest, TablesAreWrittenAndCheckedAtTheCardsOwnSize) {
  auto desk = std::make_shared<Desk>();
  const GammaTable own = resample(ramp_for_kelvin(6000), 1024);
  desk->screens = {screen("big", own),
                   screen("zeros", GammaTable{4, std::vector<std::uint16_t>(12)})};
  GammaRampBackend backend(std::make_unique<ScriptedDevices>(desk), true);
  backend.scan();

  ASSERT_TRUE(backend.apply_ramp("big", kTint));
  EXPECT_EQ(desk->screens[0].shown, resample(kTint, 1024));
  EXPECT_TRUE(backend.holds_ramp("big", kTint));
  ASSERT_TRUE(backend.restore_ramp("big"));
  EXPECT_EQ(desk->screens[0].shown, own);

  // A card of zeros is trusted, but black is nobody's own colour.
  ASSERT_TRUE(backend.apply_ramp("zeros", kTint));
  EXPECT_EQ(desk->screens[1].shown, resample(kTint, 4));
  ASSERT_TRUE(backend.restore_ramp("zeros"));
  EXPECT_EQ(desk->screens[1].shown, resample(neutral_ramp(), 4));

  // The read-back tolerance holds at any size; past it, there is no limit
  // to name where the system documents none.
  desk->screens[0].readback_offset = 301;
  auto ignored = backend.apply_ramp("big", kTint);
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(), ColorError::ignored("big", ramp_deviation(kTint), 0, 301));
}

TEST(GammaDevicesTest, ADisplayThatChangedIsLookedUpAgain) {
  auto desk = std::make_shared<Desk>();
  desk->screens = {screen("a", resample(neutral_ramp(), 256)),
                   screen("b", resample(neutral_ramp(), 256))};
  GammaRampBackend backend(std::make_unique<ScriptedDevices>(desk), true);
  backend.scan();
  ASSERT_TRUE(backend.apply_ramp("b", kTint));
  EXPECT_EQ(desk->enumerations, 1);

  // "b" went away: the cache is not trusted once the platform says so.
  LogCapture log;
  desk->screens.pop_back();
  desk->changed = true;
  EXPECT_EQ(backend.apply_ramp("b", kTint).error(), ColorError::not_found("b"));
  EXPECT_EQ(desk->enumerations, 2);
  EXPECT_TRUE(
      log.contains("[hw_color::scripted][DEBUG] the displays changed; re-enumerating for colour"));
  EXPECT_TRUE(backend.holds_ramp("a", neutral_ramp()));
  EXPECT_EQ(desk->enumerations, 2);
}

// Where the system tells every change, a scan with none told is answered
// from the last one; elsewhere every scan enumerates.
TEST(GammaDevicesTest, AScanAsksTheSystemOnlyWhenItToldOfAChange) {
  for (const bool tells : {false, true}) {
    SCOPED_TRACE(tells ? "tells changes" : "tells nothing");
    auto desk = std::make_shared<Desk>();
    desk->tells_changes = tells;
    desk->screens = {screen("a", resample(neutral_ramp(), 256))};
    GammaRampBackend backend(std::make_unique<ScriptedDevices>(desk), true);
    EXPECT_EQ(backend.scan().size(), 1u);
    EXPECT_EQ(backend.scan().size(), 1u);
    EXPECT_EQ(desk->enumerations, tells ? 1 : 2);

    desk->screens.push_back(screen("b", resample(neutral_ramp(), 256)));
    desk->changed = true;
    const auto found = backend.scan();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].id, "b");
    EXPECT_TRUE(found[1].accepts_color);
    ASSERT_TRUE(backend.apply_ramp("b", kTint)) << "the cache serves writes after either kind of scan";
  }
}

}  // namespace
}  // namespace hw_color
