#pragma once
// UTF-8 ⇄ UTF-16 for the Win32 and WebView2 calls. Invalid input is replaced
// (U+FFFD), never dropped silently as a whole.

#include <string>
#include <string_view>

namespace ambrelle::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace ambrelle::win
