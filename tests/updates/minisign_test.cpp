// Verification against keys and signatures made by the minisign tool (see
// make_fixtures.sh), in both of its signature forms.

#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_fixtures.hpp"
#include "package.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::minisign {
namespace {

PublicKey key_a() {
  return parse_public_key(fixtures::kKeyA).value();
}

// Replaces the first occurrence of `from`. A missing `from` is recorded as a failure, so that a
// case whose edit did not apply cannot go on unnoticed with the unchanged text. EXPECT is used
// because ASSERT does not compile in a function that returns a value.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Form {
  const char* name;
  const char* signature;
  bool prehashed;
};
// The names are more than labels: the first test appends them to "file:package " to get the
// trusted comment it expects, so they must match the fixtures.
const Form kForms[] = {{"legacy", fixtures::kLegacySignature, false},
                       {"prehashed", fixtures::kPrehashedSignature, true}};

TEST(MinisignTest, VerifiesBothFormsInMemoryAndFromAFile) {
  testing::TempDir dir;
  const std::string package = fixtures::package_bytes();
  testing::write_text(dir / "package", package);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    auto signature = parse_signature(form.signature);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, form.prehashed);
    EXPECT_EQ(signature->trusted_comment, std::string("file:package ") + form.name);
    Status in_memory = verify(key_a(), *signature, package);
    EXPECT_TRUE(in_memory) << in_memory.error();
    Status from_file = verify_file(key_a(), *signature, dir / "package");
    EXPECT_TRUE(from_file) << from_file.error();
  }
}

TEST(MinisignTest, RejectsATamperedOrCutPackage) {
  testing::TempDir dir;
  std::string flipped = fixtures::package_bytes();
  // Flips one bit and keeps the length. Byte 100000 of 150001 lies well inside the package, so a
  // check that read just its beginning would miss the change.
  flipped[100000] = static_cast<char>(flipped[100000] ^ 1);
  std::string cut = fixtures::package_bytes();
  cut.pop_back();
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const Signature signature = parse_signature(form.signature).value();
    for (const std::string& package : {flipped, cut, std::string()}) {
      Status verified = verify(key_a(), signature, package);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), "the package's signature does not match its contents");
    }
    testing::write_text(dir / "package", flipped);
    Status from_file = verify_file(key_a(), signature, dir / "package");
    ASSERT_FALSE(from_file);
    EXPECT_EQ(from_file.error(), "the package's signature does not match its contents");
  }
}

// A foreign signature is first refused by comparing key ids, which lets the error name both keys.
// The test then takes that comparison out of the way, and finally checks the same signature
// against its own key.
TEST(MinisignTest, RejectsAnotherKeysSignatureByItsKeyId) {
  const Signature signature = parse_signature(fixtures::kOtherKeySignature).value();
  Status verified = verify(key_a(), signature, fixtures::package_bytes());
  ASSERT_FALSE(verified);
  EXPECT_EQ(
      verified.error(),
      "the package was signed with the key 383EF3D805038CF8, not the trusted key 8E75B9B5499FF914");
  // The same signature under the key id it should not have still fails.
  Signature disguised = signature;
  // With the trusted key's id copied in, the id comparison passes and the refusal has to come from
  // the signature check itself, hence the different message.
  disguised.key_id = key_a().key_id;
  verified = verify(key_a(), disguised, fixtures::package_bytes());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the package's signature does not match its contents");
  // Key B accepts the signature, which shows that the fixture is sound and that the refusals above
  // are due to the key.
  EXPECT_TRUE(
      verify(parse_public_key(fixtures::kKeyB).value(), signature, fixtures::package_bytes()));
}

TEST(MinisignTest, RejectsAnEditedTrustedComment) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // The edited file still parses and its package signature is untouched. What breaks is the
    // global signature, which in minisign covers the package signature together with the trusted
    // comment.
    auto signature = parse_signature(replaced(form.signature, "file:package", "file:other"));
    ASSERT_TRUE(signature);
    Status verified = verify(key_a(), *signature, fixtures::package_bytes());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(),
              "the signature's trusted comment does not match its global signature");
  }
}

TEST(MinisignTest, RejectsDamagedSignatureFiles) {
  const std::string good = fixtures::kPrehashedSignature;
  // Cuts out the text between the first and second newline, which is the base64 line with the
  // package signature.
  const std::string line2 =
      good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1);
  // One kind of damage per case, with the end of the message it must give. "trusted comment" also
  // occurs inside "untrusted comment", so the edits aimed at the third line use rfind or start at
  // the newline. Cutting the signature line to 96 characters leaves 72 bytes where minisign has
  // 74: 2 for the algorithm, 8 for the key id and 64 for the signature. "==\n" matches the global
  // signature, because the line above it ends in a single "=".
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "it does not have four lines"},
      {good.substr(0, good.rfind("trusted comment")), "it does not have four lines"},
      {good + "extra\n", "it does not have four lines"},
      {replaced(good, "untrusted comment: ", "comment: "),
       "the first line is not an untrusted comment"},
      {replaced(good, "\ntrusted comment: ", "\ntrusted: "),
       "the third line is not a trusted comment"},
      {replaced(good, line2, line2.substr(0, 96)), "the signature line is damaged"},
      {replaced(good, line2, line2.substr(0, 60) + "!" + line2.substr(61)),
       "the signature line is damaged"},
      {replaced(good, line2, "Q" + line2.substr(1)), "its algorithm is unknown"},  // "AD"
      {replaced(good, "==\n", "\n"), "the global signature line is damaged"},
      {good.substr(0, good.size() - 10) + "\n", "the global signature line is damaged"},
      {replaced(good, "file:package prehashed", std::string(9000, 'x')),
       "its trusted comment is too long"},
      {std::string("untrusted comment: \xff\n") + good.substr(good.find('\n') + 1),
       "it is not text"},
  };
  for (const auto& c : cases) {
    auto signature = parse_signature(c.text);
    ASSERT_FALSE(signature) << c.text;
    EXPECT_EQ(signature.error(), std::string("the signature is not a minisign signature: ") + c.why)
        << c.text;
  }
  // Windows line ends and a missing final line end are the same file.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_signature(crlf));
  // Drops the last character, which is the final newline.
  EXPECT_TRUE(parse_signature(good.substr(0, good.size() - 1)));
}

TEST(MinisignTest, ReadsPublicKeysInTheirForms) {
  const PublicKey key = key_a();
  EXPECT_EQ(key_id_text(key.key_id), "8E75B9B5499FF914");  // as the key file's comment names it
  const std::string file = fixtures::kKeyA;
  // Starts after the first newline, so the comment line is gone and the key line stands alone.
  auto key_line_only = parse_public_key(file.substr(file.find('\n') + 1));
  ASSERT_TRUE(key_line_only);
  EXPECT_EQ(key_line_only->key, key.key);
  auto from_setting = decode_public_key(fixtures::kKeyABase64);
  ASSERT_TRUE(from_setting);
  EXPECT_EQ(from_setting->key, key.key);
  EXPECT_EQ(from_setting->key_id, key.key_id);

  // Five kinds of damage share one message. The edit from "RW" to "RU" starts at the newline to
  // hit the head of the key line, where it turns the algorithm "Ed" into "ED".
  for (const std::string& damaged :
       {std::string(), std::string("RWRbk3d9"), file.substr(0, file.size() - 10),
        replaced(file, "\nRW", "\nRU"), "junk\n" + file}) {
    auto parsed = parse_public_key(damaged);
    ASSERT_FALSE(parsed) << damaged;
    EXPECT_EQ(parsed.error(), "the update public key is not a minisign public key");
  }
  EXPECT_FALSE(decode_public_key("not base64"));
}

// Padding has to be present and exact, and nothing may follow it. "TWFuTQ==" is three bytes from
// "TWFu" and one from "TQ==", while "TQ==TWFu" is refused for its padding in the middle. The "-"
// of the URL alphabet and a trailing newline are refused too.
TEST(MinisignTest, Base64IsStrict) {
  const struct {
    const char* text;
    const char* bytes;  // null when invalid
  } cases[] = {
      {"", ""},          {"TQ==", "M"},        {"TWE=", "Ma"},
      {"TWFu", "Man"},   {"TWFuTQ==", "ManM"}, {"TQ=", nullptr},
      {"T===", nullptr}, {"TQ=A", nullptr},    {"TQ==TWFu", nullptr},
      {"TW-u", nullptr}, {"TWF", nullptr},     {"TWFu\n", nullptr},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(decoded) << c.text;
    } else {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

}  // namespace
}  // namespace ambrelle::minisign
