/*
 * Each dpi query asks the newest system call first and falls back to older ones. A window's dpi
 * comes from the window itself, else from its nearest monitor, else from the screen device
 * context, else from kBaseDpi, so the dpi readers never answer 0.
 */
#include "framework/windows/dpi.hpp"

namespace ambrelle::win {
namespace {

template <typename F>
F find(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  // A module loaded here is never freed, so function pointers that callers keep in statics stay
  // valid.
  if (handle == nullptr) handle = LoadLibraryW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
const auto kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
const auto kPerMonitor = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3));
constexpr int kMdtEffectiveDpi = 0;
constexpr int kProcessPerMonitorDpiAware = 2;

}  // namespace

void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = find<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // Version 1 is tried only when version 2 is refused; if both are, the older calls below get
    // their turn.
    if (set(kPerMonitorV2) || set(kPerMonitor)) return;
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (auto set = find<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(kProcessPerMonitorDpiAware))) return;
  }
  SetProcessDPIAware();
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = find<GetDpi>(L"user32.dll", "GetDpiForWindow");
  if (get != nullptr) {
    // GetDpiForWindow answers 0 for an invalid window.
    if (UINT dpi = get(window); dpi != 0) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

UINT monitor_dpi(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get = find<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (get != nullptr && monitor != nullptr && SUCCEEDED(get(monitor, kMdtEffectiveDpi, &x, &y)) &&
      x != 0) {
    return x;
  }
  HDC screen = GetDC(nullptr);
  // One value for the whole screen, whichever monitor was asked about.
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT primary_monitor_dpi() {
  // The primary monitor's top-left corner is the desktop's origin.
  return monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

int system_metric_for_dpi(int index, UINT dpi) {
  using GetMetric = int(WINAPI*)(int, UINT);
  static const auto get = find<GetMetric>(L"user32.dll", "GetSystemMetricsForDpi");
  if (get != nullptr) return get(index, dpi);
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}

}  // namespace ambrelle::win
