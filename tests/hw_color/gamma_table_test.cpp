#include "hw_color/gamma_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hw_color {
namespace {

TEST(GammaTableTest, ResamplingKeepsTheCurveAtAnySize) {
  const Ramp warm = ramp_for_kelvin(2700);
  // At 256 entries a ramp is itself, and comes back unchanged.
  const GammaTable same = resample(warm, 256);
  ASSERT_EQ(same.size, 256u);
  EXPECT_EQ(to_ramp(same), warm);

  for (std::size_t size : {1024u, 4096u, 2u, 17u}) {
    SCOPED_TRACE(size);
    const GammaTable table = resample(warm, size);
    ASSERT_EQ(table.entries.size(), 3 * size);
    for (std::size_t c = 0; c < 3; ++c) {
      // The ends stay where they are; the channels do not mix.
      EXPECT_EQ(table.channel(c).front(), warm.channels[c][0]);
      EXPECT_EQ(table.channel(c).back(), warm.channels[c][255]);
    }
    // A linear ramp is linear at any size, so the way back (for sizes that
    // keep enough points) is within rounding of where it started.
    if (size >= 256) {
      EXPECT_LE(table_difference(same, table), 1);
    }
  }
  // Entries between two of the ramp's fall between them.
  const GammaTable fine = resample(neutral_ramp(), 511);
  EXPECT_EQ(fine.channel(0)[1], 129);  // halfway between 0 and 257, rounded up
  EXPECT_EQ(fine.channel(0)[2], 257);
}

TEST(GammaTableTest, DifferencesAreTakenAtTheFirstTablesSize) {
  const GammaTable neutral = resample(neutral_ramp(), 1024);
  GammaTable off = neutral;
  off.channel(2)[700] = static_cast<std::uint16_t>(off.channel(2)[700] + 300);
  EXPECT_EQ(table_difference(neutral, off), 300);
  EXPECT_EQ(table_difference(neutral, resample(neutral_ramp(), 256)), 0);
  EXPECT_EQ(table_difference(resample(neutral_ramp(), 256), neutral), 0);
}

TEST(GammaTableTest, ToleranceHoldsExactlyUpToTheDifference) {
  const GammaTable neutral = resample(neutral_ramp(), 1024);
  for (int by : {-301, -300, 0, 299, 300, 301}) {
    GammaTable off = neutral;
    // An entry in the middle of the last channel, away from the ends a
    // clamp would hide.
    off.channel(2)[700] = static_cast<std::uint16_t>(off.channel(2)[700] + by);
    EXPECT_EQ(within_tolerance(neutral, off, 300), std::abs(by) <= 300) << by;
    EXPECT_EQ(within_tolerance(neutral, off, 300), table_difference(neutral, off) <= 300) << by;
  }
  // Another size is taken at the first table's, as for the difference.
  EXPECT_TRUE(within_tolerance(neutral, resample(neutral_ramp(), 256), 0));
  EXPECT_FALSE(within_tolerance(neutral, resample(ramp_for_kelvin(3400), 256), 300));

  // A ramp against a table on screen, at the ramp's own size and another.
  const Ramp warm = ramp_for_kelvin(3400);
  for (std::size_t size : {256u, 1024u}) {
    for (int by : {-301, 300}) {
      GammaTable shown = resample(warm, size);
      EXPECT_TRUE(within_tolerance(warm, shown, 0)) << size;
      shown.channel(1)[size / 2] = static_cast<std::uint16_t>(shown.channel(1)[size / 2] + by);
      EXPECT_EQ(within_tolerance(warm, shown, 300), std::abs(by) <= 300) << size << " " << by;
    }
  }
  EXPECT_FALSE(within_tolerance(neutral_ramp(), resample(warm, 256), 300));
}

TEST(GammaTableTest, OnlyATableOfZerosIsAllZero) {
  GammaTable zeros{4, std::vector<std::uint16_t>(12, 0)};
  EXPECT_TRUE(is_all_zero(zeros));
  zeros.channel(1)[3] = 1;
  EXPECT_FALSE(is_all_zero(zeros));
  EXPECT_FALSE(is_all_zero(resample(neutral_ramp(), 256)));
}

}  // namespace
}  // namespace hw_color
