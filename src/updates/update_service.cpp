/*
 * Finds a newer release, fetches its package and checks it before it may be installed. A check
 * walks the configured manifest URLs until one yields a manifest, and makes an offer when its
 * version is above the running one. The offer then goes through download(), which streams the body
 * to disk by way of a sink, and verify(), which has to pass before the package is launched. No
 * offer is kept between calls, so the caller passes the same one to both.
 */
#include "updates/update_service.hpp"

#include <fstream>
#include <system_error>
#include <utility>

#include "support/log.hpp"
#include "support/text.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/version.hpp"

namespace ambrelle {
namespace {

inline constexpr log::Target kLog{"ambrelle_lib::updates"};

// The size is tested before the status, so an oversized error page is reported as too large.
// Statuses 200 to 299 pass; 304 or 404 fail, and check() moves on to the next URL.
Result<Manifest> fetch_manifest(HttpClient& client, const std::string& url,
                                std::string_view platform) {
  auto response = client.get(url);
  if (!response) return fail(response.error());
  if (response->too_long) {
    return fail("the updater response is larger than " + std::to_string(kMaxManifestBytes) +
                " bytes");
  }
  if (response->status < 200 || response->status > 299) {
    return fail("the update server answered with status " + std::to_string(response->status));
  }
  return parse_manifest(response->body, platform);
}

// Writes the body to the package file as it arrives and reports progress; a
// failed status or write stops the transfer and says why.
class PackageSink final : public DownloadSink {
 public:
  PackageSink(std::ofstream& out, const UpdateService::Progress& on_progress)
      : out_(out), on_progress_(on_progress) {}

  bool begin(long status, std::optional<std::uint64_t> content_length) override {
    if (status < 200 || status > 299) {
      failure = "Download request failed with status: " + std::to_string(status);
      return false;
    }
    total_ = content_length;
    return true;
  }

  bool chunk(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
      failure = "cannot write the downloaded package";
      return false;
    }
    // Counted after the write succeeded: pieces of 4096 and 1000 bytes report 4096, then 5096, and
    // a failed piece is not reported.
    received_ += bytes.size();
    if (on_progress_) on_progress_(received_, total_);
    return true;
  }

  // Set when the sink itself stopped the transfer; download() reads it afterwards and prefers it
  // to the client's error.
  std::optional<std::string> failure;

 private:
  std::ofstream& out_;
  const UpdateService::Progress& on_progress_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
};

void remove_package(const std::filesystem::path& file) {
  // The error_code overload keeps a failed delete from throwing, so the caller still returns its
  // own error. A file that is already gone sets no error and logs nothing.
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error)
    kLog.warn("cannot delete the rejected package {}: {}", path_text(file), error.message());
}

}  // namespace

UpdateService::UpdateService(UpdateConfig config, HttpClientFactory make_client)
    : config_(std::move(config)), make_client_(std::move(make_client)) {}

Result<std::optional<UpdateOffer>> UpdateService::check(std::string_view current_version) {
  auto running = parse_version(current_version);
  if (!running) return fail(running.error());
  if (config_.endpoints.empty()) return fail("no update endpoint is configured");
  auto client = make_client_();
  if (!client) return fail(client.error());

  std::string last_error;
  for (const std::string& url : config_.endpoints) {
    auto manifest = fetch_manifest(**client, url, config_.platform);
    if (!manifest) {
      kLog.warn("the update endpoint {} gave no manifest: {}", url, manifest.error());
      last_error = manifest.error();
      continue;
    }
    // From here this manifest decides: an unreadable version ends the check instead of trying the
    // next URL, and 1.2.0 offered to a running 1.2.0 gives an empty result, not an error.
    auto offered = parse_version(manifest->version);
    if (!offered) return fail(offered.error());
    if (*offered <= *running) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(UpdateOffer{.version = std::move(manifest->version),
                                                  .notes = std::move(manifest->notes),
                                                  .pub_date = std::move(manifest->pub_date),
                                                  .url = std::move(manifest->url),
                                                  .signature = std::move(manifest->signature)});
  }
  // Reached only after each endpoint failed; the list was tested for emptiness above, so
  // last_error has been assigned.
  return fail(last_error);
}

Result<std::filesystem::path> UpdateService::download(const UpdateOffer& offer,
                                                      const Progress& on_progress) {
  // Everything that can be checked without the package is checked first.
  auto key = minisign::decode_public_key(config_.public_key);
  if (!key) return fail(key.error());
  auto signature = minisign::parse_signature(offer.signature);
  if (!signature) return fail(signature.error());
  if (!parse_version(offer.version)) return fail(parse_version(offer.version).error());

  std::filesystem::path folder = config_.download_folder;
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error);
    if (error) return fail("cannot find the temporary folder: " + error.message());
  }
#if defined(_WIN32)
  const std::filesystem::path file = folder / ("Ambrelle-" + offer.version + "-setup.exe");
#else
  const std::filesystem::path file = folder / ("Ambrelle-" + offer.version + "-package");
#endif

  auto client = make_client_();
  if (!client) return fail(client.error());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write the downloaded package to " + path_text(file));
  PackageSink sink(out, on_progress);
  Status received = (*client)->download(offer.url, config_.max_package_bytes, sink);
  // Closing flushes what is still buffered, and a failure there shows in the stream state tested
  // next. It also has to precede remove_package(), since Windows refuses to delete a file that is
  // still open here.
  out.close();
  if (!received || sink.failure || !out) {
    remove_package(file);
    if (sink.failure) return fail(*sink.failure);
    if (!received) return fail(received.error());
    return fail("cannot write the downloaded package to " + path_text(file));
  }
  return file;
}

Status UpdateService::verify(const UpdateOffer& offer, const std::filesystem::path& package,
                             std::string_view running_version) {
  // The checks sit in a lambda so that each failing return reaches the one delete below.
  Status verified = [&]() -> Status {
    auto key = minisign::decode_public_key(config_.public_key);
    if (!key) return fail(key.error());
    auto signature = minisign::parse_signature(offer.signature);
    if (!signature) return fail(signature.error());
    // Has to come before the comment is compared: until the signature holds, trusted_comment is
    // just text from the offer.
    if (Status genuine = minisign::verify_file(*key, *signature, package); !genuine) return genuine;
    // A genuine package of another release (an older one offered as new,
    // to roll the user back) is refused here: only the signed comment
    // says which release a package is.
    const std::string expected = release_comment(offer.version, url_file_name(offer.url));
    if (signature->trusted_comment != expected) {
      return fail("the package is signed as \"" + signature->trusted_comment + "\", not as \"" + expected +
                  "\"");
    }
    // An equal version is refused too: 1.4.0 over a running 1.4.0 fails. By now the signed comment
    // has confirmed the offered version.
    auto offered = parse_version(offer.version);
    auto running = parse_version(running_version);
    if (!offered || !running || *offered <= *running) {
      return fail("version " + offer.version + " is not newer than the running " + std::string(running_version));
    }
    return {};
  }();
  if (!verified) remove_package(package);
  return verified;
}

Result<std::filesystem::path> UpdateService::download_and_verify(const UpdateOffer& offer,
                                                                 std::string_view running_version,
                                                                 const Progress& on_progress) {
  auto file = download(offer, on_progress);
  if (!file) return file;
  if (Status verified = verify(offer, *file, running_version); !verified) return fail(verified.error());
  return file;
}

std::string release_comment(std::string_view version, std::string_view package) {
  return "Ambrelle " + std::string(version) + ": " + std::string(package);
}

// Query and fragment are cut first, since a slash inside them would be taken for the path's last
// one: "/a/app.exe?from=/x" gives "app.exe". Without a slash rfind() returns npos, and npos + 1
// wraps to 0, which keeps the whole text; a trailing slash gives an empty name.
std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(url.rfind('/') + 1));
}

}  // namespace ambrelle
