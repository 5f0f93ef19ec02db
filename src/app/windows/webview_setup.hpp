#pragma once
// The Microsoft Edge WebView2 Runtime, installed when it is missing: the
// installer and the program's message about it both come here. Microsoft's
// bootstrapper is downloaded, its Authenticode signature is verified and its
// signer must be the expected publisher, and only then is it run; it fetches
// and installs the Evergreen runtime (for the current user when it is not
// elevated, as ours never is).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/windows/webview_host.hpp"
#include "network/http_client.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

struct WebViewSetup {
  // Microsoft's documented link to the bootstrapper, a forwarding link.
  std::string bootstrapper_url;
  // The organisation (O) of the certificate the bootstrapper is signed with.
  std::wstring publisher;
  // Where the runtime is looked for before and after; empty: the system's.
  std::vector<RegistryKey> runtime_keys;
  HttpClientOptions http;
  // Without the bootstrapper's own progress window (a quiet install).
  bool quiet = false;
  // Where the bootstrapper is saved while it runs; empty: the user's
  // temporary folder.
  std::filesystem::path folder;
};

// The build's bootstrapper link and publisher (AMBRELLE_WEBVIEW2_BOOTSTRAPPER_URL,
// AMBRELLE_WEBVIEW2_PUBLISHER).
WebViewSetup default_webview_setup();

// Installs the runtime unless it is there already. Fails with a sentence
// that says why: the download, the signature, the bootstrapper's exit code,
// or a setup that ended without a runtime. Once `stopping` (when given) says
// so, the wait ends (a bootstrapper already running is left to finish); it is
// asked from the calling thread. The downloaded file is always deleted.
Status install_webview_runtime(const WebViewSetup& setup,
                               const std::function<bool()>& stopping = {});

// `ambrelle install-webview2 [--quiet]`, as the installer runs it: 0 when the
// runtime is there afterwards, 1 with the reason on the standard error
// stream otherwise (the installer tells the user in their language).
int run_webview_setup_command(const std::vector<std::string>& args);

}  // namespace ambrelle::win
