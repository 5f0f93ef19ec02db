#pragma once
// The forms the D-Bus protocol gives its names, paths, signatures and texts.
// Every message read from the bus is held to them (a message that breaks one
// is malformed), and so is every message built here before it is sent, since
// the bus would drop the whole connection over one bad name.

#include <cstddef>
#include <string_view>

namespace ambrelle::dbus {

// Limits of the protocol.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 27;  // 128 MiB, header and body
inline constexpr std::size_t kMaxArrayBytes = std::size_t{1} << 26;    // 64 MiB
inline constexpr std::size_t kMaxNameBytes = 255;                      // names, signatures
inline constexpr int kMaxArrayNesting = 32;                            // in one signature
inline constexpr int kMaxStructNesting = 32;  // in one signature, dict entries included
inline constexpr int kMaxValueNesting = 64;   // of a value, variants included

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) without NUL bytes: what strings, paths and signatures may hold.
bool valid_text(std::string_view text);
// "/" or "/a/b_1": elements of [A-Za-z0-9_], no empty element, no trailing "/".
bool valid_object_path(std::string_view path);
// Two or more dot-separated elements of [A-Za-z0-9_] not starting with a
// digit; error names have the same form.
bool valid_interface_name(std::string_view name);
// One such element.
bool valid_member_name(std::string_view name);
// A unique name (":1.42") or a well-known one ("org.kde.StatusNotifierWatcher").
bool valid_bus_name(std::string_view name);

// A sequence of complete types, within the nesting limits.
bool valid_signature(std::string_view signature);
// Exactly one complete type, as a variant's signature must be.
bool valid_single_type(std::string_view signature);
// Where the complete type that starts at `begin` ends, or npos when none
// starts there. Assumes nothing about the text.
std::size_t single_type_end(std::string_view signature, std::size_t begin);

}  // namespace ambrelle::dbus
