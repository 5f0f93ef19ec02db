/*
 * Finds where the user is and records it in the settings. detect_and_store starts the chain:
 * detect_location takes the answer of the OS source if there is one and otherwise goes to
 * ip_location, which puts the listed providers to ask one at a time. For each provider, ask
 * fetches the body, has parse_ip_answer read it and place_label build the label, and turns a
 * failure at any of these steps into an empty result. An empty result therefore means "try the
 * next source", and the settings are locked only once a location is in hand.
 */
#include "location/location.hpp"

#include <cmath>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/coordinates.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {

namespace {

constexpr log::Target kLog{"ambrelle_lib::location"};
constexpr log::Target kEngineLog{"ambrelle_lib::engine"};

using nlohmann::json;

// Thrown by the two member readers below and caught in parse_ip_answer, which turns `why` into its
// error text.
struct Unreadable {
  std::string why;
};

// An absent key gives nothing, but a JSON null counts as present and not a number, so {"latitude":
// null} makes the whole answer unreadable. An integer such as 52 is accepted and becomes 52.0.
std::optional<double> number_member(const json& answer, const char* key) {
  auto found = answer.find(key);
  if (found == answer.end()) return std::nullopt;
  if (!found->is_number()) throw Unreadable{fmt::format("`{}` is not a number", key)};
  return found->get<double>();
}

std::optional<std::string> string_member(const json& answer, const char* key) {
  auto found = answer.find(key);
  if (found == answer.end()) return std::nullopt;
  if (!found->is_string()) throw Unreadable{fmt::format("`{}` is not a string", key)};
  return found->get<std::string>();
}

// The first `count` characters (code points) of valid UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells how many bytes the character takes. With "Zürich" and a count of 2, Z
    // adds 1 and ü (lead 0xC3) adds 2, so the cut falls at byte 3 and splits no character.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

// One provider's answer, or nothing with the reasons logged.
std::optional<DetectedLocation> ask(HttpClient& client, const LocationProvider& provider) {
  const std::string url = fmt::format("https://{}{}", provider.name, provider.path);
  auto response = client.get(url);
  if (!response) {
    kLog.debug("{} request failed: {}", provider.name, response.error());
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    kLog.debug("{} returned an error: HTTP status {}", provider.name, response->status);
    return std::nullopt;
  }
  if (response->too_long) {
    kLog.warn("{} sent more than {} bytes", provider.name, kMaxResponseBytes);
    return std::nullopt;
  }
  auto answer = parse_ip_answer(response->body);
  if (!answer) {
    kLog.debug("{} sent unexpected JSON: {}", provider.name, answer.error());
    return std::nullopt;
  }
  // Presence is tested before the values are dereferenced. Nothing is logged here; the warning in
  // ip_location still names the provider.
  if (!answer->latitude || !answer->longitude || !usable_coordinates(*answer->latitude, *answer->longitude)) {
    return std::nullopt;
  }
  // Both must be zero: a point on the equator at longitude 32.5 passes.
  if (*answer->latitude == 0.0 && *answer->longitude == 0.0) {
    kLog.debug("{} returned null island, treating as unknown", provider.name);
    return std::nullopt;
  }
  const auto& country = answer->country_name ? answer->country_name : answer->country;
  return DetectedLocation{*answer->latitude, *answer->longitude, place_label(answer->city, country),
                          std::string(provider.name)};
}

}  // namespace

Result<IpAnswer> parse_ip_answer(std::string_view body) {
  if (!json_depth_within(body)) return fail(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
  // Members of the answer object itself must not repeat; nested objects are
  // not looked at.
  int depth = 0;
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The outermost object brings depth to 1, so in {"geo":{"city":"X"}} the inner `city`
        // arrives at depth 2 and is not noted as seen.
        ++depth;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        --depth;
        break;
      case json::parse_event_t::key:
        if (depth == 1 && !seen.insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    // Returning true keeps the parsed element; false would drop it from the result.
    return true;
  };
  try {
    const json answer = json::parse(body.begin(), body.end(), check);
    // Without this test an array would pass as an answer with every member absent, since find() on
    // a non-object finds nothing.
    if (!answer.is_object()) return fail("not a JSON object");
    static constexpr const char* kMembers[] = {"latitude", "longitude", "city", "country_name", "country"};
    if (repeated) {
      for (const char* member : kMembers) {
        if (*repeated == member) return fail(fmt::format("duplicate field `{}`", member));
      }
    }
    IpAnswer out;
    out.latitude = number_member(answer, "latitude");
    out.longitude = number_member(answer, "longitude");
    out.city = string_member(answer, "city");
    out.country_name = string_member(answer, "country_name");
    out.country = string_member(answer, "country");
    return out;
  } catch (const Unreadable& e) {
    return fail(e.why);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

std::optional<std::string> place_label(const std::optional<std::string>& city,
                                       const std::optional<std::string>& country) {
  std::string text;
  if (city && country) {
    text = *city + ", " + *country;
  } else if (city) {
    text = *city;
  } else if (country) {
    text = *country;
  } else {
    return std::nullopt;
  }
  // Trimming comes before the cut, so leading spaces do not use up the character limit. `trimmed`
  // is a view into `text`, and first_chars copies out of it.
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return first_chars(trimmed, kMaxLabelChars);
}

std::optional<DetectedLocation> ip_location(const HttpClientFactory& make_client) {
  auto client = make_client();
  if (!client) {
    kLog.error("cannot build an HTTP client: {}", client.error());
    return std::nullopt;
  }
  // One client serves all providers, and the first usable answer ends the loop.
  for (const auto& provider : kLocationProviders) {
    if (auto found = ask(**client, provider)) {
      kLog.info("location from {}", provider.name);
      return found;
    }
    kLog.warn("{} did not return a usable location", provider.name);
  }
  kLog.error("no geolocation provider answered; set a location manually");
  return std::nullopt;
}

std::optional<DetectedLocation> detect_location(const LocationSources& sources) {
  // The source may be an empty function, and calling one would throw.
  if (sources.os) {
    if (auto found = sources.os()) {
      kLog.info("location from the OS location service");
      return found;
    }
  }
  return ip_location(sources.http);
}

bool detect_and_store(Guarded<SettingsStore>& settings, const LocationSources& sources,
                      std::int64_t now) {
  // Detection can block for seconds, so it runs before the settings are locked.
  auto found = detect_location(sources);
  if (!found) return false;
  auto store = settings.lock();
  if (!store) return false;
  kEngineLog.info("location set to {:.3f}, {:.3f} ({})", found->latitude, found->longitude,
                  found->label.value_or("unnamed"));
  // A negative `now` is stored as 0; cast directly, -1 would become the largest 64-bit value.
  const auto resolved_at = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
  auto saved = (*store)->update([&](Settings& s) {
    s.cached_location = CachedLocation{found->latitude, found->longitude, found->label, resolved_at,
                                       found->source};
  });
  if (!saved) kEngineLog.error("could not save the detected location: {}", saved.error());
  return true;
}

}  // namespace ambrelle
