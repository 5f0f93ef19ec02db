// The cost of verifying a downloaded 10 MB package, as the updater does it
// (read from disk, hash, two Ed25519 checks), in both signature forms. The
// package is signed by the minisign tool when the benchmark starts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "testing/temp_dir.hpp"
#include "updates/minisign.hpp"

namespace ambrelle {
namespace {

constexpr std::size_t kPackageBytes = 10u << 20;

struct SignedPackage {
  testing::TempDir dir;
  minisign::PublicKey key;
  minisign::Signature legacy;
  minisign::Signature prehashed;

  SignedPackage() {
    std::string bytes(kPackageBytes, '\0');
    std::mt19937_64 random(7);
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    testing::write_text(dir / "package", bytes);
    const std::string folder = dir.path().string();
    const std::string commands =
        "cd '" + folder + "' && minisign -G -W -p key.pub -s key.sec >/dev/null && " +
        "minisign -S -l -s key.sec -m package -x legacy.minisig >/dev/null && " +
        "minisign -S -s key.sec -m package -x prehashed.minisig >/dev/null";
    if (std::system(commands.c_str()) != 0)
      std::abort();  // needs the minisign tool (scripts/setup.sh)
    key = minisign::parse_public_key(testing::read_text(dir / "key.pub")).value();
    legacy = minisign::parse_signature(testing::read_text(dir / "legacy.minisig")).value();
    prehashed = minisign::parse_signature(testing::read_text(dir / "prehashed.minisig")).value();
  }
};

SignedPackage& package() {
  static SignedPackage signed_package;
  return signed_package;
}

void verify_package(benchmark::State& state, bool prehashed) {
  SignedPackage& p = package();
  const minisign::Signature& signature = prehashed ? p.prehashed : p.legacy;
  for (auto _ : state) {
    Status verified = minisign::verify_file(p.key, signature, p.dir / "package");
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_VerifyPrehashed10MB(benchmark::State& state) {
  verify_package(state, true);
}
void BM_VerifyLegacy10MB(benchmark::State& state) {
  verify_package(state, false);
}
BENCHMARK(BM_VerifyPrehashed10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy10MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ambrelle
