// One window's document: its WebView2 controller, the document served from
// memory under the private origin, navigation kept to it, and the bridge's
// messages in both directions.
//
// Threading: main thread only, except the replies of commands, which any
// thread may give and which come back to the loop through
// DocumentEvents::post.

#include "framework/windows/webview_document.hpp"

#include <shlwapi.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/document_bridge.hpp"
#include "framework/ui_assets.hpp"
#include "framework/windows/windows_framework.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/windows/hresult_text.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows::webview"};

using nlohmann::json;

// Takes a string the runtime allocated.
std::string take(LPWSTR text) {
  // A getter that fails may leave the pointer null, and that reads as an empty string. The
  // handlers below rely on this: an empty address fails ours(), so an address that could not be
  // read is refused.
  if (text == nullptr) return {};
  std::string utf8 = narrow(text);
  // COM hands the string over to the caller, so it is freed here, after the UTF-8 copy is made. An
  // empty but non-null string is freed as well.
  CoTaskMemFree(text);
  return utf8;
}

// The closing slash is part of the test in ours(). Without it, a longer host name that merely
// starts with the origin's text would pass as the document's own.
std::string origin_prefix() {
  return std::string(kDocumentOrigin) + "/";
}

bool ours(std::string_view uri) {
  return uri.starts_with(origin_prefix());
}

// Compact, on one line, with invalid UTF-8 turned into the replacement character. nlohmann's
// default is to throw on such bytes, which would escape through the making of the document.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The parts of a document its handlers reach; they hold it weakly, so a
// window that goes away while WebView2 is still creating is simply forgotten.
struct DocumentState : std::enable_shared_from_this<DocumentState> {
  DocumentSetup setup;
  DocumentEvents* events = nullptr;  // outlives the document
  HWND window = nullptr;
  bool developer_tools = false;
  // Kept after the controller is made because serve() builds its responses with it.
  ComRef<wv2::Environment> environment;
  ComRef<wv2::Controller> controller;
  ComRef<wv2::CoreWebView2> webview;
  // Set once and not cleared again; the first failure is the one that counts.
  bool failed = false;

  // The framework hears of it on the loop later: this may run within the
  // call that makes the document.
  void fail_with(std::string_view step, HRESULT hr) {
    if (failed) return;
    failed = true;
    kLog.error("the {} window has no document: {} failed: {}", setup.label, step, hresult_text(hr));
    events->post([framework = events, label = setup.label] { framework->failed(label); });
  }

  RECT bounds() const { return events->bounds(setup.label); }
};

// Owns the shared state and starts the chain that fills it. The constructor asks for a controller,
// controller_made() configures the webview, and the end of configure() registers a script whose
// completion navigates. From then on serve() answers the document's requests and receive() takes
// its messages. Until the controller arrives, the window calls do nothing, and controller_made()
// makes up for the missed bounds and visibility by reading the current ones.
class WebViewDocument final : public DocumentHost {
 public:
  WebViewDocument(ComRef<wv2::Environment> environment, HWND window, DocumentSetup setup,
                  DocumentEvents& events, bool developer_tools)
      : state_(std::make_shared<DocumentState>()) {
    state_->setup = std::move(setup);
    state_->events = &events;
    state_->window = window;
    state_->developer_tools = developer_tools;
    state_->environment = std::move(environment);
    std::weak_ptr<DocumentState> weak = state_;
    // The handler is counted, so WebView2 can hold on to it after this local goes out of scope.
    // The answer comes through the message loop, possibly after the document was destroyed; then
    // the lock fails and nothing is touched.
    auto done = make_handler<HRESULT, wv2::Controller*>(
        wv2::kIidControllerCompletedHandler, [weak](HRESULT hr, wv2::Controller* controller) {
          if (auto state = weak.lock()) controller_made(*state, hr, controller);
          return S_OK;
        });
    auto* env = state_->environment.get();
    // A failure reported at once does not throw: the object still exists, failed() is already
    // true, and the framework is told from the loop.
    if (HRESULT hr = env->lpVtbl->CreateCoreWebView2Controller(env, window, done.get());
        FAILED(hr)) {
      state_->fail_with("creating its webview", hr);
    }
  }

  ~WebViewDocument() override {
    // The controller is still null when the window goes before WebView2 has answered, or when
    // making it failed.
    if (state_->controller) state_->controller->lpVtbl->Close(state_->controller.get());
  }

  bool failed() const override { return state_->failed; }

  // The bounds are asked for anew at each call, so the caller passes no size and nothing here can
  // go stale.
  void resize() override {
    if (!state_->controller) return;
    state_->controller->lpVtbl->put_Bounds(state_->controller.get(), state_->bounds());
  }

  // WebView2 places its own popups, such as the lists of select elements, by the window's screen
  // position and does not notice by itself that the parent moved.
  void moved() override {
    if (state_->controller)
      state_->controller->lpVtbl->NotifyParentWindowPositionChanged(state_->controller.get());
  }

  void set_visible(bool visible) override {
    if (state_->controller)
      state_->controller->lpVtbl->put_IsVisible(state_->controller.get(), visible ? TRUE : FALSE);
  }

  // Unlike bounds and visibility, a focus request made before the controller exists is not made up
  // for later.
  void focus() override {
    if (state_->controller) {
      state_->controller->lpVtbl->MoveFocus(state_->controller.get(),
                                            wv2::kMoveFocusReasonProgrammatic);
    }
  }

  // An event sent before the webview exists is dropped and still counts as a success. One that
  // WebView2 refuses comes back as a failure.
  Status post_event(std::string_view event, std::string_view payload_json) override {
    if (!state_->webview)
      return {};  // not there yet: the document asks for the state when it starts
    return post_json(*state_, event_message(event, payload_json));
  }

 private:
  // Shared by events and command replies. The text must already be valid JSON, since WebView2
  // parses it and refuses anything else; the document then receives the parsed value, not a
  // string.
  static Status post_json(DocumentState& state, const std::string& text) {
    if (!state.webview) return fail("the document is gone");
    auto* wv = state.webview.get();
    if (HRESULT hr = wv->lpVtbl->PostWebMessageAsJson(wv, widen(text).c_str()); FAILED(hr)) {
      return fail("the document did not take the message: " + hresult_text(hr));
    }
    return {};
  }

  static void controller_made(DocumentState& state, HRESULT hr, wv2::Controller* controller) {
    if (FAILED(hr) || controller == nullptr) {
      // A success code with a null controller is still a failure. E_POINTER stands in for it, so
      // the log does not report a failed step with a success code.
      state.fail_with("creating its webview", FAILED(hr) ? hr : E_POINTER);
      return;
    }
    // The argument is only lent for the length of this call, so the state keeps a reference of its
    // own. The webview below comes from a getter, which by COM's rules hands over a reference
    // already counted, and is therefore adopted directly.
    state.controller = ComRef<wv2::Controller>::share(controller);
    wv2::CoreWebView2* webview = nullptr;
    if (HRESULT got = controller->lpVtbl->get_CoreWebView2(controller, &webview);
        FAILED(got) || webview == nullptr) {
      state.fail_with("reaching its webview", FAILED(got) ? got : E_POINTER);
      return;
    }
    state.webview = ComRef<wv2::CoreWebView2>(webview);
    // Must follow the setting of both controller and webview, as configure() uses the two.
    if (HRESULT set = configure(state); FAILED(set)) {
      state.fail_with("setting up its webview", set);
      return;
    }
    watch_keys(state);
    // Resizes and visibility changes that came while the controller was being made were ignored,
    // so both are read afresh here.
    controller->lpVtbl->put_Bounds(controller, state.bounds());
    controller->lpVtbl->put_IsVisible(controller, IsWindowVisible(state.window));
  }

  // The keys the document is about to see that type nothing, for the
  // framework (a popover dismissed with Escape gives the focus back to the
  // tray). Without them the document works as well.
  static void watch_keys(DocumentState& state) {
    std::weak_ptr<DocumentState> weak = state.weak_from_this();
    auto keys = make_handler<wv2::Controller*, wv2::AcceleratorKeyPressedEventArgs*>(
        wv2::kIidAcceleratorKeyPressedEventHandler,
        [weak](wv2::Controller*, wv2::AcceleratorKeyPressedEventArgs* args) {
          // The browser waits for this answer: note the key and return.
          auto live = weak.lock();
          int kind = -1;
          UINT key = 0;
          // Key releases are ignored, so one press is reported on its way down and not again on
          // its way up. System key downs are those pressed with Alt held. The event is not marked
          // as handled, so the document still gets the key.
          if (!live || FAILED(args->lpVtbl->get_KeyEventKind(args, &kind)) ||
              (kind != wv2::kKeyEventKindKeyDown && kind != wv2::kKeyEventKindSystemKeyDown) ||
              FAILED(args->lpVtbl->get_VirtualKey(args, &key))) {
            return S_OK;
          }
          live->events->key_down(live->setup.label, key);
          return S_OK;
        });
    auto* c = state.controller.get();
    wv2::EventRegistrationToken token{};
    if (HRESULT hr = c->lpVtbl->add_AcceleratorKeyPressed(c, keys.get(), &token); FAILED(hr)) {
      kLog.debug("the {} window hears no keys: {}", state.setup.label, hresult_text(hr));
    }
  }

  // Applies the settings, then registers every handler, then adds the startup script that leads to
  // navigation. The order matters: the first request for the document is answered by the resource
  // handler, so it must be in place before Navigate. A failed registration ends the setup, while
  // missing optional features only log a warning.
  static HRESULT configure(DocumentState& state) {
    auto* wv = state.webview.get();
    ComRef<wv2::Settings> settings;
    if (HRESULT hr = wv->lpVtbl->get_Settings(wv, settings.put()); FAILED(hr)) return hr;
    if (settings) {
      auto* s = settings.get();
      const BOOL tools = state.developer_tools ? TRUE : FALSE;
      // Without web messages the document could not send commands or window operations to
      // receive().
      s->lpVtbl->put_IsWebMessageEnabled(s, TRUE);
      s->lpVtbl->put_AreDevToolsEnabled(s, tools);
      s->lpVtbl->put_AreDefaultContextMenusEnabled(s, tools);
      s->lpVtbl->put_AreDefaultScriptDialogsEnabled(s, FALSE);
      s->lpVtbl->put_IsStatusBarEnabled(s, FALSE);
      s->lpVtbl->put_AreHostObjectsAllowed(s, FALSE);
      s->lpVtbl->put_IsZoomControlEnabled(s, FALSE);
      s->lpVtbl->put_IsBuiltInErrorPageEnabled(s, FALSE);
      // The title bar support lives in a later settings interface that older runtimes lack. It is
      // queried only for windows that want drag regions, so other windows cause no warning.
      ComRef<wv2::Settings9> settings9;
      if (state.setup.drag_regions &&
          (FAILED(s->lpVtbl->QueryInterface(s, wv2::kIidSettings9,
                                            reinterpret_cast<void**>(settings9.put()))) ||
           !settings9 ||
           FAILED(settings9->lpVtbl->put_IsNonClientRegionSupportEnabled(settings9.get(), TRUE)))) {
        kLog.warn("this WebView2 runtime cannot move the {} window by its title bar",
                  state.setup.label);
      }
    }
    if (state.setup.transparent) {
      ComRef<wv2::Controller2> controller2;
      auto* c = state.controller.get();
      if (SUCCEEDED(c->lpVtbl->QueryInterface(c, wv2::kIidController2,
                                              reinterpret_cast<void**>(controller2.put()))) &&
          controller2) {
        // Alpha 0 lets what lies behind the webview show wherever the page paints nothing.
        controller2->lpVtbl->put_DefaultBackgroundColor(controller2.get(), wv2::Color{0, 0, 0, 0});
      } else {
        kLog.warn("this WebView2 runtime cannot make the {} window transparent", state.setup.label);
      }
    }

    std::weak_ptr<DocumentState> weak = state.weak_from_this();
    auto resources = make_handler<wv2::CoreWebView2*, wv2::WebResourceRequestedEventArgs*>(
        wv2::kIidWebResourceRequestedEventHandler,
        [weak](wv2::CoreWebView2*, wv2::WebResourceRequestedEventArgs* args) {
          if (auto live = weak.lock()) serve(*live, args);
          return S_OK;
        });
    // The filter has to be added as well as the handler: WebView2 raises the event only for
    // addresses that match a filter. The star covers every path below the origin.
    const std::wstring filter = widen(origin_prefix()) + L"*";
    if (HRESULT hr = wv->lpVtbl->AddWebResourceRequestedFilter(wv, filter.c_str(),
                                                               wv2::kWebResourceContextAll);
        FAILED(hr)) {
      return hr;
    }
    // One token is reused for all registrations and overwritten each time. The handlers are not
    // removed singly; they stay for the life of the webview.
    wv2::EventRegistrationToken t{};
    if (HRESULT hr = wv->lpVtbl->add_WebResourceRequested(wv, resources.get(), &t); FAILED(hr))
      return hr;

    auto navigation = make_handler<wv2::CoreWebView2*, wv2::NavigationStartingEventArgs*>(
        wv2::kIidNavigationStartingEventHandler,
        [](wv2::CoreWebView2*, wv2::NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          args->lpVtbl->get_Uri(args, &uri);
          const std::string address = take(uri);
          // An address that could not be read is empty here and is cancelled too. The document's
          // first navigation passes because document_address() builds on the same prefix.
          if (!ours(address)) {
            kLog.warn("refused to leave the document for {}", address);
            args->lpVtbl->put_Cancel(args, TRUE);
          }
          return S_OK;
        });
    if (HRESULT hr = wv->lpVtbl->add_NavigationStarting(wv, navigation.get(), &t); FAILED(hr))
      return hr;
    // The same handler also watches frames, so an embedded frame cannot load a page from elsewhere
    // either.
    if (HRESULT hr = wv->lpVtbl->add_FrameNavigationStarting(wv, navigation.get(), &t); FAILED(hr))
      return hr;

    auto windows = make_handler<wv2::CoreWebView2*, wv2::NewWindowRequestedEventArgs*>(
        wv2::kIidNewWindowRequestedEventHandler,
        [](wv2::CoreWebView2*, wv2::NewWindowRequestedEventArgs* args) {
          LPWSTR uri = nullptr;
          args->lpVtbl->get_Uri(args, &uri);
          kLog.warn("refused to open a window for {}", take(uri));
          args->lpVtbl->put_Handled(args, TRUE);  // handled, and no window given: none opens
          return S_OK;
        });
    if (HRESULT hr = wv->lpVtbl->add_NewWindowRequested(wv, windows.get(), &t); FAILED(hr))
      return hr;

    auto messages = make_handler<wv2::CoreWebView2*, wv2::WebMessageReceivedEventArgs*>(
        wv2::kIidWebMessageReceivedEventHandler,
        [weak](wv2::CoreWebView2*, wv2::WebMessageReceivedEventArgs* args) {
          if (auto live = weak.lock()) receive(*live, args);
          return S_OK;
        });
    if (HRESULT hr = wv->lpVtbl->add_WebMessageReceived(wv, messages.get(), &t); FAILED(hr))
      return hr;

    // The document learns its window's label before any of its scripts run;
    // it navigates once the runtime has taken that script.
    const std::string script =
        "window.__AMBRELLE__=Object.freeze({label:" + dump(json(state.setup.label)) +
        ",platform:\"windows\"});";
    auto added = make_handler<HRESULT, LPCWSTR>(
        wv2::kIidAddScriptCompletedHandler, [weak](HRESULT hr, LPCWSTR) {
          auto live = weak.lock();
          if (!live || !live->webview) return S_OK;
          if (FAILED(hr)) {
            live->fail_with("preparing its document", hr);
            return S_OK;
          }
          auto* webview = live->webview.get();
          // Navigation waits for this completion because a script added after a page has begun
          // loading would miss that page.
          if (HRESULT went =
                  webview->lpVtbl->Navigate(webview, document_address(live->setup.route).c_str());
              FAILED(went)) {
            live->fail_with("opening its document", went);
          }
          return S_OK;
        });
    // A refusal given at once goes back to controller_made() as a setup failure; one that comes
    // later is reported by the handler above.
    return wv->lpVtbl->AddScriptToExecuteOnDocumentCreated(wv, widen(script).c_str(), added.get());
  }

  // The embedded document's files, from memory; anything else under the
  // origin is not found. Requests elsewhere never reach here (the filter).
  static void serve(DocumentState& state, wv2::WebResourceRequestedEventArgs* args) {
    ComRef<wv2::WebResourceRequest> request;
    if (FAILED(args->lpVtbl->get_Request(args, request.put())) || !request) return;
    LPWSTR raw = nullptr;
    request->lpVtbl->get_Uri(request.get(), &raw);
    const std::string uri = take(raw);
    // Returning without setting a response leaves the request to WebView2's ordinary handling.
    if (!ours(uri)) return;
    std::string path = uri.substr(origin_prefix().size());
    // Query and fragment do not name a file: "index.html?x=1" is looked up as "index.html". With
    // neither present, find_first_of gives npos and the whole path stays.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    const auto asset = ui_asset(path);
    auto* env = state.environment.get();
    ComRef<wv2::WebResourceResponse> response;
    if (!asset) {
      kLog.debug("the document asked for {}, which it does not have", path);
      env->lpVtbl->CreateWebResourceResponse(env, nullptr, 404, L"Not Found",
                                             L"Cache-Control: no-store", response.put());
    } else {
      // The stream gets its own copy of the bytes. The response takes its own reference to the
      // stream, so the one held here is released below.
      IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                          static_cast<UINT>(asset->bytes.size()));
      std::string headers = "Content-Type: " + std::string(asset->content_type) +
                            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
      // The policy is sent with the page, since it governs a document and the scripts, styles and
      // images that document loads.
      if (asset->path == "index.html")
        headers += "\r\nContent-Security-Policy: " + std::string(kDocumentPolicy);
      env->lpVtbl->CreateWebResourceResponse(env, stream, 200, L"OK", widen(headers).c_str(),
                                             response.put());
      if (stream != nullptr) stream->Release();
    }
    if (response) args->lpVtbl->put_Response(args, response.get());
  }

  // One message from the document, in the bridge's protocol.
  static void receive(DocumentState& state, wv2::WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    // The source is the address of the page that sent the message. It is checked before the body
    // is read, so nothing from a foreign page is parsed.
    args->lpVtbl->get_Source(args, &source);
    const std::string from = take(source);
    if (!ours(from)) {
      kLog.warn("ignoring a message from {}", from);
      return;
    }
    LPWSTR raw = nullptr;
    if (FAILED(args->lpVtbl->get_WebMessageAsJson(args, &raw))) return;
    const std::string message = take(raw);
    // Nesting depth is checked on the raw text before the parser sees it. Too deep and malformed
    // both end as a discarded value, and parsing is told not to throw, as an exception must not
    // leave a COM callback.
    const json m = json_depth_within(message) ? json::parse(message, nullptr, false)
                                              : json(json::value_t::discarded);
    // The order of these tests matters: indexing a const object by a missing key is undefined in
    // nlohmann, so contains() must come before m["kind"].
    if (m.is_discarded() || !m.is_object() || !m.contains("kind") || !m["kind"].is_string()) {
      kLog.debug("ignoring a message that is not a JSON object with a kind");
      return;
    }
    const DocumentRequest request = read_document_frame(m);
    if (const auto* op = std::get_if<WindowOp>(&request)) {
      state.events->window_op(state.setup.label, *op);
      return;
    }
    const auto* call = std::get_if<DocumentCall>(&request);
    // A frame that is neither a window operation nor a call is dropped without a reply.
    if (call == nullptr) return;
    std::weak_ptr<DocumentState> weak = state.weak_from_this();
    DocumentEvents* events = state.events;
    events->command(
        document_invocation(*call, state.setup.label, [weak, events](std::string frame) {
          events->post([weak, frame = std::move(frame)] {
            if (auto live = weak.lock()) (void)post_json(*live, frame);
          });
        }));
  }

  std::shared_ptr<DocumentState> state_;
};

}  // namespace

// The result is not null even when creation failed at once; the caller learns of that through
// failed() or the posted event.
std::unique_ptr<DocumentHost> make_webview_document(ComRef<wv2::Environment> environment,
                                                    HWND window, DocumentSetup setup,
                                                    DocumentEvents& events, bool developer_tools) {
  return std::make_unique<WebViewDocument>(std::move(environment), window, std::move(setup), events,
                                           developer_tools);
}

// "#/panel" and an empty route both need the page named first, giving "index.html#/panel" and
// "index.html" under the origin. Any other route, such as "other.html", is appended as it stands.
std::wstring document_address(std::string_view route) {
  std::string address = origin_prefix();
  if (route.empty() || route.starts_with('#')) address += "index.html";
  address += route;
  return widen(address);
}

}  // namespace ambrelle::win
