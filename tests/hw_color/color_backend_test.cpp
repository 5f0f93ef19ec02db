/*
 * Holds the texts of ColorError to their exact wording and FakeColorBackend to the answers that
 * code using it relies on. The fake's test carries one ramp through apply, check and restore, each
 * step building on the state left by the one before.
 */
#include <gtest/gtest.h>

#include "hw_color/color_backend.hpp"
#include "hw_color/fake_color_backend.hpp"

namespace hw_color {
namespace {

TEST(ColorErrorTest, MessagesAreTheFixedTexts) {
  EXPECT_EQ(ColorError::not_found("x").message(), "no display known as `x`");
  EXPECT_EQ(ColorError::not_accepted("internal-1").message(),
            "`internal-1` does not accept a gamma ramp");
  EXPECT_EQ(ColorError::failed("SetDeviceGammaRamp", "the driver rejected the ramp").message(),
            "SetDeviceGammaRamp failed: the driver rejected the ramp");
  // After the id come the ramp's deviation from neutral, the documented limit and the distance
  // between the screen and the request. A limit other than 0 selects the text with the registry
  // advice.
  EXPECT_EQ(
      ColorError::ignored("external-1", 42686, GAMMA_DEVIATION_LIMIT, 9000).message(),
      "Windows accepted the ramp for `external-1` and then ignored it: it deviates 42686 from "
      "neutral against a documented limit of 32768, and what is on the screen is 9000 away from "
      "what was asked for. Set GdiIcmGammaRange to 256 under "
      "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM to lift the limit.");
  // A system that documents no limit has none to name.
  EXPECT_EQ(ColorError::ignored("DISPLAY\\DEL4321", 42686, 0, 9000).message(),
            "the display system accepted the ramp for `DISPLAY\\DEL4321` and then ignored it: it "
            "deviates 42686 from neutral, and what is on the screen is 9000 away from what was "
            "asked for");
}

TEST(FakeColorBackendTest, OnlyTheExternalDisplayTakesColour) {
  FakeColorBackend fake;
  EXPECT_EQ(fake.scan(), (std::vector<ColorDisplay>{{"external-1", "ASUS PG32UCDP", true},
                                                    {"internal-1", "Built-in Display", false}}));
  const Ramp warm = ramp_for_kelvin(3000);
  EXPECT_FALSE(fake.holds_ramp("external-1", warm));
  ASSERT_TRUE(fake.apply_ramp("external-1", warm));
  EXPECT_TRUE(fake.holds_ramp("external-1", warm));
  // One kelvin more already counts as a different ramp.
  EXPECT_FALSE(fake.holds_ramp("external-1", ramp_for_kelvin(3001)));
  ASSERT_TRUE(fake.restore_ramp("external-1"));
  EXPECT_FALSE(fake.holds_ramp("external-1", warm));

  // A known display that takes no colour and an unknown one give different errors; holds_ramp has
  // no error to return and answers false.
  EXPECT_EQ(fake.apply_ramp("internal-1", warm).error(), ColorError::not_accepted("internal-1"));
  EXPECT_EQ(fake.restore_ramp("internal-1").error(), ColorError::not_accepted("internal-1"));
  EXPECT_FALSE(fake.holds_ramp("internal-1", warm));
  EXPECT_EQ(fake.apply_ramp("external-2", warm).error(), ColorError::not_found("external-2"));
}

}  // namespace
}  // namespace hw_color
