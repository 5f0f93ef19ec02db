/*
 * Checks the simulated desktop without a server: a layout of screens is parsed from JSON or taken
 * from the environment, and a model built on it keeps windows, focus and a tray icon. Window sizes
 * go in as logical units and come out as physical pixels of the monitor the window is on. Focus
 * changes and close requests are queued until take_events, which hands them over and empties the
 * queue, so each expected list holds only what happened since the last call.
 */
#include "framework/web/desktop_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/environment.hpp"

namespace ambrelle::web {
namespace {

using Events = std::vector<std::pair<std::string, WindowEvent>>;

WindowOptions options(const std::string& label, double width, double height) {
  WindowOptions o;
  o.label = label;
  o.route = "#/" + label;
  o.width = width;
  o.height = height;
  return o;
}

TEST(DesktopLayout, DefaultScreensAndWorkAreas) {
  const auto monitors = monitors_of(default_layout());
  ASSERT_EQ(monitors.size(), 2u);
  // The taskbar takes 48 logical pixels: 1080 - 48 = 1032 here, and 48 * 1.5 = 72 on the second
  // screen, so 1440 - 72 = 1368.
  EXPECT_EQ(monitors[0], (Monitor{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0}));
  EXPECT_EQ(monitors[1],
            (Monitor{"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1368}, 1.5}));
  // The 32 pixel icon sits 8 pixels inside the 48 pixel taskbar (1032 + 8 = 1040) and starts 128
  // before the right edge (1920 - 128 = 1792).
  EXPECT_EQ(tray_rect_of(default_layout()), (Rect{1792, 1040, 32, 32}));
}

TEST(DesktopLayout, ParsesSidesAndPlacesScreensSideBySide) {
  auto layout = parse_layout(R"({"screens": [
      {"width": 1600, "height": 900, "scale": 1.25, "taskbar": "top"},
      {"width": 1000, "height": 800, "taskbar": "left"},
      {"x": -1000, "y": 100, "width": 1000, "height": 700, "taskbar": "right"},
      {"width": 800, "height": 600, "taskbar": "none"}], "primary": 1})");
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->primary, 1u);
  const auto m = monitors_of(*layout);
  // A top taskbar moves the work area down as well as shrinking it: 48 * 1.25 = 60, and 900 - 60 =
  // 840.
  EXPECT_EQ(m[0].work_area, (Rect{0, 60, 1600, 840}));
  // Without x and y a screen starts at the right edge of the one before it, here 0 + 1600.
  EXPECT_EQ(m[1].area, (Rect{1600, 0, 1000, 800}));
  EXPECT_EQ(m[1].work_area, (Rect{1648, 0, 952, 800}));
  EXPECT_EQ(m[2].work_area, (Rect{-1000, 100, 952, 700}));
  // The previous screen ends at -1000 + 1000 = 0, and its y of 100 carries over too.
  EXPECT_EQ(m[3].area, (Rect{0, 100, 800, 600}));
  EXPECT_EQ(m[3].work_area, m[3].area);
  // On a left taskbar the tray sits near the bottom.
  EXPECT_EQ(tray_rect_of(*layout), (Rect{1608, 672, 32, 32}));
}

TEST(DesktopLayout, RejectsWhatItCannotUse) {
  // A primary of 1 fails with a single screen because the index counts from zero.
  for (const char* text :
       {"[]", "{}", R"({"screens": []})", R"({"screens": [{"width": 10}]})",
        R"({"screens": [{"width": 0, "height": 10}]})",
        R"({"screens": [{"width": 10, "height": 10, "scale": 0}]})",
        R"({"screens": [{"width": 10, "height": 10, "taskbar": "middle"}]})",
        R"({"screens": [{"width": 10, "height": 10}], "primary": 1})", "not json"}) {
    EXPECT_FALSE(parse_layout(text)) << text;
  }
}

TEST(DesktopLayout, FromTheEnvironment) {
  {
    testing::ScopedEnv unset(kDesktopEnvironment, std::nullopt);
    EXPECT_EQ(layout_from_environment()->screens.size(), 2u);
  }
  {
    testing::ScopedEnv one(kDesktopEnvironment, R"({"screens":[{"width":800,"height":600}]})");
    EXPECT_EQ(layout_from_environment()->screens.size(), 1u);
  }
  // The error starts with the variable's name, so the user can tell which setting is broken.
  testing::ScopedEnv broken(kDesktopEnvironment, "{");
  EXPECT_EQ(layout_from_environment().error(),
            "AMBRELLE_DESKTOP: the desktop layout is not a JSON object");
}

class DesktopModelTest : public ::testing::Test {
 protected:
  DesktopModel model{default_layout()};
};

TEST_F(DesktopModelTest, NewWindowsAreHiddenOnThePrimaryAndCentredWhenAsked) {
  ASSERT_TRUE(model.create(options("panel", 360, 220)));
  WindowOptions settings = options("settings", 900, 660);
  settings.centered = true;
  settings.min_size = Size{680, 520};
  ASSERT_TRUE(model.create(settings));
  // A label can be used once; the refused second window leaves the first one's size alone, as the
  // 360 by 220 below shows.
  EXPECT_FALSE(model.create(options("panel", 1, 1)));
  EXPECT_FALSE(model.find("panel")->visible);
  EXPECT_EQ(model.find("panel")->rect, (Rect{0, 0, 360, 220}));
  // Centring uses the work area, not the whole screen: (1920 - 900) / 2 = 510 and (1032 - 660) / 2
  // = 186.
  EXPECT_EQ(model.find("settings")->rect, (Rect{510, 186, 900, 660}));
  // The minimum size holds against later sizes too.
  ASSERT_TRUE(model.set_size("settings", 100, 100));
  EXPECT_EQ(model.find("settings")->rect.width, 680);
  EXPECT_EQ(model.find("settings")->rect.height, 520);
}

TEST_F(DesktopModelTest, ScaleFollowsTheMonitorAndAMoveKeepsTheLogicalSize) {
  ASSERT_TRUE(model.create(options("panel", 360, 220)));
  EXPECT_EQ(*model.scale_factor("panel"), 1.0);
  ASSERT_TRUE(model.set_position("panel", 3000, 900));
  // The logical 360 by 220 is kept, so the pixels grow by 1.5 to 540 by 330.
  EXPECT_EQ(model.find("panel")->rect, (Rect{3000, 900, 540, 330}));
  EXPECT_EQ(*model.scale_factor("panel"), 1.5);
  ASSERT_TRUE(model.set_size("panel", 360, 300));
  EXPECT_EQ(model.find("panel")->rect, (Rect{3000, 900, 540, 450}));
  ASSERT_TRUE(model.set_position("panel", 100, 100));
  // Back at scale 1.0 the pixels equal the logical size, including the height of 300 set on the
  // other screen.
  EXPECT_EQ(model.find("panel")->rect, (Rect{100, 100, 360, 300}));
  // Mostly on the second screen counts as on it.
  ASSERT_TRUE(model.set_position("panel", 1800, 100));
  // From 1800 a 360 wide panel has 120 pixels on the first screen and 240 on the second.
  EXPECT_EQ((*model.current_monitor("panel"))->name, "\\\\.\\DISPLAY2");
  // Off every screen: the nearest.
  ASSERT_TRUE(model.set_position("panel", -5000, 200));
  EXPECT_EQ((*model.current_monitor("panel"))->name, "\\\\.\\DISPLAY1");
  // The right and bottom edges are exclusive: 1920 + 2560 = 4480 is already outside, and unlike a
  // window, a point gets no nearest screen.
  EXPECT_EQ(model.monitor_at({4479, 1439})->name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(model.monitor_at({4480, 0}), std::nullopt);
}

TEST_F(DesktopModelTest, FocusMovesAndIsLost) {
  ASSERT_TRUE(model.create(options("panel", 360, 220)));
  ASSERT_TRUE(model.create(options("menu", 232, 220)));
  ASSERT_TRUE(model.focus("panel"));
  // The call itself succeeds; it just changes nothing.
  EXPECT_EQ(model.focused(), std::nullopt) << "a hidden window takes no focus";
  ASSERT_TRUE(model.show("panel"));
  ASSERT_TRUE(model.focus("panel"));
  ASSERT_TRUE(model.show("menu"));
  ASSERT_TRUE(model.focus("menu"));
  // Only the window that loses focus is reported; gaining it adds no event.
  EXPECT_EQ(model.take_events(), (Events{{"panel", WindowEvent::FocusLost}}));
  EXPECT_GT(model.find("menu")->stacking, model.find("panel")->stacking);
  model.blur();
  // With nothing focused, a second blur must not report another loss.
  model.blur();
  EXPECT_EQ(model.take_events(), (Events{{"menu", WindowEvent::FocusLost}}));
  ASSERT_TRUE(model.focus("panel"));
  ASSERT_TRUE(model.minimize("panel"));
  model.request_close("menu");
  model.request_close("nowhere");
  // Minimising the focused window costs it the focus, and a close request for an unknown label
  // leaves no event.
  EXPECT_EQ(model.take_events(),
            (Events{{"panel", WindowEvent::FocusLost}, {"menu", WindowEvent::CloseRequested}}));
  EXPECT_TRUE(model.take_events().empty());
}

TEST_F(DesktopModelTest, MaximiseFillsTheWorkAreaAndRestores) {
  ASSERT_TRUE(model.create(options("settings", 900, 660)));
  ASSERT_TRUE(model.set_position("settings", 2000, 100));
  // Taken after the move, so it already holds the size scaled for the second screen, whose work
  // area the maximised window must fill.
  const Rect before = model.find("settings")->rect;
  ASSERT_TRUE(model.toggle_maximize("settings"));
  EXPECT_EQ(model.find("settings")->rect, (Rect{1920, 0, 2560, 1368}));
  ASSERT_TRUE(model.toggle_maximize("settings"));
  EXPECT_EQ(model.find("settings")->rect, before);
}

TEST_F(DesktopModelTest, ClosedWindowsAreGone) {
  ASSERT_TRUE(model.create(options("identify-1-1", 220, 220)));
  ASSERT_TRUE(model.show("identify-1-1"));
  ASSERT_TRUE(model.focus("identify-1-1"));
  ASSERT_TRUE(model.close("identify-1-1"));
  // Closing the focused window also clears the focus, so no gone window stays focused.
  EXPECT_EQ(model.focused(), std::nullopt);
  EXPECT_EQ(model.show("identify-1-1").error(), "the window identify-1-1 is gone");
  EXPECT_FALSE(model.scale_factor("identify-1-1"));
  EXPECT_FALSE(model.close("identify-1-1"));
}

TEST_F(DesktopModelTest, TrayAndPicture) {
  Image icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_FALSE(model.set_tray_tooltip("x"));
  ASSERT_TRUE(model.create_tray("ambrelle", icon, "Ambrelle"));
  EXPECT_FALSE(model.create_tray("ambrelle", icon, "Ambrelle"));
  // Pixels are four bytes each: a 2 by 2 image needs 16, so three are refused and the icon version
  // stays at 1.
  EXPECT_FALSE(model.set_tray_icon(Image{2, 2, {1, 2, 3}}));
  EXPECT_EQ(model.tray_icon_version(), 1u);
  ASSERT_TRUE(model.create(options("panel", 360, 220)));
  const auto picture = model.picture();
  EXPECT_EQ(picture["tray"]["tooltip"], "Ambrelle");
  EXPECT_EQ(picture["tray"]["rect"]["x"], 1792);
  EXPECT_EQ(picture["screens"][1]["scale"], 1.5);
  EXPECT_EQ(picture["screens"][0]["taskbar"]["y"], 1032);
  EXPECT_EQ(picture["windows"][0]["label"], "panel");
  EXPECT_EQ(picture["windows"][0]["route"], "#/panel");
  EXPECT_EQ(picture["windows"][0]["visible"], false);
}

}  // namespace
}  // namespace ambrelle::web
