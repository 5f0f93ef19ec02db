// Whatever bytes an update endpoint serves, or a manifest names as the
// package signature: reading never crashes, an accepted manifest has every
// required field, and an accepted signature is checked (and refused) without
// crashing, in both its forms.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/version.hpp"

using namespace ambrelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto manifest = parse_manifest(text, "windows-x86_64")) {
    if (manifest->version.empty() || manifest->url.empty() || manifest->signature.empty())
      std::abort();
    (void)parse_version(manifest->version);
    (void)minisign::parse_signature(manifest->signature);
  }

  (void)parse_version(text);
  (void)minisign::parse_public_key(text);
  if (auto signature = minisign::parse_signature(text)) {
    // A fixed key whose id the input may or may not carry: either way the
    // check runs to a refusal, since nobody has this key's secret.
    static const auto key =
        minisign::parse_public_key("RWRbk3d9/1mxGz4qRuF8TmAzw/oK3D2q0AzgwcJzW+y+uxDKVzNprLyq");
    if (!key) std::abort();
    if (minisign::verify(*key, *signature, text)) std::abort();
    signature->key_id = key->key_id;
    if (minisign::verify(*key, *signature, text)) std::abort();
  }
  return 0;
}
