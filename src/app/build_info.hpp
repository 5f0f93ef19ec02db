#pragma once
// Facts fixed when the program was built.

#include <string>
#include <string_view>

namespace ambrelle {

// The release version (AMBRELLE_VERSION when the build was configured; the
// project's version by default). The updater compares it with the offered
// one, so a release must be built with its own version.
inline constexpr std::string_view kVersion = AMBRELLE_VERSION_TEXT;

// The source revision ("git describe" of the tree that was built).
std::string_view build_revision();
// The build time as decimal Unix seconds (ten digits for any time this century).
std::string_view build_time();

// The argument of the first log line of a run: "1.0.0 (rev, built 2026-12-13T08:10:33Z)",
// or "1.0.0 (rev)" when the build time is not ten digits or is zero.
std::string version_banner(std::string_view version, std::string_view revision,
                           std::string_view build_time_digits);

}  // namespace ambrelle
