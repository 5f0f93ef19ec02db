#pragma once
// WebView2 in our windows: the runtime's environment, shared by all windows,
// and one document per window, served from memory under a private origin.
//
// Runtime: WebView2Loader.dll, Microsoft's redistributable loader, loaded at
// run time from the program's folder; its documented entry point
// CreateCoreWebView2EnvironmentWithOptions finds the installed Evergreen
// runtime itself. (The runtime's own EmbeddedBrowserWebView.dll entry point
// would spare the loader, but it is undocumented and may change with any
// runtime update.) No loader, no runtime, or a failure: the state is Failed
// and windows show no document.
//
// Threading: main thread only. WebView2 answers on the thread that asked,
// through that thread's message loop.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

struct RuntimeOptions {
  std::filesystem::path data_folder;    // WebView2's user-data folder
  std::filesystem::path loader_folder;  // empty: this program's folder
  bool developer_tools = false;
  // Runs a closure on the loop later (never within the calling one).
  std::function<bool(std::function<void()>)> post;
};

struct DocumentSpec {
  std::string label;
  std::string route;  // "#/panel"
  bool transparent = false;
};

// What a document asks of the framework; called on the main thread.
struct DocumentEvents {
  std::function<void(Invocation)> command;
  std::function<void(const std::string& op)> window_op;  // "minimize", "toggleMaximize", "close"
  std::function<bool(std::function<void()>)> post;       // to the loop, from any thread
};

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  // The document could not be made (the reason is logged once).
  virtual bool failed() const = 0;
  virtual void resize() = 0;  // to the window's client area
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
  virtual std::unique_ptr<DocumentHost> host(HWND window, DocumentSpec spec,
                                             DocumentEvents events) = 0;
};

// The document's address for a route ("#/panel"), under the private origin.
std::wstring document_address(std::string_view route);

}  // namespace ambrelle::win
