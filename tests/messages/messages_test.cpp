/*
 * Checks how messages are rendered in Polish and English, with and without an argument. The
 * current language is shared state that stays until it is set again, so it is set before the
 * expectations that depend on it.
 */
#include "messages/messages.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(MessagesTest, RendersInTheCurrentLanguageWithItsArgument) {
  set_current_language(resolve_language(LanguageChoice::System, "pl-PL"));
  EXPECT_EQ(render(Message::TooltipColourPaused), "Kolor wstrzymany");
  EXPECT_EQ(render(Message::BrightnessRefused, "MONITOR\\DEL1"), "MONITOR\\DEL1 nie przyjął zmiany jasności");
  set_current_language(Language::English);
  EXPECT_EQ(render(Message::TooltipSunAtPlace, "Kraków"), "Ambrelle \u2014 following the sun in Kraków");
  EXPECT_EQ(render(Message::UpdateDownloading, "1.2.0"), "Downloading version 1.2.0\u2026");
  // An argument that itself holds braces is inserted as it is.
  EXPECT_EQ(render(Message::ScanUnfinished, "{} gone"), "display scan did not finish: {} gone");
  // A language passed to render overrides the current one, which is English at this point.
  EXPECT_EQ(render(Message::InconsistentState, Language::Polish),
            "wcześniejszy błąd pozostawił stan wewnętrzny w niespójnym stanie");
}

}  // namespace
}  // namespace ambrelle
