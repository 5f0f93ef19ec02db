// The WebView2 Runtime's install over real HTTPS (WinHTTP under Wine) from
// the local server of update_server.py, which serves a stand-in for
// Microsoft's bootstrapper (setup_standin.cpp) signed with Authenticode by
// osslsigncode, and forms of it that must never run: unsigned, tampered,
// signed by someone else. What ran is what the stand-in wrote to its log.
//
// Run through tests/updates/with_update_server.sh with
// UPDATE_SERVER_BOOTSTRAPPER naming the stand-in.

#include <windows.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "app/windows/webview_setup.hpp"
#include "test_ca.hpp"
#include "testing/temp_dir.hpp"
#include "update_server.hpp"

namespace ambrelle::win {
namespace {

using ambrelle::testing::read_text;
using ambrelle::testing::update_server;

// The process id keeps runs at the same time out of each other's keys; TearDown deletes the whole
// tree.
const std::wstring kTestKeys =
    L"Software\\AmbrelleTests\\setup-" + std::to_wstring(GetCurrentProcessId());

class WebViewSetupTest : public ::testing::Test {
 protected:
  // The test authority is trusted once for the whole suite and removed again at its end; without
  // the server nothing is added.
  static void SetUpTestSuite() {
    if (update_server()) trusted_ = trust_test_ca((*update_server())["ca_pem"]);
  }
  static void TearDownTestSuite() { distrust_test_ca(); }

  void SetUp() override {
    if (!update_server()) GTEST_SKIP() << "run through tests/updates/with_update_server.sh";
    ASSERT_TRUE(trusted_) << trusted_.error();
    // An installed runtime's files; the registry entry makes it count.
    std::filesystem::create_directories(runtime_folder());
    std::ofstream(runtime_folder() / "EmbeddedBrowserWebView.dll").put('\0');
  }
  // The variables belong to this process and would otherwise carry over into the next test, as
  // would the registered runtime.
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKeys.c_str());
    for (const wchar_t* name : {L"AMBRELLE_STANDIN_SETUP_LOG", L"AMBRELLE_STANDIN_SETUP_EXIT",
                                L"AMBRELLE_STANDIN_SETUP_KEY", L"AMBRELLE_STANDIN_SETUP_VERSION",
                                L"AMBRELLE_STANDIN_SETUP_LOCATION"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }

  std::filesystem::path runtime_folder() const {
    return location_.path() / L"131.0.2903.70" / L"EBWebView" / L"x64";
  }

  // What the stand-in does when it runs.
  void standin_will(unsigned long exit_code, bool registers) {
    SetEnvironmentVariableW(L"AMBRELLE_STANDIN_SETUP_LOG", (work_.path() / L"ran.txt").c_str());
    SetEnvironmentVariableW(L"AMBRELLE_STANDIN_SETUP_EXIT", std::to_wstring(exit_code).c_str());
    // With registers false the three names are left untouched, which after TearDown means unset. A
    // test that wants both kinds of run should therefore do the one without registration first.
    if (registers) {
      SetEnvironmentVariableW(L"AMBRELLE_STANDIN_SETUP_KEY", (kTestKeys + L"\\Clients").c_str());
      SetEnvironmentVariableW(L"AMBRELLE_STANDIN_SETUP_VERSION", L"131.0.2903.70");
      SetEnvironmentVariableW(L"AMBRELLE_STANDIN_SETUP_LOCATION", location_.path().c_str());
    }
  }

  WebViewSetup setup(const std::string& served_as) const {
    WebViewSetup setup;
    setup.bootstrapper_url = (*update_server())["origin"].get<std::string>() + "/bootstrapper/" + served_as;
    // The name the signature must carry; the "other" file is refused because its signer differs
    // from this.
    setup.publisher = L"Ambrelle Test Publisher";
    // Only the test's own key is searched, so a runtime really installed on the machine does not
    // make the install look done.
    setup.runtime_keys = {{HKEY_CURRENT_USER, kTestKeys + L"\\Clients"}};
    setup.http.check_revocation = false;  // the test's authority publishes no revocation list
    setup.quiet = true;
    setup.folder = downloads_.path();
    return setup;
  }

  // The stand-in's command lines, one per run.
  std::string runs() const { return read_text(work_.path() / L"ran.txt"); }
  bool downloads_left() const { return !std::filesystem::is_empty(downloads_.path()); }

  // Starts as a failure, so a suite setup that never got to trust the authority cannot pass for
  // one that did.
  static inline Status trusted_ = fail("not trusted yet");
  ambrelle::testing::TempDir work_, downloads_, location_;
};

TEST_F(WebViewSetupTest, MicrosoftsSetupBehindItsForwardingLinkIsCheckedRunQuietlyAndDeleted) {
  standin_will(0, true);
  ASSERT_TRUE(install_webview_runtime(setup("forward")).ok());
  const std::string ran = runs();
  EXPECT_NE(ran.find("MicrosoftEdgeWebview2Setup-"), std::string::npos) << ran;
  // The quote closes the path of the program, so these are its complete arguments.
  EXPECT_NE(ran.find("\" /silent /install\n"), std::string::npos) << ran;
  // The first line break is also the last character, so the log holds exactly one line.
  EXPECT_EQ(ran.find('\n'), ran.size() - 1) << "run once: " << ran;
  EXPECT_FALSE(downloads_left());
  EXPECT_TRUE(installed_runtime(setup("forward").runtime_keys).has_value());

  // Installed now: nothing more is fetched or run.
  ASSERT_TRUE(install_webview_runtime(setup("missing")).ok());
  // A download of "missing" ends in status 404, as the table further down shows, so success here
  // already means that none was tried; the unchanged log shows that nothing ran again.
  EXPECT_EQ(runs(), ran);
}

TEST_F(WebViewSetupTest, InteractivelyTheSetupShowsItsOwnProgress) {
  standin_will(0, true);
  WebViewSetup interactive = setup("good");
  // The one difference from the quiet run is that /silent is gone from the command line.
  interactive.quiet = false;
  ASSERT_TRUE(install_webview_runtime(interactive).ok());
  EXPECT_NE(runs().find("\" /install\n"), std::string::npos) << runs();
}

TEST_F(WebViewSetupTest, WhatIsNotMicrosoftsSignedSetupNeverRunsAndIsDeleted) {
  struct Case {
    const char* served_as;
    const char* says;
  };
  const Case cases[] = {
      {"unsigned", "the WebView2 Runtime's setup is not signed"},
      {"tampered", "the WebView2 Runtime's setup has no valid signature: "},
      {"other",
       "the WebView2 Runtime's setup is signed by \"Someone Else\", not by \"Ambrelle Test "
       "Publisher\""},
      // Leaving HTTPS is refused: the forward is not followed.
      {"forward-plain",
       "the WebView2 Runtime's setup could not be downloaded: the server sent it "
       "elsewhere, to an address that is refused"},
      {"missing", "the download server answered with status 404"},
  };
  // Were any of these files run, it would write to the log and register a runtime, so the checks
  // for an empty log and for no installed runtime can both catch it.
  standin_will(0, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served_as);
    const Status done = install_webview_runtime(setup(c.served_as));
    ASSERT_FALSE(done.ok());
    // Compares only the start, since the message for a tampered file goes on after the colon with
    // a detail the table leaves out.
    EXPECT_EQ(done.error().rfind(c.says, 0), 0u) << done.error();
    EXPECT_EQ(runs(), "") << "never run";
    EXPECT_FALSE(downloads_left());
  }
  EXPECT_FALSE(installed_runtime(setup("good").runtime_keys).has_value());
}

TEST_F(WebViewSetupTest, ASetupThatFailsOrInstallsNothingIsAFailure) {
  struct Case {
    unsigned long exit_code;
    bool registers;
    const char* says;
  };
  // An exit code of 0 is not enough: the runtime is looked for again afterwards, and the second
  // row registers none. A failing code is reported in hexadecimal.
  const Case cases[] = {
      {0x80070005, false, "the WebView2 Runtime's setup failed with exit code 0x80070005"},
      {0, false, "the WebView2 Runtime's setup ended, but no runtime is installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    standin_will(c.exit_code, c.registers);
    const Status done = install_webview_runtime(setup("good"));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.says);
    EXPECT_FALSE(downloads_left());
  }
}

TEST_F(WebViewSetupTest, AStopRequestEndsTheWaitForTheSetup) {
  standin_will(0, true);
  // The callback asks to stop from its first call on, so a setup that would have succeeded is
  // given up before it starts, and its download is still removed.
  const Status done = install_webview_runtime(setup("good"), [] { return true; });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "the install was stopped");
  EXPECT_EQ(runs(), "") << "stopped before anything ran";
  EXPECT_FALSE(downloads_left());
}

}  // namespace
}  // namespace ambrelle::win
