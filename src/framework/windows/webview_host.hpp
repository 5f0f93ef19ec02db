#pragma once
// WebView2 in our windows: the runtime's environment, shared by all windows,
// and one document per window, served from memory under a private origin.
//
// Runtime: WebView2Loader.dll, Microsoft's redistributable loader, when it
// lies in the program's folder; its documented entry point
// CreateCoreWebView2EnvironmentWithOptions finds the installed Evergreen
// runtime itself. We do not ship the loader, so without it the installed
// Evergreen runtime is found as the loader finds it: its EdgeUpdate client
// entry (per machine, then per user) gives its version ("pv") and folder
// ("location"), and the newest valid one's
// <location>\<pv>\EBWebView\x64\EmbeddedBrowserWebView.dll is loaded and its
// CreateWebViewEnvironmentWithOptionsInternal called. That entry point is not
// documented by Microsoft; its name and arguments are those the open loaders
// use. No runtime either way, or a failure: the state is Failed and windows
// show no document.
//
// Finding and starting the runtime is webview_runtime.cpp; a window's
// document, webview_document.cpp.
//
// Threading: main thread only. WebView2 answers on the thread that asked,
// through that thread's message loop.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/document_bridge.hpp"
#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

// A registry key holding EdgeUpdate client entries, one subkey per product.
struct RegistryKey {
  HKEY root = nullptr;
  std::wstring path;
};

// The WebView2 runtime's EdgeUpdate product code, the subkey of its entry.
inline constexpr const wchar_t* kWebView2ClientId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Per machine (the 32-bit view, where EdgeUpdate writes), then per user.
std::vector<RegistryKey> default_runtime_keys();

struct RuntimeOptions {
  std::filesystem::path data_folder;    // WebView2's user-data folder
  std::filesystem::path loader_folder;  // empty: this program's folder
  // Where the installed runtime is looked for without the loader; empty:
  // default_runtime_keys().
  std::vector<RegistryKey> runtime_keys;
  bool developer_tools = false;
  // Runs a closure on the loop later (never within the calling one).
  std::function<bool(std::function<void()>)> post;
};

struct DocumentSetup {
  std::string label;
  std::string route;  // "#/panel"
  bool transparent = false;
  // The document's `app-region: drag` areas move the window (its own title
  // bar), where the runtime can.
  bool drag_regions = false;
};

// What a document asks of the framework and tells it, naming its window by
// its label. The framework outlives its documents and the replies to their
// commands. Called on the main thread, but for post().
class DocumentEvents {
 public:
  virtual void command(Invocation call) = 0;
  virtual void window_op(const std::string& label, WindowOp op) = 0;
  // Runs `task` on the loop later; any thread. False when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;
  // Where the webview lies in its window's client area.
  virtual RECT bounds(const std::string& label) = 0;
  // A key went down in the document that does not type a character (a
  // virtual-key code: Escape, Enter, the arrows...), before the document
  // sees it. Never within the call that made the document.
  virtual void key_down(const std::string& label, UINT key) = 0;
  // The document could not be made; never within the call that made it.
  virtual void failed(const std::string& label) = 0;

 protected:
  ~DocumentEvents() = default;
};

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  // The document could not be made (the reason is logged once).
  virtual bool failed() const = 0;
  virtual void resize() = 0;  // to DocumentEvents::bounds
  virtual void moved() = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  virtual Status post_event(std::string_view event, std::string_view payload_json) = 0;
};

class WebViewRuntime {
 public:
  enum class State { Starting, Ready, Failed };

  // Starts creating the environment; `settled` runs on the loop once the
  // state is Ready or Failed.
  static std::unique_ptr<WebViewRuntime> start(RuntimeOptions options,
                                               std::function<void()> settled);
  virtual ~WebViewRuntime() = default;

  virtual State state() const = 0;
  virtual const std::string& failure() const = 0;
  // A document in `window`, made asynchronously. Only when Ready.
  virtual std::unique_ptr<DocumentHost> host(HWND window, DocumentSetup setup,
                                             DocumentEvents& events) = 0;
};

// One EdgeUpdate client entry as the registry holds it.
struct RuntimeEntry {
  std::wstring version;   // "pv"
  std::wstring location;  // "location"
};

struct InstalledRuntime {
  std::wstring version;
  std::filesystem::path library;  // its EmbeddedBrowserWebView.dll
};

// The newest entry with a real version ("a.b.c.d", not "0.0.0.0", as
// EdgeUpdate leaves after an uninstall) whose library is on disk.
std::optional<InstalledRuntime> newest_runtime(const std::vector<RuntimeEntry>& entries);

// The runtime the registry keys (empty: default_runtime_keys()) point at,
// the newest one on disk.
std::optional<InstalledRuntime> installed_runtime(const std::vector<RegistryKey>& keys);

// The document's address for a route ("#/panel"), under the private origin.
std::wstring document_address(std::string_view route);

}  // namespace ambrelle::win
