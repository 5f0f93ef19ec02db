#include "display_service/thread_name.hpp"

#include <windows.h>

#include <string>

namespace ambrelle {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; look it up so that
  // older systems simply keep unnamed threads.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
  if (found == nullptr) return;
  auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(found));
  std::wstring wide(name.begin(), name.end());  // thread names are ASCII
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace ambrelle
