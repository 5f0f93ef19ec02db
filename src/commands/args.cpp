/*
 * Turns a command's JSON arguments into typed values: a reader looks its key up, checks the JSON
 * type, then the range or name, and throws ArgsError at the first mismatch. Several readers build
 * on the string reader, so a wrong type gets the same text from them. The optional readers only
 * let an absent or null key through; a value of the wrong kind still throws. The JSON is referred
 * to, not copied, so it must outlive the Args object.
 */
#include "commands/args.hpp"

#include <fmt/core.h>

#include "config/enum_names.hpp"
#include "config/settings_json.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;

// Words the "found" half of an error text, showing scalars as JSON, so a string keeps its quotes
// and escapes. Signed and unsigned integers share the default case.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "a map";
    case json::value_t::array: return "a sequence";
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    default: return fmt::format("integer `{}`", v.dump());
  }
}

// Stands in for null args; args_ may refer to it, so it must live as long as any Args object.
const json kNoArgs = json::object();

// An id in an error text: the string itself, unless it is far too long to show.
std::string describe_id(const std::string& id) {
  if (id.size() > hw_display::kMaxDisplayIdBytes) return fmt::format("a string of {} bytes", id.size());
  return describe(json(id));
}

}  // namespace

// Both arms of the conditional are const lvalues, so args_ binds without a copy; an arm yielding a
// temporary would leave it dangling.
Args::Args(std::string_view command, const json& args)
    : command_(command), args_(args.is_null() ? kNoArgs : args) {
  if (!args_.is_object()) {
    throw ArgsError(fmt::format("invalid args for command `{}`: expected a map, found {}", command_,
                                describe(args)));
  }
}

// Because this never returns, a reader can end on a call to it, and code after a failed check may
// rely on that check.
void Args::invalid(std::string_view key, std::string_view why) const {
  throw ArgsError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

// A key holding null passes here and fails the reader's type check instead, so string() words null
// and missing differently.
const json& Args::required(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end()) throw ArgsError(fmt::format("command {} missing required key {}", command_, key));
  return *it;
}

const json* Args::present(std::string_view key) const {
  auto it = args_.find(key);
  return (it == args_.end() || it->is_null()) ? nullptr : &*it;
}

std::string Args::string(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) invalid(key, "invalid type: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return string(key);
}

hw_display::DisplayId Args::display_id(std::string_view key) const {
  auto id = string(key);
  if (!hw_display::plausible_display_id(id)) invalid(key, "invalid value: " + describe_id(id) + ", expected a display id");
  return id;
}

std::optional<hw_display::DisplayId> Args::optional_display_id(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return display_id(key);
}

bool Args::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) invalid(key, "invalid type: " + describe(v) + ", expected a boolean");
  return v.get<bool>();
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return boolean(key);
}

double Args::number(std::string_view key) const {
  const json& v = required(key);
  // Integers pass too, so 5 reads as 5.0; no range is checked.
  if (!v.is_number()) invalid(key, "invalid type: " + describe(v) + ", expected a number");
  return v.get<double>();
}

std::uint64_t Args::unsigned_integer(std::string_view key, std::uint64_t max) const {
  const json& v = required(key);
  // The library counts unsigned values as integers as well, so this test must come first. With max
  // 100, 100 is returned and 101 rejected.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    invalid(key, fmt::format("invalid value: integer `{}`, expected an integer from 0 to {}", n, max));
  }
  // Reached by integers stored as signed, as the parser stores negatives: -1 gets the range text,
  // while 5.0 falls through to the type text.
  if (v.is_number_integer()) {
    invalid(key, fmt::format("invalid value: integer `{}`, expected an integer from 0 to {}", v.dump(), max));
  }
  invalid(key, "invalid type: " + describe(v) + ", expected an integer");
}

std::int64_t Args::signed_integer(std::string_view key, std::int64_t limit) const {
  const json& v = required(key);
  if (v.is_number_integer()) {
    // Compared while still unsigned: converted first, 18446744073709551615 would become -1 and
    // could pass the range check below.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)) {
      invalid(key, fmt::format("invalid value: integer `{}`, expected an integer from {} to {}",
                               v.dump(), -limit, limit));
    }
    const auto n = v.get<std::int64_t>();
    if (n >= -limit && n <= limit) return n;
    invalid(key, fmt::format("invalid value: integer `{}`, expected an integer from {} to {}",
                             v.dump(), -limit, limit));
  }
  invalid(key, "invalid type: " + describe(v) + ", expected an integer");
}

hw_display::Metric Args::metric(std::string_view key) const {
  auto name = string(key);
  if (name == "brightness") return hw_display::Metric::Brightness;
  if (name == "contrast") return hw_display::Metric::Contrast;
  invalid(key, "unknown variant `" + name + "`, expected `brightness` or `contrast`");
}

std::optional<Driver> Args::optional_driver(std::string_view key) const {
  auto name = optional_string(key);
  if (!name) return std::nullopt;
  // The error text spells the choices out by hand, so a name added to the table must be added
  // there too; theme and language work alike.
  if (auto driver = named(kDriverNames, *name)) return *driver;
  invalid(key, "unknown variant `" + *name + "`, expected one of `sun`, `system`, `nobody`");
}

Theme Args::theme(std::string_view key) const {
  auto name = string(key);
  if (auto theme = named(kThemeNames, name)) return *theme;
  invalid(key, "unknown variant `" + name + "`, expected one of `system`, `light`, `dark`");
}

LanguageChoice Args::language(std::string_view key) const {
  auto name = string(key);
  if (auto language = named(kLanguageChoiceNames, name)) return *language;
  invalid(key, "unknown variant `" + name + "`, expected one of `system`, `en`, `pl`");
}

// Looks at the minutes field only when kind is "minutes"; the other two kinds ignore it and return
// 0.
PauseFor Args::pause(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_object()) invalid(key, "invalid type: " + describe(v) + ", expected a map");
  auto kind = v.find("kind");
  if (kind == v.end()) invalid(key, "missing field `kind`");
  if (!kind->is_string()) invalid(key, "invalid type: " + describe(*kind) + ", expected a string");
  auto name = kind->get<std::string>();
  if (name == "untilSunrise") return {PauseFor::Kind::UntilSunrise, 0};
  if (name == "indefinitely") return {PauseFor::Kind::Indefinitely, 0};
  if (name != "minutes") {
    invalid(key, "unknown variant `" + name + "`, expected one of `minutes`, `untilSunrise`, `indefinitely`");
  }
  auto minutes = v.find("minutes");
  if (minutes == v.end()) invalid(key, "missing field `minutes`");
  // Zero passes and no upper limit applies here; -5 and 1.5 are both reported as a wrong type.
  if (!minutes->is_number_unsigned()) {
    invalid(key, "invalid type: " + describe(*minutes) + ", expected an unsigned integer");
  }
  return {PauseFor::Kind::Minutes, minutes->get<std::uint64_t>()};
}

Settings Args::settings(std::string_view key) const {
  auto read = settings_from_json(required(key));
  if (!read) invalid(key, read.error());
  // These ids are keys inside the settings, so they never pass through display_id() and need its
  // test here; one bad id rejects the whole value.
  for (const auto& [id, display] : read->displays) {
    if (!hw_display::plausible_display_id(id)) {
      invalid(key, "invalid value in `displays`: " + describe_id(id) + ", expected a display id");
    }
  }
  return std::move(*read);
}

}  // namespace ambrelle
