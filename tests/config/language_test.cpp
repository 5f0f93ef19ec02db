/*
 * Checks how the language choice and the system locale together settle on English or Polish.
 */
#include "config/language.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(LanguageTest, ChoiceAndLocaleResolve) {
  struct Case {
    LanguageChoice choice;
    std::optional<std::string_view> locale;
    Language expected;
  };
  // An explicit choice beats a contrary locale. Under System only the part before "-" or "_"
  // counts, in either letter case, and it must be exactly "pl"; anything else, even an empty or
  // absent locale, gives English.
  const Case cases[] = {
      {LanguageChoice::En, "pl-PL", Language::English},
      {LanguageChoice::Pl, "en-US", Language::Polish},
      {LanguageChoice::System, "pl-PL", Language::Polish},
      {LanguageChoice::System, "PL", Language::Polish},
      {LanguageChoice::System, "pl_PL.UTF-8", Language::Polish},
      {LanguageChoice::System, "en-US", Language::English},
      {LanguageChoice::System, "de-DE", Language::English},
      {LanguageChoice::System, "plt-MG", Language::English},  // three letters starting with pl
      {LanguageChoice::System, "C", Language::English},
      {LanguageChoice::System, "", Language::English},
      {LanguageChoice::System, std::nullopt, Language::English},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language(c.choice, c.locale), c.expected) << c.locale.value_or("(none)");
  }
}

}  // namespace
}  // namespace ambrelle
