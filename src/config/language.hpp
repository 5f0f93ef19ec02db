#pragma once
// The language of the program's own messages, resolved from the settings'
// choice and, for "system", from the user's locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"

namespace ambrelle {

enum class Language : std::uint8_t { English, Polish };

// Polish when the locale's language part (before the first '-' or '_',
// ASCII case folded) is exactly "pl"; English otherwise, also without a locale.
Language language_from_locale(std::optional<std::string_view> locale_name);

// The user's default locale name ("pl-PL" on Windows, "pl_PL.UTF-8" on Linux),
// or nothing when it cannot be read.
std::optional<std::string> user_locale_name();

Language resolve_language(LanguageChoice choice,
                          std::optional<std::string_view> locale_name);
// As above, reading the user's locale only for LanguageChoice::System.
Language resolve_language(LanguageChoice choice);

}  // namespace ambrelle
