// A stand-in for WebView2Loader.dll and the runtime behind it, built from our
// own declarations (framework/windows/webview2.hpp): the environment, one
// controller + webview + settings per window, the event arguments the runtime
// hands to its handlers, and responses. It renders nothing, but like the
// runtime it puts a child window of its own over the host window's area it
// is given, which takes the mouse there. It records what the host asked of
// it and lets the test act as the document and its user: send web messages,
// navigate, open windows, request resources, press keys. Each creation step
// can be made to fail. Built twice: as WebView2Loader.dll with the loader's
// entry point, and (AMBRELLE_STANDIN_RUNTIME) as the installed runtime's
// EmbeddedBrowserWebView.dll with the runtime's own.
//
// Threading: the host calls in on its main thread, and completions are
// delivered there later through a hidden window of the stand-in's own, as the
// runtime does. The test's exports that act as the document must be called
// on that thread too (the test posts them to the loop); the reports may be
// read from any thread (one mutex guards the records).

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/windows/webview2.hpp"
#include "support/windows/wide_text.hpp"

namespace {

using namespace ambrelle::win;
using nlohmann::json;

// Not recursive: failing() and record() both take it, so code that already holds it must read or
// change the records directly, as standin_report and standin_reset do, or end its scope first, as
// create_environment does before it asks failing().
std::mutex records_mutex;
std::string fail_step;  // guarded by records_mutex

// One step at a time can fail, matched by its whole name, so "controller" does not also trigger
// "controller-async". The plain names fail within the call; the "-async" ones and "script" let the
// call succeed and report the failure to the completion handler.
bool failing(const char* step) {
  std::lock_guard lock(records_mutex);
  return fail_step == step;
}

HRESULT STDMETHODCALLTYPE not_implemented(void*) {
  return E_NOTIMPL;
}

// Every slot of a table, filled with not_implemented before the used ones are set.
template <typename Vtbl>
Vtbl blank_table() {
  // Left uninitialised because the loop writes every slot. That holds as long as Vtbl contains
  // nothing but function pointers, nested base tables included: the struct is walked as a plain
  // array of pointers, and any other member would be overwritten with a function's address.
  Vtbl table;
  void** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&not_implemented);
  }
  return table;
}

// Strings handed out through COM getters belong to the caller, who frees them with CoTaskMemFree,
// hence that allocator and a fresh copy for each call. The added 1 is the terminator: with
// two-byte wchar_t, a text of 5 characters takes 12 bytes.
LPWSTR task_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

#ifdef AMBRELLE_STANDIN_RUNTIME
constexpr const wchar_t* kLaterClass = L"WebView2StandInRuntime";
constexpr const wchar_t* kChildClass = L"WebView2StandInRuntimeChild";
#else
constexpr const wchar_t* kLaterClass = L"WebView2StandIn";
constexpr const wchar_t* kChildClass = L"WebView2StandInChild";
#endif

// Later, on the thread that called (the runtime's completions are never
// called back within the call that asked for them).
void later(std::function<void()> task) {
  // Created by the first call and owned by the thread that made it, which is where each task then
  // runs. So the first call must come from the host's main thread, and that thread must pump
  // messages or no completion arrives.
  static HWND window = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_APP) {
        // Takes over the heap copy that later() posted, so the task and all it captured are freed
        // once it has run.
        std::unique_ptr<std::function<void()>> posted(reinterpret_cast<std::function<void()>*>(l));
        (*posted)();
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    };
    // Each form's own class: both may be loaded in one process.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&later), &c.hInstance);
    c.lpszClassName = kLaterClass;
    RegisterClassW(&c);
    return CreateWindowExW(0, kLaterClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance,
                           nullptr);
  }();
  // The task has to outlive this call, so it moves to the heap and its address travels in the
  // message's LPARAM; from here on the window procedure owns it.
  PostMessageW(window, WM_APP, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// A COM object whose interface pointer is `face` and whose life is counted.
// No virtual members: the interface pointer must be the object's address.
template <typename Face>
struct Counted {
  // Must stay the first member: self() turns a pointer to it straight back into a pointer to the
  // whole object.
  Face face;
  // Starts at 1 for whoever created the object. The exports that make event arguments give that
  // reference back after the handlers ran; a response's goes to the host that asked for it.
  std::atomic<ULONG> refs{1};
};

// Goes back from the interface pointer in two steps: face to Counted, which share an address, then
// down to the derived Object. Nothing is checked at run time, so the pointer must come from an
// Object of exactly this type.
template <typename Object, typename Face>
Object* self(Face* face) {
  return static_cast<Object*>(reinterpret_cast<Counted<Face>*>(face));
}

template <typename Object, typename Face>
ULONG STDMETHODCALLTYPE add_ref(Face* face) {
  return ++self<Object>(face)->refs;
}
// The count is decremented once and kept in a local: only the caller that reaches zero deletes,
// and the object is not touched again afterwards.
template <typename Object, typename Face>
ULONG STDMETHODCALLTYPE release(Face* face) {
  Object* object = self<Object>(face);
  const ULONG left = --object->refs;
  if (left == 0) delete object;
  return left;
}
// Each of these objects has a single interface, so IUnknown and its own kIid give the same
// pointer. Success adds a reference that the caller must release; any other id sets the result to
// null, as COM requires.
template <typename Object, typename Face>
HRESULT STDMETHODCALLTYPE query(Face* face, REFIID riid, void** out) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Object::kIid)) {
    *out = face;
    add_ref<Object>(face);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------- records --

struct Record {
  // The host window's handle as a number, so that it can go into the JSON report.
  long long parent = 0;
  std::string navigated;
  std::vector<std::string> scripts;
  std::vector<std::string> filters;
  json settings = json::object();
  json background;  // null until set
  std::vector<std::string> posted;
  // Null until the host sets bounds, then the four edges [left, top, right, bottom], not a width
  // and height.
  json bounds;
  bool visible = false;
  bool closed = false;
  int focus_moves = 0;
};
// One entry per webview, at the same index as in `webviews`. An entry stays after its controller
// is closed, so the test can still read it, until standin_reset clears them all.
std::vector<Record> records;   // guarded by records_mutex
std::string user_data_folder;  // guarded by records_mutex
// How the environment was asked for: "loader", or "runtime <kind>" with
// " shared" when a running browser may be reused. Guarded by records_mutex.
std::string entry_point;

// Runs `change` while holding the lock, so it must do no more than edit the record: calling
// failing() or record() from inside it would lock the mutex a second time. Window calls are made
// after it returns for the same reason.
template <typename F>
void record(std::size_t index, F&& change) {
  std::lock_guard lock(records_mutex);
  change(records[index]);
}

// --------------------------------------------------------------- handlers --

template <typename A, typename B>
struct Handlers {
  // Each entry holds a reference of its own, taken in add() and given back by the destructor, so
  // the host may release its handler right after registering it.
  std::vector<wv2::Handler<A, B>*> all;
  HRESULT add(wv2::Handler<A, B>* handler, wv2::EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    all.push_back(handler);
    // The token is the handler's position counted from 1: the third one added gets 3. None of the
    // tables here sets a function that takes a token back, so handlers stay until the webview is
    // deleted.
    if (token != nullptr) token->value = static_cast<std::int64_t>(all.size());
    return S_OK;
  }
  // Handlers run one after another in the order they were added, within this call. They must not
  // add to the same list meanwhile, since growing the vector would invalidate the loop.
  void call(A a, B b) {
    for (auto* h : all) h->lpVtbl->Invoke(h, a, b);
  }
  ~Handlers() {
    for (auto* h : all) h->lpVtbl->Release(h);
  }
};

// ------------------------------------------------------------- event args --

struct NavigationArgs : Counted<wv2::NavigationStartingEventArgs> {
  static constexpr const GUID& kIid = wv2::kIidNavigationStartingEventArgs;
  std::wstring uri;
  // Written by the host through put_Cancel and read by standin_navigate once all handlers
  // returned. With several handlers the last value set wins.
  BOOL cancel = FALSE;
  NavigationArgs() {
    // One table serves all instances and is built when the first is constructed. It must be
    // static: every object, and every host holding one, keeps a pointer to it. The other argument
    // types below follow the same pattern.
    static const auto table = [] {
      auto t = blank_table<wv2::NavigationStartingEventArgsVtbl>();
      t.QueryInterface = &query<NavigationArgs>;
      t.AddRef = &add_ref<NavigationArgs>;
      t.Release = &release<NavigationArgs>;
      t.get_Uri = [](wv2::NavigationStartingEventArgs* f, LPWSTR* out) {
        *out = task_string(self<NavigationArgs>(f)->uri);
        return S_OK;
      };
      t.put_Cancel = [](wv2::NavigationStartingEventArgs* f, BOOL value) {
        self<NavigationArgs>(f)->cancel = value;
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct NewWindowArgs : Counted<wv2::NewWindowRequestedEventArgs> {
  static constexpr const GUID& kIid = wv2::kIidNewWindowRequestedEventArgs;
  std::wstring uri;
  // Set through put_Handled and read back by standin_new_window after the handlers ran; it stays
  // FALSE when no handler claims the window.
  BOOL handled = FALSE;
  NewWindowArgs() {
    static const auto table = [] {
      auto t = blank_table<wv2::NewWindowRequestedEventArgsVtbl>();
      t.QueryInterface = &query<NewWindowArgs>;
      t.AddRef = &add_ref<NewWindowArgs>;
      t.Release = &release<NewWindowArgs>;
      t.get_Uri = [](wv2::NewWindowRequestedEventArgs* f, LPWSTR* out) {
        *out = task_string(self<NewWindowArgs>(f)->uri);
        return S_OK;
      };
      t.put_Handled = [](wv2::NewWindowRequestedEventArgs* f, BOOL value) {
        self<NewWindowArgs>(f)->handled = value;
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct KeyArgs : Counted<wv2::AcceleratorKeyPressedEventArgs> {
  static constexpr const GUID& kIid = wv2::kIidAcceleratorKeyPressedEventArgs;
  // Key down unless standin_key sets another kind before the handlers are called.
  int kind = wv2::kKeyEventKindKeyDown;
  UINT key = 0;
  KeyArgs() {
    static const auto table = [] {
      auto t = blank_table<wv2::AcceleratorKeyPressedEventArgsVtbl>();
      t.QueryInterface = &query<KeyArgs>;
      t.AddRef = &add_ref<KeyArgs>;
      t.Release = &release<KeyArgs>;
      t.get_KeyEventKind = [](wv2::AcceleratorKeyPressedEventArgs* f, int* out) {
        *out = self<KeyArgs>(f)->kind;
        return S_OK;
      };
      t.get_VirtualKey = [](wv2::AcceleratorKeyPressedEventArgs* f, UINT* out) {
        *out = self<KeyArgs>(f)->key;
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct MessageArgs : Counted<wv2::WebMessageReceivedEventArgs> {
  static constexpr const GUID& kIid = wv2::kIidWebMessageReceivedEventArgs;
  // `message` is handed to the host exactly as the test gave it, through get_WebMessageAsJson. It
  // therefore has to be JSON text already: a message that is a plain string needs its quotes.
  std::wstring source, message;
  MessageArgs() {
    static const auto table = [] {
      auto t = blank_table<wv2::WebMessageReceivedEventArgsVtbl>();
      t.QueryInterface = &query<MessageArgs>;
      t.AddRef = &add_ref<MessageArgs>;
      t.Release = &release<MessageArgs>;
      t.get_Source = [](wv2::WebMessageReceivedEventArgs* f, LPWSTR* out) {
        *out = task_string(self<MessageArgs>(f)->source);
        return S_OK;
      };
      t.get_WebMessageAsJson = [](wv2::WebMessageReceivedEventArgs* f, LPWSTR* out) {
        *out = task_string(self<MessageArgs>(f)->message);
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct Request : Counted<wv2::WebResourceRequest> {
  static constexpr const GUID& kIid = wv2::kIidWebResourceRequest;
  // Filled in by standin_request through ResourceArgs before any handler can see it.
  std::wstring uri;
  Request() {
    static const auto table = [] {
      auto t = blank_table<wv2::WebResourceRequestVtbl>();
      t.QueryInterface = &query<Request>;
      t.AddRef = &add_ref<Request>;
      t.Release = &release<Request>;
      t.get_Uri = [](wv2::WebResourceRequest* f, LPWSTR* out) {
        *out = task_string(self<Request>(f)->uri);
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct Response : Counted<wv2::WebResourceResponse> {
  static constexpr const GUID& kIid = wv2::kIidWebResourceResponse;
  // These fields have no getters in the table: the host gives them when it creates the response,
  // and standin_request reads them straight from the object.
  int status = 0;
  std::string reason, headers, body;
  Response() {
    static const auto table = [] {
      auto t = blank_table<wv2::WebResourceResponseVtbl>();
      t.QueryInterface = &query<Response>;
      t.AddRef = &add_ref<Response>;
      t.Release = &release<Response>;
      return t;
    }();
    face.lpVtbl = &table;
  }
};

struct ResourceArgs : Counted<wv2::WebResourceRequestedEventArgs> {
  static constexpr const GUID& kIid = wv2::kIidWebResourceRequestedEventArgs;
  // Created along with the arguments, whose destructor gives back this first reference. A host
  // that called get_Request has one of its own and may keep the request longer.
  Request* request = new Request;
  // Null until a handler answers, which is how standin_request tells an unanswered request from an
  // answered one.
  Response* response = nullptr;
  ResourceArgs() {
    static const auto table = [] {
      auto t = blank_table<wv2::WebResourceRequestedEventArgsVtbl>();
      t.QueryInterface = &query<ResourceArgs>;
      t.AddRef = &add_ref<ResourceArgs>;
      t.Release = &release<ResourceArgs>;
      t.get_Request = [](wv2::WebResourceRequestedEventArgs* f, wv2::WebResourceRequest** out) {
        auto* asked = self<ResourceArgs>(f)->request;
        add_ref<Request>(&asked->face);
        *out = &asked->face;
        return S_OK;
      };
      // Keeps a reference of its own, so the host may release the response straight after. A
      // second answer replaces the first. `given` is cast without a check and must be an object
      // that CreateWebResourceResponse made.
      t.put_Response = [](wv2::WebResourceRequestedEventArgs* f, wv2::WebResourceResponse* given) {
        auto* args = self<ResourceArgs>(f);
        if (args->response != nullptr) release<Response>(&args->response->face);
        add_ref<Response>(given);
        args->response = self<Response>(given);
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
  ~ResourceArgs() {
    release<Request>(&request->face);
    if (response != nullptr) release<Response>(&response->face);
  }
};

// ---------------------------------------------------------------- webview --

// The webview's own window over the host's area it is given (main thread).
HWND make_child(HWND parent) {
  static const HINSTANCE module = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    // Finds the module this very function lives in, so that the class and its windows belong to
    // the DLL and not to the program that loaded it. The reference count is left alone, so there
    // is nothing to free.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&make_child), &c.hInstance);
    c.lpszClassName = kChildClass;
    RegisterClassW(&c);
    return c.hInstance;
  }();
  // Without a real host window there is no child, yet the controller is still created. The later
  // show, move and close calls then get a null handle and have no window to act on.
  if (!IsWindow(parent)) return nullptr;
  // Starts empty and hidden (no WS_VISIBLE): it covers nothing until the host has called both
  // put_Bounds and put_IsVisible.
  return CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                         nullptr, module, nullptr);
}

// One window's controller, webview and settings: three interfaces of one object.
struct WebView {
  // The three faces must all have this layout, a table pointer followed by the owner, because of()
  // reads the owner from any of them at the same offset.
  struct ControllerFace {
    const wv2::Controller2Vtbl* lpVtbl;
    WebView* owner;
  } controller;
  struct WebViewFace {
    const wv2::CoreWebView2Vtbl* lpVtbl;
    WebView* owner;
  } webview;
  struct SettingsFace {
    const wv2::Settings9Vtbl* lpVtbl;
    WebView* owner;
  } settings;
  // Shared by the three faces: a reference to the settings or the webview keeps the controller
  // alive too. The first one belongs to the `webviews` list and is dropped by standin_reset.
  std::atomic<ULONG> refs{1};
  // The place of this webview's entry in `records`, set when the controller is created.
  std::size_t index = 0;
  HWND child = nullptr;  // main thread only
  Handlers<wv2::Controller*, wv2::AcceleratorKeyPressedEventArgs*> keys;
  Handlers<wv2::CoreWebView2*, wv2::NavigationStartingEventArgs*> navigation, frame_navigation;
  Handlers<wv2::CoreWebView2*, wv2::NewWindowRequestedEventArgs*> new_windows;
  Handlers<wv2::CoreWebView2*, wv2::WebMessageReceivedEventArgs*> messages;
  Handlers<wv2::CoreWebView2*, wv2::WebResourceRequestedEventArgs*> resources;

  WebView();
  wv2::Controller* as_controller() { return reinterpret_cast<wv2::Controller*>(&controller); }
  wv2::CoreWebView2* as_webview() { return reinterpret_cast<wv2::CoreWebView2*>(&webview); }

  // The faces lie at different offsets, so the owner is read and not computed. With 8-byte
  // pointers the webview face starts 16 bytes into the object, and its owner is at 24, just as the
  // controller's is 8 bytes after its start at 0.
  template <typename Face>
  static WebView* of(Face* face) {
    return reinterpret_cast<ControllerFace*>(face)->owner;  // every face: table, then owner
  }
  ULONG add() { return ++refs; }
  // The last release deletes the object, and with it the handler lists, which release the host's
  // handlers.
  ULONG drop() {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  // IUnknown gives the controller face whichever face was asked, since COM compares objects by
  // that pointer. The newer controller and settings ids share a face with the older ones, because
  // the older table is the first part of the newer. Unlisted ids get E_NOINTERFACE, so the host
  // sees no later webview interface.
  HRESULT ask(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, wv2::kIidController) ||
        IsEqualIID(riid, wv2::kIidController2)) {
      *out = &controller;
    } else if (IsEqualIID(riid, wv2::kIidCoreWebView2)) {
      *out = &webview;
    } else if (IsEqualIID(riid, wv2::kIidSettings) || IsEqualIID(riid, wv2::kIidSettings9)) {
      *out = &settings;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add();
    return S_OK;
  }
};

// Sets the three IUnknown functions in a table that must be called `t` where the macro is used.
// The controller writes them out by hand because its table is reached as `b`.
#define STANDIN_UNKNOWN(Face)                               \
  t.QueryInterface = [](Face* f, REFIID riid, void** out) { \
    return WebView::of(f)->ask(riid, out);                  \
  };                                                        \
  t.AddRef = [](Face* f) { return WebView::of(f)->add(); }; \
  t.Release = [](Face* f) { return WebView::of(f)->drop(); }

// A setting the host never touched has no key in the report, so the test can tell "switched off"
// from "left alone".
void setting(wv2::Settings* f, const char* name, BOOL value) {
  record(WebView::of(f)->index, [&](Record& r) { r.settings[name] = value != FALSE; });
}

WebView::WebView() {
  static const auto controller_table = [] {
    auto t = blank_table<wv2::Controller2Vtbl>();
    auto& b = t.base;
    b.QueryInterface = [](wv2::Controller* f, REFIID riid, void** out) {
      return WebView::of(f)->ask(riid, out);
    };
    b.AddRef = [](wv2::Controller* f) { return WebView::of(f)->add(); };
    b.Release = [](wv2::Controller* f) { return WebView::of(f)->drop(); };
    b.put_IsVisible = [](wv2::Controller* f, BOOL visible) {
      record(WebView::of(f)->index, [&](Record& r) { r.visible = visible != FALSE; });
      // SW_SHOWNA shows the child without activating it. The call is made after record() has let
      // go of the lock, as it sends window messages before it returns.
      ShowWindow(WebView::of(f)->child, visible ? SW_SHOWNA : SW_HIDE);
      return S_OK;
    };
    b.put_Bounds = [](wv2::Controller* f, RECT bounds) {
      record(WebView::of(f)->index, [&](Record& r) {
        r.bounds = json::array({bounds.left, bounds.top, bounds.right, bounds.bottom});
      });
      // Turns edges into a position and size: bounds of 10, 20, 110, 70 place the child at 10, 20
      // with a width of 100 and a height of 50. The coordinates are relative to the host window,
      // the child's parent.
      SetWindowPos(WebView::of(f)->child, nullptr, bounds.left, bounds.top,
                   bounds.right - bounds.left, bounds.bottom - bounds.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return S_OK;
    };
    b.add_AcceleratorKeyPressed = [](wv2::Controller* f, wv2::AcceleratorKeyPressedEventHandler* h,
                                     wv2::EventRegistrationToken* token) {
      return WebView::of(f)->keys.add(h, token);
    };
    b.MoveFocus = [](wv2::Controller* f, int) {
      record(WebView::of(f)->index, [&](Record& r) { ++r.focus_moves; });
      return S_OK;
    };
    b.NotifyParentWindowPositionChanged = [](wv2::Controller*) { return S_OK; };
    b.Close = [](wv2::Controller* f) {
      record(WebView::of(f)->index, [&](Record& r) { r.closed = true; });
      // The handle is cleared before the window is destroyed, so closing twice destroys it once,
      // and later calls on the controller find null and not a dead handle.
      if (HWND own = std::exchange(WebView::of(f)->child, nullptr)) DestroyWindow(own);
      return S_OK;
    };
    // The "webview" step fails here, after the controller itself was delivered. On success the
    // caller receives a reference, counted on the shared object.
    b.get_CoreWebView2 = [](wv2::Controller* f, wv2::CoreWebView2** out) {
      if (failing("webview")) return E_FAIL;
      WebView* v = WebView::of(f);
      v->add();
      *out = v->as_webview();
      return S_OK;
    };
    t.put_DefaultBackgroundColor = [](wv2::Controller2* f, wv2::Color c) {
      record(WebView::of(f)->index, [&](Record& r) {
        r.background = json::array({c.A, c.R, c.G, c.B});
      });
      return S_OK;
    };
    return t;
  }();
  static const auto webview_table = [] {
    auto t = blank_table<wv2::CoreWebView2Vtbl>();
    STANDIN_UNKNOWN(wv2::CoreWebView2);
    t.get_Settings = [](wv2::CoreWebView2* f, wv2::Settings** out) {
      if (failing("settings")) return E_FAIL;
      WebView* v = WebView::of(f);
      v->add();
      *out = reinterpret_cast<wv2::Settings*>(&v->settings);
      return S_OK;
    };
    // Only notes the address, replacing an earlier one. No navigation event follows from it; the
    // test raises those itself with standin_navigate.
    t.Navigate = [](wv2::CoreWebView2* f, LPCWSTR uri) {
      if (failing("navigate")) return E_FAIL;
      record(WebView::of(f)->index, [&](Record& r) { r.navigated = narrow(uri); });
      return S_OK;
    };
    t.add_NavigationStarting = [](wv2::CoreWebView2* f, wv2::NavigationStartingEventHandler* h,
                                  wv2::EventRegistrationToken* token) {
      return WebView::of(f)->navigation.add(h, token);
    };
    t.add_FrameNavigationStarting = [](wv2::CoreWebView2* f, wv2::NavigationStartingEventHandler* h,
                                       wv2::EventRegistrationToken* token) {
      return WebView::of(f)->frame_navigation.add(h, token);
    };
    // The script is recorded even when the "script" step is set to fail, and the call still
    // returns S_OK: the failure reaches the host through its handler.
    t.AddScriptToExecuteOnDocumentCreated = [](wv2::CoreWebView2* f, LPCWSTR script,
                                               wv2::AddScriptCompletedHandler* done) {
      record(WebView::of(f)->index, [&](Record& r) { r.scripts.push_back(narrow(script)); });
      // Holds the handler until the posted task has run, since the host may release its own
      // reference as soon as this call returns. The outcome is also fixed now, so a later change
      // of the failing step does not alter it.
      done->lpVtbl->AddRef(done);
      const HRESULT hr = failing("script") ? E_FAIL : S_OK;
      later([done, hr] {
        done->lpVtbl->Invoke(done, hr, L"script-1");
        done->lpVtbl->Release(done);
      });
      return S_OK;
    };
    t.PostWebMessageAsJson = [](wv2::CoreWebView2* f, LPCWSTR text) {
      const std::string message = narrow(text);
      // Text that is not valid JSON is refused and leaves no trace in the record: a bare word
      // fails, the same word in quotes passes.
      if (!json::accept(message)) return E_INVALIDARG;
      record(WebView::of(f)->index, [&](Record& r) { r.posted.push_back(message); });
      return S_OK;
    };
    t.add_WebMessageReceived = [](wv2::CoreWebView2* f, wv2::WebMessageReceivedEventHandler* h,
                                  wv2::EventRegistrationToken* token) {
      return WebView::of(f)->messages.add(h, token);
    };
    t.add_NewWindowRequested = [](wv2::CoreWebView2* f, wv2::NewWindowRequestedEventHandler* h,
                                  wv2::EventRegistrationToken* token) {
      return WebView::of(f)->new_windows.add(h, token);
    };
    t.add_WebResourceRequested = [](wv2::CoreWebView2* f, wv2::WebResourceRequestedEventHandler* h,
                                    wv2::EventRegistrationToken* token) {
      return WebView::of(f)->resources.add(h, token);
    };
    // Keeps the address pattern and ignores the kind of resource. standin_request later compares
    // addresses with these patterns to decide whether the host is asked at all.
    t.AddWebResourceRequestedFilter = [](wv2::CoreWebView2* f, LPCWSTR uri, int) {
      record(WebView::of(f)->index, [&](Record& r) { r.filters.push_back(narrow(uri)); });
      return S_OK;
    };
    return t;
  }();
  static const auto settings_table = [] {
    auto full = blank_table<wv2::Settings9Vtbl>();
    // This function is in the extended part of the table, but the settings face is the same
    // object, so the cast still leads of() to the owner.
    full.put_IsNonClientRegionSupportEnabled = [](wv2::Settings9* f, BOOL v) {
      // setting() returns nothing; the comma makes S_OK the value of the expression, so each
      // setter fits on one line.
      return setting(reinterpret_cast<wv2::Settings*>(f), "nonClientRegions", v), S_OK;
    };
    auto& t = full.base;
    STANDIN_UNKNOWN(wv2::Settings);
    t.put_IsWebMessageEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "webMessages", v), S_OK;
    };
    t.put_AreDefaultScriptDialogsEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "scriptDialogs", v), S_OK;
    };
    t.put_IsStatusBarEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "statusBar", v), S_OK;
    };
    t.put_AreDevToolsEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "devTools", v), S_OK;
    };
    t.put_AreDefaultContextMenusEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "contextMenus", v), S_OK;
    };
    t.put_AreHostObjectsAllowed = [](wv2::Settings* f, BOOL v) {
      return setting(f, "hostObjects", v), S_OK;
    };
    t.put_IsZoomControlEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "zoomControl", v), S_OK;
    };
    t.put_IsBuiltInErrorPageEnabled = [](wv2::Settings* f, BOOL v) {
      return setting(f, "errorPage", v), S_OK;
    };
    return full;
  }();
  // Each face points back at this very object, so a WebView must not be copied or moved; it lives
  // on the heap and is passed around by pointer.
  controller = {&controller_table, this};
  webview = {&webview_table, this};
  settings = {&settings_table, this};
}

// Runs parallel to `records`: both grow together when a controller is created and are emptied
// together by standin_reset, so one index serves for both.
std::vector<WebView*> webviews;  // main thread only; each holds a reference

// ------------------------------------------------------------ environment --

struct Environment : Counted<wv2::Environment> {
  static constexpr const GUID& kIid = wv2::kIidEnvironment;
  Environment() {
    static const auto table = [] {
      auto t = blank_table<wv2::EnvironmentVtbl>();
      t.QueryInterface = &query<Environment>;
      t.AddRef = &add_ref<Environment>;
      t.Release = &release<Environment>;
      t.CreateCoreWebView2Controller = [](wv2::Environment*, HWND parent,
                                          wv2::ControllerCompletedHandler* done) {
        // Fails before anything is made: no webview, no record, and the handler is not called.
        if (failing("controller")) return E_FAIL;
        auto* view = new WebView;
        view->child = make_child(parent);
        {
          std::lock_guard lock(records_mutex);
          view->index = records.size();
          records.emplace_back();
          records.back().parent = reinterpret_cast<long long>(parent);
          webviews.push_back(view);
        }
        done->lpVtbl->AddRef(done);
        // In this case the webview and its record already exist and are counted by
        // standin_webview_count, although the host is given an error and a null controller.
        const bool fails = failing("controller-async");
        later([view, done, fails] {
          // The controller is passed without an extra reference, so a host that wants to keep it
          // must add one in its handler.
          done->lpVtbl->Invoke(done, fails ? E_FAIL : S_OK,
                               fails ? nullptr : view->as_controller());
          done->lpVtbl->Release(done);
        });
        return S_OK;
      };
      t.CreateWebResourceResponse = [](wv2::Environment*, IStream* content, int status,
                                       LPCWSTR reason, LPCWSTR headers,
                                       wv2::WebResourceResponse** out) {
        // Its first reference goes to the caller through `out`.
        auto* response = new Response;
        response->status = status;
        response->reason = narrow(reason);
        response->headers = narrow(headers);
        if (content != nullptr) {
          char buffer[4096];
          ULONG read = 0;
          // Reads from the stream's current position until it yields nothing or fails. A body of
          // 10000 bytes arrives as 4096, 4096 and 1808, then a read of 0 ends the loop. Without a
          // stream the body stays empty.
          while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
            response->body.append(buffer, read);
          }
        }
        *out = &response->face;
        return S_OK;
      };
      return t;
    }();
    face.lpVtbl = &table;
  }
};

// Null for a negative index or one past the end, which the exports must check. It reads `webviews`
// without the lock, hence their rule to run on the main thread.
WebView* view_at(int index) {
  return index >= 0 && static_cast<std::size_t>(index) < webviews.size()
             ? webviews[static_cast<std::size_t>(index)]
             : nullptr;
}

// Returns the size the whole text needs, terminator included, however much was copied. "hello"
// with a size of 4 writes "hel" and a terminator and returns 6, so the caller sees it was cut. A
// size of 0 writes nothing and just asks for the length.
int copy_out(const std::string& text, char* out, int size) {
  if (size <= 0) return static_cast<int>(text.size()) + 1;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(text.size()) + 1;
}

}  // namespace

static HRESULT create_environment(std::string entry, LPCWSTR user_data,
                                  wv2::EnvironmentCompletedHandler* done) {
  {
    // Noted before any failure is considered, so the test can see how the host asked even when the
    // creation fails.
    std::lock_guard lock(records_mutex);
    user_data_folder = user_data != nullptr ? narrow(user_data) : "";
    entry_point = std::move(entry);
  }
  // Fails within the call, with the code the real loader returns when no runtime is installed. The
  // handler is not called.
  if (failing("environment")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  done->lpVtbl->AddRef(done);
  const bool fails = failing("environment-async");
  later([done, fails] {
    // Made only when the completion is delivered. The reference from its creation is released
    // right after the handler returns, so a host that did not add its own loses the environment
    // there.
    auto* environment = fails ? nullptr : new Environment;
    done->lpVtbl->Invoke(done, fails ? E_FAIL : S_OK,
                         environment != nullptr ? &environment->face : nullptr);
    if (environment != nullptr) release<Environment>(&environment->face);
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

extern "C" {

#ifndef AMBRELLE_STANDIN_RUNTIME
// The loader's one documented entry point.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR, LPCWSTR user_data, IUnknown*,
                                             wv2::EnvironmentCompletedHandler* done) {
  // The other two arguments, the browser folder and the options, are not recorded.
  return create_environment("loader", user_data, done);
}
#else
// The runtime's own entry point, as EmbeddedBrowserWebView.dll offers it.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_kind,
                                                LPCWSTR user_data, IUnknown*,
                                                wv2::EnvironmentCompletedHandler* done) {
  // Builds the text that the report shows as "entry": kind 0 with the check for a running instance
  // gives "runtime 0 shared", without it "runtime 0".
  return create_environment(
      "runtime " + std::to_string(runtime_kind) + (check_running_instance ? " shared" : ""),
      user_data, done);
}
#endif

// The creation step that fails from now on: "environment", "environment-async",
// "controller", "controller-async", "webview", "settings", "script",
// "navigate"; "" for none. Forgets every webview made so far.
__declspec(dllexport) void standin_reset(const char* step) {
  // Held to the end, so a report read from another thread sees either the old state or the cleared
  // one. As this also changes `webviews`, it belongs on the main thread like the document exports.
  std::lock_guard lock(records_mutex);
  fail_step = step;
  records.clear();
  user_data_folder.clear();
  entry_point.clear();
  // Gives up the list's reference only. A webview some host still holds lives on until that host
  // releases it, but the test can no longer reach it by index, and new ones count from 0 again.
  for (WebView* view : webviews) view->drop();  // the hosts may hold theirs a while yet
  webviews.clear();
}

// Counts creations since the last reset, closed webviews and those whose controller was reported
// as failed included.
__declspec(dllexport) int standin_webview_count() {
  std::lock_guard lock(records_mutex);
  return static_cast<int>(records.size());
}

// What webview `index` was asked, as JSON text; the length it needs.
__declspec(dllexport) int standin_report(int index, char* out, int size) {
  std::lock_guard lock(records_mutex);
  // These two describe the environment and are present for any index, so the test can read them
  // with an index such as -1 before a webview exists.
  json report = {{"userDataFolder", user_data_folder}, {"entry", entry_point}};
  if (index >= 0 && static_cast<std::size_t>(index) < records.size()) {
    const Record& r = records[static_cast<std::size_t>(index)];
    report.update({{"parent", r.parent},
                   {"navigated", r.navigated},
                   {"scripts", r.scripts},
                   {"filters", r.filters},
                   {"settings", r.settings},
                   {"background", r.background},
                   {"posted", r.posted},
                   {"bounds", r.bounds},
                   {"visible", r.visible},
                   {"closed", r.closed},
                   {"focusMoves", r.focus_moves}});
  }
  return copy_out(report.dump(), out, size);
}

// The document of webview `index` sends a message (main thread).
__declspec(dllexport) void standin_document_sends(int index, const wchar_t* source,
                                                  const wchar_t* message) {
  WebView* view = view_at(index);
  if (view == nullptr) return;
  // Follows the course all these exports share: make the arguments, call the handlers, release the
  // first reference. A handler that wants the arguments for longer adds its own.
  auto* args = new MessageArgs;
  args->source = source;
  args->message = message;
  // No lock is held here, so a handler can call back into the webview, for instance to post a
  // reply, which takes the lock to record it.
  view->messages.call(view->as_webview(), &args->face);
  release<MessageArgs>(&args->face);
}

// The user presses or lets go of `key` in the document of webview `index`,
// a key the runtime tells the host of (main thread): `kind` is one of
// COREWEBVIEW2_KEY_EVENT_KIND.
__declspec(dllexport) void standin_key(int index, unsigned key, int kind) {
  WebView* view = view_at(index);
  if (view == nullptr) return;
  auto* args = new KeyArgs;
  args->key = key;
  args->kind = kind;
  // Keys are reported by the controller, not the webview, so the handlers receive that face as the
  // sender.
  view->keys.call(view->as_controller(), &args->face);
  release<KeyArgs>(&args->face);
}

// The document navigates (main thread); 1 when the host cancelled it.
__declspec(dllexport) int standin_navigate(int index, const wchar_t* uri, int in_frame) {
  WebView* view = view_at(index);
  // -1 keeps a wrong index apart from 0, a navigation the host let through.
  if (view == nullptr) return -1;
  auto* args = new NavigationArgs;
  args->uri = uri;
  (in_frame != 0 ? view->frame_navigation : view->navigation).call(view->as_webview(), &args->face);
  // Read before the release below, which may delete the arguments.
  const int cancelled = args->cancel != FALSE ? 1 : 0;
  release<NavigationArgs>(&args->face);
  return cancelled;
}

// The document opens a window (main thread); 1 when the host handled it.
__declspec(dllexport) int standin_new_window(int index, const wchar_t* uri) {
  WebView* view = view_at(index);
  if (view == nullptr) return -1;
  auto* args = new NewWindowArgs;
  args->uri = uri;
  view->new_windows.call(view->as_webview(), &args->face);
  const int handled = args->handled != FALSE ? 1 : 0;
  release<NewWindowArgs>(&args->face);
  return handled;
}

// The document requests `uri` (main thread), through the host's handlers when
// a filter it added covers the address: the response as JSON text
// {"status","reason","headers","body"}, status 0 when nobody answered.
__declspec(dllexport) int standin_request(int index, const wchar_t* uri, char* out, int size) {
  WebView* view = view_at(index);
  json answer = {{"status", 0}};
  if (view != nullptr) {
    // Stays false when no filter matches; the handlers are then not called and the answer keeps
    // its status of 0.
    bool covered = false;
    const std::string address = narrow(uri);
    {
      // Limited to this block because the handlers called below may record something and need the
      // lock themselves.
      std::lock_guard lock(records_mutex);
      for (const std::string& filter : records[view->index].filters) {
        // A final * is dropped and the rest compared as a prefix: "ab*" covers "abc" but not
        // "xabc". A * elsewhere in the pattern is taken literally.
        const std::string prefix =
            filter.ends_with("*") ? filter.substr(0, filter.size() - 1) : filter;
        covered = covered || address.starts_with(prefix);
      }
    }
    if (covered) {
      auto* args = new ResourceArgs;
      args->request->uri = uri;
      view->resources.call(view->as_webview(), &args->face);
      // Copied into the JSON before the release, since the arguments may hold the last reference
      // to the response.
      if (args->response != nullptr) {
        answer = {{"status", args->response->status},
                  {"reason", args->response->reason},
                  {"headers", args->response->headers},
                  {"body", args->response->body}};
      }
      release<ResourceArgs>(&args->face);
    }
  }
  // A body may hold bytes that are not valid UTF-8, on which dump() would throw by default. With
  // `replace` they become replacement characters, so a binary body does not come back byte for
  // byte.
  return copy_out(answer.dump(-1, ' ', false, json::error_handler_t::replace), out, size);
}

}  // extern "C"
