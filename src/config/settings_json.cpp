// Settings <-> JSON. The reader mirrors a strict typed decoder: every key is
// optional, unknown keys are ignored, and anything of the wrong type or range
// fails the whole read with a reason naming the key's path. Internally the
// reader throws ReadError; it never escapes this file.

#include "config/settings_json.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/enum_names.hpp"
#include "config/settings_legacy.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Deeper than any record; bounds the recursion of every later pass over the value.
constexpr std::size_t kMaxDepth = kMaxJsonDepth;

// Carries a finished message from whichever nested read failed, past every caller, to try_read or
// parse, which turn what() into a failed Result. Because failure unwinds the whole read, the read
// functions below return plain values and need no error checks between steps.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- reading --

class Reader {
 public:
  // The path is the dotted position of the value being read and is used for messages alone. An
  // empty path stands for the top level.
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // Returns a new Reader, so siblings never see each other's path. The empty test avoids a leading
  // dot: from "" the key `location` gives "location", and from there `mode` gives "location.mode".
  Reader at(std::string_view key) const {
    return Reader(path_.empty() ? std::string(key) : path_ + "." + std::string(key));
  }

  // Throws "location.mode: expected a string, found null", or the bare reason at the top level.
  // Being [[noreturn]], it can end a function or lambda that must otherwise return a value.
  [[noreturn]] void fail(std::string_view what) const {
    throw ReadError(path_.empty() ? std::string(what) : path_ + ": " + std::string(what));
  }

  // Must run before any key lookup: find() on an array or a number reports every key as absent, so
  // without this check such a value would pass as a record full of defaults.
  const json& object(const json& v) const {
    if (!v.is_object()) fail("expected an object, found " + describe(v));
    return v;
  }

  bool boolean(const json& v) const {
    if (!v.is_boolean()) fail("expected a boolean, found " + describe(v));
    return v.get<bool>();
  }

  // The parser stores non-negative integers as unsigned and negative ones as signed, so each kind
  // gets its own range test. A value that misses its range falls through to the last line: 300
  // read as uint8_t fails 300 <= 255 and is reported as out of range. Floating-point values are
  // refused even when whole, so 5.0 is not an integer here.
  template <typename Int>
  Int integer(const json& v) const {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    } else if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      // For an unsigned Int this branch compiles to nothing, which avoids a mixed-sign comparison,
      // and -5 goes straight to the range error. For int8_t, -128 is accepted and -129 is not.
      if constexpr (std::is_signed_v<Int>) {
        if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
          return static_cast<Int>(n);
        }
      }
    } else {
      fail("expected an integer, found " + describe(v));
    }
    fail("integer " + v.dump() + " is out of range");
  }

  // Integers are accepted too, so 52 reads as 52.0. JSON text cannot spell NaN or infinity, but a
  // json value built in memory can hold one, hence the finite check.
  double number(const json& v) const {
    if (!v.is_number()) fail("expected a number, found " + describe(v));
    double d = v.get<double>();
    if (!std::isfinite(d)) fail("number is out of range");
    return d;
  }

  std::string string(const json& v) const {
    if (!v.is_string()) fail("expected a string, found " + describe(v));
    return v.get<std::string>();
  }

  // Maps JSON null to an empty optional and hands anything else to `read`, whose failures still
  // throw. Null is a given value, unlike an absent key: it overwrites the target with nullopt,
  // while an absent key leaves the default alone.
  template <typename T, typename F>
  std::optional<T> nullable(const json& v, F&& read) const {
    if (v.is_null()) return std::nullopt;
    return read(v);
  }

  // Called on the reader of the enclosing object, so the path names that object and the text names
  // the key: "location: missing field `latitude`".
  [[noreturn]] void missing(std::string_view key) const {
    fail("missing field `" + std::string(key) + "`");
  }

 private:
  // Floating-point numbers get their own wording so that 5.0 given for an integer reads as
  // "expected an integer, found a floating-point number". Signed and unsigned integers share the
  // default case.
  static std::string describe(const json& v) {
    switch (v.type()) {
      case json::value_t::null: return "null";
      case json::value_t::object: return "an object";
      case json::value_t::array: return "an array";
      case json::value_t::string: return "a string";
      case json::value_t::boolean: return "a boolean";
      case json::value_t::number_float: return "a floating-point number";
      default: return "a number";
    }
  }

  std::string path_;
};

// Calls read(value, reader) when `object` has `key`.
template <typename F>
void with(const json& object, const Reader& r, std::string_view key, F&& read) {
  // An absent key returns before the callback runs, which is how optional keys keep their default.
  // A key present with null does reach the callback, which must accept or refuse it.
  auto it = object.find(key);
  if (it == object.end()) return;
  const Reader inner = r.at(key);
  read(*it, inner);
}

// The counterpart of with() for keys that have no default: absence fails the read, and the value
// read is returned instead of being stored by the callback.
template <typename F>
auto required(const json& object, const Reader& r, std::string_view key, F&& read) {
  auto it = object.find(key);
  if (it == object.end()) r.missing(key);
  const Reader inner = r.at(key);
  return read(*it, inner);
}

// Each bound is read independently and keeps Timing's own default when absent. Nothing here
// compares them, so their order is not checked at this stage.
Timing read_timing(const json& v, const Reader& r) {
  r.object(v);
  Timing t;
  // `rr` has a deduced type in these generic lambdas, so the `template` keyword is needed for `<`
  // to be parsed as the start of template arguments.
  with(v, r, "nightEnd", [&](auto& x, auto& rr) { t.night_end = rr.template integer<std::int32_t>(x); });
  with(v, r, "dayStart", [&](auto& x, auto& rr) { t.day_start = rr.template integer<std::int32_t>(x); });
  with(v, r, "dayEnd", [&](auto& x, auto& rr) { t.day_end = rr.template integer<std::int32_t>(x); });
  with(v, r, "nightStart", [&](auto& x, auto& rr) { t.night_start = rr.template integer<std::int32_t>(x); });
  return t;
}

// Percent channels hold 8-bit levels in the file; warmth holds 16-bit kelvin.
Setting read_setting(const json& v, const Reader& r, bool kelvin) {
  r.object(v);
  const std::uint16_t fallback = kelvin ? kNeutralKelvin : 0;
  // A `day` or `night` missing from a setting that is present becomes 0 for a percent channel and
  // kNeutralKelvin for warmth, so an omitted warmth level does not turn into 0 kelvin.
  Setting s{fallback, fallback, {}};
  auto level = [&](const json& x, const Reader& rr) -> std::uint16_t {
    // Both kinds are stored in 16 bits, so the narrower file range has to be enforced here: 300
    // fails as a brightness but passes as a warmth.
    return kelvin ? rr.integer<std::uint16_t>(x) : rr.integer<std::uint8_t>(x);
  };
  with(v, r, "day", [&](auto& x, auto& rr) { s.day = level(x, rr); });
  with(v, r, "night", [&](auto& x, auto& rr) { s.night = level(x, rr); });
  with(v, r, "timing", [&](auto& x, auto& rr) { s.timing = read_timing(x, rr); });
  return s;
}

// A channel that is absent keeps the default Configuration gives it. A channel given as `{}` is
// replaced by what read_setting builds, with that function's fallback levels.
Configuration read_configuration(const json& v, const Reader& r) {
  r.object(v);
  Configuration c;
  with(v, r, "brightness", [&](auto& x, auto& rr) { c.brightness = read_setting(x, rr, false); });
  with(v, r, "contrast", [&](auto& x, auto& rr) { c.contrast = read_setting(x, rr, false); });
  with(v, r, "warmth", [&](auto& x, auto& rr) { c.warmth = read_setting(x, rr, true); });
  return c;
}

// Null means no driver and yields nullopt. An unrecognized name is an error, not nullopt, so a
// misspelling cannot pass for a deliberate null.
std::optional<Driver> read_driver(const json& v, const Reader& r) {
  return r.nullable<Driver>(v, [&](const json& x) {
    auto name = r.string(x);
    if (auto driver = named(kDriverNames, name)) return *driver;
    r.fail("unknown driver `" + name + "`, expected `sun`, `system` or `nobody`");
  });
}

Drivers read_drivers(const json& v, const Reader& r) {
  r.object(v);
  Drivers d;
  with(v, r, "brightness", [&](auto& x, auto& rr) { d.brightness = read_driver(x, rr); });
  with(v, r, "contrast", [&](auto& x, auto& rr) { d.contrast = read_driver(x, rr); });
  with(v, r, "warmth", [&](auto& x, auto& rr) { d.warmth = read_driver(x, rr); });
  return d;
}

// Null means no pause. `kind` is required and decides whether `at` is looked at: "until" demands
// it, while "indefinite" stores 0 and ignores any `at` in the file.
std::optional<WarmthPause> read_pause(const json& v, const Reader& r) {
  return r.nullable<WarmthPause>(v, [&](const json& x) {
    r.object(x);
    auto kind = required(x, r, "kind", [](auto& k, auto& rr) { return rr.string(k); });
    if (kind == "indefinite") return WarmthPause{WarmthPause::Kind::Indefinite, 0};
    if (kind == "until") {
      auto at = required(x, r, "at", [](auto& k, auto& rr) { return rr.template integer<std::uint64_t>(k); });
      return WarmthPause{WarmthPause::Kind::Until, at};
    }
    // The value at fault is `kind`, not the pause object, so the path is extended by hand:
    // "warmthPause.kind: unknown kind ...".
    r.at("kind").fail("unknown kind `" + kind + "`, expected `indefinite` or `until`");
  });
}

// Takes the enclosing object, not the label itself, so that an absent label and a null one both
// come out as nullopt.
std::optional<std::string> read_label(const json& object, const Reader& r) {
  std::optional<std::string> label;
  with(object, r, "label", [&](auto& x, auto& rr) {
    label = rr.template nullable<std::string>(x, [&](const json& s) { return rr.string(s); });
  });
  return label;
}

LocationSetting read_location(const json& v, const Reader& r) {
  r.object(v);
  auto mode = required(v, r, "mode", [](auto& x, auto& rr) { return rr.string(x); });
  LocationSetting l;
  const auto named_mode = named(kLocationModeNames, mode);
  if (!named_mode) r.at("mode").fail("unknown mode `" + mode + "`, expected `off`, `auto` or `manual`");
  l.mode = *named_mode;
  // Coordinates are required in manual mode and not looked at in the others. With mode "off", a
  // latitude of the wrong type is ignored like an unknown key.
  if (l.mode == LocationSetting::Mode::Manual) {
    l.latitude = required(v, r, "latitude", [](auto& x, auto& rr) { return rr.number(x); });
    l.longitude = required(v, r, "longitude", [](auto& x, auto& rr) { return rr.number(x); });
    l.label = read_label(v, r);
  }
  return l;
}

// Null means nothing is cached. Within an object, both coordinates and `resolvedAt` are required,
// since an entry without them would be incomplete; `label` and `source` may be left out.
std::optional<CachedLocation> read_cached_location(const json& v, const Reader& r) {
  return r.nullable<CachedLocation>(v, [&](const json& x) {
    r.object(x);
    CachedLocation c;
    c.latitude = required(x, r, "latitude", [](auto& n, auto& rr) { return rr.number(n); });
    c.longitude = required(x, r, "longitude", [](auto& n, auto& rr) { return rr.number(n); });
    c.label = read_label(x, r);
    c.resolved_at = required(x, r, "resolvedAt", [](auto& n, auto& rr) { return rr.template integer<std::uint64_t>(n); });
    with(x, r, "source", [&](auto& n, auto& rr) { c.source = rr.string(n); });
    return c;
  });
}

Updates read_updates(const json& v, const Reader& r) {
  r.object(v);
  Updates u;
  with(v, r, "check", [&](auto& x, auto& rr) { u.check = rr.boolean(x); });
  with(v, r, "install", [&](auto& x, auto& rr) { u.install = rr.boolean(x); });
  return u;
}

AmbientLightSetting read_ambient_light(const json& v, const Reader& r) {
  r.object(v);
  AmbientLightSetting a;
  with(v, r, "enabled", [&](auto& x, auto& rr) { a.enabled = rr.boolean(x); });
  with(v, r, "learn", [&](auto& x, auto& rr) { a.learn = rr.boolean(x); });
  // A band with one bound keeps the default for the other. Bounds are signed 8-bit, so -128 to 127
  // is accepted and 200 fails the read.
  with(v, r, "band", [&](auto& x, auto& rr) {
    rr.object(x);
    with(x, rr, "lower", [&](auto& n, auto& r3) { a.lower_points = r3.template integer<std::int8_t>(n); });
    with(x, rr, "upper", [&](auto& n, auto& r3) { a.upper_points = r3.template integer<std::int8_t>(n); });
  });
  with(v, r, "points", [&](auto& x, auto& rr) {
    if (!x.is_array()) rr.fail("expected an array");
    // Points are appended in file order, and both keys are required in each. All elements share
    // the array's reader, so a message says "ambientLight.points.lux" without telling which
    // element was at fault.
    for (auto& point : x) {
      rr.object(point);
      AmbientPoint p;
      p.lux = required(point, rr, "lux", [](auto& n, auto& r3) { return r3.number(n); });
      p.offset_points = required(point, rr, "offset", [](auto& n, auto& r3) { return r3.template integer<std::int8_t>(n); });
      a.points.push_back(p);
    }
  });
  return a;
}

NeutralFullscreen read_neutral_fullscreen(const json& v, const Reader& r) {
  r.object(v);
  NeutralFullscreen n;
  with(v, r, "enabled", [&](auto& x, auto& rr) { n.enabled = rr.boolean(x); });
  // An absent list keeps the default, but null is refused because it is not an array. Names are
  // appended in file order, duplicates included.
  with(v, r, "except", [&](auto& x, auto& rr) {
    if (!x.is_array()) rr.fail("expected an array");
    for (auto& name : x) n.except.push_back(rr.string(name));
  });
  return n;
}

legacy::Levels read_legacy_levels(const json& v, const Reader& r) {
  r.object(v);
  legacy::Levels l;
  with(v, r, "day", [&](auto& x, auto& rr) { l.day = rr.template integer<std::uint8_t>(x); });
  with(v, r, "night", [&](auto& x, auto& rr) { l.night = rr.template integer<std::uint8_t>(x); });
  return l;
}

// Null and absent both leave the optional empty, while `{}` yields a Schedule whose offsets and
// levels are all zero. The migration can therefore tell a missing schedule from one that holds
// zeros.
std::optional<legacy::Schedule> read_legacy_schedule(const json& v, const Reader& r) {
  return r.nullable<legacy::Schedule>(v, [&](const json& x) {
    r.object(x);
    legacy::Schedule s;
    with(x, r, "sunriseOffsetMinutes", [&](auto& n, auto& rr) { s.sunrise_offset_minutes = rr.template integer<std::int32_t>(n); });
    with(x, r, "sunsetOffsetMinutes", [&](auto& n, auto& rr) { s.sunset_offset_minutes = rr.template integer<std::int32_t>(n); });
    with(x, r, "brightness", [&](auto& n, auto& rr) { s.brightness = read_legacy_levels(n, rr); });
    with(x, r, "contrast", [&](auto& n, auto& rr) { s.contrast = read_legacy_levels(n, rr); });
    return s;
  });
}

// As with the schedule, an object with no known keys still produces a Curve, with zero levels and
// offsets. Levels here are 8-bit.
std::optional<legacy::Curve> read_legacy_curve(const json& v, const Reader& r) {
  return r.nullable<legacy::Curve>(v, [&](const json& x) {
    r.object(x);
    legacy::Curve c;
    with(x, r, "day", [&](auto& n, auto& rr) { c.day = rr.template integer<std::uint8_t>(n); });
    with(x, r, "night", [&](auto& n, auto& rr) { c.night = rr.template integer<std::uint8_t>(n); });
    with(x, r, "sunriseOffsetMinutes", [&](auto& n, auto& rr) { c.sunrise_offset_minutes = rr.template integer<std::int32_t>(n); });
    with(x, r, "sunsetOffsetMinutes", [&](auto& n, auto& rr) { c.sunset_offset_minutes = rr.template integer<std::int32_t>(n); });
    return c;
  });
}

// Kelvin needs the 16-bit range. A key missing from the object takes the struct's own value, so
// `{"day": 6000}` gives 6000 by day and 3400 by night.
std::optional<legacy::ColorLevels> read_legacy_color(const json& v, const Reader& r) {
  return r.nullable<legacy::ColorLevels>(v, [&](const json& x) {
    r.object(x);
    legacy::ColorLevels c;
    with(x, r, "day", [&](auto& n, auto& rr) { c.day = rr.template integer<std::uint16_t>(n); });
    with(x, r, "night", [&](auto& n, auto& rr) { c.night = rr.template integer<std::uint16_t>(n); });
    return c;
  });
}

// Unlike a bare integer read, null is valid here and clears the value. A number out of Int's range
// still fails.
template <typename Int>
std::optional<Int> read_nullable_int(const json& v, const Reader& r) {
  return r.nullable<Int>(v, [&](const json& x) { return r.integer<Int>(x); });
}

// Current keys go into the returned record and the old ones into `old`, which the caller owns.
// They are kept apart because DisplaySettings has no fields for the old keys, and migrate_legacy
// needs them once the whole file has been read.
DisplaySettings read_display(const json& v, const Reader& r, legacy::DisplayKeys& old) {
  r.object(v);
  DisplaySettings d;
  with(v, r, "managed", [&](auto& x, auto& rr) { d.managed = rr.boolean(x); });
  with(v, r, "drivers", [&](auto& x, auto& rr) { d.drivers = read_drivers(x, rr); });
  with(v, r, "configuration", [&](auto& x, auto& rr) {
    d.configuration = rr.template nullable<Configuration>(x, [&](const json& c) { return read_configuration(c, rr); });
  });
  with(v, r, "manualColor", [&](auto& x, auto& rr) { d.manual_color = read_nullable_int<std::uint16_t>(x, rr); });
  with(v, r, "warmthPause", [&](auto& x, auto& rr) { d.warmth_pause = read_pause(x, rr); });
  with(v, r, "name", [&](auto& x, auto& rr) { d.name = rr.string(x); });
  with(v, r, "customName", [&](auto& x, auto& rr) {
    d.custom_name = rr.template nullable<std::string>(x, [&](const json& s) { return rr.string(s); });
  });
  with(v, r, "schedule", [&](auto& x, auto& rr) { old.schedule = read_legacy_schedule(x, rr); });
  with(v, r, "day", [&](auto& x, auto& rr) { old.day = read_nullable_int<std::uint8_t>(x, rr); });
  with(v, r, "night", [&](auto& x, auto& rr) { old.night = read_nullable_int<std::uint8_t>(x, rr); });
  return d;
}

// Unknown actions are ignored like any unknown key; a key text that does not
// read fails the action's member, which the tolerant load then drops alone.
std::map<ShortcutAction, KeyChord> read_shortcuts(const json& v, const Reader& r) {
  r.object(v);
  std::map<ShortcutAction, KeyChord> shortcuts;
  // Walks the known actions instead of the file's keys, which is why an unknown action is never
  // looked at.
  for (ShortcutAction action : kShortcutActions) {
    with(v, r, shortcut_action_name(action), [&](auto& x, auto& rr) {
      // Null leaves the action out of the map, the same as an absent key. The writer emits null
      // for each unbound action, so this line lets its own output be read back.
      if (x.is_null()) return;
      auto chord = parse_key_chord(rr.string(x));
      // The parser's message goes through the reader to gain the path, such as "shortcuts."
      // followed by the action's name.
      if (!chord) rr.fail(chord.error());
      shortcuts[action] = *chord;
    });
  }
  return shortcuts;
}

// Taking the table by reference to an array lets N be deduced, and the same table supplies both
// the lookup and the list of accepted values in the error.
template <typename E, std::size_t N>
E read_choice(const json& v, const Reader& r, const EnumName<E> (&names)[N]) {
  auto text = r.string(v);
  if (auto value = named(names, text)) return *value;
  r.fail("unknown value `" + text + "`, expected one of " + listed_names(names));
}

Settings read_settings(const json& v) {
  Reader r("");
  r.object(v);
  Settings s;
  LegacyKeys old;
  with(v, r, "followSun", [&](auto& x, auto& rr) { s.follow_sun = rr.boolean(x); });
  with(v, r, "configuration", [&](auto& x, auto& rr) { s.configuration = read_configuration(x, rr); });
  with(v, r, "warmthPause", [&](auto& x, auto& rr) { s.warmth_pause = read_pause(x, rr); });
  with(v, r, "location", [&](auto& x, auto& rr) { s.location = read_location(x, rr); });
  with(v, r, "cachedLocation", [&](auto& x, auto& rr) { s.cached_location = read_cached_location(x, rr); });
  with(v, r, "transitionSeconds", [&](auto& x, auto& rr) { s.transition_seconds = rr.template integer<std::uint32_t>(x); });
  with(v, r, "manualOverrideMinutes", [&](auto& x, auto& rr) { s.manual_override_minutes = rr.template integer<std::uint32_t>(x); });
  with(v, r, "startAtLogin", [&](auto& x, auto& rr) { s.start_at_login = rr.boolean(x); });
  with(v, r, "updates", [&](auto& x, auto& rr) { s.updates = read_updates(x, rr); });
  with(v, r, "language", [&](auto& x, auto& rr) {
    s.language = read_choice(x, rr, kLanguageChoiceNames);
  });
  with(v, r, "theme", [&](auto& x, auto& rr) {
    s.theme = read_choice(x, rr, kThemeNames);
  });
  with(v, r, "displays", [&](auto& x, auto& rr) {
    rr.object(x);
    // The id is a key chosen by the file, so it becomes part of the error path:
    // "displays.X.managed". Indexing `old.displays` creates an entry for each display read, even
    // one without old keys; its optionals are then all empty.
    for (auto& [id, entry] : x.items()) s.displays[id] = read_display(entry, rr.at(id), old.displays[id]);
  });
  with(v, r, "colorApplied", [&](auto& x, auto& rr) { s.color_applied = rr.boolean(x); });
  with(v, r, "silencedColorApps", [&](auto& x, auto& rr) {
    if (!x.is_array()) rr.fail("expected an array");
    // The target is a set, so a name listed twice is stored once.
    for (auto& name : x) s.silenced_color_apps.insert(rr.string(name));
  });
  with(v, r, "levelStep", [&](auto& x, auto& rr) { s.level_step = rr.template integer<std::uint8_t>(x); });
  with(v, r, "trayWheel", [&](auto& x, auto& rr) { s.tray_wheel = rr.boolean(x); });
  with(v, r, "shortcuts", [&](auto& x, auto& rr) { s.shortcuts = read_shortcuts(x, rr); });
  with(v, r, "ambientLight", [&](auto& x, auto& rr) { s.ambient_light = read_ambient_light(x, rr); });
  with(v, r, "neutralFullscreen",
       [&](auto& x, auto& rr) { s.neutral_fullscreen = read_neutral_fullscreen(x, rr); });
  with(v, r, "schedule", [&](auto& x, auto& rr) { old.top.schedule = read_legacy_schedule(x, rr); });
  with(v, r, "color", [&](auto& x, auto& rr) { old.top.color = read_legacy_color(x, rr); });
  with(v, r, "manualColor", [&](auto& x, auto& rr) { old.top.manual_color = read_nullable_int<std::uint16_t>(x, rr); });
  with(v, r, "curve", [&](auto& x, auto& rr) { old.top.curve = read_legacy_curve(x, rr); });
  with(v, r, "contrastCurve", [&](auto& x, auto& rr) { old.top.contrast_curve = read_legacy_curve(x, rr); });
  // Has to come last. The migration receives the current settings together with the old keys,
  // top-level and per display, so both must be complete before it runs.
  migrate_legacy(s, old);
  return s;
}

// The point where exceptions become Results. Errors raised by the JSON library are converted in
// the same way as the reader's own.
Result<Settings> try_read(const json& v) {
  try {
    return read_settings(v);
  } catch (const ReadError& e) {
    return fail(e.what());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// Parses JSON, rejecting nesting deeper than kMaxDepth and, when `strict`,
// any object that names a key twice. Without `strict` a repeated key keeps
// its last value.
Result<json> parse(std::string_view text, bool strict) {
  // Objects push a set and arrays do not, so back() is the innermost open object whenever a key
  // arrives. In `{"a":[{"b":1}],"a":2}` the inner set is popped before the second `a`, which then
  // collides with the first.
  std::vector<std::set<std::string>> keys;  // one entry per open object
  std::size_t depth = 0;
  auto check = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Counts arrays and objects alike. With a limit of N, N open containers pass and the next
        // opening bracket throws, which stops the parse there instead of building the rest.
        if (++depth > kMaxDepth) throw ReadError("nested too deeply");
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        --depth;
        if (event == json::parse_event_t::object_end) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (strict) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!keys.back().insert(key).second) throw ReadError("duplicate field `" + key + "`");
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    // Returning false would make the parser discard the value, so the callback rejects by throwing
    // and otherwise keeps everything.
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), check);
  } catch (const ReadError& e) {
    return fail(e.what());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// ---------------------------------------------------------------- writing --

ordered_json write_timing(const Timing& t) {
  // ordered_json keeps insertion order, so here and in the writers below the sequence of
  // assignments is the order of keys in the file. Moving a line changes the text written.
  ordered_json j = ordered_json::object();
  j["nightEnd"] = t.night_end;
  j["dayStart"] = t.day_start;
  j["dayEnd"] = t.day_end;
  j["nightStart"] = t.night_start;
  return j;
}

ordered_json write_setting(const Setting& s) {
  ordered_json j = ordered_json::object();
  j["day"] = s.day;
  j["night"] = s.night;
  j["timing"] = write_timing(s.timing);
  return j;
}

ordered_json write_configuration(const Configuration& c) {
  ordered_json j = ordered_json::object();
  j["brightness"] = write_setting(c.brightness);
  j["contrast"] = write_setting(c.contrast);
  j["warmth"] = write_setting(c.warmth);
  return j;
}

// An empty driver is written as an explicit null, not left out, and read_driver turns that null
// back into nullopt.
ordered_json write_driver(const std::optional<Driver>& d) {
  if (!d) return nullptr;
  return std::string(name_of(kDriverNames, *d));
}

ordered_json write_pause(const std::optional<WarmthPause>& p) {
  if (!p) return nullptr;
  ordered_json j = ordered_json::object();
  // `at` is written for a timed pause alone, matching read_pause, which demands it in that case
  // and ignores it otherwise.
  if (p->kind == WarmthPause::Kind::Indefinite) {
    j["kind"] = "indefinite";
  } else {
    j["kind"] = "until";
    j["at"] = p->at;
  }
  return j;
}

template <typename T>
ordered_json write_optional(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Non-finite numbers have no JSON form; they are written as null.
ordered_json write_number(double d) { return std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr); }

ordered_json write_location(const LocationSetting& l) {
  ordered_json j = ordered_json::object();
  j["mode"] = std::string(name_of(kLocationModeNames, l.mode));
  // Coordinates and label held in the record are left out unless the mode is manual, so they do
  // not survive a save and reload in another mode.
  if (l.mode == LocationSetting::Mode::Manual) {
    j["latitude"] = write_number(l.latitude);
    j["longitude"] = write_number(l.longitude);
    j["label"] = write_optional(l.label);
  }
  return j;
}

ordered_json write_cached_location(const std::optional<CachedLocation>& c) {
  if (!c) return nullptr;
  ordered_json j = ordered_json::object();
  j["latitude"] = write_number(c->latitude);
  j["longitude"] = write_number(c->longitude);
  j["label"] = write_optional(c->label);
  j["resolvedAt"] = c->resolved_at;
  j["source"] = c->source;
  return j;
}

// Empty optionals are written as null so that each display lists the same keys. `schedule`, `day`
// and `night` are understood by read_display but belong to the old layout, so they do not appear
// here.
ordered_json write_display(const DisplaySettings& d) {
  ordered_json j = ordered_json::object();
  j["managed"] = d.managed;
  ordered_json drivers = ordered_json::object();
  drivers["brightness"] = write_driver(d.drivers.brightness);
  drivers["contrast"] = write_driver(d.drivers.contrast);
  drivers["warmth"] = write_driver(d.drivers.warmth);
  j["drivers"] = std::move(drivers);
  j["configuration"] = d.configuration ? write_configuration(*d.configuration) : ordered_json(nullptr);
  j["manualColor"] = write_optional(d.manual_color);
  j["warmthPause"] = write_pause(d.warmth_pause);
  j["name"] = d.name;
  j["customName"] = write_optional(d.custom_name);
  return j;
}

}  // namespace

// A key added here needs a matching with() line in read_settings: the reader ignores keys it does
// not know, so a mismatch would lose the value silently on the next load.
ordered_json settings_to_json(const Settings& s) {
  ordered_json j = ordered_json::object();
  j["followSun"] = s.follow_sun;
  j["configuration"] = write_configuration(s.configuration);
  j["warmthPause"] = write_pause(s.warmth_pause);
  j["location"] = write_location(s.location);
  j["cachedLocation"] = write_cached_location(s.cached_location);
  j["transitionSeconds"] = s.transition_seconds;
  j["manualOverrideMinutes"] = s.manual_override_minutes;
  j["startAtLogin"] = s.start_at_login;
  ordered_json updates = ordered_json::object();
  updates["check"] = s.updates.check;
  updates["install"] = s.updates.install;
  j["updates"] = std::move(updates);
  j["language"] = std::string(name_of(kLanguageChoiceNames, s.language));
  j["theme"] = std::string(name_of(kThemeNames, s.theme));
  ordered_json displays = ordered_json::object();
  for (const auto& [id, display] : s.displays) displays[id] = write_display(display);  // std::map: byte order
  j["displays"] = std::move(displays);
  j["colorApplied"] = s.color_applied;
  ordered_json silenced = ordered_json::array();
  for (const auto& name : s.silenced_color_apps) silenced.push_back(name);  // std::set: sorted
  j["silencedColorApps"] = std::move(silenced);
  j["levelStep"] = s.level_step;
  j["trayWheel"] = s.tray_wheel;
  ordered_json shortcuts = ordered_json::object();
  // Writes each action in the table's order, bound or not, so the file shows which shortcuts can
  // be set. The map holds bound actions alone, hence the lookup with find().
  for (ShortcutAction action : kShortcutActions) {
    auto bound = s.shortcuts.find(action);
    shortcuts[std::string(shortcut_action_name(action))] =
        bound == s.shortcuts.end() ? ordered_json(nullptr)
                                   : ordered_json(key_chord_text(bound->second));
  }
  j["shortcuts"] = std::move(shortcuts);
  ordered_json ambient = ordered_json::object();
  ambient["enabled"] = s.ambient_light.enabled;
  ambient["learn"] = s.ambient_light.learn;
  ordered_json band = ordered_json::object();
  band["lower"] = s.ambient_light.lower_points;
  band["upper"] = s.ambient_light.upper_points;
  ambient["band"] = std::move(band);
  ordered_json points = ordered_json::array();
  for (const auto& point : s.ambient_light.points) {
    ordered_json p = ordered_json::object();
    p["lux"] = write_number(point.lux);
    p["offset"] = point.offset_points;
    points.push_back(std::move(p));
  }
  ambient["points"] = std::move(points);
  j["ambientLight"] = std::move(ambient);
  ordered_json fullscreen = ordered_json::object();
  fullscreen["enabled"] = s.neutral_fullscreen.enabled;
  fullscreen["except"] = s.neutral_fullscreen.except;
  j["neutralFullscreen"] = std::move(fullscreen);
  return j;
}

std::string settings_to_text(const Settings& settings) {
  // The `replace` handler matters for strings that are not valid UTF-8, such as a display name
  // with broken bytes: they are written with the Unicode replacement character, where the default
  // handler would throw and no text would be produced.
  return settings_to_json(settings).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// Needs no duplicate check, since a json object already holds a single value per key.
Result<Settings> settings_from_json(const json& value) { return try_read(value); }

// Syntax errors, excess nesting and duplicate keys are reported before any setting is interpreted,
// so they win over a wrong type elsewhere in the text.
Result<Settings> settings_from_text(std::string_view text) {
  auto value = parse(text, /*strict=*/true);
  if (!value) return fail(value.error());
  return try_read(*value);
}

namespace {

// Whether `member` reads as part of a whole record on its own: it is wrapped in
// its enclosing keys up to the top level, every other key left to its default.
bool member_readable(const std::vector<std::string>& enclosing, const std::string& key,
                     const json& value) {
  json wrapped = json::object();
  wrapped[key] = value;
  // Wraps from the inside out, hence the reverse walk. For enclosing {displays, X}, key `managed`
  // and value 5, it builds {"managed":5}, then {"X":{"managed":5}}, then
  // {"displays":{"X":{"managed":5}}}.
  for (auto it = enclosing.rbegin(); it != enclosing.rend(); ++it) {
    json outer = json::object();
    outer[*it] = std::move(wrapped);
    wrapped = std::move(outer);
  }
  // Runs the real reader and throws its record away, so the rescue accepts exactly what a normal
  // read accepts and needs no rules of its own. Unknown keys count as readable and are kept.
  return try_read(wrapped).ok();
}

// Tries each member whole and enters an object only if that fails, so undamaged subtrees are
// copied as they are. `enclosing` is shared through the recursion and must name the path to
// `object` on entry and again on return; `prefix` is the same path as text, with a trailing dot.
json filter_object(const json& object, std::vector<std::string>& enclosing,
                   const std::string& prefix, const DroppedMember& dropped) {
  json kept = json::object();
  for (const auto& [key, value] : object.items()) {  // std::map: key order
    if (member_readable(enclosing, key, value)) {
      kept[key] = value;
      continue;
    }
    // Other values, arrays included, are dropped whole: one bad entry in `ambientLight.points`
    // loses the entire list, while `enabled` and `band` beside it are kept.
    if (value.is_object()) {
      enclosing.push_back(key);
      json filtered = filter_object(value, enclosing, prefix + key + ".", dropped);
      // Must be undone before the next check, which wraps the filtered object under `key` itself;
      // leaving it in place would nest the key twice.
      enclosing.pop_back();
      // Filtering can leave an object that still does not read, because required keys are tested
      // alone. In a manual location with a bad latitude, `mode` fails for want of coordinates and
      // the coordinates fail for want of `mode`, so nothing is left and `location` is dropped as
      // well.
      if (member_readable(enclosing, key, filtered)) {
        kept[key] = std::move(filtered);
        continue;
      }
    }
    // Reached by an object too when its filtered form is unreadable. Its inner members have been
    // reported by then, so the callback sees "location.mode" before "location".
    dropped(prefix + key);
  }
  return kept;
}

}  // namespace

// `dropped` must hold a callable, since calling an empty std::function throws
// std::bad_function_call. The recursion in filter_object is bounded because parse has already
// refused deep nesting.
Result<Settings> rescue_settings(std::string_view text, const DroppedMember& dropped) {
  auto value = parse(text, /*strict=*/false);
  if (!value) return fail(value.error());
  // A top-level array or scalar has no members to keep, so it is an error and not a record of
  // defaults. An empty object, by contrast, succeeds with the defaults.
  if (!value->is_object()) return fail("the settings are not a JSON object");
  std::vector<std::string> enclosing;
  json filtered = filter_object(*value, enclosing, "", dropped);
  // Members were tested one at a time, so the kept ones are read once more together, and this read
  // can still return a failure.
  return try_read(filtered);
}

}  // namespace ambrelle
