// The release script end to end: it builds the installer with makensis, signs
// it with the minisign tool and writes a manifest that this program's own
// update service accepts and whose package it verifies.

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/version.hpp"

namespace ambrelle {
namespace {

TEST(ReleaseScriptTest, MakesAnInstallerAndAManifestTheUpdaterAccepts) {
  if (std::system("command -v makensis >/dev/null && command -v minisign >/dev/null") != 0) {
    GTEST_SKIP() << "makensis or minisign is missing (scripts/setup.sh installs them)";
  }
  testing::TempDir dir;
  // Any file serves as the program for packing; 300 kB of text that lzma
  // cannot shrink to nothing.
  std::string program;
  for (unsigned i = 0; program.size() < 300000; ++i)
    program += std::to_string(i * 2654435761u) + "\n";
  testing::write_text(dir / "ambrelle.exe", program);
  const std::string command =
      std::string(AMBRELLE_SOURCE_DIR) + "/scripts/release.sh 2.3.4 --exe '" +
      (dir / "ambrelle.exe").string() + "' --out '" + (dir / "out").string() +
      "' --url-base https://example.test/dl/ --notes 'Warmer \"evenings\"' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string text = testing::read_text(dir / "out" / "latest.json");
  auto manifest = parse_manifest(text, "windows-x86_64");
  ASSERT_TRUE(manifest) << manifest.error() << "\n" << text;
  EXPECT_EQ(manifest->version, "2.3.4");
  EXPECT_EQ(manifest->notes, "Warmer \"evenings\"");
  EXPECT_TRUE(manifest->pub_date.has_value());
  EXPECT_EQ(manifest->url, "https://example.test/dl/Ambrelle-2.3.4-setup.exe");
  EXPECT_TRUE(parse_version(manifest->version));

  const auto installer = dir / "out" / "Ambrelle-2.3.4-setup.exe";
  EXPECT_EQ(testing::read_text(installer).substr(0, 2), "MZ");  // a Windows program
  auto key =
      minisign::parse_public_key(testing::read_text(dir / "out" / "test-key" / "minisign.pub"));
  ASSERT_TRUE(key) << key.error();
  auto signature = minisign::parse_signature(manifest->signature);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(signature->prehashed);
  Status verified = minisign::verify_file(*key, *signature, installer);
  EXPECT_TRUE(verified) << verified.error();
}

}  // namespace
}  // namespace ambrelle
