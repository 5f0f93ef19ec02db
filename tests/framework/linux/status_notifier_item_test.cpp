// The tray icon against a watcher and a host of the test's own on a private
// session bus: registration as watchers come and go, what hosts read, the
// calls that reach the program, the change signals, and leaving.

#include "framework/linux/status_notifier_item.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "testing/environment.hpp"
#include "testing/log_capture.hpp"
#include "tray_host.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Host;
using testing::Watcher;

// Polls every 5 ms, because registrations, calls and signals arrive on other threads and
// connections. The condition is tried before the deadline is looked at, so it runs at least once,
// and one that turns true during the last sleep still counts. It runs on the calling thread
// without a lock, so whatever it reads must do its own locking.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One RGBA colour at every even column of every even row, the rest
// transparent black: a quarter of each 2 × 2 block is covered.
Image dotted(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
  Image image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  for (std::size_t y = 0; y < 64; y += 2) {
    for (std::size_t x = 0; x < 64; x += 2) {
      // Four bytes a pixel, row by row: x = 4, y = 2 starts at byte (2 * 64 + 4) * 4 = 528.
      std::uint8_t* p = &image.rgba[(y * 64 + x) * 4];
      p[0] = red;
      p[1] = green;
      p[2] = blue;
      p[3] = alpha;
    }
  }
  return image;
}

// Turns each callback into one line of text, in order of arrival, so that a test can compare a
// whole run of calls, arguments included, with a list of strings.
class Recorder : public TrayIconEvents {
 public:
  virtual ~Recorder() = default;
  void on_activate(Point at) override { add(fmt::format("activate {},{}", at.x, at.y)); }
  void on_secondary_activate(Point at) override { add(fmt::format("secondary {},{}", at.x, at.y)); }
  void on_context_menu(Point at) override { add(fmt::format("menu {},{}", at.x, at.y)); }
  void on_menu_shown() override { add("menu shown"); }
  void on_scroll(int delta, bool vertical) override {
    add(fmt::format("scroll {} {}", delta, vertical ? "vertical" : "horizontal"));
  }
  // Returns a copy taken under the lock, so a test can look at it while further callbacks come in.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

using Bytes = std::vector<std::uint8_t>;

// `count` bytes of a pixmap from pixel `pixel` on, byte `skip` of it first.
Bytes bytes(const testing::ReadPixmap& pixmap, std::size_t pixel, std::size_t count, std::size_t skip = 0) {
  // Pixel 2 with skip 1 starts at byte 9, the red of the third pixel, since the bytes of a pixel
  // are A, R, G, B. Nothing checks the range here: the caller makes sure that pixel * 4 + skip +
  // count stays within the pixmap.
  const auto first = pixmap.argb.begin() + static_cast<std::ptrdiff_t>(pixel * 4 + skip);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

// Each test has a session bus and a recorder of its own. The items are locals of the test bodies,
// so they are gone before events_, which they report to, and bus_ are destroyed.
class StatusNotifierItemTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on without a bus.
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

  // Gives nullptr after a recorded failure when the item cannot start, which is why the callers
  // assert on the result before using it. The half-transparent icon colour matters to other tests:
  // the pixmap test computes its expected bytes from it, and the change test sets the same icon
  // again to show that nothing is announced.
  std::unique_ptr<StatusNotifierItem> start(std::string tooltip = "Ambrelle", bool menu = false) {
    auto item = StatusNotifierItem::start(
        {"ambrelle", "Ambrelle", dotted(0x20, 0x80, 0xE0, 0x80), std::move(tooltip), menu},
        events_);
    EXPECT_TRUE(item.ok()) << (item.ok() ? "" : item.error());
    return item.ok() ? std::move(item).value() : nullptr;
  }

  testing::PrivateSessionBus bus_;
  Recorder events_;
};

TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherThatIsThere) {
  Watcher watcher;
  auto item = start();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(eventually([&] { return item->registered(); }));
  EXPECT_EQ(watcher.items(), std::vector<std::string>{item->bus_name()});
  // rfind with position 0 can match only at the very start, so this tests for a prefix: the name
  // carries this process's id, and what follows the last dash is left open.
  EXPECT_EQ(item->bus_name().rfind(fmt::format("org.kde.StatusNotifierItem-{}-", ::getpid()), 0), 0u);
}

TEST_F(StatusNotifierItemTest, AWatcherThatComesLaterOrComesBackGetsTheIcon) {
  // Captures from Info up and before the item starts, as the message about the missing watcher may
  // be logged during the start itself.
  testing::LogCapture log(log::Level::Info);
  auto item = start();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(eventually([&] { return log.contains("no StatusNotifierWatcher on the session bus"); }));
  EXPECT_FALSE(item->registered());

  auto watcher = std::make_unique<Watcher>();
  EXPECT_TRUE(eventually([&] { return item->registered(); }));
  EXPECT_EQ(watcher->items(), std::vector<std::string>{item->bus_name()});

  // Destroying the watcher takes it off the bus. The item has to notice that and clear
  // registered(), and then register again, under the same bus name, with the next watcher.
  watcher.reset();
  EXPECT_TRUE(eventually([&] { return !item->registered(); }));
  watcher = std::make_unique<Watcher>();
  EXPECT_TRUE(eventually([&] { return item->registered(); }));
  EXPECT_EQ(watcher->items(), std::vector<std::string>{item->bus_name()});
  // Said once for the run, not at every watcher that is missing.
  EXPECT_EQ(log.matching("no StatusNotifierWatcher").size(), 1u);
}

TEST_F(StatusNotifierItemTest, HostsReadTheItemAsTheProtocolHasIt) {
  // Three lines with markup characters in the last: the first newline divides title from
  // description, the second has to survive inside the description, and <, > and & have to come out
  // escaped there.
  auto item = start("Ambrelle — following the sun in Kraków\nColour paused\nVersion 2.0 <beta> & more");
  ASSERT_NE(item, nullptr);
  Client client(item->bus_name());

  // The icon names are empty because the icon is handed over as pixmaps. Menu is an unknown
  // property, not an empty one, since this item was started without a menu.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"Category", "ApplicationStatus"}, {"Id", "ambrelle"},      {"Title", "Ambrelle"},
      {"Status", "Active"},              {"IconName", ""},        {"OverlayIconName", ""},
      {"AttentionIconName", ""},         {"Menu", "error: org.freedesktop.DBus.Error.UnknownProperty"}};
  for (const auto& [property, expected] : texts) EXPECT_EQ(client.text(property), expected) << property;
  EXPECT_EQ(client.number("WindowId", 'i'), 0);
  EXPECT_EQ(client.number("ItemIsMenu", 'b'), 0);

  const auto tooltip = client.tooltip();
  EXPECT_EQ(tooltip.icon_name, "");
  EXPECT_EQ(tooltip.icon_pixmaps, 0u);
  EXPECT_EQ(tooltip.title, "Ambrelle — following the sun in Kraków");
  EXPECT_EQ(tooltip.description, "Colour paused\nVersion 2.0 &lt;beta&gt; &amp; more");

  const auto pixmaps = client.pixmaps("IconPixmap");
  std::vector<std::int32_t> sizes;
  for (const auto& pixmap : pixmaps) {
    sizes.push_back(pixmap.width);
    EXPECT_EQ(pixmap.height, pixmap.width);
    // Fatal, because bytes() below indexes into these buffers without checking their length.
    ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4)) << pixmap.width;
  }
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{16, 22, 24, 32, 48, 64}));
  // The fixed indices below rely on this order: 0 is 16 pixels wide, 1 is 22, 3 is 32 and 5 is 64.
  ASSERT_EQ(pixmaps.size(), 6u);
  // Full size: the source's pixel, as A, R, G, B.
  EXPECT_EQ(bytes(pixmaps[5], 0, 8), (Bytes{0x80, 0x20, 0x80, 0xE0, 0, 0, 0, 0}));
  // Halved and quartered: a quarter of the coverage, and the colour itself,
  // not darkened by the transparent black around it.
  for (const std::size_t index : {0u, 3u}) {
    // At 32 each pixel averages a 2 × 2 block with one dot, at 16 a 4 × 4 block with four, so the
    // alpha is 0x80 / 4 = 0x20 in both. The colour has to be weighted by alpha: a plain average
    // would turn the red 0x20 into 0x08.
    EXPECT_EQ(bytes(pixmaps[index], 0, 4), (Bytes{0x20, 0x20, 0x80, 0xE0}))
        << pixmaps[index].width;
  }
  // Sizes that cut through pixels keep the colour too.
  for (std::size_t i = 0; i < 22 * 22; ++i) {
    // 64 / 22 is about 2.9 source pixels a side, so every target pixel takes in part of some dot
    // and has a colour to keep. The alpha differs with how the dots are cut, so it is skipped and
    // only R, G, B are compared.
    ASSERT_EQ(bytes(pixmaps[1], i, 3, 1), (Bytes{0x20, 0x80, 0xE0})) << "pixel " << i << " of 22 × 22";
  }
  EXPECT_TRUE(client.pixmaps("OverlayIconPixmap").empty());
  EXPECT_TRUE(client.pixmaps("AttentionIconPixmap").empty());
}

TEST_F(StatusNotifierItemTest, ClicksAndScrollsReachTheProgram) {
  auto item = start();
  ASSERT_NE(item, nullptr);
  Client client(item->bus_name());
  EXPECT_EQ(client.click("Activate", 100, 1050), "");
  // Coordinates are signed: a click left of the origin has to arrive as -20, not be refused or
  // wrapped.
  EXPECT_EQ(client.click("SecondaryActivate", -20, 7), "");
  EXPECT_EQ(client.click("ContextMenu", 1919, 1079), "");
  EXPECT_EQ(client.scroll(120, "vertical"), "");
  // The capital H is deliberate input: the orientation is matched without regard to case, while an
  // unknown one is answered with an error and must not show up among the recorded calls.
  EXPECT_EQ(client.scroll(-240, "Horizontal"), "");
  EXPECT_EQ(client.scroll(1, "diagonal"), "error: org.freedesktop.DBus.Error.InvalidArgs");
  const std::vector<std::string> expected = {"activate 100,1050", "secondary -20,7", "menu 1919,1079",
                                             "scroll 120 vertical", "scroll -240 horizontal"};
  // Waits for at least the expected number, so that one call too many fails in the exact
  // comparison below and not as a timeout here.
  EXPECT_TRUE(eventually([&] { return events_.calls().size() >= expected.size(); }));
  EXPECT_EQ(events_.calls(), expected);
}

constexpr const char* kMenu = "com.canonical.dbusmenu";

// The Menu property's path; empty when there is none.
std::string menu_path(Client& client) {
  auto answer = client.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "ss",
                            "org.kde.StatusNotifierItem", "Menu");
  const char* path = nullptr;
  // The property comes wrapped in a variant that must hold an object path; an error reply or any
  // other type counts as no menu.
  if (!answer.error.empty() || sd_bus_message_read(answer.reply.get(), "v", "o", &path) < 0)
    return {};
  // The path points into the reply message, which is released with `answer` on return; the
  // conversion to std::string copies it before that.
  return path;
}

// An item of a layout as "id{name=value,...}[children]", booleans and
// strings only (what the menu has).
std::string read_layout(sd_bus_message* m) {
  std::int32_t id = -1;
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0 ||
      sd_bus_message_read(m, "i", &id) < 0)
    return "?";
  std::string text = std::to_string(id) + "{";
  sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering gives 0 at the end of the array, which ends the loop.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    const char* type = nullptr;
    // For a variant, the contents reported are the signature of the value inside, so this tells
    // "b" from "s" without consuming anything.
    sd_bus_message_peek_type(m, nullptr, &type);
    text += std::string(name) + "=";
    if (std::string_view(type) == "b") {
      // sd-bus writes a D-Bus boolean through an int pointer; a C++ bool would be too small for
      // it.
      int truth = 0;
      sd_bus_message_read(m, "v", "b", &truth);
      text += truth ? "true" : "false";
    } else {
      const char* value = nullptr;
      sd_bus_message_read(m, "v", "s", &value);
      text += value;
    }
    sd_bus_message_exit_container(m);
    text += ",";
  }
  sd_bus_message_exit_container(m);
  text += "}[";
  sd_bus_message_enter_container(m, 'a', "v");
  // Children are an array of variants, each wrapping a structure like the one being read, so the
  // variant is entered first and the recursion takes the structure inside.
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    text += read_layout(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return text + "]";
}

TEST_F(StatusNotifierItemTest, TheMenuHoldsOneHiddenItemAndEachShowingOfItReachesTheProgramOnce) {
  // Listens before the item exists, so the signal counts below cover its whole life.
  Host host;
  auto item = start("Ambrelle", /*menu=*/true);
  ASSERT_NE(item, nullptr);
  Client client(item->bus_name());
  const std::string first = menu_path(client);
  ASSERT_EQ(first, "/MenuBar");
  EXPECT_EQ(client.number("ItemIsMenu", 'b'), 0);

  // The arguments are the parent id 0, depth -1 for all levels, and an array of 0 property names,
  // which asks for all of them. In sd-bus's argument lists an array is given as its length
  // followed by its elements.
  auto layout = client.call(first.c_str(), kMenu, "GetLayout", "iias", 0, -1, 0);
  ASSERT_EQ(layout.error, "");
  std::uint32_t revision = 0;
  // The revision precedes the layout in the reply and has to be read first, or read_layout would
  // find an integer where it expects a structure.
  sd_bus_message_read(layout.reply.get(), "u", &revision);
  EXPECT_EQ(read_layout(layout.reply.get()), "0{children-display=submenu,}[1{visible=false,}[]]");
  // Depth 0 is the item alone; the property names filter.
  layout = client.call(first.c_str(), kMenu, "GetLayout", "iias", 0, 0, 1, "visible");
  sd_bus_message_read(layout.reply.get(), "u", &revision);
  // The root has no "visible" property, so the filter leaves nothing, and depth 0 drops the child.
  EXPECT_EQ(read_layout(layout.reply.get()), "0{}[]");
  layout = client.call(first.c_str(), kMenu, "GetLayout", "iias", 1, -1, 0);
  sd_bus_message_read(layout.reply.get(), "u", &revision);
  EXPECT_EQ(read_layout(layout.reply.get()), "1{visible=false,}[]");

  // A showing, as xfce4-panel tells of it (AboutToShowGroup, then the
  // "opened" event): one menu for the program, and the host told to drop
  // its own by a new path.
  EXPECT_EQ(client.call(first.c_str(), kMenu, "AboutToShowGroup", "ai", 1, 0).error, "");
  EXPECT_EQ(client.call(first.c_str(), kMenu, "Event", "isvu", 0, "opened", "i", 0, 5u).error, "");
  // The tooltip signal is what shows here that the menu's path has changed, so the path is read
  // only after it. Its count also shows that the two messages made one change, not two.
  EXPECT_TRUE(eventually([&] { return host.signals("NewToolTip") == 1; }));
  const std::string second = menu_path(client);
  EXPECT_EQ(second, "/MenuBar/Next");
  // The next showing, on the new path, with AboutToShow alone; then back.
  EXPECT_EQ(client.call(second.c_str(), kMenu, "AboutToShow", "i", 0).error, "");
  EXPECT_TRUE(eventually([&] { return host.signals("NewToolTip") == 2; }));
  EXPECT_EQ(menu_path(client), first);
  // Events that are not a showing of the whole menu.
  EXPECT_EQ(client.call(first.c_str(), kMenu, "Event", "isvu", 1, "clicked", "i", 0, 6u).error, "");
  EXPECT_EQ(client.call(first.c_str(), kMenu, "Event", "isvu", 0, "closed", "i", 0, 7u).error, "");
  EXPECT_EQ(client.call(first.c_str(), kMenu, "AboutToShow", "i", 1).error, "");
  ASSERT_TRUE(eventually([&] { return events_.calls().size() >= 2; }));
  // Gives a wrongly reported third showing time to arrive; that something does not come can only
  // be checked by waiting a while.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events_.calls(), (std::vector<std::string>{"menu shown", "menu shown"}));
}

TEST_F(StatusNotifierItemTest, TheMenuRefusesWhatItDoesNotHold) {
  auto item = start("Ambrelle", /*menu=*/true);
  ASSERT_NE(item, nullptr);
  Client client(item->bus_name());
  constexpr const char* kInvalid = "error: org.freedesktop.DBus.Error.InvalidArgs";
  // There are only the ids 0 and 1, so 2 is refused; the next call fails on its signature instead,
  // which lacks the array of property names.
  EXPECT_EQ(client.call("/MenuBar", kMenu, "GetLayout", "iias", 2, -1, 0).error, kInvalid);
  EXPECT_EQ(client.call("/MenuBar", kMenu, "GetLayout", "ii", 0, -1).error, kInvalid);
  EXPECT_EQ(client.call("/MenuBar", kMenu, "GetProperty", "is", -1, "visible").error, kInvalid);
  EXPECT_EQ(client.call("/MenuBar", kMenu, "GetProperty", "is", 1, "label").error, kInvalid);
  EXPECT_EQ(client.call("/MenuBar", kMenu, "Event", "isvu", 9, "opened", "i", 0, 1u).error,
            kInvalid);
  EXPECT_EQ(client.call("/MenuBar", kMenu, "AboutToShow", "i", 9).error, kInvalid);

  auto value = client.call("/MenuBar", kMenu, "GetProperty", "is", 1, "visible");
  // Starts at 1 so that a read that fails cannot pass for the expected 0.
  int visible = 1;
  ASSERT_EQ(value.error, "");
  sd_bus_message_read(value.reply.get(), "v", "b", &visible);
  EXPECT_EQ(visible, 0);

  // Groups answer for the ids they know and name the others.
  auto group = client.call("/MenuBar", kMenu, "GetGroupProperties", "aias", 3, 1, 7, 0, 0);
  ASSERT_EQ(group.error, "");
  std::vector<std::int32_t> ids;
  sd_bus_message_enter_container(group.reply.get(), 'a', "(ia{sv})");
  while (sd_bus_message_enter_container(group.reply.get(), 'r', "ia{sv}") > 0) {
    std::int32_t id = -1;
    sd_bus_message_read(group.reply.get(), "i", &id);
    // sd-bus refuses to leave a container with unread members, so the properties are skipped
    // before the exit.
    sd_bus_message_skip(group.reply.get(), "a{sv}");
    sd_bus_message_exit_container(group.reply.get());
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 0}));
  // Reads the array of ids the menu did not know. An error gives {-1}, which matches no expected
  // list.
  const auto unknown = [](Client::Answer answer, const char* skip) {
    if (!answer.error.empty()) return std::vector<std::int32_t>{-1};
    // AboutToShowGroup answers with two arrays, the unknown ids second, so the first is skipped;
    // EventGroup answers with the unknown ids alone.
    if (skip != nullptr) sd_bus_message_skip(answer.reply.get(), skip);
    const void* data = nullptr;
    std::size_t size = 0;
    sd_bus_message_read_array(answer.reply.get(), 'i', &data, &size);
    const auto* first = static_cast<const std::int32_t*>(data);
    // The size is in bytes: 4 bytes make one id. The ids are copied out because `data` points into
    // the reply, which dies with `answer`.
    return std::vector<std::int32_t>(first, first + size / sizeof(std::int32_t));
  };
  EXPECT_EQ(unknown(client.call("/MenuBar", kMenu, "EventGroup", "a(isvu)", 2, 4, "hovered", "i", 0,
                                1u, 1, "hovered", "i", 0, 1u),
                    nullptr),
            (std::vector<std::int32_t>{4}));
  EXPECT_EQ(unknown(client.call("/MenuBar", kMenu, "AboutToShowGroup", "ai", 2, 1, 8), "ai"),
            (std::vector<std::int32_t>{8}));
  // Nothing of it was a showing.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events_.calls().empty());
}

TEST_F(StatusNotifierItemTest, ChangesAreAnnouncedOnlyWhenSomethingChanged) {
  Host host;
  auto item = start("Ambrelle");
  ASSERT_NE(item, nullptr);
  Client client(item->bus_name());

  // The same values, and an image that is no image: nothing to announce.
  item->set_icon(dotted(0x20, 0x80, 0xE0, 0x80));
  item->set_tooltip("Ambrelle");
  // 64 × 64 RGBA needs 16384 bytes and this has 100, so the image is dropped and the icon set
  // before stays.
  item->set_icon(Image{64, 64, std::vector<std::uint8_t>(100, 0)});
  // The one real change also serves as a marker: exactly one NewToolTip shows that setting the
  // same text above announced nothing.
  item->set_tooltip("Ambrelle\nColour paused");
  EXPECT_TRUE(eventually([&] { return host.signals("NewToolTip") == 1; }));
  EXPECT_EQ(client.tooltip().description, "Colour paused");
  // Signals arrive in order: any NewIcon from the calls before would be here.
  EXPECT_EQ(host.signals("NewIcon"), 0);

  item->set_icon(dotted(0xE8, 0x96, 0x1F, 0xFF));
  EXPECT_TRUE(eventually([&] { return host.signals("NewIcon") == 1; }));
  const auto pixmaps = client.pixmaps("IconPixmap");
  ASSERT_FALSE(pixmaps.empty());
  // The last pixmap is the 64-pixel one, unscaled, so its first pixel is the new colour with alpha
  // in front.
  EXPECT_EQ(bytes(pixmaps.back(), 0, 4), (Bytes{0xFF, 0xE8, 0x96, 0x1F}));
  EXPECT_EQ(host.signals("NewToolTip"), 1);
}

TEST_F(StatusNotifierItemTest, SettersFromManyThreadsEndWithTheLastValues) {
  Host host;
  auto item = start();
  ASSERT_NE(item, nullptr);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        item->set_tooltip(fmt::format("Ambrelle\n{} {}", t, i));
        item->set_icon(dotted(static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i), 0, 0xFF));
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Set after all callers have joined, so it is certainly the last value, whatever order the 200
  // calls before it ran in.
  item->set_tooltip("Ambrelle\nlast");
  Client client(item->bus_name());
  EXPECT_TRUE(eventually([&] { return client.tooltip().description == "last"; }));
  // Only a lower bound: how many signals so many quick changes lead to is left open, as long as
  // the hosts hear of some.
  EXPECT_GE(host.signals("NewToolTip"), 1);
  EXPECT_GE(host.signals("NewIcon"), 1);
}

TEST_F(StatusNotifierItemTest, LeavingDropsTheIconPromptlyEvenWithAWatcherThatNeverAnswers) {
  Host host;
  // This watcher takes note of the registration but never replies, so the item is listed there
  // while registered() stays false.
  Watcher hung(/*answers=*/false);
  auto item = start();
  ASSERT_NE(item, nullptr);
  const std::string name = item->bus_name();
  EXPECT_TRUE(eventually([&] { return hung.items().size() == 1; }));
  EXPECT_FALSE(item->registered());

  const auto before = std::chrono::steady_clock::now();
  // Destroying the item must not wait for the outstanding reply, which would hold up the program's
  // exit; the one-second limit would catch such a wait.
  item.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(eventually([&] { return host.gone(name); }));
  // Asks the bus itself, over a new connection, so the result does not rest on the host's signals
  // alone.
  EXPECT_FALSE(Client(name).has_owner(name));
}

TEST(TrayCallsNoContextMenu, OnlyXfceSessions) {
  // The value is a colon-separated list whose entries are compared whole and without regard to
  // case: "ubuntu:XFCE" and "XFCE:" match, "XFCE4" does not, and the empty entries of ":" match
  // nothing.
  const std::pair<const char*, bool> cases[] = {
      {"XFCE", true}, {"xfce", true},   {"ubuntu:XFCE", true}, {"XFCE:", true}, {"KDE", false},
      {"", false},    {"XFCE4", false}, {"X-Cinnamon", false}, {":", false},    {"GNOME", false},
  };
  for (const auto& [desktop, expected] : cases)
    EXPECT_EQ(tray_calls_no_context_menu(desktop), expected) << desktop;
}

TEST(StatusNotifierItemStart, FailsWithTheReasonWithoutASessionBus) {
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtime_dir;
    const char* reason;
  };
  // The first case has neither source of an address, the second a named address that leads
  // nowhere, and the third only the runtime folder, which is used when no address is given.
  const Case cases[] = {
      {"nothing names a bus", std::nullopt, std::nullopt,
       "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
      {"the bus named is not there", "unix:path=/nonexistent/ambrelle-bus", std::nullopt,
       "cannot reach the session bus"},
      {"the runtime folder has no bus", std::nullopt, "/nonexistent/ambrelle-runtime",
       "cannot reach the session bus"},
  };
  Recorder events;
  for (const Case& c : cases) {
    // Both variables have to be in place before start(), and both are set in every turn, so that
    // the real session's bus is never found.
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    auto item = StatusNotifierItem::start({"ambrelle", "Ambrelle", dotted(1, 2, 3, 255), "Ambrelle"}, events);
    ASSERT_FALSE(item.ok()) << c.what;
    EXPECT_NE(item.error().find(c.reason), std::string::npos) << c.what << ": " << item.error();
  }
  // A broken image is refused before the bus is asked.
  testing::PrivateSessionBus bus;
  // A working bus is up at this point, so the failure can come only from the empty image, and the
  // reason has to say so.
  auto item = StatusNotifierItem::start({"ambrelle", "Ambrelle", Image{}, "Ambrelle"}, events);
  ASSERT_FALSE(item.ok());
  EXPECT_NE(item.error().find("tray image"), std::string::npos) << item.error();
}

}  // namespace
}  // namespace ambrelle
