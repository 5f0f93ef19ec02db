#pragma once
// The update service: finds a newer release in the signed manifest, downloads
// its package and verifies the package's minisign signature, and hands it to
// the installer.
//
// Threading: every call blocks on the network or the disk; callers run them
// on a background thread. One service may be used by one thread at a time.
//
// Errors are English texts that say why; the update flow shows them inside
// "the update could not be fetched: {}".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http_client.hpp"
#include "support/result.hpp"

namespace ambrelle {

// This build's key in the manifest's "platforms".
#if defined(_WIN32)
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#endif

// Manifest paths on the two update hosts, asked in this order.
inline constexpr std::string_view kSiteManifestPath = "/download/latest.json";
inline constexpr std::string_view kBucketManifestPath = "/latest.json";

struct UpdateConfig {
  std::vector<std::string> endpoints;  // manifest URLs, asked in order until one answers
  std::string public_key;              // base64 of the minisign public key file
  std::string platform = std::string(kUpdatePlatform);
  std::uint64_t max_package_bytes = 256ull << 20;
  std::filesystem::path
      download_folder;  // where packages are written; the temporary folder when empty
};

// The configuration this build was made with: the endpoints on the hosts and
// the public key given to CMake (AMBRELLE_UPDATE_SITE, AMBRELLE_UPDATE_BUCKET,
// AMBRELLE_UPDATE_PUBLIC_KEY).
UpdateConfig built_in_update_config();

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// The trusted comment of a release's signature: "Ambrelle {version}:
// {package}", the package's file name last. scripts/release.sh writes it, and
// it binds a signed package to its release: the manifest itself is not signed.
std::string release_comment(std::string_view version, std::string_view package);

// The file name that ends `url`'s path (without a query or a fragment).
std::string url_file_name(std::string_view url);

class UpdateService {
 public:
  UpdateService(UpdateConfig config, HttpClientFactory make_client);

  // Asks the endpoints in order; the first that gives a readable manifest
  // decides. An offer only for a version above `current_version`; none when
  // the manifest names this version or an older one. When no endpoint gives
  // a manifest, fails with the last endpoint's reason.
  Result<std::optional<UpdateOffer>> check(std::string_view current_version);

  // Called after each received piece: bytes so far and the content length
  // the server announced (none when it sent none).
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

  // Downloads the offered package into the download folder; the file's
  // path. What can be checked without the package (the key, the signature
  // file, the version) is checked first. A failed download is deleted.
  Result<std::filesystem::path> download(const UpdateOffer& offer, const Progress& on_progress);
  // Verifies the downloaded package's signature, and that what was signed
  // is the offered release (release_comment) of a version above
  // `running_version`; a package that fails is deleted before this returns.
  Status verify(const UpdateOffer& offer, const std::filesystem::path& package,
                std::string_view running_version);
  // Both in turn; the verified file's path.
  Result<std::filesystem::path> download_and_verify(const UpdateOffer& offer,
                                                    std::string_view running_version,
                                                    const Progress& on_progress);

 private:
  UpdateConfig config_;
  HttpClientFactory make_client_;
};

// Whether this build installs its updates itself; on Linux updates belong to
// the package manager, and this fails saying so.
Status installs_updates();

// Starts the verified installer quietly, handing it this run's arguments; the
// caller then ends the run, and the installer waits for that before it
// replaces the program and starts the new version with those arguments. On
// Linux it always fails, as installs_updates() does.
Status launch_installer(const std::filesystem::path& installer);

}  // namespace ambrelle
