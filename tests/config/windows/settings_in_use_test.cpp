// A settings file that another program holds open without sharing it, as
// sync tools and virus scanners do for a moment (or for good).

#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "config/settings_json.hpp"
#include "config/settings_store.hpp"
#include "support/text.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// Holds `file` open with no sharing at all until released.
class HeldFile {
 public:
  // A share mode of 0 makes other attempts to open the file fail until this handle is closed. The
  // file must already exist, or the open fails and held() is false.
  explicit HeldFile(const std::filesystem::path& file)
      : handle_(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Leaves the invalid value behind, so the destructor does nothing after an explicit release and
  // the handle is closed once.
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

class SettingsInUseTest : public ::testing::Test {
 protected:
  // Writes a file with a theme other than the default, so a load that really read it can be told
  // from one that fell back. text_ keeps the exact content for later comparison.
  SettingsInUseTest() {
    Settings dark;
    dark.theme = Theme::Dark;
    text_ = settings_to_text(dark);
    std::filesystem::create_directories(file().parent_path());
    write_text(file(), text_);
  }
  std::filesystem::path file() const { return dir_ / "settings.json"; }

  testing::TempDir dir_;
  testing::LogCapture log_;
  std::string text_;
};

TEST_F(SettingsInUseTest, FileLetGoWithinAMomentIsReadWhole) {
  HeldFile held(file());
  ASSERT_TRUE(held.held());
  // Lets go while load() on the main thread is still trying again. The thread uses `held` by
  // reference, so it must be joined before that goes out of scope.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    held.release();
  });
  auto store = SettingsStore::load(file());
  releaser.join();
  EXPECT_EQ(store.settings().theme, Theme::Dark);
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][WARN] " + path_text(file()) +
                            " is in use by another program; trying again"));
  EXPECT_FALSE(log_.contains("cannot read"));
}

TEST_F(SettingsInUseTest, FileHeldForGoodIsNeverReplacedAndGoesAsideOnceFree) {
  HeldFile held(file());
  ASSERT_TRUE(held.held());
  auto store = SettingsStore::load(file());
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][ERROR] cannot read " + path_text(file()) + ": "));

  // While it is held nothing can move it aside, so nothing replaces it.
  EXPECT_FALSE(store.update([](Settings& s) { s.theme = Theme::Light; }).ok());
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][ERROR] could not preserve unreadable config: "));
  held.release();
  // Readable again only after the release; the failed save must have left the content as it was.
  EXPECT_EQ(read_text(file()), text_);

  // No new change is needed. The light theme from the failed update stayed in memory, so this save
  // first moves the dark file aside and then writes the light one.
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read_text(dir_ / "settings.json.corrupt"), text_);
  auto written = settings_from_text(read_text(file()));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->theme, Theme::Light);
}

}  // namespace
}  // namespace ambrelle
