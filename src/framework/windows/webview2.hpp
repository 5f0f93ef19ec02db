/*
 * Lets the program drive the WebView2 browser control through plain tables of function pointers.
 * An entry point at the end delivers an Environment to a completion handler, the Environment
 * delivers a Controller the same way, and the Controller hands out the CoreWebView2, which in turn
 * hands out its Settings. Events travel back through Handler objects, whose argument objects carry
 * the details and take the program's answer. The declarations hold no mutable state, and the GUIDs
 * and slot positions are worked out and checked while compiling.
 */
#pragma once
// Our own declarations of the WebView2 interfaces we call and implement, in
// the C layout of COM (a pointer to a table of functions, `This` first).
// mingw-w64 ships no WebView2 header. Each table lists every slot up to the
// last one we use, in the order of the reference WebView2.h (SDK 1.0.x);
// slots we never call are typed as bare pointers. The static_asserts below
// pin the slot of every member we use and the GUID of every interface.

#include <windows.h>

#include <objidl.h>

#include <cstddef>
#include <cstdint>

namespace ambrelle::win::wv2 {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" to a GUID, at compile time.
consteval GUID guid(const char (&text)[37]) {
  // Reads `digits` hexadecimal characters from index `at`, most significant first. For "9434" the
  // value grows 0x9, 0x94, 0x943, 0x9434. The longest run asked for is 8 digits, which fits the 32
  // bits of Data1.
  auto hex = [&](int at, int digits) {
    unsigned long long value = 0;
    for (int i = at; i < at + digits; ++i) {
      const char c = text[i];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      // The function is consteval, so reaching a throw is a compile error at the place the literal
      // is written; nothing is thrown at run time. A dash inside a digit group ends here too.
      if (v < 0) throw "not a hexadecimal digit";
      value = value * 16 + static_cast<unsigned>(v);
    }
    return value;
  };
  // The parameter type already fixes the length at 36 characters and the terminator, so only the
  // four dashes need checking before the groups between them are read at fixed offsets.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "not a GUID";
  GUID g{};
  // The first three groups are numbers, not byte strings: they are stored in the machine's own
  // byte order, as COM expects.
  g.Data1 = static_cast<unsigned long>(hex(0, 8));
  g.Data2 = static_cast<unsigned short>(hex(9, 4));
  g.Data3 = static_cast<unsigned short>(hex(14, 4));
  // From here on the text is taken byte by byte in the order written. The fourth group fills the
  // first two bytes of Data4, without the swap a 16-bit number would get on a little-endian
  // machine.
  g.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  // The last group starts after the dash at 23: i = 0 reads characters 24 and 25 into Data4[2], i
  // = 5 reads 34 and 35 into Data4[7].
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return g;
}

// Compares field by field because the static_asserts below need a constant expression, which a
// memcmp of the two structures would not be.
constexpr bool same(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// Filled in by the add_ methods to name a registration. The matching remove_ slots are typed
// Unused here, so unregistering a handler means first giving its slot a real signature.
struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_COLOR
struct Color {
  // The order is part of the binary layout, with alpha first: opaque red is {255, 255, 0, 0}. The
  // structure is passed by value, so its size matters as well.
  BYTE A, R, G, B;
};

// The SDK's enumerations are passed as plain int in these signatures, which has the same size and
// calling convention.
constexpr int kWebResourceContextAll = 0;        // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
constexpr int kMoveFocusReasonProgrammatic = 0;  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
// COREWEBVIEW2_KEY_EVENT_KIND: the window message a key event came as.
constexpr int kKeyEventKindKeyDown = 0;        // WM_KEYDOWN
constexpr int kKeyEventKindKeyUp = 1;          // WM_KEYUP
// Windows uses the system messages for F10 and for keys pressed while Alt is held, so code that
// looks only for the plain kind misses those.
constexpr int kKeyEventKindSystemKeyDown = 2;  // WM_SYSKEYDOWN
constexpr int kKeyEventKindSystemKeyUp = 3;    // WM_SYSKEYUP

// The three slots that open every COM table. `Self` types the `This` argument, so passing a
// pointer to another interface does not compile. The last line has no semicolon; the place of use
// supplies it.
#define AMBRELLE_WV2_IUNKNOWN(Self)                                  \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                           \
  ULONG(STDMETHODCALLTYPE* Release)(Self*)

// A slot we never call.
using Unused = void*;

// Declared ahead because the handler aliases and the tables name each other's interfaces by
// pointer before the structures are complete.
struct Environment;
struct Controller;
struct Controller2;
struct CoreWebView2;
struct Settings;
struct Settings9;
struct AcceleratorKeyPressedEventArgs;
struct NavigationStartingEventArgs;
struct NewWindowRequestedEventArgs;
struct WebMessageReceivedEventArgs;
struct WebResourceRequestedEventArgs;
struct WebResourceRequest;
struct WebResourceResponse;

// Every handler interface: IUnknown and Invoke(This, A, B).
template <typename A, typename B>
struct Handler {
  // A and B are what Invoke receives after `This`. Completion handlers get the HRESULT of the
  // operation and then its result, so the first must be checked before the second is used; event
  // handlers get the sender and then the event's arguments.
  struct Vtbl {
    AMBRELLE_WV2_IUNKNOWN(Handler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(Handler*, A, B);
  };
  // The table pointer has to be the first member of whatever object implements a handler, since
  // the caller finds Invoke through the first pointer-sized field of the address it was given.
  const Vtbl* lpVtbl;
};

using EnvironmentCompletedHandler = Handler<HRESULT, Environment*>;
using ControllerCompletedHandler = Handler<HRESULT, Controller*>;
using AddScriptCompletedHandler = Handler<HRESULT, LPCWSTR>;
using AcceleratorKeyPressedEventHandler = Handler<Controller*, AcceleratorKeyPressedEventArgs*>;
using NavigationStartingEventHandler = Handler<CoreWebView2*, NavigationStartingEventArgs*>;
using NewWindowRequestedEventHandler = Handler<CoreWebView2*, NewWindowRequestedEventArgs*>;
using WebMessageReceivedEventHandler = Handler<CoreWebView2*, WebMessageReceivedEventArgs*>;
using WebResourceRequestedEventHandler = Handler<CoreWebView2*, WebResourceRequestedEventArgs*>;

struct EnvironmentVtbl {
  AMBRELLE_WV2_IUNKNOWN(Environment);
  // The controller is not returned here: it comes later through the handler, on the thread that
  // made the call, which must therefore keep pumping messages.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (Environment*, HWND, ControllerCompletedHandler*);
  // Builds the object that put_Response of a WebResourceRequested event takes. The headers are one
  // string, with the lines separated by CR LF.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (Environment*, IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
   WebResourceResponse** response);
};
struct Environment {
  const EnvironmentVtbl* lpVtbl;
};

// ICoreWebView2Controller followed by ICoreWebView2Controller2.
struct ControllerVtbl {
  AMBRELLE_WV2_IUNKNOWN(Controller);
  Unused get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller*, BOOL);
  Unused get_Bounds;
  // The rectangle is relative to the parent window's client area and is passed by value.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller*, RECT);
  Unused get_ZoomFactor;
  Unused put_ZoomFactor;
  Unused add_ZoomFactorChanged;
  Unused remove_ZoomFactorChanged;
  Unused SetBoundsAndZoomFactor;
  // `reason` is one of the move-focus constants, such as kMoveFocusReasonProgrammatic.
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller*, int reason);
  Unused add_MoveFocusRequested;
  Unused remove_MoveFocusRequested;
  Unused add_GotFocus;
  Unused remove_GotFocus;
  Unused add_LostFocus;
  Unused remove_LostFocus;
  // Keys that do not type a character (Escape always), and any with Ctrl or
  // Alt, while the webview has the focus; before the document sees them.
  HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)
  (Controller*, AcceleratorKeyPressedEventHandler*, EventRegistrationToken*);
  Unused remove_AcceleratorKeyPressed;
  Unused get_ParentWindow;
  Unused put_ParentWindow;
  // The webview cannot see its parent window move by itself; the owner reports it, so that things
  // placed in screen coordinates stay aligned.
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller*);
  // Shuts the webview down, whereas Release only gives up one reference.
  HRESULT(STDMETHODCALLTYPE* Close)(Controller*);
  // As with every COM out-parameter of interface type, the caller receives a reference of its own
  // and has to Release it.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller*, CoreWebView2**);
};
struct Controller {
  const ControllerVtbl* lpVtbl;
};
struct Controller2Vtbl {
  // Embedding the whole earlier table places the new members right behind it: base fills slots 0
  // to 25, so these two are 26 and 27. A member appended to ControllerVtbl would push them out of
  // place. The functions inside base still take a Controller*.
  ControllerVtbl base;
  Unused get_DefaultBackgroundColor;
  HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(Controller2*, Color);
};
// A pointer of this type comes from QueryInterface with kIidController2. Casting a Controller*
// instead would skip the question whether the runtime implements the longer table.
struct Controller2 {
  const Controller2Vtbl* lpVtbl;
};

// The position of a member is all that links it to the runtime's function; the names mean nothing
// to it. Unused entries are therefore needed as padding, and removing or reordering one would make
// later calls land in the wrong function.
struct CoreWebView2Vtbl {
  AMBRELLE_WV2_IUNKNOWN(CoreWebView2);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(CoreWebView2*, Settings**);
  Unused get_Source;
  // Success means that the navigation was accepted, not that the page has loaded.
  HRESULT(STDMETHODCALLTYPE* Navigate)(CoreWebView2*, LPCWSTR uri);
  Unused NavigateToString;
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (CoreWebView2*, NavigationStartingEventHandler*, EventRegistrationToken*);
  Unused remove_NavigationStarting;
  Unused add_ContentLoading;
  Unused remove_ContentLoading;
  Unused add_SourceChanged;
  Unused remove_SourceChanged;
  Unused add_HistoryChanged;
  Unused remove_HistoryChanged;
  Unused add_NavigationCompleted;
  Unused remove_NavigationCompleted;
  // Takes the same handler type as add_NavigationStarting, but reports navigations of frames
  // inside the page. Covering both needs two registrations.
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)
  (CoreWebView2*, NavigationStartingEventHandler*, EventRegistrationToken*);
  Unused remove_FrameNavigationStarting;
  Unused add_FrameNavigationCompleted;
  Unused remove_FrameNavigationCompleted;
  Unused add_ScriptDialogOpening;
  Unused remove_ScriptDialogOpening;
  Unused add_PermissionRequested;
  Unused remove_PermissionRequested;
  Unused add_ProcessFailed;
  Unused remove_ProcessFailed;
  // The script runs in documents created after the registration, before their own scripts; a page
  // already loaded is not affected. The registration completes asynchronously, through the
  // handler.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (CoreWebView2*, LPCWSTR script, AddScriptCompletedHandler*);
  Unused RemoveScriptToExecuteOnDocumentCreated;
  Unused ExecuteScript;
  Unused CapturePreview;
  Unused Reload;
  // The argument must be valid JSON text: a plain string needs its quotes inside the text.
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(CoreWebView2*, LPCWSTR json);
  Unused PostWebMessageAsString;
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
  (CoreWebView2*, WebMessageReceivedEventHandler*, EventRegistrationToken*);
  Unused remove_WebMessageReceived;
  Unused CallDevToolsProtocolMethod;
  Unused get_BrowserProcessId;
  Unused get_CanGoBack;
  Unused get_CanGoForward;
  Unused GoBack;
  Unused GoForward;
  Unused GetDevToolsProtocolEventReceiver;
  Unused Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (CoreWebView2*, NewWindowRequestedEventHandler*, EventRegistrationToken*);
  Unused remove_NewWindowRequested;
  Unused add_DocumentTitleChanged;
  Unused remove_DocumentTitleChanged;
  Unused get_DocumentTitle;
  Unused AddHostObjectToScript;
  Unused RemoveHostObjectFromScript;
  Unused OpenDevToolsWindow;
  Unused add_ContainsFullScreenElementChanged;
  Unused remove_ContainsFullScreenElementChanged;
  Unused get_ContainsFullScreenElement;
  // Registering the handler alone yields no events: requests are reported only once they match a
  // filter added with AddWebResourceRequestedFilter.
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (CoreWebView2*, WebResourceRequestedEventHandler*, EventRegistrationToken*);
  Unused remove_WebResourceRequested;
  // `uri` is a pattern that may contain wildcards, and `context` narrows it to a kind of resource;
  // kWebResourceContextAll leaves the kind open.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (CoreWebView2*, LPCWSTR uri, int context);
};
struct CoreWebView2 {
  const CoreWebView2Vtbl* lpVtbl;
};

// Each property takes a getter and then a setter, starting at slot 3, so counting properties from
// 0 the setter of property n is slot 4 + 2n. IsZoomControlEnabled is property 7, hence slot 18.
struct SettingsVtbl {
  AMBRELLE_WV2_IUNKNOWN(Settings);
  Unused get_IsScriptEnabled;
  Unused put_IsScriptEnabled;
  Unused get_IsWebMessageEnabled;
  // Governs messages from the page: while it is off, WebMessageReceived is not raised.
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(Settings*, BOOL);
  Unused get_AreDefaultScriptDialogsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)(Settings*, BOOL);
  Unused get_IsStatusBarEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(Settings*, BOOL);
  Unused get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings*, BOOL);
  Unused get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings*, BOOL);
  Unused get_AreHostObjectsAllowed;
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(Settings*, BOOL);
  Unused get_IsZoomControlEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings*, BOOL);
  Unused get_IsBuiltInErrorPageEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)(Settings*, BOOL);
};
struct Settings {
  const SettingsVtbl* lpVtbl;
};
// ICoreWebView2Settings2 to 8 (one property or two each), then 9.
struct Settings9Vtbl {
  // Slots 0 to 20 come from the first interface. Eight get/put pairs follow in 21 to 36, then the
  // getter of the last property in 37 and its setter in 38. The pairs are unused but have to stay
  // for that count to hold.
  SettingsVtbl base;
  Unused get_UserAgent;
  Unused put_UserAgent;
  Unused get_AreBrowserAcceleratorKeysEnabled;
  Unused put_AreBrowserAcceleratorKeysEnabled;
  Unused get_IsPasswordAutosaveEnabled;
  Unused put_IsPasswordAutosaveEnabled;
  Unused get_IsGeneralAutofillEnabled;
  Unused put_IsGeneralAutofillEnabled;
  Unused get_IsPinchZoomEnabled;
  Unused put_IsPinchZoomEnabled;
  Unused get_IsSwipeNavigationEnabled;
  Unused put_IsSwipeNavigationEnabled;
  Unused get_HiddenPdfToolbarItems;
  Unused put_HiddenPdfToolbarItems;
  Unused get_IsReputationCheckingRequired;
  Unused put_IsReputationCheckingRequired;
  Unused get_IsNonClientRegionSupportEnabled;
  // CSS `app-region: drag` areas act as the window's caption (dragging,
  // system menu, double-click maximizes); from the next navigation on.
  HRESULT(STDMETHODCALLTYPE* put_IsNonClientRegionSupportEnabled)(Settings9*, BOOL);
};
// Reached by QueryInterface with kIidSettings9 on the Settings object; a runtime that does not
// know the interface refuses, and the caller then has to do without it.
struct Settings9 {
  const Settings9Vtbl* lpVtbl;
};

struct AcceleratorKeyPressedEventArgsVtbl {
  AMBRELLE_WV2_IUNKNOWN(AcceleratorKeyPressedEventArgs);
  // Writes one of the kKeyEventKind values. The enumeration is received as an int.
  HRESULT(STDMETHODCALLTYPE* get_KeyEventKind)(AcceleratorKeyPressedEventArgs*, int* kind);
  // The table ends with this slot, so a handler can read the key through it but not mark the event
  // as handled.
  HRESULT(STDMETHODCALLTYPE* get_VirtualKey)(AcceleratorKeyPressedEventArgs*, UINT* key);
};
struct AcceleratorKeyPressedEventArgs {
  const AcceleratorKeyPressedEventArgsVtbl* lpVtbl;
};

struct NavigationStartingEventArgsVtbl {
  AMBRELLE_WV2_IUNKNOWN(NavigationStartingEventArgs);
  // The string is allocated for the caller, who frees it with CoTaskMemFree. The same holds for
  // the other getters here that return an LPWSTR.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingEventArgs*, LPWSTR*);
  Unused get_IsUserInitiated;
  Unused get_IsRedirected;
  Unused get_RequestHeaders;
  Unused get_Cancel;
  // TRUE stops the navigation. It has to be set before the handler returns, because the navigation
  // goes ahead after that. Three unused getters and get_Cancel separate it from get_Uri, which
  // makes it slot 8.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingEventArgs*, BOOL);
};
struct NavigationStartingEventArgs {
  const NavigationStartingEventArgsVtbl* lpVtbl;
};

struct NewWindowRequestedEventArgsVtbl {
  AMBRELLE_WV2_IUNKNOWN(NewWindowRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedEventArgs*, LPWSTR*);
  Unused put_NewWindow;
  Unused get_NewWindow;
  // With TRUE and no new window supplied, the runtime opens no window of its own, and the handler
  // decides what becomes of the URI.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedEventArgs*, BOOL);
};
struct NewWindowRequestedEventArgs {
  const NewWindowRequestedEventArgsVtbl* lpVtbl;
};

struct WebMessageReceivedEventArgsVtbl {
  AMBRELLE_WV2_IUNKNOWN(WebMessageReceivedEventArgs);
  // The URI of the document that posted the message, by which a handler can tell which page is
  // speaking.
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedEventArgs*, LPWSTR*);
  // The message comes as JSON whatever the page posted, so a posted string arrives with its
  // quotes: hello is the seven characters "hello".
  HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(WebMessageReceivedEventArgs*, LPWSTR*);
};
struct WebMessageReceivedEventArgs {
  const WebMessageReceivedEventArgsVtbl* lpVtbl;
};

struct WebResourceRequestedEventArgsVtbl {
  AMBRELLE_WV2_IUNKNOWN(WebResourceRequestedEventArgs);
  // Returns a new reference to the request, to be released after use.
  HRESULT(STDMETHODCALLTYPE* get_Request)(WebResourceRequestedEventArgs*, WebResourceRequest**);
  Unused get_Response;
  // Takes a response made by CreateWebResourceResponse. When none is set, the request goes on as
  // if there were no handler.
  HRESULT(STDMETHODCALLTYPE* put_Response)(WebResourceRequestedEventArgs*, WebResourceResponse*);
};
struct WebResourceRequestedEventArgs {
  const WebResourceRequestedEventArgsVtbl* lpVtbl;
};

struct WebResourceRequestVtbl {
  AMBRELLE_WV2_IUNKNOWN(WebResourceRequest);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(WebResourceRequest*, LPWSTR*);
};
struct WebResourceRequest {
  const WebResourceRequestVtbl* lpVtbl;
};

// Only the IUnknown slots are declared because a response is created, handed over and released,
// without any of its own methods being called.
struct WebResourceResponseVtbl {
  AMBRELLE_WV2_IUNKNOWN(WebResourceResponse);
};
struct WebResourceResponse {
  const WebResourceResponseVtbl* lpVtbl;
};

// The loader's entry point (WebView2Loader.dll).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder,
                                                              LPCWSTR user_data_folder,
                                                              IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);
// A narrow string even though the rest of the interface is wide, since GetProcAddress takes export
// names that way.
inline constexpr const char* kCreateEnvironmentExport = "CreateCoreWebView2EnvironmentWithOptions";

// The runtime's own entry point (EmbeddedBrowserWebView.dll), which the loader
// calls; undocumented. The first argument asks it to reuse a running browser
// process for the same user-data folder, the second is the kind of runtime
// (kRuntimeInstalled: the Evergreen one).
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                              int runtime_kind,
                                                              LPCWSTR user_data_folder,
                                                              IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);
// Goes with CreateEnvironmentInternal and not with the loader's type: that function has no browser
// folder and puts two other arguments first, so a mismatched cast would pass every argument in the
// wrong place.
inline constexpr const char* kCreateEnvironmentInternalExport =
    "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kRuntimeInstalled = 0;

// Interface identifiers, as the reference header gives them.
inline constexpr GUID kIidEnvironment = guid("b96d755e-0319-4e92-a296-23436f46a1fc");
inline constexpr GUID kIidController = guid("4d00c0d1-9434-4eb6-8078-8697a560334f");
// Each extended interface has its own identifier besides that of the interface it extends, because
// QueryInterface is asked for one exact version.
inline constexpr GUID kIidController2 = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
inline constexpr GUID kIidCoreWebView2 = guid("76eceacb-0462-4d94-ac83-423a6793775e");
inline constexpr GUID kIidSettings = guid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
inline constexpr GUID kIidSettings9 = guid("0528a73b-e92d-49f4-927a-e547dddaa37d");
// Handlers are implemented on our side, so their identifiers are what a handler's QueryInterface
// has to recognise, along with IUnknown's. The aliases share one template, and nothing in the type
// itself says which identifier belongs to it.
inline constexpr GUID kIidEnvironmentCompletedHandler =
    guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
inline constexpr GUID kIidControllerCompletedHandler = guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
inline constexpr GUID kIidAddScriptCompletedHandler = guid("b99369f3-9b11-47b5-bc6f-8e7895fcea17");
inline constexpr GUID kIidAcceleratorKeyPressedEventHandler =
    guid("b29c7e28-fa79-41a8-8e44-65811c76dcb2");
inline constexpr GUID kIidAcceleratorKeyPressedEventArgs =
    guid("9f760f8a-fb79-42be-9990-7b56900fa9c7");
// Serves both the page's and the frames' navigation events, as they share the handler interface.
inline constexpr GUID kIidNavigationStartingEventHandler =
    guid("9adbe429-f36d-432b-9ddc-f8881fbd76e3");
inline constexpr GUID kIidNavigationStartingEventArgs =
    guid("5b495469-e119-438a-9b18-7604f25f2e49");
inline constexpr GUID kIidNewWindowRequestedEventHandler =
    guid("d4c185fe-c81c-4989-97af-2d3fa7ab5651");
inline constexpr GUID kIidNewWindowRequestedEventArgs =
    guid("34acb11c-fc37-4418-9132-f9c21d1eafb9");
inline constexpr GUID kIidWebMessageReceivedEventHandler =
    guid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
inline constexpr GUID kIidWebMessageReceivedEventArgs =
    guid("0f99a40c-e962-4207-9e92-e3d542eff849");
inline constexpr GUID kIidWebResourceRequestedEventHandler =
    guid("ab00b74c-15f1-4646-80e8-e76341d25d71");
inline constexpr GUID kIidWebResourceRequestedEventArgs =
    guid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
inline constexpr GUID kIidWebResourceRequest = guid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
inline constexpr GUID kIidWebResourceResponse = guid("aafcc94f-fa27-48fd-97df-830ef75aaec9");

// The GUIDs read back as the reference writes them in its IID_ constants.
static_assert(kIidController.Data1 == 0x4D00C0D1 && kIidController.Data2 == 0x9434 &&
              kIidController.Data3 == 0x4EB6 && kIidController.Data4[0] == 0x80 &&
              kIidController.Data4[7] == 0x4F);
// Data4[2] is the first byte after the last dash (42 in "423a6793775e") and Data4[7] the final one
// (5e), so the two ends of the loop in guid() are checked.
static_assert(kIidCoreWebView2.Data1 == 0x76ECEACB && kIidCoreWebView2.Data4[2] == 0x42 &&
              kIidCoreWebView2.Data4[7] == 0x5E);
// Compares all sixteen bytes, which also covers the middle of Data4 that the spot checks above
// leave out.
static_assert(
    same(kIidSettings9,
         GUID{0x0528A73B, 0xE92D, 0x49F4, {0x92, 0x7A, 0xE5, 0x47, 0xDD, 0xDA, 0xA3, 0x7D}}));
static_assert(
    same(kIidAcceleratorKeyPressedEventHandler,
         GUID{0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}}));
static_assert(
    same(kIidWebResourceResponse,
         GUID{0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}}));

// Slot numbers from the reference header (IUnknown takes 0 to 2).
#define AMBRELLE_WV2_SLOT(Vtbl, member, slot)                     \
  static_assert(offsetof(Vtbl, member) == (slot) * sizeof(void*), \
                #Vtbl "::" #member " is not slot " #slot)
// With 8-byte pointers slot 3 lies at offset 24, right behind IUnknown. The asserts prove
// positions only: a wrong parameter list in a signature would still compile.
AMBRELLE_WV2_SLOT(EnvironmentVtbl, CreateCoreWebView2Controller, 3);
AMBRELLE_WV2_SLOT(EnvironmentVtbl, CreateWebResourceResponse, 4);
AMBRELLE_WV2_SLOT(ControllerVtbl, put_IsVisible, 4);
AMBRELLE_WV2_SLOT(ControllerVtbl, put_Bounds, 6);
AMBRELLE_WV2_SLOT(ControllerVtbl, MoveFocus, 12);
// A used member far down a table also vouches for the number of entries above it: one dropped or
// doubled between slots 12 and 19 fails here while MoveFocus still passes.
AMBRELLE_WV2_SLOT(ControllerVtbl, add_AcceleratorKeyPressed, 19);
AMBRELLE_WV2_SLOT(ControllerVtbl, NotifyParentWindowPositionChanged, 23);
AMBRELLE_WV2_SLOT(ControllerVtbl, Close, 24);
AMBRELLE_WV2_SLOT(ControllerVtbl, get_CoreWebView2, 25);
// 26 slots of the embedded table plus the unused getter give 27, which also shows that the
// compiler put no padding between the two parts.
AMBRELLE_WV2_SLOT(Controller2Vtbl, put_DefaultBackgroundColor, 27);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, get_Settings, 3);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, Navigate, 5);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, add_NavigationStarting, 7);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, add_FrameNavigationStarting, 17);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, AddScriptToExecuteOnDocumentCreated, 27);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, PostWebMessageAsJson, 32);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, add_WebMessageReceived, 34);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, add_NewWindowRequested, 44);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, add_WebResourceRequested, 55);
AMBRELLE_WV2_SLOT(CoreWebView2Vtbl, AddWebResourceRequestedFilter, 57);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_IsWebMessageEnabled, 6);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_AreDefaultScriptDialogsEnabled, 8);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_IsStatusBarEnabled, 10);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_AreDevToolsEnabled, 12);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_AreHostObjectsAllowed, 16);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_IsZoomControlEnabled, 18);
AMBRELLE_WV2_SLOT(SettingsVtbl, put_IsBuiltInErrorPageEnabled, 20);
// This getter is never called; it is pinned because it is the first slot after the embedded table,
// and so proves that the base ends at 20.
AMBRELLE_WV2_SLOT(Settings9Vtbl, get_UserAgent, 21);
// A second checkpoint on an unused slot: seven pairs after 21 give 35. If only the assert on slot
// 38 failed, the error would lie in the last few entries.
AMBRELLE_WV2_SLOT(Settings9Vtbl, get_IsReputationCheckingRequired, 35);
AMBRELLE_WV2_SLOT(Settings9Vtbl, put_IsNonClientRegionSupportEnabled, 38);
AMBRELLE_WV2_SLOT(AcceleratorKeyPressedEventArgsVtbl, get_KeyEventKind, 3);
AMBRELLE_WV2_SLOT(AcceleratorKeyPressedEventArgsVtbl, get_VirtualKey, 4);
AMBRELLE_WV2_SLOT(NavigationStartingEventArgsVtbl, get_Uri, 3);
AMBRELLE_WV2_SLOT(NavigationStartingEventArgsVtbl, put_Cancel, 8);
AMBRELLE_WV2_SLOT(NewWindowRequestedEventArgsVtbl, get_Uri, 3);
AMBRELLE_WV2_SLOT(NewWindowRequestedEventArgsVtbl, put_Handled, 6);
AMBRELLE_WV2_SLOT(WebMessageReceivedEventArgsVtbl, get_Source, 3);
AMBRELLE_WV2_SLOT(WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson, 4);
AMBRELLE_WV2_SLOT(WebResourceRequestedEventArgsVtbl, get_Request, 3);
AMBRELLE_WV2_SLOT(WebResourceRequestedEventArgsVtbl, put_Response, 5);
AMBRELLE_WV2_SLOT(WebResourceRequestVtbl, get_Uri, 3);
// One instantiation stands for every handler, since Invoke is a single function pointer whatever A
// and B are.
static_assert(offsetof(EnvironmentCompletedHandler::Vtbl, Invoke) == 3 * sizeof(void*));
#undef AMBRELLE_WV2_SLOT

}  // namespace ambrelle::win::wv2
