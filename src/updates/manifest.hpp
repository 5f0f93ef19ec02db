#pragma once
// The release manifest the update endpoints serve (JSON, at most
// kMaxManifestBytes):
//
//   {
//     "version": "1.2.0",
//     "notes": "What changed",                 optional
//     "pub_date": "2026-12-01T12:00:00Z",      optional
//     "platforms": {
//       "windows-x86_64": {
//         "url": "https://.../Ambrelle-1.2.0-setup.exe",
//         "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n"
//       },
//       "linux-x86_64": { ... }
//     }
//   }
//
// "signature" is the text of the package's minisign signature file. Members
// not named here are ignored, so later manifests may add some.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::size_t kMaxManifestBytes = 65536;

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package for the requested platform
  std::string signature;  // its minisign signature file's text
};

// The manifest with the entry for `platform`. Fails with a text saying what
// is wrong, among them "the `url` field was not set on the updater response"
// and "the `signature` field was not set on the updater response".
Result<Manifest> parse_manifest(std::string_view body, std::string_view platform);

}  // namespace ambrelle
