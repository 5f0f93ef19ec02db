/*
 * Decides between English and Polish for messages. An explicit choice wins outright, and otherwise
 * the locale's language part is examined, with English as the answer for anything not recognised.
 */
#include "config/language.hpp"

namespace ambrelle {

Language language_from_locale(std::optional<std::string_view> locale_name) {
  if (!locale_name) return Language::English;
  // Without a separator find_first_of() gives npos and the whole name is taken. "pl_PL.UTF-8"
  // gives "pl"; "pol" has three letters and ends as English.
  std::string_view language = locale_name->substr(0, locale_name->find_first_of("-_"));
  if (language.size() != 2) return Language::English;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(language[0]) == 'p' && lower(language[1]) == 'l' ? Language::Polish
                                                                : Language::English;
}

Language resolve_language(LanguageChoice choice, std::optional<std::string_view> locale_name) {
  switch (choice) {
    case LanguageChoice::En: return Language::English;
    case LanguageChoice::Pl: return Language::Polish;
    case LanguageChoice::System: break;
  }
  return language_from_locale(locale_name);
}

Language resolve_language(LanguageChoice choice) {
  if (choice != LanguageChoice::System) return resolve_language(choice, std::nullopt);
  // The string is kept in a local because the view passed on points into it.
  auto locale = user_locale_name();
  return resolve_language(choice, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
}

}  // namespace ambrelle
