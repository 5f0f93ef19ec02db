/*
 * Puts the WebView2 Runtime on the machine by running a downloaded setup program. The installed
 * runtime is looked up first and again at the end, so a present runtime costs no download and a
 * clean exit code alone does not count as success. In between, a temporary file is fetched,
 * reopened for reading, checked for signature and signer, and run through that same path. Scoped
 * owners close the handles and then try to delete the file on each way out. The caller's stop
 * function is polled during the download and the wait for the setup.
 */
#include "app/windows/webview_setup.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "support/log.hpp"
#include "support/text.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle::win {
namespace {

constexpr log::Target kLog{"ambrelle_lib::webview_setup"};

// The bootstrapper is under 2 MB; anything far larger is not it.
constexpr std::uint64_t kMaxBootstrapperBytes = 32ull << 20;
// Microsoft's setup downloads the runtime (about 150 MB) and installs it.
constexpr std::chrono::minutes kSetupLimit{20};

// The system's sentence for an error code, with the code.
std::string system_error(DWORD code) {
  // The unsigned cast keeps HRESULT-style codes readable: TRUST_E_BAD_DIGEST, negative as a LONG,
  // ends as 0x80096010.
  return fmt::format("{} ({:#x})", std::system_category().message(static_cast<int>(code)),
                     static_cast<unsigned long>(code));
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  // Both empty values count as invalid, because CreateFileW reports failure as
  // INVALID_HANDLE_VALUE while other Windows calls use null.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void close() {
    if (valid()) CloseHandle(handle_);
    // Resetting the handle makes a second close() do nothing, so an early close and the destructor
    // do not close the same handle twice.
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// The downloaded file, open for writing until finish_writing(), and deleted
// when it goes.
class Download {
 public:
  Download(std::filesystem::path path, HANDLE writing) : path_(std::move(path)), writing_(writing) {}
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() {
    // The writing handle was opened with no sharing, so DeleteFileW would fail with a sharing
    // violation while it is still open.
    writing_.close();
    if (!DeleteFileW(path_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
      kLog.warn("cannot delete {}: {}", path_text(path_), system_error(GetLastError()));
  }
  const std::filesystem::path& path() const { return path_; }
  HANDLE writing() const { return writing_.get(); }
  void finish_writing() { writing_.close(); }

 private:
  std::filesystem::path path_;
  FileHandle writing_;
};

bool stop_requested(const std::function<bool()>& stopping) {
  // An empty std::function throws when called; the test lets callers leave the stop function out,
  // as the command line does.
  return stopping && stopping();
}

// Receives the download and writes it to a handle that it borrows. A callback that returns false
// with `failure` set met an error; false with `failure` empty means a stop was requested, and
// fetch() relies on that difference. The stop function is held by reference, so it must outlive
// the sink.
class FileSink final : public DownloadSink {
 public:
  FileSink(HANDLE file, const std::function<bool()>& stopping) : file_(file), stopping_(stopping) {}

  bool begin(long status, std::optional<std::uint64_t>) override {
    if (status < 200 || status > 299) {
      failure = "the download server answered with status " + std::to_string(status);
      return false;
    }
    return !stop_requested(stopping_);
  }

  bool chunk(std::string_view bytes) override {
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      failure = "cannot write the download: " + system_error(GetLastError());
      return false;
    }
    return !stop_requested(stopping_);
  }

  std::optional<std::string> failure;

 private:
  HANDLE file_;
  const std::function<bool()>& stopping_;
};

Result<std::filesystem::path> download_folder(const WebViewSetup& setup) {
  // A folder set by the caller wins and is used as given, without a check that it exists.
  if (!setup.folder.empty()) return setup.folder;
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return fail("cannot find the temporary folder: " + error.message());
  return folder;
}

Result<std::unique_ptr<Download>> fetch(const WebViewSetup& setup,
                                        const std::function<bool()>& stopping) {
  auto folder = download_folder(setup);
  if (!folder) return fail(folder.error());
  // A name of its own, made here and nowhere else (CREATE_NEW): only a file
  // this call made is ever deleted.
  const std::filesystem::path path =
      *folder / (L"MicrosoftEdgeWebview2Setup-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L".exe");
  // Sharing is 0, so no one else can open the file while it is being written; an existing file of
  // that name makes the call fail instead of being overwritten.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail("cannot make " + path_text(path) + ": " + system_error(GetLastError()));
  // Ownership passes to Download before anything else can fail, so each later return also removes
  // a partly written file.
  auto download = std::make_unique<Download>(path, file);
  HttpClientOptions http = setup.http;
  http.follow_redirects = true;  // a forwarding link; the file is checked on its own
  auto client = make_http_client(http);
  if (!client) return fail(client.error());
  FileSink sink(download->writing(), stopping);
  Status fetched = (*client)->download(setup.bootstrapper_url, kMaxBootstrapperBytes, sink);
  // The most exact reason is tested first: after a 404 the caller reads "answered with status
  // 404", not the general download message below.
  if (sink.failure) return fail(*sink.failure);
  if (stop_requested(stopping)) return fail("the install was stopped");
  if (!fetched.ok())
    return fail("the WebView2 Runtime's setup could not be downloaded: " + fetched.error());
  // The caller reopens the file with read sharing only, which Windows refuses while a handle with
  // write access is still open.
  download->finish_writing();
  return download;
}

// The file's Authenticode signature holds, and its signer is `publisher`.
// `file` is open without write or delete sharing, so what was checked is
// what runs.
Status verify_signature(HANDLE file, const std::filesystem::path& path,
                        const std::wstring& publisher, bool check_revocation) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = check_revocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = check_revocation ? WTD_REVOCATION_CHECK_CHAIN : WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that no user is there to be asked.
  const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::wstring signer;
  if (trust == ERROR_SUCCESS) {
    // The signer is read from the state the first call left behind, so this must come before the
    // closing call frees it.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* first =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    // Element 0 of the chain is the signer's own certificate; the ones after it are its issuers.
    if (first != nullptr && first->csCertChain > 0 && first->pasCertChain[0].pCert != nullptr) {
      wchar_t name[256] = {};
      CertGetNameStringW(first->pasCertChain[0].pCert, CERT_NAME_ATTR_TYPE, 0,
                         const_cast<char*>(szOID_ORGANIZATION_NAME), name, std::size(name));
      signer = name;
    }
  }
  // The state has to be released whatever the verdict was, which is why the failure returns wait
  // until after this call.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (trust == TRUST_E_NOSIGNATURE) return fail("the WebView2 Runtime's setup is not signed");
  if (trust != ERROR_SUCCESS) {
    return fail("the WebView2 Runtime's setup has no valid signature: " +
                system_error(static_cast<DWORD>(trust)));
  }
  // The comparison is exact, including case and punctuation. A valid signature from another
  // organisation is refused here.
  if (signer != publisher) {
    return fail("the WebView2 Runtime's setup is signed by \"" + escape_controls(narrow(signer)) +
                "\", not by \"" + narrow(publisher) + "\"");
  }
  return {};
}

Result<DWORD> run_setup(const std::filesystem::path& path, bool quiet,
                        const std::function<bool()>& stopping) {
  // Microsoft's documented switches: /install, and /silent for no window.
  std::wstring command =
      L"\"" + path.wstring() + L"\"" + (quiet ? L" /silent /install" : L" /install");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named by its full path, so the command line is not searched for one.
  // CreateProcessW may write to the command line, hence the mutable buffer from data().
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail("the WebView2 Runtime's setup could not be started: " +
                system_error(GetLastError()));
  }
  CloseHandle(process.hThread);
  // Closing a process handle does not end the process, so a setup still running at an early return
  // carries on.
  FileHandle owned(process.hProcess);
  const auto limit = std::chrono::steady_clock::now() + kSetupLimit;
  for (;;) {
    // The short wait sets how soon a stop is noticed: about 200 ms at worst, plus the time the
    // stop function takes.
    const DWORD waited = WaitForSingleObject(process.hProcess, 200);
    if (waited == WAIT_OBJECT_0) break;
    if (waited != WAIT_TIMEOUT)
      return fail("cannot wait for the WebView2 Runtime's setup: " + system_error(GetLastError()));
    if (stop_requested(stopping)) return fail("the install was stopped");
    if (std::chrono::steady_clock::now() > limit)
      return fail("the WebView2 Runtime's setup did not finish in time");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

}  // namespace

WebViewSetup default_webview_setup() {
  WebViewSetup setup;
  setup.bootstrapper_url = AMBRELLE_WEBVIEW2_BOOTSTRAPPER_URL;
  setup.publisher = widen(AMBRELLE_WEBVIEW2_PUBLISHER);
  return setup;
}

Status install_webview_runtime(const WebViewSetup& setup, const std::function<bool()>& stopping) {
  // Found here, the runtime ends the call before any network use or temporary file.
  if (auto found = installed_runtime(setup.runtime_keys)) {
    kLog.info("the WebView2 Runtime {} is installed already", narrow(found->version));
    return {};
  }
  kLog.info("downloading the WebView2 Runtime's setup from {}", setup.bootstrapper_url);
  auto download = fetch(setup, stopping);
  if (!download) return fail(download.error());
  const std::filesystem::path& path = (*download)->path();
  // Open for reading only, and no one may write, rename or delete it while
  // it is checked and run.
  FileHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid())
    return fail("cannot open " + path_text(path) + ": " + system_error(GetLastError()));
  if (Status verified =
          verify_signature(held.get(), path, setup.publisher, setup.http.check_revocation);
      !verified.ok()) {
    return verified;
  }
  kLog.info("running the WebView2 Runtime's setup{}", setup.quiet ? " quietly" : "");
  auto code = run_setup(path, setup.quiet, stopping);
  // `held` shares no delete access, so it must be closed before Download deletes the file. On the
  // early returns above, reverse destruction order does the same, because `held` is declared after
  // `download`.
  held.close();
  if (!code) return fail(code.error());
  // Any code but 0 is a failure, shown in hexadecimal: 1603 appears as 0x643.
  if (*code != 0) {
    return fail(fmt::format("the WebView2 Runtime's setup failed with exit code {:#x}",
                            static_cast<unsigned long>(*code)));
  }
  auto found = installed_runtime(setup.runtime_keys);
  if (!found) return fail("the WebView2 Runtime's setup ended, but no runtime is installed");
  kLog.info("the WebView2 Runtime {} is installed", narrow(found->version));
  return {};
}

int run_webview_setup_command(const std::vector<std::string>& args) {
  // args: ambrelle install-webview2 [--quiet]
  const bool quiet = args.size() == 3 && args[2] == "--quiet";
  // The program and command names are the first two arguments, so two arguments mean a visible
  // install and three are accepted only with --quiet last. Anything else prints the usage and
  // returns 2, apart from the 1 of a failed install.
  if (args.size() > 3 || (args.size() == 3 && !quiet)) {
    std::fputs(
        "usage: ambrelle install-webview2 [--quiet]\n"
        "Installs the Microsoft Edge WebView2 Runtime, which Ambrelle's windows\n"
        "need, unless it is installed already.\n",
        stderr);
    return 2;
  }
  WebViewSetup setup = default_webview_setup();
  setup.quiet = quiet;
  // No stop function is passed, so once the setup runs, only its exit, a failed wait or the time
  // limit ends the wait.
  if (Status done = install_webview_runtime(setup); !done.ok()) {
    fmt::print(stderr, "ambrelle install-webview2: {}\n", done.error());
    return 1;
  }
  return 0;
}

}  // namespace ambrelle::win
