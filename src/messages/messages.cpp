/*
 * Turns a message identifier into English or Polish text, filling in at most one runtime value.
 * The identifier's numeric value indexes a constant table of text pairs, and the chosen text is
 * copied into a new string in which the first "{}" gives way to the argument. The language is
 * either passed by the caller or read from one process-wide atomic, which starts as English and
 * can be changed while other threads render.
 */
#include "messages/messages.hpp"

#include <atomic>

namespace ambrelle {
namespace {

// One table row. Both texts carry "{}" or neither does, so an argument shown in one language is
// not silently dropped in the other.
struct Texts {
  std::string_view english;
  std::string_view polish;
};

// In the order of Message.
constexpr Texts kTexts[] = {
    {"internal state was left inconsistent by an earlier error",
     "wcześniejszy błąd pozostawił stan wewnętrzny w niespójnym stanie"},
    {"{} did not accept a brightness change", "{} nie przyjął zmiany jasności"},
    {"{} did not accept a contrast change", "{} nie przyjął zmiany kontrastu"},
    {"latitude must be between -90 and 90, longitude between -180 and 180",
     "szerokość musi mieścić się w zakresie od -90 do 90, a długość od -180 do 180"},
    {"location detection did not finish: {}", "wykrywanie lokalizacji nie zakończyło się: {}"},
    {"could not determine your location; enter it manually",
     "nie udało się ustalić Twojej lokalizacji; wpisz ją ręcznie"},
    {"there is no sunrise to wait for: set a location, or choose another length",
     "nie ma na co czekać: ustaw lokalizację albo wybierz inny czas"},
    {"display scan did not finish: {}", "skanowanie ekranów nie zakończyło się: {}"},
    {"no display on this machine takes a colour change",
     "żaden ekran w tym komputerze nie przyjmuje zmiany koloru"},
    {"this screen would not take that colour; the log says why and what to do about it",
     "ten ekran nie przyjmuje tego koloru; w dzienniku znajdziesz powód i co z tym zrobić"},
    {"the screen colour could not be changed", "nie udało się zmienić koloru ekranu"},
    {"could not change the startup setting: {}", "nie udało się zmienić ustawienia autostartu: {}"},
    {"Ambrelle \u2014 automatic brightness off", "Ambrelle \u2014 automatyczna jasność wyłączona"},
    {"Ambrelle \u2014 paused after a manual change", "Ambrelle \u2014 wstrzymano po ręcznej zmianie"},
    {"Colour paused", "Kolor wstrzymany"},
    {"Ambrelle \u2014 following default sun times", "Ambrelle \u2014 podąża za domyślnymi porami słońca"},
    {"Ambrelle \u2014 following the sun in {}", "Ambrelle \u2014 podąża za słońcem w: {}"},
    {"Ambrelle \u2014 following the sun", "Ambrelle \u2014 podąża za słońcem"},
    {"Brightness {}%", "Jasność {}%"},
    {"Version {} is ready to install", "Wersja {} czeka na instalację"},
    {"Downloading version {}\u2026", "Pobieranie wersji {}\u2026"},
    {"an update is already being checked or installed", "aktualizacja jest już sprawdzana lub instalowana"},
    {"that version is no longer being offered", "ta wersja nie jest już udostępniana"},
    {"the update could not be fetched: {}", "nie udało się pobrać aktualizacji: {}"},
    {"Windows unavailable: WebView2 Runtime missing\u2026",
     "Okna niedostępne: brak środowiska WebView2 Runtime\u2026"},
    {"Quit", "Zakończ"},
    {"Ambrelle cannot show its windows: the Microsoft Edge WebView2 Runtime is missing or did not "
     "start. Install the Evergreen WebView2 Runtime from Microsoft, then start Ambrelle again. Until "
     "then the tray icon and the schedule keep working.",
     "Ambrelle nie może pokazać swoich okien: brakuje środowiska Microsoft Edge WebView2 Runtime lub "
     "nie udało się go uruchomić. Zainstaluj środowisko Evergreen WebView2 Runtime firmy Microsoft i "
     "uruchom Ambrelle ponownie. Do tego czasu ikona w zasobniku i harmonogram działają dalej."},
    {"Install it now? Ambrelle downloads Microsoft's setup and runs it; the windows work as soon "
     "as it is done.",
     "Zainstalować je teraz? Ambrelle pobierze instalator firmy Microsoft i uruchomi go; okna "
     "zadziałają, gdy tylko skończy."},
    {"The WebView2 Runtime could not be installed: {}",
     "Nie udało się zainstalować środowiska WebView2 Runtime: {}"},
    {"colour is unavailable while HDR is on", "kolor jest niedostępny, gdy włączony jest HDR"},
};
// Ties the row count to the enum: 30 rows require ColourUnavailableHdr to be 29. It checks the
// count only, so two swapped rows would still compile and show the wrong text. An enumerator added
// after that one needs its row at the end and its name here.
static_assert(std::size(kTexts) == static_cast<std::size_t>(Message::ColourUnavailableHdr) + 1);

std::atomic<Language> language{Language::English};

}  // namespace

// Relaxed order is enough because no other data is published along with the language. Strings
// rendered earlier keep their old language.
void set_current_language(Language l) { language.store(l, std::memory_order_relaxed); }
Language current_language() { return language.load(std::memory_order_relaxed); }

// With "Brightness {}%" and the argument "40", the marker is found at index 11 and its two
// characters are replaced, giving "Brightness 40%". An empty argument just removes the marker, and
// a text without one ignores the argument.
std::string render(Message message, Language l, std::string_view argument) {
  // The index is not range-checked, so `message` must be an enumerator that has a row.
  const Texts& texts = kTexts[static_cast<std::size_t>(message)];
  // Any value other than Polish falls back to English.
  std::string_view text = l == Language::Polish ? texts.polish : texts.english;
  std::string out(text);
  // The argument goes in verbatim: a "{}" inside it is not a placeholder.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

// Reads the language once per call, so a concurrent switch cannot mix languages within one
// message, though two successive calls may differ.
std::string render(Message message, std::string_view argument) {
  return render(message, current_language(), argument);
}

}  // namespace ambrelle
