// The WebView2 runtime: found through the loader beside the program or the
// EdgeUpdate entries in the registry, loaded, and its environment made.
//
// Threading: main thread only. WebView2 answers on the thread that asked,
// through its message loop; the framework hears that the runtime settled
// later, through RuntimeOptions::post.

#include "framework/windows/webview_host.hpp"

#include <array>
#include <cwchar>
#include <system_error>

#include "framework/windows/com_object.hpp"
#include "framework/windows/webview2.hpp"
#include "framework/windows/webview_document.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/windows/hresult_text.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows::webview"};

// A string value of an open key; empty when it is missing or not a string.
std::wstring string_value(HKEY key, const wchar_t* name) {
  // The first call asks only for the size in bytes, the second fetches the text. Should the value
  // grow in between, the second fails and the result is empty.
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  // The size counts the terminating null: "1.2" is 8 bytes, so 4 characters, and is cut back to 3
  // here. Left in, the null would make parse_version() reject the text.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::vector<RuntimeEntry> registered_runtimes(const std::vector<RegistryKey>& keys) {
  std::vector<RuntimeEntry> entries;
  for (const RegistryKey& place : keys) {
    const std::wstring path = place.path + L"\\" + kWebView2ClientId;
    HKEY key = nullptr;
    // A missing key is normal, as a runtime may be registered in one place and not the other.
    if (RegOpenKeyExW(place.root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    // An entry with a missing value is kept with an empty string; newest_runtime() passes over it.
    // The order of the keys is kept too, and decides between equal versions.
    entries.push_back({string_value(key, L"pv"), string_value(key, L"location")});
    RegCloseKey(key);
  }
  return entries;
}

// "a.b.c.d" as four numbers; nothing for anything else.
std::optional<std::array<unsigned long, 4>> parse_version(const std::wstring& text) {
  std::array<unsigned long, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t start = at;
    unsigned long value = 0;
    // At most nine digits are read, so the value stays within 999999999 and fits the 32-bit
    // unsigned long of Windows. A tenth digit is then found where a dot or the end is due, and the
    // text is rejected.
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 9)
      value = value * 10 + static_cast<unsigned long>(text[at++] - L'0');
    if (at == start) return std::nullopt;
    parts[i] = value;
    // A dot must follow the first three numbers but not the fourth, so "1.2.3" fails here and
    // "1.2.3.4.5" at the final length check.
    if (i + 1 < parts.size()) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// Starts in Starting and settles as Ready or Failed. begin() chooses between the loader and the
// installed runtime; both ways load a library, find its entry point and pass it the handler from
// completion(), which stores the environment. Every outcome goes through announce(), which posts
// the settled callback. Failures found before WebView2 is asked take the same path, so the caller
// treats early and late ones alike.
class Runtime final : public WebViewRuntime {
 public:
  explicit Runtime(RuntimeOptions options) : options_(std::move(options)) {}

  // May fail before it returns. The callback is stored first so that even such a failure can be
  // announced.
  void begin(std::function<void()> settled) {
    settled_ = std::move(settled);
    std::error_code error;
    // A folder that already exists is not an error here; one that cannot be made ends the start
    // before any library is loaded.
    std::filesystem::create_directories(options_.data_folder, error);
    if (error)
      return settle_failed("cannot make the folder " + path_text(options_.data_folder) + ": " +
                           error.message());
    std::filesystem::path folder = options_.loader_folder;
    if (folder.empty()) {
      auto own = own_executable();
      if (!own) return settle_failed(own.error());
      folder = own->parent_path();
    }
    const std::filesystem::path loader_path = folder / L"WebView2Loader.dll";
    // The error code form does not throw. A loader that is missing and one that cannot be examined
    // both lead to the installed runtime, but a loader that is there and fails to load does not
    // fall back.
    if (std::filesystem::is_regular_file(loader_path, error)) {
      start_with_loader(loader_path);
    } else {
      start_installed(folder);
    }
  }

  // Callbacks still on their way hold a copy of this flag, so it outlives the object. They must
  // read it before touching any member.
  ~Runtime() override { *alive_ = false; }

  State state() const override { return state_; }
  const std::string& failure() const override { return failure_; }

  std::unique_ptr<DocumentHost> host(HWND window, DocumentSetup setup,
                                     DocumentEvents& events) override {
    if (state_ != State::Ready) return nullptr;
    // The document gets a reference of its own to the environment and can go on using it if this
    // object goes first.
    return make_webview_document(ComRef<wv2::Environment>::share(environment_.get()), window,
                                 std::move(setup), events, options_.developer_tools);
  }

 private:
  void start_with_loader(const std::filesystem::path& loader_path) {
    // With this flag, Windows looks for the library's own dependencies in the library's folder
    // instead of the program's.
    library_ = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library_ == nullptr) {
      return settle_failed(path_text(loader_path) + " could not be loaded: " +
                           hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(library_, wv2::kCreateEnvironmentExport)));
    if (create == nullptr) return settle_failed("WebView2Loader.dll has no environment to offer");
    kLog.info("the WebView2 runtime is reached through {}", path_text(loader_path));
    auto done = completion();
    // The null browser folder tells the loader to find the installed runtime by itself.
    if (HRESULT hr = create(nullptr, options_.data_folder.c_str(), nullptr, done.get());
        FAILED(hr)) {
      settle_failed(describe_failure(hr));
    }
  }

  void start_installed(const std::filesystem::path& loader_folder) {
    // The folder passed in serves only the error text; the search uses the registry keys of the
    // options.
    const auto found = installed_runtime(options_.runtime_keys);
    if (!found) {
      return settle_failed("no WebView2 runtime is installed (no WebView2Loader.dll in " +
                           path_text(loader_folder) +
                           " and no Evergreen WebView2 Runtime in the registry)");
    }
    library_ = LoadLibraryExW(found->library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library_ == nullptr) {
      return settle_failed(path_text(found->library) + " could not be loaded: " +
                           hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(library_, wv2::kCreateEnvironmentInternalExport)));
    if (create == nullptr) {
      return settle_failed("the WebView2 runtime " + narrow(found->version) +
                           " has no environment to offer");
    }
    kLog.info("the WebView2 runtime {} is used from {}", narrow(found->version),
              path_text(found->library.parent_path()));
    auto done = completion();
    if (HRESULT hr =
            create(true, wv2::kRuntimeInstalled, options_.data_folder.c_str(), nullptr, done.get());
        FAILED(hr)) {
      settle_failed(describe_failure(hr));
    }
  }

  // Makes the handler for both entry points. WebView2 may answer after this object is gone, so the
  // captured flag is tested before anything else.
  ComRef<wv2::EnvironmentCompletedHandler> completion() {
    auto alive = alive_;
    return make_handler<HRESULT, wv2::Environment*>(
        wv2::kIidEnvironmentCompletedHandler,
        [this, alive](HRESULT hr, wv2::Environment* environment) {
          if (!*alive) return S_OK;
          // A success code without an environment counts as a failure and is given E_POINTER, so
          // the reason shows a failing code.
          if (FAILED(hr) || environment == nullptr) {
            settle_failed(describe_failure(FAILED(hr) ? hr : E_POINTER));
          } else {
            // The environment is lent for the call, so a reference is kept. It is stored before
            // the state becomes Ready, because host() relies on it from then on.
            environment_ = ComRef<wv2::Environment>::share(environment);
            state_ = State::Ready;
            kLog.info("the WebView2 runtime is ready");
            announce();
          }
          return S_OK;
        });
  }

  static std::string describe_failure(HRESULT hr) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      return "no WebView2 runtime is installed (" + hresult_text(hr) + ")";
    return "the WebView2 environment could not be created: " + hresult_text(hr);
  }

  // The first reason stays. A second failure neither replaces the text nor runs the callback
  // again.
  void settle_failed(std::string reason) {
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    failure_ = std::move(reason);
    announce();
  }

  // Posting lets start() return the runtime to its caller before the callback runs, even when
  // begin() failed at once. Without a post function nobody is called, and the outcome can be read
  // from state() alone.
  void announce() {
    auto alive = alive_;
    if (options_.post)
      options_.post([this, alive] {
        // The object may have been destroyed between posting and running, so the flag comes first
        // and settled_ is read only if it still holds.
        if (*alive && settled_) settled_();
      });
  }

  RuntimeOptions options_;
  std::function<void()> settled_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  HMODULE library_ = nullptr;  // the loader or the runtime, loaded for the life of the process
  ComRef<wv2::Environment> environment_;
  State state_ = State::Starting;
  std::string failure_;
};

}  // namespace

// The result is not null even on failure; the caller reads state() and failure().
std::unique_ptr<WebViewRuntime> WebViewRuntime::start(RuntimeOptions options,
                                                      std::function<void()> settled) {
  auto runtime = std::make_unique<Runtime>(std::move(options));
  runtime->begin(std::move(settled));
  return runtime;
}

std::vector<RegistryKey> default_runtime_keys() {
  return {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients"},
          {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients"}};
}

std::optional<InstalledRuntime> installed_runtime(const std::vector<RegistryKey>& keys) {
  return newest_runtime(registered_runtimes(keys.empty() ? default_runtime_keys() : keys));
}

std::optional<InstalledRuntime> newest_runtime(const std::vector<RuntimeEntry>& entries) {
  std::optional<InstalledRuntime> newest;
  std::array<unsigned long, 4> newest_version{};
  for (const RuntimeEntry& entry : entries) {
    const auto version = parse_version(entry.version);
    // Entries without a usable version or location are passed over, not treated as errors.
    if (!version || *version == std::array<unsigned long, 4>{} || entry.location.empty()) continue;
    // An equal version does not replace the one found, so of two equal entries the earlier wins;
    // with the default keys that is the machine's.
    if (newest && *version <= newest_version) continue;
    // The folder is named by the version text as registered, not by the parsed numbers, which
    // would lose leading zeros.
    std::filesystem::path library = std::filesystem::path(entry.location) / entry.version /
                                    L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error)) continue;
    newest = InstalledRuntime{entry.version, std::move(library)};
    newest_version = *version;
  }
  return newest;
}

}  // namespace ambrelle::win
