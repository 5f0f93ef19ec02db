/*
 * Checks popover geometry with plain numbers and no window. One table drives popover_position,
 * which returns a top-left corner: centred on the click, kept 8 pixels inside the sides of the
 * work area and resting on its bottom edge. Single tests cover the conversion to integers, the
 * size limits and the square that identify_frame centres on a monitor. Rectangles read x, y,
 * width, height.
 */
#include "shell/placement.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PlaceCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  Size size;
  Rect work_area;
  std::optional<Point> anchor;
  Position expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlaceCase; without it a failure prints the parameter as raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.name;
}

class PopoverPosition : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PopoverPosition, Places) {
  const PlaceCase& c = GetParam();
  EXPECT_EQ(popover_position(c.size, c.work_area, c.anchor), c.expected);
}

// A 1920×1080 screen with a 48-pixel taskbar at the bottom unless noted.
const Rect kBottomBar{0, 0, 1920, 1032};
const Rect kTopBar{0, 48, 1920, 1032};
const Rect kLeftBar{48, 0, 1872, 1080};
// The second screen of the default desktop, scale 1.5, to the right.
const Rect kRightScreen{1920, 0, 2560, 1368};

// The y comes from the bottom edge, not the click: 1032 − 240 = 792. For x, a click at 1910 wants
// 1910 − 180 = 1730 and is cut to 1920 − 360 − 8 = 1552. Where the limits cross, the left margin
// and the top win: a height of 2000 would start at −920 and is moved to 48.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverPosition,
    ::testing::Values(
        PlaceCase{
            "ClickNearLeftEdgeKeepsMargin", {360, 240}, kBottomBar, Point{10, 1050}, {8, 792}},
        PlaceCase{"ClickInMiddleCentres", {360, 240}, kBottomBar, Point{1000, 1050}, {820, 792}},
        PlaceCase{"ClickNearRightEdgeKeepsMargin",
                  {360, 240},
                  kBottomBar,
                  Point{1910, 1050},
                  {1552, 792}},
        PlaceCase{"OddWidthHalvesDown", {361, 240}, kBottomBar, Point{1000, 1050}, {820, 792}},
        PlaceCase{
            "FractionalClickTruncates", {360, 240}, kBottomBar, Point{1000.9, 1050}, {820, 792}},
        PlaceCase{"NoAnchorGoesRight", {360, 240}, kBottomBar, std::nullopt, {1552, 792}},
        PlaceCase{"TaskbarOnTopStillBottom", {360, 240}, kTopBar, Point{1000, 20}, {820, 840}},
        PlaceCase{"TaskbarOnLeft", {360, 240}, kLeftBar, Point{20, 1000}, {56, 840}},
        PlaceCase{
            "TallerThanWorkAreaStaysBelowTop", {360, 2000}, kTopBar, Point{1000, 20}, {820, 48}},
        PlaceCase{"SecondScreenPhysicalPixels",
                  {540, 360},
                  kRightScreen,
                  Point{4400, 1400},
                  {3932, 1008}},
        PlaceCase{
            "SecondScreenLeftEdge", {540, 360}, kRightScreen, Point{1930, 1400}, {1928, 1008}},
        PlaceCase{
            "NaNAnchorCountsAsZero", {360, 240}, kRightScreen, Point{kNaN, kNaN}, {1928, 1128}},
        PlaceCase{"HugeAnchorSaturates", {360, 240}, kBottomBar, Point{1e300, 0}, {1552, 792}},
        PlaceCase{"NegativeHugeAnchorSaturates", {360, 240}, kBottomBar, Point{-kInf, 0}, {8, 792}},
        PlaceCase{"WorkAreaAtTheEndOfTheRange",
                  {360, 240},
                  {std::numeric_limits<std::int32_t>::max() - 100, 0, 100, 100},
                  std::nullopt,
                  {std::numeric_limits<std::int32_t>::max() - 92, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

// A plain cast of NaN or of an out-of-range double to an integer is undefined in C++, hence a
// defined result for each.
TEST(SaturateToI32, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(saturate_to_i32(10.9), 10);
  EXPECT_EQ(saturate_to_i32(-10.9), -10);
  EXPECT_EQ(saturate_to_i32(kNaN), 0);
  EXPECT_EQ(saturate_to_i32(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_to_i32(-kInf), std::numeric_limits<std::int32_t>::min());
}

TEST(PopoverSize, ClampsHeightAndPicksWidthByLabel) {
  EXPECT_EQ(popover_size("panel", 20), (PopoverSize{360, 72}));
  EXPECT_EQ(popover_size("panel", 1000), (PopoverSize{360, 640}));
  EXPECT_EQ(popover_size("panel", 300.5), (PopoverSize{360, 300.5}));
  EXPECT_EQ(popover_size("menu", 10), (PopoverSize{232, 72}));
  EXPECT_EQ(popover_size("settings", 100), (PopoverSize{360, 100}));
  EXPECT_EQ(popover_size("panel", kNaN), std::nullopt);
  EXPECT_EQ(popover_size("panel", kInf), std::nullopt);
  EXPECT_EQ(popover_size("panel", -kInf), std::nullopt);
}

// The square is centred in the full bounds, not the work area: (1080 − 220) / 2 = 430, where a
// height of 1032 would give 406.
TEST(IdentifyFrame, ScalesTheSquareAndCentresIt) {
  Monitor primary{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0};
  EXPECT_EQ(identify_frame(primary), (IdentifyFrame{{850, 430}, 220}));
  Monitor scaled{"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1368}, 1.5};
  EXPECT_EQ(identify_frame(scaled), (IdentifyFrame{{1920 + 1115, 555}, 330}));
  // 220 × 1.25 = 275; 220 × 1.125 = 247.5 rounds away from zero to 248.
  scaled.scale_factor = 1.125;
  EXPECT_EQ(identify_frame(scaled).side, 248u);
  // A monitor narrower than the square: (100 − 220) / 2 truncates toward zero.
  Monitor tiny{"t", {-101, 0, 101, 100}, {}, 1.0};
  EXPECT_EQ(identify_frame(tiny), (IdentifyFrame{{-101 - 59, -60}, 220}));
  // The side is unsigned, so a negative scale has to end at 0 and not wrap to a huge number.
  tiny.scale_factor = -1;
  EXPECT_EQ(identify_frame(tiny).side, 0u);
}

}  // namespace
}  // namespace ambrelle
