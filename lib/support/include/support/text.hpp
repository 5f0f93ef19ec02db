#pragma once
// Small text helpers shared by the modules.

#include <filesystem>
#include <string>
#include <string_view>

namespace ambrelle {

bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end.
// `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// A path as UTF-8, for logs and messages, on every platform.
std::string path_text(const std::filesystem::path& path);

}  // namespace ambrelle
