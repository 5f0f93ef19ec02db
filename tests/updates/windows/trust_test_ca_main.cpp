// trust_test_ca.exe CA.pem: trusts the local update server's CA in the
// current user's root store of this Wine prefix, for tests that run the
// whole program against the server (upgrade_under_wine.sh).

#include <fstream>
#include <iostream>
#include <sstream>

#include "test_ca.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: trust_test_ca CA.pem\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  if (auto trusted = ambrelle::trust_test_ca(pem.str()); !trusted) {
    std::cerr << trusted.error() << "\n";
    return 1;
  }
  return 0;
}
