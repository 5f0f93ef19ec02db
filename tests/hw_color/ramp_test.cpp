/*
 * Pins down the colour ramps computed for a temperature in kelvin: three channels of 256 entries
 * that rise linearly from 0, each scaled by a gain. The tests build ramps with ramp_for_kelvin and
 * neutral_ramp, read single entries through a small indexing helper, and compare whole ramps with
 * ramp_deviation (distance from neutral) and ramp_difference (distance between two ramps). Nothing
 * touches a display, and the tests share no state, so they can run in any order.
 */
#include "hw_color/ramp.hpp"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace hw_color {
namespace {

// Returns int rather than the stored 16-bit value, so that comparisons and products such as 257 *
// i stay in signed arithmetic.
int entry(const Ramp& ramp, int channel, int i) {
  return ramp.channels[static_cast<std::size_t>(channel)][static_cast<std::size_t>(i)];
}

TEST(RampForKelvinTest, MatchesTheReferenceTable) {
  struct Case {
    std::uint16_t kelvin;
    double gains[3];
    int top[3];  // entry 255 of red, green, blue
    // The largest distance from neutral. As the ramps are linear it falls at entry 255 of the
    // dimmest channel: at 2700 K that is blue, 65535 - 22849 = 42686.
    int deviation;
  };
  const Case cases[] = {
      {1200, {1, 0.272847, 0}, {65535, 17881, 0}, 65535},
      {2700, {1, 0.670959, 0.348657}, {65535, 43971, 22849}, 42686},
      {3400, {1, 0.763590, 0.519613}, {65535, 50042, 34053}, 31482},
      {5000, {1, 0.898280, 0.810526}, {65535, 58869, 53118}, 12417},
      {6000, {1, 0.968571, 0.941376}, {65535, 63475, 61693}, 3842},
      {6500, {1, 1, 1}, {65535, 65535, 65535}, 0},
      {10000, {0.784837, 0.861136, 1}, {51434, 56435, 65535}, 14101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kelvin);
    const Ramp ramp = ramp_for_kelvin(c.kelvin);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(entry(ramp, ch, 255), c.top[ch]) << "channel " << ch;
      EXPECT_EQ(entry(ramp, ch, 0), 0);
      // Every entry follows its gain (rounded to six places in the table).
      for (int i : {1, 64, 128, 200}) {
        // The tolerance adds two roundings: 0.5 for storing a whole number, and half a unit in the
        // sixth decimal of the gain, scaled by the entry. At entry 200 that is 0.5 + 51400 *
        // 0.0000005, about 0.526.
        EXPECT_NEAR(entry(ramp, ch, i), 257.0 * i * c.gains[ch], 0.5 + 257.0 * i * 5e-7)
            << "channel " << ch << " entry " << i;
      }
    }
    EXPECT_EQ(ramp_deviation(ramp), c.deviation);
  }
}

TEST(RampForKelvinTest, NeutralIsExactlyTheIdentity) {
  const Ramp neutral = neutral_ramp();
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(entry(neutral, ch, i), 257 * i);
  }
  EXPECT_EQ(ramp_for_kelvin(NEUTRAL_KELVIN), neutral);
  EXPECT_EQ(ramp_deviation(neutral), 0);
}

TEST(RampForKelvinTest, TheTwoLociMeetWithoutAJump) {
  for (int k : {6499, 6501}) {
    const auto kelvin = static_cast<std::uint16_t>(k);
    const Ramp ramp = ramp_for_kelvin(kelvin);
    // One kelvin from neutral may move an entry by at most 7 of 65535, yet must move something, so
    // neighbours of 6500 K are not folded into neutral.
    EXPECT_LE(ramp_deviation(ramp), 7) << kelvin;
    EXPECT_GT(ramp_deviation(ramp), 0) << kelvin;
  }
  // Warm side: red stays full; cool side: blue stays full.
  EXPECT_EQ(entry(ramp_for_kelvin(6499), 0, 255), 65535);
  EXPECT_EQ(entry(ramp_for_kelvin(6501), 2, 255), 65535);
  // Around the other seam (5000 K, where the blend begins) the steps stay small too.
  EXPECT_LE(ramp_difference(ramp_for_kelvin(5000), ramp_for_kelvin(5001)), 30);
  EXPECT_LE(ramp_difference(ramp_for_kelvin(6000), ramp_for_kelvin(6001)), 30);
}

TEST(RampForKelvinTest, TemperaturesOutsideTheLociAreClamped) {
  EXPECT_EQ(ramp_for_kelvin(0), ramp_for_kelvin(1000));
  EXPECT_EQ(ramp_for_kelvin(999), ramp_for_kelvin(1000));
  // Being different one kelvin inside the range proves that the clamp starts exactly at 1000 K;
  // the check at 24999 K does the same for the upper end.
  EXPECT_NE(ramp_for_kelvin(1001), ramp_for_kelvin(1000));
  EXPECT_EQ(ramp_for_kelvin(25001), ramp_for_kelvin(25000));
  EXPECT_EQ(ramp_for_kelvin(65535), ramp_for_kelvin(25000));
  EXPECT_NE(ramp_for_kelvin(24999), ramp_for_kelvin(25000));
}

TEST(RampForKelvinTest, WarmRampsDimGreenAndBlueAndCoolOnesRedAndGreen) {
  for (int k : {1000, 1200, 3000, 4500, 5500, 6400}) {
    const auto kelvin = static_cast<std::uint16_t>(k);
    const Ramp ramp = ramp_for_kelvin(kelvin);
    EXPECT_EQ(entry(ramp, 0, 255), 65535) << kelvin;
    EXPECT_LT(entry(ramp, 2, 255), entry(ramp, 1, 255)) << kelvin;
  }
  for (int k : {6600, 8000, 10000, 25000}) {
    const auto kelvin = static_cast<std::uint16_t>(k);
    const Ramp ramp = ramp_for_kelvin(kelvin);
    EXPECT_EQ(entry(ramp, 2, 255), 65535) << kelvin;
    EXPECT_LT(entry(ramp, 0, 255), 65535) << kelvin;
    EXPECT_LT(entry(ramp, 1, 255), 65535) << kelvin;
  }
  // At 1200 K blue is gone: far past the documented limit; 3400 K stays within it.
  const Ramp candle = ramp_for_kelvin(1200);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(entry(candle, 2, i), 0);
  // Together these two checks bracket the limit: it must lie below 65535, the deviation at 1200 K,
  // and be no less than 31482, the deviation at 3400 K.
  EXPECT_GT(ramp_deviation(candle), GAMMA_DEVIATION_LIMIT);
  EXPECT_LE(ramp_deviation(ramp_for_kelvin(3400)), GAMMA_DEVIATION_LIMIT);
}

TEST(RampDistanceTest, DeviationAndDifferenceTakeTheLargestEntry) {
  const Ramp neutral = neutral_ramp();
  Ramp ramp = neutral;
  EXPECT_EQ(ramp_difference(ramp, neutral), 0);
  // One entry is raised by 301 and another lowered by 300. The expected 301 shows that the largest
  // absolute distance counts, not the sum of 601, and that swapping the arguments changes nothing.
  ramp.channels[1][10] = static_cast<std::uint16_t>(257 * 10 + 301);
  ramp.channels[2][255] = 65535 - 300;
  EXPECT_EQ(ramp_deviation(ramp), 301);
  EXPECT_EQ(ramp_difference(ramp, neutral), 301);
  EXPECT_EQ(ramp_difference(neutral, ramp), 301);

  Ramp zero;  // every entry 0
  EXPECT_EQ(ramp_deviation(zero), 65535);
  for (int k : {1200, 2700, 9000}) {
    const auto kelvin = static_cast<std::uint16_t>(k);
    const Ramp warm = ramp_for_kelvin(kelvin);
    EXPECT_EQ(ramp_difference(warm, warm), 0);
    EXPECT_EQ(ramp_difference(warm, neutral), ramp_deviation(warm)) << kelvin;
  }
}

}  // namespace
}  // namespace hw_color
