#pragma once
// Per-monitor DPI (version 2) and the calls that read scale, looked up at
// run time so the program still starts on systems (and Wine versions)
// without them; there, everything is at 96 dpi.

#include <windows.h>

namespace ambrelle::win {

inline constexpr UINT kBaseDpi = 96;

// Makes this process per-monitor DPI aware (v2, else v1, else system aware).
// Call before the first window exists.
void become_dpi_aware();

UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);
UINT primary_monitor_dpi();
int system_metric_for_dpi(int index, UINT dpi);

}  // namespace ambrelle::win
