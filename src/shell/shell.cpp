/*
 * Describes the program's windows and joins the popovers, the tray icon and the identify numbers
 * to one framework. install() creates the parts and then raises a flag; before that, commands
 * return an error and events are dropped. Afterwards the calls are passed on to the part
 * concerned, and close requests become hiding.
 */
#include "shell/shell.hpp"

#include <utility>

namespace ambrelle {

std::vector<WindowOptions> program_windows() {
  WindowOptions panel;
  panel.label = "panel";
  panel.route = "#/panel";
  panel.title = "Ambrelle";
  panel.width = 360;
  panel.height = 220;
  panel.transparent = true;
  panel.always_on_top = true;
  panel.skip_taskbar = true;
  panel.shadow = false;

  // The menu starts as a copy of the panel, so a flag or height changed above changes the menu
  // too. The widths, 360 and 232, equal kPanelWidth and kMenuWidth, while the height of 220 lasts
  // until fit() applies the content's height.
  WindowOptions menu = panel;
  menu.label = "menu";
  menu.route = "#/menu";
  menu.title = "Ambrelle menu";
  menu.width = 232;

  WindowOptions settings;
  settings.label = "settings";
  settings.route = "#/settings";
  settings.title = "Ambrelle Settings";
  settings.width = 900;
  settings.height = 660;
  settings.min_size = Size{680, 520};
  settings.centered = true;
  settings.resizable = true;
  return {panel, menu, settings};
}

std::shared_ptr<Shell> Shell::create(ShellOptions options) {
  return std::make_shared<Shell>(std::move(options));
}

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  // Settled here so that the popovers and the identify numbers share one set of threads, and
  // stop() can use the pointer even before install().
  if (!options_.threads) options_.threads = owned_threads();
}

Status Shell::install(Framework& framework) {
  if (installed()) return fail("the shell is installed already");
  framework_ = &framework;
  popovers_ = Popovers::create(
      framework, {options_.threads, options_.popover_grace, options_.now,
                  options_.tray_click_after_focus_loss});
  // The tray sends its clicks to the popovers, so they have to exist first.
  tray_ = std::make_unique<Tray>(framework, popovers_);
  identify_ = Identify::create(framework, {options_.threads, options_.identify_duration});
  // The release store pairs with the acquire load in installed(): a thread that reads true also
  // sees the pointers set above. It precedes build(), so if the icon fails the window commands
  // still work and a second install() is refused.
  installed_.store(true, std::memory_order_release);
  return tray_->build();
}

Status Shell::open_settings(const std::optional<std::string>& section) {
  if (!installed()) return fail(std::string(kWindowsNotReady));
  popovers_->open_settings(section);
  return {};
}

Status Shell::open_panel() {
  if (!installed()) return fail(std::string(kWindowsNotReady));
  popovers_->open_panel_from_menu();
  return {};
}

Status Shell::close_popover(const std::string& label) {
  if (!installed()) return fail(std::string(kWindowsNotReady));
  popovers_->close(label);
  return {};
}

Result<double> Shell::fit_window(const std::string& label, double height) {
  if (!installed()) return fail(std::string(kWindowsNotReady));
  return popovers_->fit(label, height);
}

Status Shell::identify(const std::vector<std::string>& display_names) {
  if (!installed()) return fail(std::string(kWindowsNotReady));
  identify_->show(display_names);
  return {};
}

void Shell::on_tray_click(const TrayClick& click) {
  if (installed()) tray_->on_click(click);
}

void Shell::on_window_event(const std::string& label, WindowEvent event) {
  if (!installed()) return;
  const bool popover = label == "panel" || label == "menu";
  switch (event) {
    case WindowEvent::CloseRequested:
      if (popover) {
        // Goes through the popovers rather than straight to the window, so that a show still
        // waiting for its document is dropped as well.
        popovers_->hide(label);
      } else if (auto window = framework_->window(label)) {
        (void)window->hide();
      }
      return;
    case WindowEvent::FocusLost:
      if (popover && !options_.pin_popovers) popovers_->hide_on_focus_loss(label);
      return;
  }
}

}  // namespace ambrelle
