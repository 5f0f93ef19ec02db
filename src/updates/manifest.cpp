// The only translation unit of the module that sees nlohmann/json.

#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;

// The member `name` of `object` as text: none when absent or null, an error
// when it has another type.
Result<std::optional<std::string>> text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  // A wrong type fails even for an optional member: "notes": 5 makes the whole manifest fail
  // instead of counting as no notes.
  if (!found->is_string())
    return fail("the `" + std::string(name) + "` field of the updater response is not text");
  return std::optional<std::string>(found->get<std::string>());
}

// Builds on text_member() and treats absent, null and empty text alike, as not set. The value it
// returns is therefore never empty.
Result<std::string> required(const json& object, const char* name) {
  auto value = text_member(object, name);
  if (!value) return fail(value.error());
  if (!*value || (*value)->empty()) {
    return fail("the `" + std::string(name) + "` field was not set on the updater response");
  }
  return **value;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body, std::string_view platform) {
  // The size and the nesting are tested on the raw bytes, before the parser builds a tree from
  // them.
  if (body.size() > kMaxManifestBytes) {
    return fail("the updater response is larger than " + std::to_string(kMaxManifestBytes) +
                " bytes");
  }
  if (!json_depth_within(body)) {
    return fail("the updater response is not JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                " levels");
  }
  json document;
  try {
    // This form of parse() throws on malformed text; the catch turns that into a failed result
    // carrying the parser's own message.
    document = json::parse(body);
  } catch (const json::exception& error) {
    return fail(std::string("the updater response is not JSON: ") + error.what());
  }
  if (!document.is_object()) return fail("the updater response is not a JSON object");

  Manifest manifest;
  auto version = required(document, "version");
  if (!version) return fail(version.error());
  manifest.version = std::move(*version);
  auto notes = text_member(document, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);
  auto pub_date = text_member(document, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  manifest.pub_date = std::move(*pub_date);

  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) {
    return fail("the `platforms` field was not set on the updater response");
  }
  // The name must match exactly, case included. Only this entry is looked at, so a malformed entry
  // for another platform does not fail the manifest.
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the platform `" + std::string(platform) +
                "` was not found on the updater response");
  }
  auto url = required(*entry, "url");
  if (!url) return fail(url.error());
  manifest.url = std::move(*url);
  // Only presence and type are tested here. Whether the text is a minisign signature is for
  // minisign::parse_signature() to find out.
  auto signature = required(*entry, "signature");
  if (!signature) return fail(signature.error());
  manifest.signature = std::move(*signature);
  return manifest;
}

}  // namespace ambrelle
