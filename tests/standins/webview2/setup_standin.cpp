// Stands in for Microsoft's WebView2 bootstrapper, as the setup tests serve
// it (signed, unsigned, tampered). Told by its environment what to do:
//   AMBRELLE_STANDIN_SETUP_LOG   a file its command line is appended to
//   AMBRELLE_STANDIN_SETUP_EXIT  its exit code (0 by default)
//   AMBRELLE_STANDIN_SETUP_KEY   a key under HKEY_CURRENT_USER where it
//                                registers the runtime's client entry, with
//   AMBRELLE_STANDIN_SETUP_VERSION and AMBRELLE_STANDIN_SETUP_LOCATION.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int wmain() {
  if (const std::wstring log = variable(L"AMBRELLE_STANDIN_SETUP_LOG"); !log.empty()) {
    const wchar_t* line = GetCommandLineW();
    std::string text(static_cast<std::size_t>(
                         WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), static_cast<int>(text.size()), nullptr,
                        nullptr);
    text.back() = '\n';  // in place of the terminator
    if (FILE* out = _wfopen(log.c_str(), L"ab")) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }
  if (const std::wstring key = variable(L"AMBRELLE_STANDIN_SETUP_KEY"); !key.empty()) {
    const std::wstring entry = key + L"\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    set(entry, L"pv", variable(L"AMBRELLE_STANDIN_SETUP_VERSION"));
    set(entry, L"location", variable(L"AMBRELLE_STANDIN_SETUP_LOCATION"));
  }
  const std::wstring code = variable(L"AMBRELLE_STANDIN_SETUP_EXIT");
  return code.empty() ? 0 : static_cast<int>(std::wcstoul(code.c_str(), nullptr, 0));
}
