/*
 * Checks the parts of the display interface that need no hardware: error texts, the spellings of
 * metrics and control kinds, and the in-memory fake backend. Each fake test creates its own
 * instance, because writes change the levels it returns afterwards. The exact strings and starting
 * values matter, as the tests compare them literally.
 */
#include <gtest/gtest.h>

#include "hw_display/display.hpp"
#include "hw_display/fake_display_backend.hpp"

namespace hw_display {
namespace {

TEST(DisplayErrorTest, MessagesAreTheFixedTexts) {
  EXPECT_EQ(DisplayError::not_found("external-9").message(), "no display known as `external-9`");
  EXPECT_EQ(DisplayError::not_exposed("internal-1", Metric::Contrast).message(),
            "`internal-1` does not expose contrast control");
  EXPECT_EQ(DisplayError::not_exposed("x", Metric::Brightness).message(),
            "`x` does not expose brightness control");
  EXPECT_EQ(DisplayError::failed("WmiSetBrightness", "access denied").message(),
            "WmiSetBrightness failed: access denied");
}

// Metrics and control kinds have two spellings each: a lower-case or camel-case name, and a
// capitalised variant name like those in the scan log lines, as in "via InternalPanel". Mixing
// them up would change one output or the other.
TEST(DisplayNamesTest, EachPlaceHasItsSpelling) {
  EXPECT_EQ(metric_name(Metric::Brightness), "brightness");
  EXPECT_EQ(metric_name(Metric::Contrast), "contrast");
  EXPECT_EQ(metric_variant_name(Metric::Contrast), "Contrast");
  EXPECT_EQ(control_kind_name(ControlKind::Ddc), "ddc");
  EXPECT_EQ(control_kind_name(ControlKind::InternalPanel), "internalPanel");
  EXPECT_EQ(control_kind_name(ControlKind::Unsupported), "unsupported");
  EXPECT_EQ(control_kind_variant_name(ControlKind::InternalPanel), "InternalPanel");
}

TEST(FakeDisplayBackendTest, TwoDisplaysStartingAtFifty) {
  FakeDisplayBackend fake;
  auto displays = fake.scan();
  ASSERT_TRUE(displays);
  const std::vector<DisplayInfo> expected = {
      {"external-1", "ASUS PG32UCDP", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      {"internal-1", "Built-in Display", {Metric::Brightness}, ControlKind::InternalPanel, {}},
  };
  EXPECT_EQ(*displays, expected);
  EXPECT_EQ(fake.attached_ids(), (std::vector<DisplayId>{"external-1", "internal-1"}));
  // Covers three levels: two metrics on the external display and one on the internal.
  for (const auto& display : expected) {
    for (Metric metric : display.metrics) {
      auto level = fake.read_level(display.id, metric);
      ASSERT_TRUE(level);
      EXPECT_EQ(*level, 50);
    }
  }
}

TEST(FakeDisplayBackendTest, WritesAreCappedAndChecked) {
  FakeDisplayBackend fake;
  // A level above 100 is accepted and stored as 100, not refused.
  ASSERT_TRUE(fake.write_level("external-1", Metric::Contrast, 120));
  EXPECT_EQ(*fake.read_level("external-1", Metric::Contrast), 100);
  ASSERT_TRUE(fake.write_level("internal-1", Metric::Brightness, 7));
  EXPECT_EQ(*fake.read_level("internal-1", Metric::Brightness), 7);
  // Still 50 after the two writes above, so levels are kept separately for each display and each
  // metric.
  EXPECT_EQ(*fake.read_level("external-1", Metric::Brightness), 50);

  // A known display without the metric gives not_exposed, for writes and reads alike; an unknown
  // id gives not_found.
  EXPECT_EQ(fake.write_level("internal-1", Metric::Contrast, 10).error(),
            DisplayError::not_exposed("internal-1", Metric::Contrast));
  EXPECT_EQ(fake.read_level("internal-1", Metric::Contrast).error(),
            DisplayError::not_exposed("internal-1", Metric::Contrast));
  EXPECT_EQ(fake.read_level("external-2", Metric::Brightness).error(),
            DisplayError::not_found("external-2"));
}

}  // namespace
}  // namespace hw_display
