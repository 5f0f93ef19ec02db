/*
 * Turns an HRESULT into its hexadecimal code, followed by the system's description in brackets
 * when there is one, as in 0x80070005 (Access is denied).
 */
#include "support/windows/hresult_text.hpp"

#include <cstdio>
#include <string_view>

#include "support/windows/wide_text.hpp"

namespace ambrelle::win {

std::string hresult_text(HRESULT hr) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the pointer to a pointer and the LocalFree below. Inserts
  // such as %1 stay as they are, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    message = narrow(std::wstring_view(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return message.empty() ? std::string(code) : std::string(code) + " (" + message + ")";
}

}  // namespace ambrelle::win
