/*
 * Reads minisign public keys and signatures and checks packages against them with libgcrypt. The
 * parsers split the text into lines, decode the base64 ones and cut fixed-size records apart by
 * offset. verify() and verify_file() initialise libgcrypt first, then feed a PackageCheck, whole
 * or in pieces, and take the verdict from its finish(). The signature's algorithm mark decides
 * whether the package is checked through a BLAKE2b-512 digest or through its own bytes; a second
 * signature covers the trusted comment.
 */
#include "updates/minisign.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "support/text.hpp"

namespace ambrelle::minisign {
namespace {

// The space at the end belongs to both prefixes, so a line that stops at the colon does not match.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kReadPiece = 1 << 16;
// Far above what minisign writes, and within what one libgcrypt S-expression
// atom can hold together with the 64-byte signature.
constexpr std::size_t kMaxTrustedComment = 8192;

std::string not_a_signature(std::string_view why) {
  return "the signature is not a minisign signature: " + std::string(why);
}

// libgcrypt wants its version check before any other call, once per process;
// nothing here handles secret keys, so it runs without secure memory.
Status initialise_gcrypt() {
  static std::once_flag once;
  // Written only inside call_once, so each caller reads it after the one attempt has finished. A
  // failed attempt is not repeated: later calls fail too.
  static bool ready = false;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      ready = true;  // someone else in the process did it
      return;
    }
    // This call also sets the library up, so it comes before the control calls; null means the
    // library is older than the headers used to build.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  if (!ready)
    return fail("the cryptography library is older than the one this program was built with");
  return {};
}

// Owns one libgcrypt expression, so early returns free what was built so far. It cannot be copied,
// because two owners would release the same handle.
struct Sexp {
  gcry_sexp_t value = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(value); }
};

// An Ed25519 signature check; the message is hashed with SHA-512 inside, as
// EdDSA prescribes.
bool ed25519_valid(const std::array<std::uint8_t, 32>& key,
                   const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  Sexp public_key, signed_value, data;
  // Each %b takes an int length and then a pointer, hence the casts. The 64 signature bytes are
  // split into R, the first 32, and S, the last 32.
  if (gcry_sexp_build(&public_key.value, nullptr,
                      "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      gcry_sexp_build(&signed_value.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                      signature.data(), 32, signature.data() + 32) != 0 ||
      gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  // Any error code counts as an invalid signature, not only a mismatch.
  return gcry_pk_verify(signed_value.value, data.value, public_key.value) == 0;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b", but "a\n\n" gives "a" and an empty line; the parsers drop such
// empty lines at the end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes and tests nothing: callers must have checked that `bytes` holds that
// many.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.begin() + N, reinterpret_cast<char*>(out.data()));
}

// Gives -1 for anything outside the alphabet, "=" included, so base64_decode() handles padding
// before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct Mpi {
  gcry_mpi_t value = nullptr;
  Mpi() = default;
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  ~Mpi() { gcry_mpi_release(value); }
};

// Owns one curve point. The default constructor allocates a point to receive a result; the other
// takes over the given one. decode_point() overwrites `value` without releasing it, so it must be
// handed a Point made from nullptr.
struct Point {
  gcry_mpi_point_t value = nullptr;
  Point() : value(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t point) : value(point) {}
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  ~Point() { gcry_mpi_point_release(value); }
};

struct Curve {
  gcry_ctx_t value = nullptr;
  Curve() = default;
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  ~Curve() { gcry_ctx_release(value); }
};

// A little-endian number, as Ed25519 encodes scalars.
void read_scalar(Mpi& out, const std::uint8_t* bytes, std::size_t size) {
  // The buffer bounds `size` at 64; callers pass 32 for S and 64 for the hash. The bytes are
  // reversed because GCRYMPI_FMT_USG reads the highest byte first: 01 02 becomes 02 01, which is
  // 513. Callers take a null value as failure.
  std::uint8_t reversed[64];
  std::reverse_copy(bytes, bytes + size, reversed);
  gcry_mpi_scan(&out.value, GCRYMPI_FMT_USG, reversed, size, nullptr);
}

// Decodes an encoded Ed25519 point through a curve context whose "q" it is.
bool decode_point(const std::uint8_t* encoded, Curve& curve, Point& out) {
  Sexp key;
  if (gcry_sexp_build(&key.value, nullptr,
                      "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                      encoded) != 0 ||
      gcry_mpi_ec_new(&curve.value, key.value, nullptr) != 0) {
    return false;
  }
  // Asking for "q" makes libgcrypt decode the encoded bytes; null means they are no point on the
  // curve. The 1 asks for a copy, which `out` then owns apart from the context.
  out.value = gcry_mpi_ec_get_point("q", curve.value, 1);
  return out.value != nullptr;
}

// PureEdDSA (RFC 8032, 5.1.7) for a message that arrives in pieces: accept
// when [S]B = R + [k]A with k = SHA-512(R || A || M) mod L and S < L.
// libgcrypt's own verification takes the message inside an S-expression,
// whose atoms end at 65535 bytes, so the legacy form of a real package is
// checked here with libgcrypt's curve arithmetic.
class PureEd25519 {
 public:
  // Starts the hash with R and then the key, the order the formula needs, so that write() only has
  // to append the message. The key and signature are held by reference and must outlive this
  // object.
  PureEd25519(const std::array<std::uint8_t, 32>& key,
              const std::array<std::uint8_t, 64>& signature)
      : key_(key), signature_(signature) {
    // On failure `hash_` stays null: write() then drops its input and valid() answers false.
    if (gcry_md_open(&hash_, GCRY_MD_SHA512, 0) != 0) return;
    gcry_md_write(hash_, signature.data(), 32);
    gcry_md_write(hash_, key.data(), key.size());
  }
  PureEd25519(const PureEd25519&) = delete;
  PureEd25519& operator=(const PureEd25519&) = delete;
  ~PureEd25519() { gcry_md_close(hash_); }

  void write(std::string_view bytes) {
    if (hash_ != nullptr) gcry_md_write(hash_, bytes.data(), bytes.size());
  }

  bool valid() {
    if (hash_ == nullptr) return false;
    Curve curve, r_curve;
    Point a(nullptr), r(nullptr);
    // R gets a context of its own because a context holds a single "q". The arithmetic below uses
    // only the key's context.
    if (!decode_point(key_.data(), curve, a) || !decode_point(signature_.data(), r_curve, r))
      return false;
    Mpi order, s, k;
    order.value = gcry_mpi_ec_get_mpi("n", curve.value, 1);
    if (order.value == nullptr) return false;
    read_scalar(s, signature_.data() + 32, 32);
    // Without this bound S + L would pass as well, since adding L does not change [S]B, and one
    // message would have several accepted encodings of a signature.
    if (s.value == nullptr || gcry_mpi_cmp(s.value, order.value) >= 0) return false;
    // Reading the digest closes the hash, so every piece must have been written by now.
    read_scalar(k, gcry_md_read(hash_, GCRY_MD_SHA512), 64);
    if (k.value == nullptr) return false;
    gcry_mpi_mod(k.value, k.value, order.value);

    Point base(gcry_mpi_ec_get_point("g", curve.value, 1));
    if (base.value == nullptr) return false;
    Point left, k_a, right;
    // `left` becomes [S]B and `right` becomes R + [k]A.
    gcry_mpi_ec_mul(left.value, s.value, base.value, curve.value);
    gcry_mpi_ec_mul(k_a.value, k.value, a.value, curve.value);
    gcry_mpi_ec_add(right.value, r.value, k_a.value, curve.value);
    Mpi x1, y1, x2, y2;
    x1.value = gcry_mpi_new(0);
    y1.value = gcry_mpi_new(0);
    x2.value = gcry_mpi_new(0);
    y2.value = gcry_mpi_new(0);
    // libgcrypt keeps points in projective coordinates, where one point has many forms, so both
    // sides are brought to affine x and y before they are compared.
    if (gcry_mpi_ec_get_affine(x1.value, y1.value, left.value, curve.value) != 0 ||
        gcry_mpi_ec_get_affine(x2.value, y2.value, right.value, curve.value) != 0) {
      return false;
    }
    return gcry_mpi_cmp(x1.value, x2.value) == 0 && gcry_mpi_cmp(y1.value, y2.value) == 0;
  }

 private:
  const std::array<std::uint8_t, 32>& key_;
  const std::array<std::uint8_t, 64>& signature_;
  gcry_md_hd_t hash_ = nullptr;
};

// What the package signature covers, fed in pieces: the BLAKE2b-512 digest
// for the prehashed form, the bytes themselves for the legacy one.
class PackageCheck {
 public:
  // `pure_` is set up for either form, but write() feeds just the one the signature calls for. Key
  // and signature are held by reference and must outlive the check.
  PackageCheck(const PublicKey& key, const Signature& signature)
      : key_(key), signature_(signature), pure_(key.key, signature.signature) {
    // If the digest cannot be opened, `digest_` stays null and finish() reports that the signature
    // does not match.
    if (signature.prehashed) gcry_md_open(&digest_, GCRY_MD_BLAKE2B_512, 0);
  }
  PackageCheck(const PackageCheck&) = delete;
  PackageCheck& operator=(const PackageCheck&) = delete;
  ~PackageCheck() { gcry_md_close(digest_); }

  void write(std::string_view bytes) {
    if (!signature_.prehashed) {
      pure_.write(bytes);
    } else if (digest_ != nullptr) {
      gcry_md_write(digest_, bytes.data(), bytes.size());
    }
  }

  // The key id, then the package signature, then the trusted comment's.
  Status finish() {
    // Compared first so that a package signed with another key gets a message naming both ids. A
    // matching id proves nothing by itself; the two signature checks below decide.
    if (signature_.key_id != key_.key_id) {
      return fail("the package was signed with the key " + key_id_text(signature_.key_id) +
                  ", not the trusted key " + key_id_text(key_.key_id));
    }
    bool valid = false;
    if (!signature_.prehashed) {
      valid = pure_.valid();
    } else if (digest_ != nullptr) {
      const auto* digest = gcry_md_read(digest_, GCRY_MD_BLAKE2B_512);
      valid = ed25519_valid(key_.key, signature_.signature,
                            std::string_view(reinterpret_cast<const char*>(digest), 64));
    }
    if (!valid) return fail(std::string("the package's signature does not match its contents"));
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, which ties the comment to this signature. For the comment "timestamp:1" that is 64 +
    // 11 = 75 bytes.
    std::string global(reinterpret_cast<const char*>(signature_.signature.data()),
                       signature_.signature.size());
    global += signature_.trusted_comment;
    if (!ed25519_valid(key_.key, signature_.global_signature, global)) {
      return fail(
          std::string("the signature's trusted comment does not match its global signature"));
    }
    return {};
  }

 private:
  const PublicKey& key_;
  const Signature& signature_;
  PureEd25519 pure_;
  gcry_md_hd_t digest_ = nullptr;
};

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // Strict decoding: line breaks, spaces and left-out padding all fail. Empty text decodes to an
  // empty string, which the parsers turn down by its size.
  if (text.size() % 4 != 0) return fail("not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding is accepted only as the last one or two characters of the whole text. "QQ=="
      // passes; "QQ=A" fails because a lone "=" must come last.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int value = base64_value(c);
      if (value < 0 || padding > 0) return fail("not base64");
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Four characters carry 24 bits, and each "=" takes one byte off the end. "TWE=" gives the
    // group 0x4D6100 with one padding, so only 0x4D and 0x61 are kept: "Ma".
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Goes from the last byte to the first, so the id bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text.push_back(kHex[*byte >> 4]);
    text.push_back(kHex[*byte & 0xf]);
  }
  return text;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto invalid = [] { return fail("the update public key is not a minisign public key"); };
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string_view key_line;
  // Takes either the bare key line or the two-line key file with its comment.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) {
    key_line = lines[1];
  } else {
    return invalid();
  }
  auto bytes = base64_decode(key_line);
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte key. The size is
  // tested before the offsets below are used.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return invalid();
  PublicKey key;
  copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_to(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  // The whole key file is wrapped in base64 here, so its key line is decoded a second time in
  // parse_public_key(). That function copies the bytes out, so `text` may end with this call.
  auto text = base64_decode(base64_of_file);
  if (!text) return fail("the update public key is not a minisign public key");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(not_a_signature("it is not text"));
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return fail(not_a_signature("it does not have four lines"));
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return fail(not_a_signature("the first line is not an untrusted comment"));
  }
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail(not_a_signature("the third line is not a trusted comment"));
  }
  auto body = base64_decode(lines[1]);
  // 74 bytes are the 2-byte algorithm mark, the 8-byte key id and the 64-byte signature.
  if (!body || body->size() != 74) return fail(not_a_signature("the signature line is damaged"));
  Signature signature;
  const std::string_view algorithm = std::string_view(*body).substr(0, 2);
  // Only the case of the second letter differs: "ED" marks the prehashed form, "Ed" the legacy
  // one.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail(not_a_signature("its algorithm is unknown"));
  }
  copy_to(signature.key_id, std::string_view(*body).substr(2, 8));
  copy_to(signature.signature, std::string_view(*body).substr(10, 64));
  // Kept byte for byte, apart from the prefix and a carriage return at the line's end, because the
  // global signature is checked over it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (signature.trusted_comment.size() > kMaxTrustedComment) {
    return fail(not_a_signature("its trusted comment is too long"));
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return fail(not_a_signature("the global signature line is damaged"));
  copy_to(signature.global_signature, *global);
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  // Must come before the PackageCheck, whose constructor already opens libgcrypt hashes.
  if (auto ready = initialise_gcrypt(); !ready) return ready;
  PackageCheck check(key, signature);
  check.write(message);
  return check.finish();
}

Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file) {
  if (auto ready = initialise_gcrypt(); !ready) return ready;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the downloaded package " + path_text(file));
  PackageCheck check(key, signature);
  std::vector<char> piece(kReadPiece);
  // The last read usually comes up short and sets the fail state, so gcount() keeps its bytes from
  // being lost. A file of 150000 bytes arrives as 65536, 65536 and 18928; the next read gets
  // nothing and ends the loop.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    check.write(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Tells a read error from the normal end of the file; otherwise a half-read package would be
  // reported as not matching its signature.
  if (in.bad()) return fail("cannot read the downloaded package " + path_text(file));
  return check.finish();
}

}  // namespace ambrelle::minisign
