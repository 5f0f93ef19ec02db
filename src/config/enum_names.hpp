#pragma once
// The names the settings file, the state snapshot and command arguments
// give the settings' enums: one table each, read both ways.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"

namespace ambrelle {

template <typename E>
struct EnumName {
  E value;
  std::string_view name;
};

inline constexpr EnumName<Driver> kDriverNames[] = {
    {Driver::Sun, "sun"}, {Driver::System, "system"}, {Driver::Nobody, "nobody"}};
inline constexpr EnumName<Theme> kThemeNames[] = {
    {Theme::System, "system"}, {Theme::Light, "light"}, {Theme::Dark, "dark"}};
inline constexpr EnumName<LanguageChoice> kLanguageChoiceNames[] = {
    {LanguageChoice::System, "system"}, {LanguageChoice::En, "en"}, {LanguageChoice::Pl, "pl"}};
inline constexpr EnumName<LocationSetting::Mode> kLocationModeNames[] = {
    {LocationSetting::Mode::Off, "off"},
    {LocationSetting::Mode::Auto, "auto"},
    {LocationSetting::Mode::Manual, "manual"}};

template <typename E, std::size_t N>
constexpr std::string_view name_of(const EnumName<E> (&names)[N], E value) {
  for (const auto& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return names[0].name;
}

template <typename E, std::size_t N>
constexpr std::optional<E> named(const EnumName<E> (&names)[N], std::string_view name) {
  for (const auto& entry : names) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// "`a`, `b`, `c`", for the messages that list what would have been taken.
template <typename E, std::size_t N>
std::string listed_names(const EnumName<E> (&names)[N]) {
  std::string text;
  for (const auto& entry : names) {
    if (!text.empty()) text += ", ";
    text += "`" + std::string(entry.name) + "`";
  }
  return text;
}

}  // namespace ambrelle
