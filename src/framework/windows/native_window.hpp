#pragma once
// One top-level window of the Windows framework: its HWND, styles, placement
// in physical pixels at its monitor's DPI, showing and hiding, the resize
// frame of a frameless window, and the document it hosts.
//
// Threading: the Window methods may be called from any thread; each runs on
// the main loop (MainLoop::on_loop) and the caller waits for it. Everything
// else is for the main thread, which owns the HWND and the document.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/framework.hpp"
#include "framework/windows/main_loop.hpp"
#include "framework/windows/webview_host.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

class NativeWindow;

// What a window needs of the framework that made it; main thread.
class WindowOwner {
 public:
  // Whether `window` would show nothing, its document missing.
  virtual bool has_nothing_to_show(const NativeWindow& window) const = 0;
  // A window refused to show for want of a document.
  virtual void refused_to_show(const std::string& label) = 0;
  // A tray popover closed from the keyboard: the focus goes back to the icon.
  virtual void give_focus_to_tray() = 0;
  virtual void window_event(const std::string& label, WindowEvent event) = 0;
  // The window is closed for good.
  virtual void forget(const std::string& label) = 0;

 protected:
  ~WindowOwner() = default;
};

class NativeWindow final : public Window {
 public:
  NativeWindow(WindowOwner& owner, MainLoop& loop, WindowOptions options)
      : owner_(owner), loop_(loop), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status unminimize() override;
  Status close() override;
  Result<bool> visible() override;
  Result<Size> outer_size() override;
  Status set_size(double width, double height) override;
  Status set_physical_size(Size size) override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_ignore_mouse(bool ignore) override;
  Status emit(std::string_view event, std::string_view payload) override;

  // Main thread from here on.
  Status create();
  void destroy();
  HWND hwnd() const { return hwnd_; }
  const WindowOptions& options() const { return options_; }
  void attach(std::unique_ptr<DocumentHost> document) { document_ = std::move(document); }
  DocumentHost* document() const { return document_.get(); }
  // Where the webview goes: the client area, less the resize frame of a
  // resizable window that is not maximised.
  RECT document_bounds() const;
  void key_down(UINT key);
  // Hides a window shown without anything to show.
  void withdraw();
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Status alive() const {
    return hwnd_ != nullptr ? Status{} : Status(fail("the window " + options_.label + " is gone"));
  }
  LRESULT hit_test(LPARAM lparam) const;
  bool closing_by_escape() const;

  WindowOwner& owner_;
  MainLoop& loop_;
  const WindowOptions options_;
  // Main thread only.
  HWND hwnd_ = nullptr;
  std::unique_ptr<DocumentHost> document_;
  bool destroying_ = false;
  bool losing_focus_ = false;  // within the program's handling of a focus loss
  UINT last_key_ = 0;          // the last key the document reported since shown
  ULONGLONG last_key_at_ = 0;  // GetTickCount64
};

// The class of every NativeWindow, registered once per process.
Status register_window_class();

// The popovers the tray icon opens: off the taskbar, and activated.
bool opens_from_tray(const WindowOptions& o);

// A monitor as the framework describes it; nothing for a handle the system
// does not know.
std::optional<Monitor> describe_monitor(HMONITOR handle);

// This program's module, which owns the framework's window classes.
HINSTANCE module_instance();
// The system's sentence for GetLastError().
std::string last_error();

}  // namespace ambrelle::win
