// Test helper: loads the settings file named by its argument, then changes
// and saves the settings for ever, writing a line to standard output after
// each save, for a test that kills it at random moments.

#include <cstdio>
#include <string>

#include "config/settings_store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = ambrelle::SettingsStore::load(argv[1]);
  for (unsigned n = 0;; ++n) {
    // A large file that is quick to make: the write itself is a good share
    // of each round, so that many kills land inside one.
    auto saved = store.update([n](ambrelle::Settings& s) {
      s.transition_seconds = n % 3600;
      s.displays["display"].name = std::to_string(n) + std::string(std::size_t{1} << 18, 'x');
    });
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    std::fputs("saved\n", stdout);
    std::fflush(stdout);
  }
}
