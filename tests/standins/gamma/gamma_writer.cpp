// Another Windows program that writes gamma ramps, for the colour guard's
// tests: loads the ramp with every channel scaled by GAIN on the display
// device NAME, then exits.
//
//   gamma_writer.exe \\.\DISPLAY1 0.8
//
// Exit codes: 0 written, 1 bad arguments, 2 no device context, 3 refused.

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  const double gain = std::wcstod(argv[2], nullptr);
  if (!(gain >= 0.0 && gain <= 1.0)) return 1;

  WORD ramp[3][256];
  for (int channel = 0; channel < 3; ++channel) {
    for (int i = 0; i < 256; ++i) {
      ramp[channel][i] = static_cast<WORD>(std::lround(257.0 * i * gain));
    }
  }
  HDC dc = CreateDCW(L"DISPLAY", argv[1], nullptr, nullptr);
  if (dc == nullptr) return 2;
  const BOOL written = SetDeviceGammaRamp(dc, ramp);
  DeleteDC(dc);
  return written ? 0 : 3;
}
