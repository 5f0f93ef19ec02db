// The forms of names, paths, signatures and texts, at their edges.

#include "dbus/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ambrelle::dbus {
namespace {

// Checks every form through one table: a row pairs a checking function with texts it must accept
// and texts it must refuse, and the loops below try each of them. A failure prints the form and
// the text.
TEST(NamesTest, EachFormAcceptsItsOwnAndRefusesTheRest) {
  // D-Bus allows names of at most 255 bytes, so this one is well formed but a single character too
  // long.
  const std::string long_name = "a." + std::string(254, 'b');  // 256 characters
  const struct {
    bool (*check)(std::string_view);
    const char* form;
    // Held as std::string because one of the refused texts has a zero byte inside, which a plain C
    // string would cut off.
    std::vector<std::string> valid;
    std::vector<std::string> invalid;
  } forms[] = {
      {valid_object_path,
       "object path",
       {"/", "/a", "/org/kde/StatusNotifierItem", "/a/b_1/C9"},
       {"", "a", "/a/", "//", "/a//b", "/a-b", "/a.b", "/ä"}},
      {valid_interface_name,
       "interface name",
       {"org.kde.StatusNotifierItem", "a.b", "_a._1"},
       {"", "a", ".a.b", "a..b", "a.b.", "a.1b", "a-b.c", long_name}},
      {valid_member_name,
       "member name",
       {"Activate", "_x9"},
       {"", "9x", "a.b", "a-b", std::string(256, 'a')}},
      {valid_bus_name,
       "bus name",
       {":1.42", ":1.0.7", "org.freedesktop.DBus", "org.kde.StatusNotifierItem-17-1", "-a.b"},
       {"", ":1", ":1..2", "org", "1org.a", "a.1b", "a..b", "a.b/c"}},
      {valid_signature,
       "signature",
       {"", "i", "a{sv}", "(iiay)", "sa(iiay)ss", "aaai", "v", "h", "a{s(ii)}"},
       {"a", "()", "(", ")", "{sv}", "a{vs}", "a{s}", "a{sii}", "z", std::string(33, 'a') + "i",
        std::string(33, '(') + "i" + std::string(33, ')'), std::string(256, 'i')}},
      {valid_single_type, "single complete type", {"i", "a(iiay)", "v"}, {"", "ii", "a"}},
      {valid_text,
       "text",
       {"", "plain", "Kraków ☀ 𝄞", "\x7F"},
       {std::string("a\0b", 3), "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80",
        "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x80", "\xE2\x82"}},
  };
  for (const auto& form : forms) {
    for (const auto& text : form.valid) EXPECT_TRUE(form.check(text)) << form.form << ": " << text;
    for (const auto& text : form.invalid)
      EXPECT_FALSE(form.check(text)) << form.form << ": " << text;
  }
  // Nesting at the limits: 32 arrays and 32 structs.
  EXPECT_TRUE(valid_signature(std::string(32, 'a') + "i"));
  // One level more of either kind, 33, is among the refused signatures in the table.
  EXPECT_TRUE(valid_signature(std::string(32, '(') + "i" + std::string(32, ')')));
  // The dictionary array takes up indexes 0 to 4, so its end is 5, where the separate "i" begins.
  EXPECT_EQ(single_type_end("a{sv}i", 0), 5u);
  // A struct that is never closed has no end to report.
  EXPECT_EQ(single_type_end("(ii", 0), std::string_view::npos);
}

}  // namespace
}  // namespace ambrelle::dbus
