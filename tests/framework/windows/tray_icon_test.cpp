// The tray icon: its image scaled and made an icon with a mask, its tip, the
// clicks its notifications mean, and how it keeps the icon in Wine's real
// notification area (the calls recorded on their way there).

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/dpi.hpp"
#include "framework/windows/tray_icon.hpp"

namespace ambrelle::win {
namespace {

// Made-up images, texts and event sequences go through the scaling, icon, tip and click functions,
// and the results are compared with worked-out values. The last two tests run a whole TrayIcon:
// its calls pass through RecordedShell, which forwards them to Shell_NotifyIconW and keeps a
// record. Reading the record empties it, so an expectation covers the calls made since the last
// look. The owner window and the recorder are declared before the icon and so outlive it, which
// matters because the icon still makes a call when it is destroyed.
Image filled(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

// Rows lie top to bottom without padding, four bytes a pixel: (10, 3) in an image 21 wide starts
// at byte (3 * 21 + 10) * 4 = 292. Nothing checks the range, and the pointer holds as long as the
// image's bytes stay in place.
const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba[(std::size_t{y} * image.width + x) * 4];
}

TEST(TrayImage, ScalingAveragesCoverageWithoutBleedingTransparentColour) {
  // Left half clear red, right half opaque amber.
  Image image = filled(64, 0xFF, 0, 0, 0);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 32; x < 64; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * 64 + x) * 4];
      p[0] = 0xE8, p[1] = 0x96, p[2] = 0x1F, p[3] = 0xFF;
    }
  }
  // The even sizes put the seam, source column 32, exactly between two output columns. At 20 a
  // pixel spans 3.2 columns, so pixel 9 covers 28.8 to 32 and stays clear. 64 keeps the size and
  // 100 enlarges.
  for (std::uint32_t size : {16u, 20u, 24u, 32u, 64u, 100u}) {
    SCOPED_TRACE(size);
    const Image out = scaled_image(image, size);
    ASSERT_EQ(out.rgba.size(), std::size_t{size} * size * 4);
    EXPECT_EQ(pixel(out, 0, 0)[3], 0);
    EXPECT_EQ(pixel(out, size / 2 - 1, size / 2)[3], 0) << "the seam falls between pixels";
    const std::uint8_t* right = pixel(out, size - 1, size / 2);
    EXPECT_EQ(right[3], 0xFF);
    EXPECT_EQ(right[0], 0xE8);
  }
  // A column straddling the seam keeps the opaque side's colour, half covered.
  const Image odd = scaled_image(image, 21);
  const std::uint8_t* seam = pixel(odd, 10, 3);
  EXPECT_EQ(seam[0], 0xE8) << "no red from the transparent half";
  EXPECT_NEAR(seam[3], 128, 2);
}

TEST(TrayImage, IconsAreMadeOnlyFromWholeImages) {
  HICON icon = icon_from_image(filled(64, 0x0B, 0x0E, 0x14, 0xFF), 16);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo hands out copies of both bitmaps, which the caller deletes; destroying the icon
  // doesn't free them.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 16);
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  // 64 by 64 needs 16384 bytes and gets 10; reading on would run past the end of the vector.
  EXPECT_EQ(icon_from_image(Image{64, 64, std::vector<std::uint8_t>(10)}, 16), nullptr);
  // Here the byte count does match, 0 for 0 by 0, so the empty image needs a refusal of its own.
  EXPECT_EQ(icon_from_image(Image{}, 16), nullptr);
  EXPECT_GE(small_icon_size(kBaseDpi), 16);
  EXPECT_GT(small_icon_size(2 * kBaseDpi), small_icon_size(kBaseDpi));
}

// Where something draws the icon by its mask (no alpha), the see-through
// pixels must be see-through there too, whatever the memory held before.
TEST(TrayImage, TheMaskFollowsTheAlphaChannel) {
  // 31 is odd, so its middle row mixes clear and opaque source rows; the others split evenly.
  for (int size : {16, 20, 24, 31}) {
    SCOPED_TRACE(size);
    Image image = filled(64, 0xE8, 0x96, 0x1F, 0xFF);
    for (std::uint32_t y = 0; y < 32; ++y) {  // the top half clear
      for (std::uint32_t x = 0; x < 64; ++x) image.rgba[(std::size_t{y} * 64 + x) * 4 + 3] = 0;
    }
    HICON icon = icon_from_image(image, size);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    HDC screen = GetDC(nullptr);
    // GetDIBits also writes the colour table, two entries at one bit a pixel. BITMAPINFO itself
    // has room for one, hence the larger struct.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } mono{};
    mono.header.biSize = sizeof mono.header;
    mono.header.biWidth = size;
    // A negative height asks for the rows top down, so row 0 of the bits is the top of the icon.
    mono.header.biHeight = -size;
    mono.header.biPlanes = 1;
    mono.header.biBitCount = 1;
    // Bitmap rows are padded to 32 bits. The four sizes here all give 4 bytes; 33 would give 8.
    const int stride = (size + 31) / 32 * 4;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride * size));
    const int rows = GetDIBits(screen, info.hbmMask, 0, static_cast<UINT>(size), bits.data(),
                               reinterpret_cast<BITMAPINFO*>(&mono), DIB_RGB_COLORS);
    // Everything is released before the next ASSERT, which would leave the test and leak it.
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, size);
    // A set bit in the mask lets the background through. The leftmost pixel is the highest bit: x
    // = 10 is in byte 1, under 0x80 >> 2 = 0x20.
    auto shows_through = [&](int x, int y) {
      return (bits[static_cast<std::size_t>(y * stride + x / 8)] & (0x80 >> (x % 8))) != 0;
    };
    // The rows checked keep clear of the edge between the halves. At 31, row 14 is the last fully
    // clear one, row 15 is mixed and left out, and row 17 is opaque.
    for (int x : {0, size / 2, size - 1}) {
      EXPECT_TRUE(shows_through(x, 0)) << x;
      EXPECT_TRUE(shows_through(x, size / 2 - 1)) << x;
      EXPECT_FALSE(shows_through(x, size - size / 2 + 1)) << x;
      EXPECT_FALSE(shows_through(x, size - 1)) << x;
    }
  }
}

TEST(TrayTip, IsCutWhereACharacterEnds) {
  // The limit of 128 units includes the terminating null, so 127 are left for text and one more
  // unit fits after these 126.
  const std::wstring a126(126, L'a');
  const std::wstring umbrella = L"\U00002602";  // one unit
  const std::wstring sun = L"\U0001F31E";       // a surrogate pair
  struct Case {
    const char* name;
    std::wstring text, tip;
  };
  // With the pair after 126 units the text would need 128; cutting at 127 would leave half a
  // character, so the whole pair goes. After 125 units it ends at 127 and stays.
  const std::vector<Case> cases = {
      {"short", L"Ambrelle \u2014 following the sun", L"Ambrelle \u2014 following the sun"},
      {"exactly full", a126 + L"b", a126 + L"b"},
      {"too long", a126 + L"bcd", a126 + L"b"},
      {"a pair across the end", a126 + sun + L"c", a126},
      {"a pair just inside", std::wstring(125, L'a') + sun + L"c", std::wstring(125, L'a') + sun},
      {"one unit at the end", a126 + umbrella + L"c", a126 + umbrella},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tip_text(c.text, 128), c.tip);
  }
}

// The shell's notifications for a version-4 icon, as it sends them.
TEST(TrayClicksTest, EachGestureIsOneClick) {
  // Not a message but a mark in the steps, for which the loop below calls new_press(); 0 equals
  // none of the events used here.
  constexpr UINT kNewPress = 0;  // the focus went back to the icon
  struct Step {
    UINT event;
    std::uint64_t at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<MouseButton> clicks;
  };
  using enum MouseButton;
  // Selections less than 500 ms apart are one gesture, counted from the latest and not the first:
  // with Enter held down, the one at 900 is 420 after the one at 480 and stays silent. A fresh
  // button press or new_press() ends the gesture early, so the selections at 350 and 250 count
  // again. A double click's second press does not, so its selection at 260 adds nothing. The right
  // button's own messages add no click to WM_CONTEXTMENU's, while the middle button's have to make
  // theirs alone.
  const std::vector<Case> cases = {
      {"left click",
       {{WM_MOUSEMOVE, 0}, {WM_LBUTTONDOWN, 10}, {WM_LBUTTONUP, 90}, {NIN_SELECT, 90}},
       {Left}},
      {"double click",
       {{WM_LBUTTONDOWN, 0},
        {WM_LBUTTONUP, 80},
        {NIN_SELECT, 80},
        {WM_LBUTTONDBLCLK, 200},
        {WM_LBUTTONUP, 260},
        {NIN_SELECT, 260}},
       {Left}},
      {"two clicks further apart",
       {{WM_LBUTTONDOWN, 0},
        {WM_LBUTTONUP, 80},
        {NIN_SELECT, 80},
        {WM_LBUTTONDOWN, 900},
        {WM_LBUTTONUP, 980},
        {NIN_SELECT, 980}},
       {Left, Left}},
      {"Enter: two keyboard selections", {{NIN_KEYSELECT, 0}, {NIN_KEYSELECT, 4}}, {Left}},
      {"Enter held down",
       {{NIN_KEYSELECT, 0},
        {NIN_KEYSELECT, 4},
        {NIN_KEYSELECT, 450},
        {NIN_KEYSELECT, 480},
        {NIN_KEYSELECT, 900}},
       {Left}},
      {"Space, and Space again later", {{NIN_KEYSELECT, 0}, {NIN_KEYSELECT, 1200}}, {Left, Left}},
      {"Enter, then a selection of the same press", {{NIN_KEYSELECT, 0}, {NIN_SELECT, 3}}, {Left}},
      {"Enter, then a click soon after",
       {{NIN_KEYSELECT, 0},
        {NIN_KEYSELECT, 4},
        {WM_LBUTTONDOWN, 300},
        {WM_LBUTTONUP, 350},
        {NIN_SELECT, 350}},
       {Left, Left}},
      {"Enter, Escape in the popover, Enter",
       {{NIN_KEYSELECT, 0},
        {NIN_KEYSELECT, 4},
        {kNewPress, 200},
        {NIN_KEYSELECT, 250},
        {NIN_KEYSELECT, 254}},
       {Left, Left}},
      {"right click", {{WM_RBUTTONDOWN, 0}, {WM_RBUTTONUP, 70}, {WM_CONTEXTMENU, 70}}, {Right}},
      {"the menu key", {{WM_CONTEXTMENU, 0}}, {Right}},
      {"middle click", {{WM_MBUTTONDOWN, 0}, {WM_MBUTTONUP, 60}}, {Middle}},
      {"hovering", {{WM_MOUSEMOVE, 0}, {NIN_POPUPOPEN, 500}, {NIN_POPUPCLOSE, 900}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so no gesture carries over from the one before; 500 is the span in
    // milliseconds that joins selections.
    TrayClicks clicks(500);
    std::vector<MouseButton> heard;
    for (const Step& step : c.steps) {
      if (step.event == kNewPress) {
        clicks.new_press();
      } else if (auto click = clicks.take(step.event, 10'000 + step.at_ms)) {
        heard.push_back(*click);
      }
    }
    EXPECT_EQ(heard, c.clicks);
  }
}

// What the icon asked of the notification area, and what it answered.
struct Call {
  DWORD message;
  BOOL answer;
  UINT flags;
  int icon_size;  // of the icon it was given, 0 without one
  std::wstring tip;
  // Compares the flags, icon size and tip too, so an expected Call fixes everything the icon sent
  // that is recorded here.
  bool operator==(const Call&) const = default;
};

// Used by the test library to print a mismatch. The tip is wide text and is left out, so calls
// that differ in it alone print alike.
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "{" << c.message << " -> " << c.answer << ", flags " << c.flags << ", "
             << c.icon_size << " px}";
}

// Measures the colour bitmap, as an icon handle doesn't tell its size. The copies are deleted
// here, the icon stays its owner's; no icon, or one that can't be read, gives 0.
int icon_size(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Wine's real notification area, every call recorded on its way.
class RecordedShell {
 public:
  // The returned functions point back to this object, so it must outlive the icon that holds them.
  // Without a dpi argument the icon gets an empty function.
  TrayShell shell(std::function<UINT()> dpi = {}) {
    return {[this](DWORD message, NOTIFYICONDATAW* d) {
              // Called before the lock is taken, so the mutex is not held while the shell works.
              const BOOL answer = Shell_NotifyIconW(message, d);
              std::lock_guard lock(mutex_);
              // hIcon and szTip mean something only when their flag is set, so otherwise 0 and an
              // empty tip are recorded. The icon is measured now, while its handle is still valid.
              calls_.push_back({message, answer, d->uFlags,
                                (d->uFlags & NIF_ICON) != 0 ? icon_size(d->hIcon) : 0,
                                (d->uFlags & NIF_TIP) != 0 ? std::wstring(d->szTip) : L""});
              return answer;
            },
            std::move(dpi)};
  }
  // The calls since the last look.
  std::vector<Call> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Empties the record as well, through take(), so the details of these calls are gone afterwards.
  // It must not lock the mutex itself: take() does, and a std::mutex can't be locked twice by one
  // thread.
  std::vector<DWORD> messages() {
    std::vector<DWORD> all;
    for (const Call& c : take()) all.push_back(c.message);
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

class OwnerWindow {
 public:
  // Never shown and without size: it is there to give the icon a window handle. STATIC is a system
  // class, so nothing has to be registered.
  OwnerWindow()
      : hwnd_(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"tray owner", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  ~OwnerWindow() { DestroyWindow(hwnd_); }
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

// Explorer takes an add of an icon it holds as an error, and forgets icons
// without a word when it dies: the icon stays known and updated either way.
TEST(TrayIconTest, StaysInTheNotificationAreaThroughRefusedAddsAndLostIcons) {
  OwnerWindow owner;
  RecordedShell shell;
  {
    // The inner scope destroys the icon while the recorder still lives, so the removal can be
    // checked after it.
    TrayIcon icon(owner.get(), WM_APP + 7, shell.shell());
    ASSERT_TRUE(icon.create(filled(64, 0xE8, 0x96, 0x1F, 0xFF), "Ambrelle").ok());
    EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));

    // "TaskbarCreated" while the notification area still holds the icon.
    icon.readd();
    auto calls = shell.take();
    // The first two calls are what counts: the refused add, then the change that takes its place.
    // More may follow.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, DWORD{NIM_ADD});
    EXPECT_FALSE(calls[0].answer) << "Wine refuses a second add, as Explorer does";
    EXPECT_EQ(calls[1].message, DWORD{NIM_MODIFY});
    EXPECT_TRUE(calls[1].answer);
    EXPECT_EQ(calls[1].tip, L"Ambrelle");
    ASSERT_TRUE(icon.set_tooltip("after the restart").ok());
    calls = shell.take();
    ASSERT_EQ(calls.size(), 1u) << "changes keep reaching the icon";
    EXPECT_EQ(calls[0].message, DWORD{NIM_MODIFY});
    EXPECT_EQ(calls[0].tip, L"after the restart");

    // Explorer died and lost the icon; its announcement is not here yet.
    NOTIFYICONDATAW gone{};
    // Goes straight to the shell, past the recorder and the TrayIcon, which therefore still
    // believes its icon is there. The window and the id together name the icon.
    gone.cbSize = sizeof gone;
    gone.hWnd = owner.get();
    gone.uID = TrayIcon::kId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
    ASSERT_TRUE(icon.set_tooltip("lost and found").ok());
    calls = shell.take();
    // The failed change is how the loss is noticed. The icon is then added whole, already with the
    // new tip, and its version is set again, as a new icon doesn't keep the old one's.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].message, DWORD{NIM_MODIFY});
    EXPECT_FALSE(calls[0].answer);
    EXPECT_EQ(calls[1], (Call{NIM_ADD, TRUE, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP,
                              icon.icon_size(), L"lost and found"}));
    EXPECT_EQ(calls[2].message, DWORD{NIM_SETVERSION});
    ASSERT_TRUE(icon.set_image(filled(64, 0x0B, 0x0E, 0x14, 0xFF)).ok());
    // A single change shows that the recovery is complete and the icon isn't added again each
    // time.
    EXPECT_EQ(shell.messages(), std::vector<DWORD>{NIM_MODIFY});
  }
  EXPECT_EQ(shell.messages(), std::vector<DWORD>{NIM_DELETE}) << "removed with its owner";
}

// The notification area draws at the taskbar's scale, which changes with the
// display settings, and Explorer then announces itself again.
TEST(TrayIconTest, IsDrawnAgainAtTheTaskbarsScale) {
  OwnerWindow owner;
  RecordedShell shell;
  // Captured by reference below, so assigning to it plays the taskbar changing its scale. The icon
  // learns of it when rescale() or readd() is called.
  UINT dpi = kBaseDpi;
  TrayIcon icon(owner.get(), WM_APP + 7, shell.shell([&] { return dpi; }));
  ASSERT_TRUE(icon.create(filled(64, 0xE8, 0x96, 0x1F, 0xFF), "Ambrelle").ok());
  const int at_96 = small_icon_size(kBaseDpi);
  // The first call recorded is the add, which already carries an icon of the right size.
  EXPECT_EQ(shell.take().front().icon_size, at_96);

  icon.rescale();
  EXPECT_TRUE(shell.take().empty()) << "the same scale draws nothing";

  dpi = 144;
  icon.rescale();
  auto calls = shell.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, DWORD{NIM_MODIFY});
  // The tip and the callback message don't depend on the scale, so they are not sent again.
  EXPECT_EQ(calls[0].flags, UINT{NIF_ICON});
  EXPECT_EQ(calls[0].icon_size, small_icon_size(144));
  // If both scales gave the same size, the checks above would pass without anything being redrawn.
  EXPECT_NE(calls[0].icon_size, at_96);

  dpi = 192;
  // No rescale() comes in between: readd() has to ask for the scale itself, or the icon would
  // return at its size for 144.
  icon.readd();
  calls = shell.take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].icon_size, small_icon_size(192)) << "drawn anew when the taskbar is back";
  EXPECT_EQ(icon.icon_size(), small_icon_size(192));
}

}  // namespace
}  // namespace ambrelle::win
