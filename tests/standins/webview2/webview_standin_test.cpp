// The real WebView2 hosting code against the stand-in runtime
// (WebView2Loader.dll beside this test, built from webview2_standin.cpp):
// the document's address, origin and security policy, the bridge's commands
// and events, refused navigations and windows, the resize frame around the
// webview, a popover dismissed from the keyboard, and a runtime that fails at
// each step of creation. The stand-in acts as the document and its user; its
// calls are made on the loop, where the runtime would make them.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/ui_assets.hpp"
#include "framework/windows/windows_framework.hpp"
#include "framework_harness.hpp"
#include "support/text.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::win {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Heard;
using testing::run_script;
using testing::settle;
using testing::window_titled;

// Every call looks its export up by name in the loaded module. Windows keeps one copy of a library
// per process and counts its loads, so when the host loads the same file it shares this module and
// its state, and what the tests set or read here is what the host meets. The two constructors load
// different files, and each has its own webview count and reports.
class StandIn {
 public:
  StandIn() : module_(LoadLibraryW(L"WebView2Loader.dll")) {
    EXPECT_NE(module_, nullptr) << "the stand-in is not beside the test";
  }
  // The runtime's form, from where the host will load it.
  explicit StandIn(const std::filesystem::path& library)
      : module_(LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    // An expectation, because a constructor cannot use the ASSERT forms, which return. The test
    // goes on after the failure is recorded.
    EXPECT_NE(module_, nullptr) << path_text(library);
  }
  // Gives back only this object's load. The module stays mapped while the host still holds its
  // own.
  ~StandIn() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would free the same load twice.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Sets the step at which the next creation is to fail, so it has to come before the framework is
  // made.
  void reset(const char* failing_step) {
    find<void (*)(const char*)>("standin_reset")(failing_step);
  }
  int count() { return find<int (*)()>("standin_webview_count")(); }
  // Asks twice: a null buffer of length 0 gives the size needed, then the text is filled in. The
  // size counts the closing NUL, which has to go before parsing: a report of {} takes 3 characters
  // and leaves 2.
  json report(int index) {
    auto get = find<int (*)(int, char*, int)>("standin_report");
    std::string text(static_cast<std::size_t>(get(index, nullptr, 0)), '\0');
    get(index, text.data(), static_cast<int>(text.size()));
    text.pop_back();
    return json::parse(text);
  }
  // The document's side: on the loop only.
  void document_sends(int index, const wchar_t* source, const wchar_t* message) {
    find<void (*)(int, const wchar_t*, const wchar_t*)>("standin_document_sends")(index, source,
                                                                                  message);
  }
  // Answers 1 when the host refused the navigation and 0 when it let it go on. The frame flag
  // crosses the library's C interface as an int.
  int navigate(int index, const wchar_t* uri, bool in_frame) {
    return find<int (*)(int, const wchar_t*, int)>("standin_navigate")(index, uri,
                                                                       in_frame ? 1 : 0);
  }
  int new_window(int index, const wchar_t* uri) {
    return find<int (*)(int, const wchar_t*)>("standin_new_window")(index, uri);
  }
  void key(int index, unsigned key, int kind) {
    find<void (*)(int, unsigned, int)>("standin_key")(index, key, kind);
  }
  // Makes the request once, into a buffer of 8 MiB, instead of asking for the size first as
  // report() does. The answer has to fit in that with its NUL.
  json request(int index, const wchar_t* uri) {
    auto get = find<int (*)(int, const wchar_t*, char*, int)>("standin_request");
    std::string text(8 * 1024 * 1024, '\0');
    get(index, uri, text.data(), static_cast<int>(text.size()));
    // Cuts the text at its first NUL, since the parser would reject the unused rest of the buffer.
    text.resize(std::strlen(text.c_str()));
    return json::parse(text);
  }

 private:
  // F has to be the exact signature of the export, because nothing checks it: the address comes
  // back untyped and is cast by way of void*.
  template <typename F>
  F find(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_;
};

// Runs `f` on the loop and waits for it.
void on_loop(Framework& framework, std::function<void()> f) {
  // These locals are captured by reference, which holds only because this function does not return
  // until the task has run. It must therefore be called from a thread other than the loop's, or it
  // would wait for itself.
  std::mutex mutex;
  std::condition_variable done;
  bool ran = false;
  // An ASSERT returns from this helper alone, and one inside `f` returns from `f` alone. In both
  // cases the calling test carries on.
  ASSERT_TRUE(framework.post([&] {
    f();
    std::lock_guard lock(mutex);
    ran = true;
    // Notified with the lock still held, so that the waiter cannot wake, return and destroy the
    // condition variable while it is still in use here.
    done.notify_all();
  }));
  std::unique_lock lock(mutex);
  // The flag covers the case where the task finished before the wait began, as well as spurious
  // wakeups.
  done.wait(lock, [&] { return ran; });
}

// Lets the loop catch up before each look at `done`, which runs on the calling thread, and gives
// up with false after ten seconds. The callers assert the result, so a step that never happens
// fails the test and does not hang it.
bool wait_until(Framework& framework, const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    settle(framework);
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A popover. Its label is the name that commands and events carry, its route becomes the fragment
// of the document's address, and its title is how window_titled() finds it. Being transparent
// gives its webview a background of four zeros, and without `resizable` it gets no resize frame.
WindowOptions panel() {
  WindowOptions o;
  o.label = "panel";
  o.route = "#/panel";
  o.title = "standin panel";
  o.width = 360;
  o.height = 220;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  return o;
}

// The ordinary window: opaque, so its webview's background is left unset, and resizable, so its
// webview is inset by a frame while the window is not maximised.
WindowOptions settings() {
  WindowOptions o;
  o.label = "settings";
  o.route = "#/settings";
  o.title = "standin settings";
  o.width = 900;
  o.height = 660;
  o.resizable = true;
  o.centered = true;
  return o;
}

// The runtime's form of the stand-in, put as an installed runtime of
// `version` under `location`.
std::filesystem::path install_runtime(const std::filesystem::path& location,
                                      const std::wstring& version) {
  // The built library lies in a "runtime" folder beside the test program, so it is found from the
  // program's own path and not from the working directory.
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  const auto built = std::filesystem::path(std::wstring(own, length)).parent_path() / L"runtime" /
                     L"EmbeddedBrowserWebView.dll";
  // The layout newest_runtime() looks for. Version 131.0.2903.70 gives
  // <location>\131.0.2903.70\EBWebView\x64.
  const auto folder = location / version / L"EBWebView" / L"x64";
  std::filesystem::create_directories(folder);
  // Throws if the file is already there, so each call needs a location of its own. The copy has
  // its own path, which makes it a module apart from the loader's form, with its own state.
  std::filesystem::copy_file(built, folder / L"EmbeddedBrowserWebView.dll");
  return folder / L"EmbeddedBrowserWebView.dll";
}

// EdgeUpdate client keys of the test's own, under the user's hive, removed
// afterwards.
class TestRegistry {
 public:
  // The process id and the tick count keep test runs that overlap from writing to each other's
  // keys.
  TestRegistry()
      : root_(L"Software\\AmbrelleTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64())) {}
  // Takes the whole tree with it, including keys written later by a second call to clients().
  ~TestRegistry() { RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // A "Clients" key named `name`, holding the WebView2 runtime's entry.
  RegistryKey clients(const std::wstring& name, const std::wstring& version,
                      const std::filesystem::path& location) {
    RegistryKey key{HKEY_CURRENT_USER, root_ + L"\\" + name};
    const std::wstring entry = key.path + L"\\" + kWebView2ClientId;
    set(entry, L"pv", version);
    set(entry, L"location", location.wstring());
    return key;
  }
  // Names a key that is never written, so a search there finds no runtime.
  RegistryKey empty() const { return {HKEY_CURRENT_USER, root_ + L"\\nothing"}; }

 private:
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  std::wstring root_;
};

// The source given for messages that come from the host's own document. The bridge test sets it
// against a foreign address, whose command must be ignored.
const wchar_t* kOwnPage = L"https://ambrelle.invalid/index.html#/panel";

// Holds what the framework's callbacks write to, and makes the framework through make(), which
// each test calls once it has prepared its own callbacks.
class WebViewStandInTest : public ::testing::Test {
 protected:
  // `install_` and `tray_shell_` are copied into the options here, so a test has to set them
  // first. `take_install_offer_` is read through `this` when the question is asked. `events` is
  // kept by the framework and must outlive it.
  void make(const char* failing_step, FrameworkEvents& events,
            std::filesystem::path loader_folder = {}, std::vector<RegistryKey> runtime_keys = {}) {
    // Before the framework exists, so that its first step already meets the chosen failure.
    standin_.reset(failing_step);
    WindowsOptions options;
    options.webview_data_folder = dir_ / "WebView2";
    options.webview_loader_folder = std::move(loader_folder);
    options.webview_runtime_keys = std::move(runtime_keys);
    options.tell_runtime_missing = [this](bool can_install) {
      ++told_;
      // The offer counts as taken only if there was one: when the host says it cannot install, the
      // answer is no, whatever the test has set.
      return can_install && take_install_offer_;
    };
    options.install_runtime = install_;
    options.tell_runtime_install_failed = [this](const std::string& reason) {
      install_failures_.push_back(reason);
    };
    options.tray_shell = tray_shell_;
    auto made = make_windows_framework(events, std::move(options));
    // On failure this returns from make() only, leaving `framework_` empty. That is why each test
    // asserts `framework_` straight afterwards.
    ASSERT_TRUE(made.ok()) << made.error();
    framework_ = std::move(*made);
  }
  ~WebViewStandInTest() override {
    framework_.reset();
    standin_.reset("");
  }

  // The count is checked first, as there is no report for a webview not made yet. Webviews are
  // numbered from 0 in the order in which they are made, so the index depends on the order of the
  // test's create_window() calls.
  bool navigated(int index) {
    return standin_.count() > index &&
           !standin_.report(index)["navigated"].get<std::string>().empty();
  }

  StandIn standin_;
  ambrelle::testing::TempDir dir_;
  Heard heard_;
  TrayShell tray_shell_;
  std::unique_ptr<Framework> framework_;
  std::atomic<int> told_{0};  // counted on the loop
  // The user's answer to the offer to install the runtime, and the install.
  bool take_install_offer_ = false;
  std::function<Status(const std::function<bool()>&)> install_;
  std::vector<std::string> install_failures_;  // on the loop
};

TEST_F(WebViewStandInTest, TheDocumentIsServedFromMemoryUnderThePrivateOriginWithItsPolicy) {
  make("", heard_);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    ASSERT_TRUE(framework_->create_window(settings()).ok());
    // Webviews are made asynchronously: create_window() succeeds before there is a document to
    // report on.
    ASSERT_TRUE(wait_until(*framework_, [&] { return navigated(0) && navigated(1); }));
    // Copies of the state at this moment. The checks on visibility, bounds and focus further down
    // ask for a new report each time.
    const json popover = standin_.report(0), settings_report = standin_.report(1);
    EXPECT_EQ(popover["userDataFolder"], path_text(dir_ / "WebView2"));
    EXPECT_EQ(popover["parent"], reinterpret_cast<long long>(window_titled(L"standin panel")));
    EXPECT_EQ(popover["navigated"], "https://ambrelle.invalid/index.html#/panel");
    EXPECT_EQ(settings_report["navigated"], "https://ambrelle.invalid/index.html#/settings");
    // An ASSERT, since the next line reads the first element.
    ASSERT_EQ(popover["scripts"].size(), 1u);
    EXPECT_NE(popover["scripts"][0].get<std::string>().find(R"(label:"panel",platform:"windows")"),
              std::string::npos);
    EXPECT_EQ(popover["filters"], json::array({"https://ambrelle.invalid/*"}));
    EXPECT_EQ(popover["settings"], (json{{"webMessages", true},
                                         {"devTools", false},
                                         {"contextMenus", false},
                                         {"scriptDialogs", false},
                                         {"statusBar", false},
                                         {"hostObjects", false},
                                         {"zoomControl", false},
                                         {"errorPage", false}}));
    EXPECT_EQ(settings_report["settings"]["nonClientRegions"], true)
        << "its own title bar (app-region: drag) moves the settings window";
    EXPECT_EQ(popover["background"], json::array({0, 0, 0, 0})) << "popovers are see-through";
    EXPECT_TRUE(settings_report["background"].is_null());

    // Filled on the loop and read here. on_loop() returns only after its task has finished, so the
    // two do not overlap.
    json page, script, missing, elsewhere;
    on_loop(*framework_, [&] {
      page = standin_.request(0, L"https://ambrelle.invalid/index.html");
      // The query has to be dropped in the search for the asset: this must give the same bytes as
      // app.js.
      script = standin_.request(0, L"https://ambrelle.invalid/app.js?v=1");
      missing = standin_.request(0, L"https://ambrelle.invalid/secrets.txt");
      elsewhere = standin_.request(0, L"https://example.com/tracker.js");
    });
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(page["body"], std::string(ui_asset("index.html")->bytes));
    const std::string headers = page["headers"];
    EXPECT_NE(headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << headers;
    EXPECT_NE(headers.find(std::string("Content-Security-Policy: ") + kDocumentPolicy),
              std::string::npos)
        << headers;
    EXPECT_EQ(script["status"], 200);
    EXPECT_EQ(script["body"], std::string(ui_asset("app.js")->bytes));
    EXPECT_EQ(missing["status"], 404);
    // Status 0 stands for no answer from the host, as distinct from the 404 it gives for an
    // unknown name under its own origin.
    EXPECT_EQ(elsewhere["status"], 0) << "nothing outside the origin is answered from here";

    auto window = framework_->window("panel");
    ASSERT_TRUE(window->show().ok());
    EXPECT_EQ(standin_.report(0)["visible"], true);
    RECT client{};
    GetClientRect(window_titled(L"standin panel"), &client);
    // A popover has no resize frame, so its webview covers the whole client area. The same check
    // after set_size() shows that the webview follows the window.
    EXPECT_EQ(standin_.report(0)["bounds"], json::array({0, 0, client.right, client.bottom}));
    ASSERT_TRUE(window->set_size(232, 400).ok());
    GetClientRect(window_titled(L"standin panel"), &client);
    EXPECT_EQ(standin_.report(0)["bounds"], json::array({0, 0, client.right, client.bottom}));
    ASSERT_TRUE(window->focus().ok());
    EXPECT_EQ(standin_.report(0)["focusMoves"], 1);
    ASSERT_TRUE(window->hide().ok());
    EXPECT_EQ(standin_.report(0)["visible"], false);
  });
  EXPECT_EQ(told_.load(), 0);
}

TEST_F(WebViewStandInTest, CommandsAndEventsTravelInTheBridgesFormat) {
  struct Answering final : Heard {
    void on_command(Invocation call) override {
      // Noted before the call is answered, so once both replies are seen both entries are there,
      // and the test can read the list without a lock.
      windows_asking.push_back(call.window + " " + call.command + " " + call.args);
      if (call.command == "get_state") {
        call.resolve(R"({"locale":"pl","now":1765600000})");
      } else {
        call.reject("unknown command " + call.command);
      }
    }
    std::vector<std::string> windows_asking;  // command thread, read after the replies
  } heard;
  make("", heard);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    ASSERT_TRUE(wait_until(*framework_, [&] { return navigated(0); }));
    // The messages posted to the document are kept as strings of JSON, so each one is parsed once
    // more below.
    auto posted = [&] { return standin_.report(0)["posted"]; };
    // Five messages, of which two are commands to answer: 7 succeeds and 8 is rejected. The others
    // have a foreign source, no id, or a string where an object is expected.
    on_loop(*framework_, [&] {
      standin_.document_sends(0, kOwnPage,
                              LR"({"kind":"invoke","id":7,"command":"get_state","args":{}})");
      standin_.document_sends(0, kOwnPage,
                              LR"({"kind":"invoke","id":8,"command":"nope","args":{"a":[1]}})");
      // Not from our document: never a command.
      standin_.document_sends(0, L"https://example.com/",
                              LR"({"kind":"invoke","id":9,"command":"quit","args":{}})");
      standin_.document_sends(0, kOwnPage, LR"({"kind":"invoke","command":"quit"})");
      standin_.document_sends(0, kOwnPage, LR"("just text")");
    });
    ASSERT_TRUE(wait_until(*framework_, [&] { return posted().size() >= 2; }));
    json replies = posted();
    // The wait ends at two or more, so this exact count is what catches an answer to one of the
    // other three messages.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(json::parse(replies[0].get<std::string>()),
              (json{{"kind", "reply"},
                    {"id", 7},
                    {"ok", true},
                    {"value", {{"locale", "pl"}, {"now", 1765600000}}}}));
    EXPECT_EQ(
        json::parse(replies[1].get<std::string>()),
        (json{{"kind", "reply"}, {"id", 8}, {"ok", false}, {"error", "unknown command nope"}}));
    EXPECT_EQ(heard.windows_asking,
              (std::vector<std::string>{"panel get_state {}", R"(panel nope {"a":[1]})"}));

    // The payload is JSON text and has to arrive as a value, not as a quoted string. That is why
    // the section name below carries quotes of its own.
    framework_->emit_all("lumo://state", R"({"now":1765600005})");
    ASSERT_TRUE(framework_->window("panel")->emit("lumo://settings-section", R"("location")").ok());
    replies = posted();
    // Two replies and two events. A late answer to an ignored message would show here as a fifth.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(
        json::parse(replies[2].get<std::string>()),
        (json{{"kind", "event"}, {"event", "lumo://state"}, {"payload", {{"now", 1765600005}}}}));
    EXPECT_EQ(json::parse(replies[3].get<std::string>())["payload"], "location");

    // The document's own window buttons.
    on_loop(*framework_,
            [&] { standin_.document_sends(0, kOwnPage, LR"({"kind":"window","op":"close"})"); });
    // Window events are recorded on the loop, while this runs on the script's thread.
    std::lock_guard lock(heard.mutex);
    // The document's close button only asks: the framework reports CloseRequested, and the program
    // decides what to do.
    EXPECT_EQ(
        heard.window_events,
        (std::vector<std::pair<std::string, WindowEvent>>{{"panel", WindowEvent::CloseRequested}}));
  });
  framework_.reset();  // before what it tells goes
}

TEST_F(WebViewStandInTest, NavigationAwayAndNewWindowsAreRefused) {
  make("", heard_);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    ASSERT_TRUE(wait_until(*framework_, [&] { return navigated(0); })) << standin_.report(0).dump();
    on_loop(*framework_, [&] {
      // Only the fragment differs from the document's own address, so this one may go on.
      EXPECT_EQ(standin_.navigate(0, L"https://ambrelle.invalid/index.html#/menu", false), 0);
      EXPECT_EQ(standin_.navigate(0, L"https://example.com/", false), 1);
      // Begins with the same characters as the private origin but names another host. A comparison
      // of prefixes that stopped before the slash would let it through.
      EXPECT_EQ(standin_.navigate(0, L"https://ambrelle.invalid.example.com/", false), 1);
      EXPECT_EQ(standin_.navigate(0, L"file:///C:/Windows/win.ini", true), 1) << "in a frame too";
      EXPECT_EQ(standin_.new_window(0, L"https://example.com/"), 1)
          << "handled, with no window given";
    });
  });
}

struct FailureCase {
  const char* step;
  bool loader_missing;
  // The failure is still to come when the window is first shown: it shows
  // while its document is being made, and goes when that fails.
  bool shown_meanwhile;
};

TEST_F(WebViewStandInTest, ARuntimeFailingAtAnyStepTellsTheUserAtOnceAndLeavesNoEmptyWindow) {
  // In the order of creation. Up to "controller" the failure is already known when show() is
  // called, so it is refused. From "controller-async" on, show() succeeds and the window has to be
  // hidden again afterwards.
  const std::vector<FailureCase> cases = {
      {"", true, false},
      {"environment", false, false},
      {"environment-async", false, false},
      {"controller", false, false},
      {"controller-async", false, true},
      {"webview", false, true},
      {"settings", false, true},
      {"script", false, true},
      {"navigate", false, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.loader_missing ? "no loader" : c.step);
    // The counter belongs to the fixture and would otherwise carry over from the case before.
    told_ = 0;
    ambrelle::testing::TempDir empty;
    TestRegistry registry;
    // The registry key does not exist, so no installed runtime can be found to make up for the
    // missing loader or the failing step.
    make(c.step, heard_, c.loader_missing ? empty.path() : std::filesystem::path(),
         {registry.empty()});
    ASSERT_TRUE(framework_);
    run_script(*framework_, [&] {
      // Made and shown in one go on the loop, as the program opens settings
      // at start.
      bool shown = false;
      // One task for both calls: the loop cannot handle a late failure between them, which makes
      // the result of show() the same on every run.
      on_loop(*framework_, [&] {
        auto window = framework_->create_window(settings());
        ASSERT_TRUE(window.ok());
        shown = (*window)->show().ok();
      });
      EXPECT_EQ(shown, c.shown_meanwhile);
      // There is nothing to wait for, as part of the claim is that nothing more happens. Ten
      // rounds with pauses, at least 50 ms, give late failures and repeated messages time to
      // appear.
      for (int i = 0; i < 10; ++i) {
        settle(*framework_);
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(told_.load(), 1) << "told as soon as it is known";
      auto window = framework_->window("settings");
      // A failed query counts as visible, so it fails the check and does not pass for a hidden
      // window.
      EXPECT_EQ(window->visible().value_or(true), false) << "no empty window";
      EXPECT_FALSE(IsWindowVisible(window_titled(L"standin settings")));
      // An event for a window without a document, and a second attempt to show it, must neither
      // bring up the window nor tell the user again. The count after the script checks that.
      framework_->emit_all("lumo://state", "{}");
      EXPECT_FALSE(window->show().ok());
      EXPECT_EQ(window->visible().value_or(true), false);
      settle(*framework_);
      settle(*framework_);
    });
    EXPECT_EQ(told_.load(), 1) << "once";
    framework_.reset();
  }
}

// The settings window has no system frame: its document draws the title bar
// and covers the window, and the webview's own window takes the mouse where
// it lies. A frame of the host window around it is where the system finds
// the edges to resize by.
TEST_F(WebViewStandInTest, TheSettingsWindowIsResizedByAFrameAroundItsWebview) {
  make("", heard_);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    ASSERT_TRUE(framework_->create_window(settings()).ok());
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    // Settings is created first here, so its webview is 0 and the panel's is 1, the reverse of the
    // first test. check() relies on this.
    ASSERT_TRUE(wait_until(*framework_, [&] { return navigated(0) && navigated(1); }));
    ASSERT_TRUE(framework_->window("settings")->show().ok());
    ASSERT_TRUE(framework_->window("panel")->show().ok());
    HWND window = window_titled(L"standin settings");
    // The frame's thickness depends on the window's DPI, so the points below are worked out from
    // it and not written as fixed numbers.
    const int frame = resize_frame(GetDpiForWindow(window));
    ASSERT_GT(frame, 0);

    // What is under the mouse at a point of the window's client area (all
    // of the window but when maximised), and what that window says it is:
    // the system's first question about a press of the button.
    auto at = [](HWND w, POINT p) -> std::pair<HWND, LRESULT> {
      HWND under = ChildWindowFromPointEx(w, p, CWP_SKIPINVISIBLE);
      ClientToScreen(w, &p);
      return {under, SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y))};
    };
    auto check = [&](HWND w, const char* state) {
      SCOPED_TRACE(state);
      RECT client{};
      GetClientRect(w, &client);
      const int width = client.right, height = client.bottom;
      const json bounds = standin_.report(w == window ? 0 : 1)["bounds"];
      // The frame is there only for the settings window, and only while it is not maximised.
      const bool framed = w == window && !IsZoomed(w);
      const int f = framed ? frame : 0;
      // Left, top, right, bottom. With a frame of 8 in a client area of 900 by 660 this is 8, 8,
      // 892, 652; without a frame it is the whole client area.
      EXPECT_EQ(bounds, json::array({f, f, client.right - f, client.bottom - f}));
      struct Case {
        POINT p;
        LRESULT framed_hit;
      };
      // The far edges are at width - 1 and height - 1, the last pixels inside. The point at (width
      // - 1, frame) lies just below the top strip and still counts as the top right corner, so the
      // corners reach further than the frame is thick. The point at frame - 1 is the frame's
      // innermost pixel.
      const std::vector<Case> cases = {
          {{0, 0}, HTTOPLEFT},
          {{width / 2, 0}, HTTOP},
          {{width - 1, frame}, HTTOPRIGHT},
          {{width - 1, height / 2}, HTRIGHT},
          {{width - 2, height - 1}, HTBOTTOMRIGHT},
          {{width / 3, height - 1}, HTBOTTOM},
          {{0, height - 1}, HTBOTTOMLEFT},
          {{frame - 1, height / 2}, HTLEFT},
      };
      for (const Case& c : cases) {
        const auto [under, hit] = at(w, c.p);
        if (framed) {
          EXPECT_EQ(under, w) << c.p.x << "," << c.p.y << ": the window, not its webview";
          EXPECT_EQ(hit, c.framed_hit) << c.p.x << "," << c.p.y;
        } else {
          // The same points without a frame: the webview lies under all of them and answers
          // HTCLIENT, so the system finds no edge to resize by.
          EXPECT_NE(under, w) << c.p.x << "," << c.p.y << ": the webview";
          EXPECT_EQ(hit, HTCLIENT) << c.p.x << "," << c.p.y;
        }
      }
      // With frame - 1 above, this fixes the border to the pixel: the last one belongs to the
      // window, the next one to the webview.
      EXPECT_NE(at(w, {frame, frame}).first, w) << "the webview begins inside the frame";
    };
    check(window, "restored");
    // Maximising removes the frame and restoring must bring it back, so both changes are checked
    // and not just the first state.
    ShowWindow(window, SW_MAXIMIZE);
    settle(*framework_);
    check(window, "maximised: the whole screen is the document's");
    ShowWindow(window, SW_RESTORE);
    settle(*framework_);
    check(window, "restored again");
    check(window_titled(L"standin panel"), "a popover is never resized");
  });
}

// Keyboard users reach the icon with Win+B and open its popover with Enter;
// when they dismiss it with Escape the focus goes back to the icon, where
// the next Enter is a new press.
TEST_F(WebViewStandInTest, APopoverDismissedWithEscapeGivesTheFocusBackToTheTray) {
  std::mutex calls_mutex;
  std::vector<DWORD> calls;  // guarded by calls_mutex
  // Set before make(), which copies it. Each call is noted and then passed on to the real shell,
  // so the icon really exists and its results are real.
  tray_shell_.notify = [&](DWORD message, NOTIFYICONDATAW* d) {
    std::lock_guard lock(calls_mutex);
    calls.push_back(message);
    return Shell_NotifyIconW(message, d);
  };
  auto focus_given = [&] {
    std::lock_guard lock(calls_mutex);
    return std::count(calls.begin(), calls.end(), DWORD{NIM_SETFOCUS});
  };
  // As the program does: a popover that loses the focus hides.
  struct Hiding final : Heard {
    // Takes the pointer by reference because it is still empty here; make() fills it later.
    explicit Hiding(std::unique_ptr<Framework>& target) : framework(target) {}
    void on_window_event(const std::string& label, WindowEvent event) override {
      // Records the event first, so this listener still keeps all that Heard does.
      Heard::on_window_event(label, event);
      if (event == WindowEvent::FocusLost) (void)framework->window(label)->hide();
    }
    std::unique_ptr<Framework>& framework;
  } heard(framework_);
  make("", heard);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    WindowOptions menu = panel();
    menu.label = "menu";
    menu.title = "standin menu";
    ASSERT_TRUE(framework_->create_tray("ambrelle", Image{1, 1, {0, 0, 0, 255}}, "Ambrelle").ok());
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    ASSERT_TRUE(framework_->create_window(menu).ok());
    ASSERT_TRUE(framework_->create_window(settings()).ok());
    ASSERT_TRUE(
        wait_until(*framework_, [&] { return navigated(0) && navigated(1) && navigated(2); }));
    // The tray's messages are sent straight to the framework's message window, in the shell's
    // place.
    HWND shell_side = testing::message_window();
    // One Enter is two NIN_KEYSELECT messages, and must still count as one click. The wide
    // parameter holds the anchor point, the long one the event in its low word and the icon's id
    // in its high word.
    auto enter = [&] {
      for (int i = 0; i < 2; ++i)
        SendMessageW(shell_side, kTrayCallbackMessage, MAKEWPARAM(1880, 1050),
                     MAKELPARAM(NIN_KEYSELECT, 1));
    };
    auto clicks = [&] {
      std::lock_guard lock(heard.mutex);
      return heard.clicks.size();
    };
    constexpr int kDown = 0, kUp = 1;
    struct Case {
      const char* name;
      const char* label;
      int index;  // of its webview
      std::vector<std::pair<unsigned, int>> keys;
      bool loses_focus;  // hides because another window took the focus
      bool gives_focus;
    };
    // Focus goes back to the tray only if Escape was the last key pressed down in a popover and
    // the popover was then closed. A key released afterwards changes nothing; another key pressed,
    // focus lost to another window, or a window that is no popover rules it out.
    const std::vector<Case> cases = {
        {"Escape", "panel", 0, {{VK_ESCAPE, kDown}, {VK_ESCAPE, kUp}}, false, true},
        {"Escape in the menu", "menu", 1, {{VK_ESCAPE, kDown}}, false, true},
        {"closed by a click, no key", "panel", 0, {}, false, false},
        {"Escape, then Enter on an item",
         "menu",
         1,
         {{VK_ESCAPE, kDown}, {VK_RETURN, kDown}},
         false,
         false},
        {"Escape, then a click elsewhere", "panel", 0, {{VK_ESCAPE, kDown}}, true, false},
        {"Escape in settings", "settings", 2, {{VK_ESCAPE, kDown}}, false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The counts run on through all the cases, so each case compares with its own starting
      // values.
      const auto given = focus_given();
      const auto clicked = clicks();
      enter();
      const auto pressed = std::chrono::steady_clock::now();
      // SendMessageW returns only once the message has been handled, so the click is already
      // counted.
      EXPECT_EQ(clicks(), clicked + 1);
      auto window = framework_->window(c.label);
      ASSERT_TRUE(window->show().ok());
      on_loop(*framework_, [&] {
        for (auto [key, kind] : c.keys) standin_.key(c.index, key, kind);
      });
      if (c.loses_focus) {
        // Losing activation makes the framework report FocusLost, and Hiding then hides the
        // popover. The window is named directly, as the panel is the only one with a case of this
        // kind.
        SendMessageW(window_titled(L"standin panel"), WM_ACTIVATE, WA_INACTIVE, 0);
      } else {
        ASSERT_TRUE(window->hide().ok());  // the document's close, through the program
      }
      EXPECT_FALSE(window->visible().value_or(true));
      EXPECT_EQ(focus_given(), given + (c.gives_focus ? 1 : 0));
      // Within the double-click time an Enter is the same press, unless the
      // focus came back to the icon in between.
      const auto same_press = std::chrono::milliseconds(GetDoubleClickTime());
      // On a slow machine the second Enter may come after the double-click time and rightly be a
      // new press. The count is then not checked.
      const bool in_time = std::chrono::steady_clock::now() - pressed < same_press;
      enter();
      if (in_time) {
        // With the focus back on the icon the second Enter is a new press, giving two clicks for
        // the case. Otherwise it belongs to the first press and the count stays at one.
        EXPECT_EQ(clicks(), clicked + (c.gives_focus ? 2 : 1));
      }
      // Waits out the double-click time, so that the next case's first Enter is not taken for part
      // of this one's.
      std::this_thread::sleep_for(same_press + 50ms);
    }
  });
  framework_.reset();  // before what it tells goes
}

TEST_F(WebViewStandInTest, WithoutTheLoaderTheInstalledRuntimeFromTheRegistryMakesTheWebviews) {
  ambrelle::testing::TempDir no_loader, installed;
  const auto library = install_runtime(installed.path(), L"131.0.2903.70");
  // Loaded from the very path the host will find through the registry, so both share one module
  // and `runtime` sees the webviews the host makes.
  StandIn runtime(library);
  runtime.reset("");
  TestRegistry registry;
  // Per machine: what an uninstall leaves behind; per user: the real one.
  const std::vector<RegistryKey> keys = {
      registry.clients(L"machine", L"0.0.0.0", installed.path()),
      registry.clients(L"user", L"131.0.2903.70", installed.path())};
  make("", heard_, no_loader.path(), keys);
  ASSERT_TRUE(framework_);
  run_script(*framework_, [&] {
    ASSERT_TRUE(framework_->create_window(panel()).ok());
    ASSERT_TRUE(wait_until(*framework_, [&] {
      return runtime.count() > 0 && !runtime.report(0)["navigated"].get<std::string>().empty();
    }));
    const json report = runtime.report(0);
    EXPECT_EQ(report["entry"], "runtime 0 shared") << "the installed Evergreen runtime";
    EXPECT_EQ(report["userDataFolder"], path_text(dir_ / "WebView2"));
    EXPECT_EQ(report["navigated"], "https://ambrelle.invalid/index.html#/panel");
    // The loader's form is still loaded by the fixture. Its count of 0 shows that the webview came
    // from the installed library alone.
    EXPECT_EQ(standin_.count(), 0) << "the loader's form is never asked";
  });
  EXPECT_EQ(told_.load(), 0);
  // The framework has to release the installed library before this test's locals unload it and
  // remove its folder.
  framework_.reset();
  runtime.reset("");
}

// The user takes the offer in the message: the runtime is installed on a
// thread of its own, then started, and the window that could not be shown
// gets its document, with no restart. A failed install says why.
TEST_F(WebViewStandInTest, ARuntimeInstalledAtTheUsersRequestServesTheWindowsWithoutARestart) {
  for (const bool install_works : {true, false}) {
    SCOPED_TRACE(install_works ? "installed" : "install failed");
    told_ = 0;
    install_failures_.clear();
    ambrelle::testing::TempDir no_loader, installed;
    const auto library = install_runtime(installed.path(), L"131.0.2903.70");
    StandIn runtime(library);
    runtime.reset("");
    TestRegistry registry;
    // What an uninstall leaves: no runtime, until the install writes its version.
    const std::vector<RegistryKey> keys = {registry.clients(L"user", L"0.0.0.0", installed.path())};
    std::atomic<int> installs{0};
    // Starts as true, so an install that never ran fails the check at the end as well.
    std::atomic<bool> on_loop_thread{true};
    // Taken outside the script, on the thread that makes the framework and runs its loop.
    const DWORD loop_thread = GetCurrentThreadId();
    take_install_offer_ = true;
    // The install waits until the test has seen the window refuse to show.
    std::atomic<bool> go{false};
    // Set before make(), which copies it. The wait also ends when the framework is stopping, so a
    // test that fails before setting `go` does not leave the install waiting for ever.
    install_ = [&](const std::function<bool()>& stopping) -> Status {
      while (!go && !stopping()) std::this_thread::sleep_for(5ms);
      ++installs;
      on_loop_thread = GetCurrentThreadId() == loop_thread;
      if (!install_works) return fail("the download server answered with status 404");
      registry.clients(L"user", L"131.0.2903.70", installed.path());
      return {};
    };
    make("", heard_, no_loader.path(), keys);
    ASSERT_TRUE(framework_);
    run_script(*framework_, [&] {
      on_loop(*framework_, [&] {
        auto window = framework_->create_window(settings());
        ASSERT_TRUE(window.ok());
        EXPECT_FALSE((*window)->show().ok()) << "nothing to show yet";
      });
      // Only now may the install go on, so the refusal above cannot depend on which thread was
      // faster.
      go = true;
      if (install_works) {
        ASSERT_TRUE(wait_until(*framework_, [&] {
          return runtime.count() > 0 && !runtime.report(0)["navigated"].get<std::string>().empty();
        }));
        EXPECT_EQ(runtime.report(0)["navigated"], "https://ambrelle.invalid/index.html#/settings");
        // The same window as before, looked up by its label: it was not created again, and show()
        // now succeeds.
        auto window = framework_->window("settings");
        EXPECT_TRUE(window->show().ok());
        EXPECT_EQ(window->visible().value_or(false), true);
      } else {
        ASSERT_TRUE(wait_until(*framework_, [&] { return !install_failures_.empty(); }));
        // The reason has to arrive word for word as the install returned it.
        EXPECT_EQ(install_failures_,
                  std::vector<std::string>{"the download server answered with status 404"});
        EXPECT_FALSE(framework_->window("settings")->show().ok());
        EXPECT_EQ(runtime.count(), 0);
      }
    });
    EXPECT_EQ(installs.load(), 1);
    EXPECT_FALSE(on_loop_thread.load()) << "the install never holds up the loop";
    EXPECT_EQ(told_.load(), 1);
    // The install holds this pass's locals by reference and the host has the library loaded, so
    // the framework ends before either goes out of scope.
    framework_.reset();
    runtime.reset("");
  }
}

TEST(InstalledRuntimeTest, TheNewestValidVersionOnDiskIsChosen) {
  ambrelle::testing::TempDir dir;
  // The libraries are empty files, so what is tested is that they are there, not that they load.
  const auto place = [&](const std::wstring& version) {
    const auto folder = dir.path() / version / L"EBWebView" / L"x64";
    std::filesystem::create_directories(folder);
    ambrelle::testing::write_text(folder / L"EmbeddedBrowserWebView.dll", "");
  };
  for (const wchar_t* version : {L"99.0.1150.30", L"100.0.1185.36", L"120.0.2210.91", L"0.0.0.0"})
    place(version);
  const std::wstring at = dir.path().wstring();
  struct Case {
    const char* name;
    std::vector<RuntimeEntry> entries;
    const wchar_t* chosen;  // nullptr: none
  };
  // The two "newer" cases swap the order of the entries, so the position in the list cannot
  // decide. As text "99" sorts after "100", so parts have to be compared as numbers. Versions with
  // two or five parts, none at all or a leading letter are passed over, even though they name a
  // location that exists.
  const std::vector<Case> cases = {
      {"no entries", {}, nullptr},
      {"only what an uninstall leaves", {{L"0.0.0.0", at}}, nullptr},
      {"newer per user", {{L"99.0.1150.30", at}, {L"120.0.2210.91", at}}, L"120.0.2210.91"},
      {"newer per machine", {{L"120.0.2210.91", at}, {L"99.0.1150.30", at}}, L"120.0.2210.91"},
      {"numbers, not text", {{L"99.0.1150.30", at}, {L"100.0.1185.36", at}}, L"100.0.1185.36"},
      {"the newest folder is gone",
       {{L"130.0.2849.80", at}, {L"99.0.1150.30", at}},
       L"99.0.1150.30"},
      {"no location", {{L"120.0.2210.91", L""}}, nullptr},
      {"location elsewhere", {{L"120.0.2210.91", (dir.path() / L"nowhere").wstring()}}, nullptr},
      {"not a version",
       {{L"", at}, {L"120.0", at}, {L"120.0.2210.91.1", at}, {L"v120.0.2210.91", at}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = newest_runtime(c.entries);
    if (c.chosen == nullptr) {
      // The message is put together only when the expectation fails, which is when `found` holds a
      // value to read.
      EXPECT_FALSE(found.has_value()) << path_text(found->library);
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, c.chosen);
    EXPECT_EQ(found->library,
              dir.path() / c.chosen / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
  }
}

}  // namespace
}  // namespace ambrelle::win
