// ambrelle-windows: the program's windows on a Linux desktop, in a process of
// their own. The program starts it when a window is first needed and ends it
// a while after the last one hid, so that GTK and WebKit (tens of megabytes)
// are never mapped into the program itself, which stays small for the hours
// it only waits.
//
// Each window is a GTK window holding a WebKitGTK web view that shows the
// program's embedded document from memory (the ambrelle: scheme; nothing is
// fetched from anywhere else). The document speaks its bridge protocol
// through the same channel object it uses inside WebView2: a script the view
// runs before the document's own defines window.chrome.webview on top of a
// WebKit script message handler.
//
// The program talks to this process over the descriptor named by --channel,
// one JSON object per line. Requests carry an "op", the window's "label" and
// usually an "id"; each request with an id gets one reply,
// {"reply":id,"ok":true,...} or {"reply":id,"ok":false,"error":"…"}. Events
// come unasked: {"event":"ready"} once GTK runs, then "loaded",
// "document" (a bridge message from a window's document, as JSON text),
// "focus_lost", "close_requested" and "document_ended", each with the
// window's label. When the channel closes, the process ends.
//
// AMBRELLE_WINDOWS_CONSOLE=1 in its environment writes what the documents
// log to their console to standard output.
//
// Threading: everything runs on the GTK main thread.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/ui_assets.hpp"

namespace ambrelle::window_host {
namespace {

using json = nlohmann::json;

constexpr const char* kScheme = "ambrelle";
constexpr std::string_view kOrigin = "ambrelle://app/";
constexpr const char* kHandler = "ambrelle";

// What the document finds in place of WebView2's channel: postMessage goes to
// the host; messages from the host arrive as "message" events.
constexpr std::string_view kChannelScript = R"((() => {
  const listeners = [];
  const channel = Object.freeze({
    postMessage(message) { window.webkit.messageHandlers.ambrelle.postMessage(message); },
    addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
  });
  Object.defineProperty(window, "__ambrelleDeliver", {
    value: (data) => { for (const listener of listeners.slice()) listener({ data }); },
  });
  window.chrome = Object.freeze({ webview: channel });
})();)";

class Host;

struct Window {
  Host* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool popover = false;
  bool loaded = false;
  // The size last asked for, in logical pixels: a hidden window's own size
  // only catches up with it once shown.
  int width = 1;
  int height = 1;
  // Shown once the document has loaded: never an empty window.
  bool show_when_loaded = false;
};

class Host {
 public:
  explicit Host(int channel) : channel_(channel) {}

  int run() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &Host::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GIOChannel* io = g_io_channel_unix_new(channel_);
    g_io_channel_set_encoding(io, nullptr, nullptr);
    g_io_add_watch(io, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Host::readable,
                   this);
    g_io_channel_unref(io);
    send({{"event", "ready"}});
    gtk_main();
    return 0;
  }

 private:
  // ----------------------------------------------------------- channel --

  void send(const json& message) {
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(channel_, rest.data(), rest.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        // The program is gone: nothing is left to show windows for.
        gtk_main_quit();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  static gboolean readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* host = static_cast<Host*>(data);
    char buffer[65536];
    const ssize_t got = ::read(host->channel_, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) return TRUE;
      gtk_main_quit();
      return FALSE;
    }
    host->pending_.append(buffer, static_cast<std::size_t>(got));
    if (host->pending_.size() > kMaxLine) {
      std::fprintf(stderr, "ambrelle-windows: a request line over %zu bytes; leaving\n", kMaxLine);
      gtk_main_quit();
      return FALSE;
    }
    std::size_t end;
    while ((end = host->pending_.find('\n')) != std::string::npos) {
      const std::string line = host->pending_.substr(0, end);
      host->pending_.erase(0, end + 1);
      host->handle(line);
    }
    return TRUE;
  }

  void handle(const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object()) {
      std::fprintf(stderr, "ambrelle-windows: ignoring a request that is not a JSON object\n");
      return;
    }
    const json id = request.value("id", json());
    const std::string op = request.value("op", "");
    json reply = {{"reply", id}, {"ok", true}};
    std::optional<std::string> error;
    try {
      error = carry_out(op, request, reply);
    } catch (const json::exception& e) {
      error = std::string("a malformed request: ") + e.what();
    }
    if (error) reply = {{"reply", id}, {"ok", false}, {"error", *error}};
    if (!id.is_null()) send(reply);
  }

  // --------------------------------------------------------------- ops --

  std::optional<std::string> carry_out(const std::string& op, const json& r, json& reply) {
    if (op == "quit") {
      gtk_main_quit();
      return std::nullopt;
    }
    if (op == "monitors") {
      reply["monitors"] = monitors();
      return std::nullopt;
    }
    if (op == "pointer") return pointer(reply);
    if (op == "create") return create(r);
    const std::string label = r.at("label").get<std::string>();
    auto found = windows_.find(label);
    if (found == windows_.end()) return "there is no window " + label;
    Window& w = *found->second;
    GtkWindow* window = GTK_WINDOW(w.window);
    if (op == "show") {
      if (w.loaded) {
        show(w);
      } else {
        w.show_when_loaded = true;
      }
    } else if (op == "hide") {
      w.show_when_loaded = false;
      gtk_widget_hide(w.window);
    } else if (op == "focus") {
      if (w.loaded) gtk_window_present(window);  // else it comes to the front when shown
    } else if (op == "unminimize") {
      gtk_window_deiconify(window);
    } else if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "toggle_maximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (op == "close") {
      gtk_widget_destroy(w.window);
      windows_.erase(found);
    } else if (op == "visible") {
      reply["visible"] = w.show_when_loaded || gtk_widget_get_visible(w.window);
    } else if (op == "outer_size") {
      const int scale = gtk_widget_get_scale_factor(w.window);
      // The size asked for last: GTK's own answer lags behind a resize until
      // the X server has carried it out. A user's resize of the settings
      // window is reported through configure events (below).
      int width = w.width, height = w.height;
      reply["width"] = width * scale;
      reply["height"] = height * scale;
    } else if (op == "set_size") {
      resize(w, static_cast<int>(r.at("width").get<double>()),
             static_cast<int>(r.at("height").get<double>()));
    } else if (op == "set_physical_size") {
      const int scale = gtk_widget_get_scale_factor(w.window);
      resize(w, r.at("width").get<int>() / scale, r.at("height").get<int>() / scale);
    } else if (op == "set_position") {
      const int scale = gtk_widget_get_scale_factor(w.window);
      gtk_window_move(window, r.at("x").get<int>() / scale, r.at("y").get<int>() / scale);
    } else if (op == "scale_factor") {
      reply["scale_factor"] = gtk_widget_get_scale_factor(w.window);
    } else if (op == "current_monitor") {
      GdkWindow* surface = gtk_widget_get_window(w.window);
      GdkMonitor* monitor =
          surface != nullptr
              ? gdk_display_get_monitor_at_window(gdk_display_get_default(), surface)
              : nullptr;
      reply["monitor"] = monitor != nullptr ? describe(monitor) : json();
    } else if (op == "ignore_mouse") {
      set_ignore_mouse(w, r.at("ignore").get<bool>());
    } else if (op == "emit") {
      deliver(w, r.at("text").get<std::string>());
    } else if (op == "xid") {
      GdkWindow* surface = gtk_widget_get_window(w.window);
      reply["xid"] = surface != nullptr && GDK_IS_X11_WINDOW(surface)
                         ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(surface))
                         : 0;
    } else {
      return "no such operation: " + op;
    }
    return std::nullopt;
  }

  std::optional<std::string> create(const json& r) {
    const std::string label = r.at("label").get<std::string>();
    if (windows_.contains(label)) return "a window " + label + " is already there";
    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = label;
    const bool transparent = r.value("transparent", false);
    const bool resizable = r.value("resizable", false);
    w->popover = r.value("popover", false);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, r.value("title", std::string("Ambrelle")).c_str());
    // A popover without a height yet gets one from its content (the
    // document asks to be fitted): it starts a pixel tall, not at the view's
    // natural height, which the content would fill and measure as its own.
    w->width = std::max(1, static_cast<int>(r.value("width", 400.0)));
    w->height = std::max(1, static_cast<int>(r.value("height", 0.0)));
    gtk_window_set_default_size(window, w->width, w->height);
    gtk_window_set_resizable(window, resizable);
    if (r.contains("min_width")) {
      gtk_widget_set_size_request(w->window, r.at("min_width").get<int>(),
                                  r.at("min_height").get<int>());
    }
    if (r.value("centered", false)) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (w->popover) {
      gtk_window_set_decorated(window, FALSE);
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    }
    gtk_window_set_keep_above(window, r.value("always_on_top", false));
    gtk_window_set_skip_taskbar_hint(window, r.value("skip_taskbar", false));
    gtk_window_set_skip_pager_hint(window, r.value("skip_taskbar", false));
    if (transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w->window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(w->window, visual);
      }
      gtk_widget_set_app_paintable(w->window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A window with the window manager's frame (the settings window) draws
    // no title bar of its own: the document is told so.
    const std::string setup = "window.__AMBRELLE__=Object.freeze({label:" + json(label).dump() +
                              ",platform:\"linux\",framed:" + (w->popover ? "false" : "true") +
                              "});" + std::string(kChannelScript);
    WebKitUserScript* script = webkit_user_script_new(
        setup.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);
    g_signal_connect(content, "script-message-received::ambrelle",
                     G_CALLBACK(&Host::from_document), w.get());

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("AMBRELLE_WINDOWS_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Host::decide), nullptr);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(&Host::no_context_menu), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&Host::load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Host::view_crashed), w.get());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(&Host::close_requested), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&Host::focus_lost), w.get());
    if (resizable) {
      g_signal_connect(w->window, "configure-event", G_CALLBACK(&Host::configured), w.get());
    }

    const std::string address = std::string(kOrigin) + "index.html" + r.value("route", "");
    webkit_web_view_load_uri(w->view, address.c_str());
    gtk_widget_realize(w->window);
    // A window that was never shown has no size for its view, and the
    // document would lay itself out in a sliver: the view gets the window's
    // size now, before the document measures itself to be fitted.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), 1, 1);
    gtk_widget_show(GTK_WIDGET(w->view));
    allocate(*w);
    windows_.emplace(label, std::move(w));
    return std::nullopt;
  }

  static void resize(Window& w, int width, int height) {
    w.width = std::max(1, width);
    w.height = std::max(1, height);
    gtk_window_resize(GTK_WINDOW(w.window), w.width, w.height);
    allocate(w);
  }

  // The view's size follows the window's even while the window is hidden.
  static void allocate(Window& w) {
    if (gtk_widget_get_mapped(w.window)) return;
    GtkAllocation allocation{0, 0, w.width, w.height};
    gtk_widget_size_allocate(GTK_WIDGET(w.view), &allocation);
  }

  static void show(Window& w) {
    // GTK maps a realized window at its default size, whatever it was asked
    // for while hidden: the size asked for last becomes the default.
    gtk_window_set_default_size(GTK_WINDOW(w.window), w.width, w.height);
    gtk_window_resize(GTK_WINDOW(w.window), w.width, w.height);
    gtk_widget_show_all(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
  }

  static void set_ignore_mouse(Window& w, bool ignore) {
    GdkWindow* surface = gtk_widget_get_window(w.window);
    if (surface == nullptr) return;
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(surface, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
    }
  }

  // A message for the document, already in the bridge's JSON.
  static void deliver(Window& w, const std::string& text) {
    // The text is JSON, hence a JavaScript expression; it is passed as one
    // string literal all the same, so that nothing in it runs as code.
    const std::string script = "window.__ambrelleDeliver(" + json(text).dump() + ")";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // ----------------------------------------------------------- monitors --

  static json describe(GdkMonitor* monitor) {
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    auto rect = [scale](const GdkRectangle& r) {
      return json{{"x", r.x * scale},
                  {"y", r.y * scale},
                  {"width", r.width * scale},
                  {"height", r.height * scale}};
    };
    return {{"name", model != nullptr ? model : ""},
            {"area", rect(area)},
            {"work_area", rect(work)},
            {"scale_factor", scale},
            {"primary", static_cast<bool>(gdk_monitor_is_primary(monitor))}};
  }

  // Where the pointer is, in physical pixels as the monitors are told
  // (the scale of the monitor under it), for a click whose host tells no point.
  static std::optional<std::string> pointer(json& reply) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (device == nullptr) return "the display has no pointer";
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    reply["x"] = x * scale;
    reply["y"] = y * scale;
    return std::nullopt;
  }

  static json monitors() {
    GdkDisplay* display = gdk_display_get_default();
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(describe(gdk_display_get_monitor(display, i)));
    }
    return list;
  }

  // ------------------------------------------------------------ signals --

  static void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with('/')) path.remove_prefix(1);
    const auto asset = ui_asset(path.empty() ? "index.html" : path);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the document has no %.*s",
                                  static_cast<int>(path.size()), path.data());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    // WebKit takes the bare media type here (a parameter would make the
    // style sheet's type unknown, and refused); the charset goes in the header.
    const std::string_view full = asset->content_type;
    const std::string type(full.substr(0, full.find(';')));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(full).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->path == "index.html") {
      const std::string policy(kDocumentPolicy);
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only the document itself is ever shown: every other navigation, and
  // every new window, is refused.
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string_view uri = webkit_uri_request_get_uri(request);
    if (uri.starts_with(kOrigin)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* w = static_cast<Window*>(data);
    w->loaded = true;
    if (std::exchange(w->show_when_loaded, false)) show(*w);
    w->host->send({{"event", "loaded"}, {"label", w->label}});
  }

  static gboolean view_crashed(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->send({{"event", "document_ended"},
                       {"label", w->label},
                       {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended"}});
    return FALSE;
  }

  static void from_document(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data) {
    auto* w = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) return;
    // Only the document's own origin speaks to the program.
    const char* shown = webkit_web_view_get_uri(w->view);
    if (shown != nullptr && std::string_view(shown).starts_with(kOrigin)) {
      w->host->send({{"event", "document"}, {"label", w->label}, {"text", text}});
    }
    g_free(text);
  }

  static gboolean close_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->send({{"event", "close_requested"}, {"label", w->label}});
    return TRUE;  // the program decides: it hides the window
  }

  // A window the user may resize keeps the size the user gave it.
  static gboolean configured(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->width = std::max(1, event->width);
    w->height = std::max(1, event->height);
    return FALSE;
  }

  static gboolean focus_lost(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->send({{"event", "focus_lost"}, {"label", w->label}});
    return FALSE;
  }

  static constexpr std::size_t kMaxLine = 8u << 20;

  int channel_;
  std::string pending_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace
}  // namespace ambrelle::window_host

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer (the tests' build): what GTK, WebKit and the font
// libraries (and the accessibility bridge's D-Bus) keep until the process
// ends is theirs, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\n"
         "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libdbus-1\n";
}
#endif

int main(int argc, char** argv) {
  int channel = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--channel=")) channel = std::atoi(argv[i] + 10);
  }
  if (channel < 0) {
    std::fprintf(stderr, "usage: ambrelle-windows --channel=FD (started by ambrelle)\n");
    return 2;
  }
  // Under Wayland a client cannot place its windows, and popovers belong
  // beside the tray: XWayland, where the session has it, lets them be.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(&argc, &argv)) {
    const std::string line =
        R"({"event":"failed","reason":"the display cannot be opened"})"
        "\n";
    (void)!::write(channel, line.data(), line.size());
    return 1;
  }
  return ambrelle::window_host::Host(channel).run();
}
