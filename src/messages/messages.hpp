#pragma once
// Every text the backend shows the user (command errors, tray tooltip lines)
// in English and Polish. Log lines are always English and are not here.
//
// Threading: the current language is one atomic byte, written at start-up and
// by whichever thread publishes the state, read by any thread that renders.

#include <string>
#include <string_view>

#include "config/language.hpp"

namespace ambrelle {

enum class Message {
  InconsistentState,
  BrightnessRefused,       // {} = display id
  ContrastRefused,         // {} = display id
  CoordinatesOutOfRange,
  DetectionUnfinished,     // {} = cause
  LocationUndetermined,
  NoSunriseToWaitFor,
  ScanUnfinished,          // {} = cause
  NoColourDisplay,
  ColourRefused,
  ColourFailed,
  StartupSettingFailed,    // {} = cause
  TooltipBrightnessOff,
  TooltipManualHold,
  TooltipColourPaused,
  TooltipDefaultSun,
  TooltipSunAtPlace,       // {} = place label
  TooltipSun,
  TooltipBrightness,       // {} = a percent, or a range of them ("40–60")
  UpdateReady,             // {} = version
  UpdateDownloading,       // {} = version
  UpdateBusy,
  VersionWithdrawn,
  UpdateFetchFailed,       // {} = cause
  TrayWindowsUnavailable,  // the tray's menu while no window can be shown
  TrayQuit,
  WebViewRuntimeMissing,
  WebViewRuntimeOffer,          // asked after WebViewRuntimeMissing
  WebViewRuntimeInstallFailed,  // {} = cause
  ColourUnavailableHdr,         // a colour asked of displays that have HDR on
};

void set_current_language(Language language);
Language current_language();

// The message in the current language, `argument` put where the text has "{}".
std::string render(Message message, std::string_view argument = {});
// The same in a given language.
std::string render(Message message, Language language, std::string_view argument = {});

}  // namespace ambrelle
