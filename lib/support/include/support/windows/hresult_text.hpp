#pragma once
// The text of a COM or WinRT failure for logs and error values:
// "0x80040154 (Class not registered)", or the code alone where the system
// has no sentence for it.

#include <windows.h>

#include <string>

namespace ambrelle::win {

std::string hresult_text(HRESULT hr);

}  // namespace ambrelle::win
