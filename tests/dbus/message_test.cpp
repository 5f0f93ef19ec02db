// Messages to bytes and back: every type in both byte orders, bytes written
// out by hand, and a table of malformed messages that must be refused with
// their reason, never read past their end.

#include "dbus/message.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ambrelle::dbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A message with one of every type, nested as real protocols nest them.
Message every_type() {
  // The order of the appends below is what the signature expected in the round-trip test spells
  // out, so the two change together.
  Message m = Message::signal("/org/example/Thing", "org.example.Thing", "Changed");
  m.sender = ":1.42";
  m.destination = "org.example.Listener";
  // Numbers picked to show a mix-up of sign or width: 65000 does not fit a signed 16-bit integer,
  // nor 4000000000 a signed 32-bit one. -0.125 is exact in binary, so it can be compared with ==.
  m.append({Value(std::uint8_t{0xFE}), Value(true), Value(std::int16_t{-2}),
            Value(std::uint16_t{65000}), Value(std::int32_t{-70000}),
            Value(std::uint32_t{4000000000u}),
            Value(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
            Value(std::uint64_t{1} << 63), Value(-0.125), Value("Kraków — ☀"),
            Value(ObjectPath{"/a/b_1"}), Value(Signature{"a{sv}(iiay)"})});
  // The second struct below has an empty byte array, so a nested array of length 0 is covered next
  // to one of 8 bytes.
  const Bytes argb = {0xFF, 0x20, 0x80, 0xE0, 0, 0, 0, 0};
  m.append(Value::array(
      "(iiay)",
      {Value::structure({Value(std::int32_t{2}), Value(std::int32_t{1}), Value::bytes(argb)}),
       Value::structure({Value(std::int32_t{0}), Value(std::int32_t{0}), Value::bytes({})})}));
  m.append(Value::array(
      "{sv}", {Value::dict_entry(Value("Latitude"), Value::variant(Value(59.91))),
               Value::dict_entry(Value("Nested"), Value::variant(Value::variant(Value("deep"))))}));
  m.append(Value::array("x", {}));  // empty, but its padding to 8 is still there
  // An empty string still takes 5 bytes, its length and a NUL. Three bytes of padding follow
  // before the length of "x", and the array comes to 5 + 3 + 6 = 14 bytes.
  m.append(Value::array("s", {Value(""), Value("x")}));
  return m;
}

TEST(MessageTest, EveryTypeRoundTripsInBothByteOrders) {
  Message m = every_type();
  // An append that fails shows up here, not at the call itself, so this comes before anything is
  // encoded.
  ASSERT_EQ(m.invalid(), "");
  EXPECT_EQ(m.signature(), "ybnqiuxtdsoga(iiay)a{sv}axas");
  // A serial of 0 is refused on decoding, so one has to be set before the round trip.
  m.serial = 7;
  for (const Endian endian : {Endian::Little, Endian::Big}) {
    SCOPED_TRACE(endian == Endian::Big ? "big-endian" : "little-endian");
    auto bytes = encode(m, endian);
    ASSERT_TRUE(bytes) << bytes.error();
    // The first byte tells the reader which order the rest is in.
    EXPECT_EQ((*bytes)[0], endian == Endian::Big ? 'B' : 'l');
    EXPECT_EQ(message_length(*bytes).value(), bytes->size());
    auto back = decode(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->type, MessageType::Signal);
    EXPECT_EQ(back->serial, 7u);
    EXPECT_EQ(back->path, m.path);
    EXPECT_EQ(back->interface, m.interface);
    EXPECT_EQ(back->member, m.member);
    EXPECT_EQ(back->sender, m.sender);
    EXPECT_EQ(back->destination, m.destination);
    EXPECT_EQ(back->signature(), m.signature());
    EXPECT_EQ(back->values(), m.values());
    // A message read in either order is sent on little-endian, the same bytes.
    back->serial = 7;
    EXPECT_EQ(encode(*back).value(), encode(m).value());
  }
}

// Written out by hand from the protocol's description, so that the reader
// and the writer are not only checked against each other: a big-endian
// method return (serial 3, answering 2) with one string.
TEST(MessageTest, ReadsBytesWrittenByHand) {
  // REPLY_SERIAL takes bytes 16 to 23 and SIGNATURE 24 to 30, which makes 15. The zero at 31 is
  // padding and not counted. The body is 4 bytes of length, 7 of text, as ó takes two, and a NUL:
  // 12 in all.
  const Bytes bytes = {'B', 2, 0,   1,  0,   0,   0,   12,  0,    0,    0,   3,
                       0,   0, 0,   15,  // fixed header: body 12, serial 3, fields 15
                       5,   1, 'u', 0,  0,   0,   0,   2,  // REPLY_SERIAL 2
                       8,   1, 'g', 0,  1,   's', 0,       // SIGNATURE "s"
                       0,                                  // padding to the body at 32
                       0,   0, 0,   7,  'K', 'r', 'a', 'k', 0xC3, 0xB3, 'w', 0};  // "Kraków"
  auto m = decode(bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->type, MessageType::MethodReturn);
  EXPECT_EQ(m->serial, 3u);
  EXPECT_EQ(m->reply_serial, 2u);
  std::string text;
  ASSERT_TRUE(m->read(text));
  EXPECT_EQ(text, "Kraków");

  // What we send: the bus's Hello, little-endian, byte for byte.
  Message hello = Message::method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "Hello");
  hello.serial = 1;
  // 0x6d is 109, the length of the header fields. They take 30, 29, 14 and 29 bytes, and padding
  // between them starts them at 0, 32, 64 and 80, so the last ends at 80 + 29 = 109. The padding
  // after it is not counted.
  Bytes expected = {'l', 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0x6d, 0, 0, 0};
  const auto field = [&](std::uint8_t code, char type, std::string_view value) {
    while (expected.size() % 8 != 0) expected.push_back(0);
    // Code, signature length, type letter and NUL make 4 bytes, so the value's length that follows
    // is already aligned to 4.
    expected.insert(expected.end(), {code, 1, static_cast<std::uint8_t>(type), 0});
    // One byte is enough for the short names used here. The three zeros after it complete a
    // little-endian 32-bit length.
    const auto size = static_cast<std::uint8_t>(value.size());
    expected.insert(expected.end(), {size, 0, 0, 0});
    expected.insert(expected.end(), value.begin(), value.end());
    expected.push_back(0);
  };
  // The comparison is byte for byte, so these must stand in the order encode() writes them. Hello
  // has no arguments and so no signature field.
  field(1, 'o', "/org/freedesktop/DBus");
  field(2, 's', "org.freedesktop.DBus");
  field(3, 's', "Hello");
  field(6, 's', "org.freedesktop.DBus");
  while (expected.size() % 8 != 0) expected.push_back(0);
  EXPECT_EQ(encode(hello).value(), expected);
}

TEST(MessageTest, ValuesTheProtocolForbidsAreNotSent) {
  // Each value breaks one rule. "caf\xC3" ends in a lead byte without its continuation byte, and
  // the string with a NUL needs its length given, or it would stop at "a".
  const struct {
    const char* what;
    Value value;
  } cases[] = {
      {"text that is not UTF-8", Value("caf\xC3")},
      {"a NUL inside a string", Value(std::string("a\0b", 3))},
      {"an object path with a trailing slash", Value(ObjectPath{"/a/"})},
      {"a signature that is not one", Value(Signature{"a"})},
      {"an array item of another type", Value::array("i", {Value("one")})},
      {"an empty struct", Value::structure({})},
      {"a dict entry whose key is not basic", Value::array("{vs}", {})},
      {"a file descriptor", Value::unix_fd(0)},
  };
  for (const auto& c : cases) {
    // The good 1 goes in ahead of the refused value, so the signature "i" shows that what came
    // before is kept and nothing after it.
    Message m = Message::signal("/a", "org.example.A", "B").append({Value(1), c.value});
    // Set so that a missing serial cannot be the reason for the refusal.
    m.serial = 1;
    EXPECT_NE(m.invalid(), "") << c.what;
    EXPECT_EQ(m.signature(), "i") << c.what << ": nothing of the refused value is kept";
    auto bytes = encode(m);
    EXPECT_FALSE(bytes) << c.what;
  }
  Message no_member = Message::method_call("org.example.A", "/a", "org.example.A", "");
  no_member.serial = 1;
  EXPECT_FALSE(encode(no_member));
  // An interface name needs at least two elements with a dot between them.
  Message bad_interface = Message::signal("/a", "noDots", "B");
  bad_interface.serial = 1;
  EXPECT_FALSE(encode(bad_interface));
}

// ----------------------------------------------------------- malformed --

// A message laid out by parts, so that a case can break one part and leave
// the rest well formed. Little-endian unless `order` says 'B'.
struct Raw {
  // One header field: its code, then a variant made of `type` and `value`. Nothing checks that the
  // two agree, so a case can change one alone.
  struct Field {
    std::uint8_t code;
    std::string type;  // the variant's signature
    Bytes value;       // its bytes, aligned from a multiple of 8
  };
  char order = 'l';
  std::uint8_t type = 1;
  std::uint8_t version = 1;
  std::uint32_t serial = 1;
  std::vector<Field> fields;
  Bytes body;
  // When set, this and fields_length change only the number written in the header. The bytes that
  // follow stay as they are, so the header can claim more or less than is there.
  std::optional<std::uint32_t> body_length;    // else body.size()
  std::optional<std::uint32_t> fields_length;  // else what the fields take

  // Writes the low byte first whatever `order` holds: 0x01020304 becomes 04 03 02 01.
  static Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  }
  // The length leaves out the closing NUL: "hi" becomes 2 0 0 0 'h' 'i' 0, 7 bytes.
  static Bytes text(std::string_view s) {
    Bytes b = u32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  // Unlike a string, a signature has a length of a single byte and so needs no alignment: "s"
  // becomes 1 's' 0.
  static Bytes signature(std::string_view s) {
    Bytes b = {static_cast<std::uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  // A method call to /a member B, with the body "s" "hi".
  static Raw call() {
    Raw r;
    // The cases below rely on these positions: path first, member second, signature last.
    r.fields = {{1, "o", text("/a")}, {3, "s", text("B")}, {8, "g", signature("s")}};
    r.body = text("hi");
    return r;
  }

  // Fields are laid out as if from offset 16, just after the fixed header, each starting at a
  // multiple of 8. For call() they take 11, 10 and 7 bytes at 0, 16 and 32, so the fields' length
  // is 39, the body starts at 56 and the whole is 63 bytes.
  Bytes bytes() const {
    Bytes fields_bytes;
    for (const Field& f : fields) {
      while ((16 + fields_bytes.size()) % 8 != 0) fields_bytes.push_back(0);
      fields_bytes.push_back(f.code);
      const Bytes sig = signature(f.type);
      fields_bytes.insert(fields_bytes.end(), sig.begin(), sig.end());
      // Values here are at most 4-aligned: after code and a one-letter signature, 4.
      while ((16 + fields_bytes.size()) %
                 (f.type == "g" || f.type == "y" || f.type == "v" ? 1 : 4) !=
             0) {
        // A longer signature does need padding: with "as" or "ii" the code and signature take 5
        // bytes, so three zeros bring the value to 8.
        fields_bytes.push_back(0);
      }
      fields_bytes.insert(fields_bytes.end(), f.value.begin(), f.value.end());
    }
    // The third byte holds the flags, none of them set.
    Bytes out = {static_cast<std::uint8_t>(order), type, 0, version};
    const Bytes length = u32(body_length.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), length.begin(), length.end());
    const Bytes s = u32(serial);
    out.insert(out.end(), s.begin(), s.end());
    const Bytes fl = u32(fields_length.value_or(static_cast<std::uint32_t>(fields_bytes.size())));
    out.insert(out.end(), fl.begin(), fl.end());
    out.insert(out.end(), fields_bytes.begin(), fields_bytes.end());
    while (out.size() % 8 != 0) out.push_back(0);
    // The body starts at a multiple of 8, so a case can write its bytes and padding as if from
    // offset 0.
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// Replaces the last field's value, which in Raw::call() is the signature, so that signature and
// body change together.
Raw with_body(std::string signature, Bytes body) {
  Raw r = Raw::call();
  r.fields.back().value = Raw::signature(signature);
  r.body = std::move(body);
  return r;
}

// Adds no padding between the parts. The caller counts the alignment.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(MessageTest, MalformedMessagesAreRefusedWithTheirReason) {
  // The unbroken call must decode. Otherwise every case below could be refused for a mistake in
  // Raw and prove nothing.
  ASSERT_TRUE(decode(Raw::call().bytes())) << decode(Raw::call().bytes()).error();

  Bytes deep;  // 70 variants, each holding the next
  for (int i = 0; i < 70; ++i) deep.insert(deep.end(), {1, 'v', 0});
  // The chain ends well, with a byte of 7 in the innermost variant, so its depth is the only
  // reason to refuse it. Variants need no alignment, so no padding is needed either.
  deep.insert(deep.end(), {1, 'y', 0, 7});

  // Each case breaks one part of a well-formed call (or replaces its body).
  const struct {
    const char* what;
    std::function<void(Raw&)> breaks;
    // Looked for as a part of the error text. It also settles which check comes first: the array
    // over 64 MiB has no items behind its length either, yet it must be refused for its size.
    const char* reason;
  } cases[] = {
      {"an unknown byte order", [](Raw& r) { r.order = 'x'; }, "byte order"},
      {"protocol version 2", [](Raw& r) { r.version = 2; }, "version 2"},
      {"type 0", [](Raw& r) { r.type = 0; }, "type is 0"},
      {"serial 0", [](Raw& r) { r.serial = 0; }, "serial is 0"},
      {"a body shorter than the header says", [](Raw& r) { r.body_length = 100; }, "length"},
      {"a body over 128 MiB", [](Raw& r) { r.body_length = 1u << 27; }, "128 MiB"},
      {"header fields over 64 MiB", [](Raw& r) { r.fields_length = (1u << 26) + 8; }, "64 MiB"},
      {"header fields longer than the message", [](Raw& r) { r.fields_length = 200; }, "length"},
      // The path, 11 bytes, said to be 8; the body takes the rest.
      {"header fields ending inside a field",
       [](Raw& r) {
         r.fields.resize(1);
         r.body.clear();
         // The message is 16 + 11 bytes, padded to 32, and the claimed lengths give 16 + 8 + 8 =
         // 32 too. The total therefore agrees, and only reading the path itself can show the
         // error.
         r.fields_length = 8;
         r.body_length = 8;
       },
       "run past their length"},
      {"a header field with code 0",
       [](Raw& r) {
         r.fields.push_back({0, "u", Raw::u32(1)});
       },
       "code 0"},
      {"the path as a string", [](Raw& r) { r.fields[0].type = "s"; }, "type s"},
      {"the member twice",
       [](Raw& r) {
         r.fields.insert(r.fields.begin() + 2, {3, "s", Raw::text("C")});
       },
       "twice"},
      {"a call without member", [](Raw& r) { r.fields.erase(r.fields.begin() + 1); },
       "without its path or member"},
      {"an error without its name",
       [](Raw& r) {
         r.type = 3;
         // The reply serial an error needs is supplied, so the name is the only thing it lacks.
         r.fields.push_back({5, "u", Raw::u32(1)});
       },
       "without its name"},
      {"a reply to serial 0",
       [](Raw& r) {
         r.type = 2;
         // The field is there but holds 0, which no message can have as its serial.
         r.fields.push_back({5, "u", Raw::u32(0)});
       },
       "serial 0"},
      {"a malformed path", [](Raw& r) { r.fields[0].value = Raw::text("/a//b"); }, "object path"},
      {"the reserved local path",
       [](Raw& r) { r.fields[0].value = Raw::text("/org/freedesktop/DBus/Local"); }, "object path"},
      {"a malformed interface",
       [](Raw& r) {
         // An element of an interface name may not begin with a digit.
         r.fields.push_back({2, "s", Raw::text("1.bad")});
       },
       "interface"},
      {"a malformed sender",
       [](Raw& r) {
         // The two dots leave an empty element between them.
         r.fields.push_back({7, "s", Raw::text(":1..2")});
       },
       "bus name"},
      {"file descriptors not asked for",
       [](Raw& r) {
         r.fields.push_back({9, "u", Raw::u32(1)});
       },
       "file descriptors"},
      {"a header field's variant of two types",
       [](Raw& r) {
         // Code 20 has no meaning here, so this shows that even a field that would be passed over
         // must hold exactly one type.
         r.fields.push_back({20, "ii", concat({Raw::u32(1), Raw::u32(2)})});
       },
       "one complete type"},
      {"a body without signature", [](Raw& r) { r.fields.pop_back(); }, "no signature"},
      {"a body longer than its values",
       [](Raw& r) {
         // "hi" takes 7 of the 11 bytes, and the signature accounts for none of the last 4.
         r = with_body("s", concat({Raw::text("hi"), {1, 2, 3, 4}}));
       },
       "longer than its values"},
      {"a malformed body signature",
       [](Raw& r) {
         // An array must name its element type. The four zeros would do as an empty array's
         // length, so only the signature is wrong.
         r = with_body("a", {0, 0, 0, 0});
       },
       "signature"},
      {"a dict entry outside an array", [](Raw& r) { r = with_body("{sv}", {}); }, "signature"},
      {"33 arrays nested",
       [](Raw& r) {
         // The protocol allows 32 nested arrays, so this is one too many. The body would be a
         // valid empty array.
         r = with_body(std::string(33, 'a') + "y", {0, 0, 0, 0});
       },
       "signature"},
      {"a string without its NUL",
       [](Raw& r) {
         r = with_body("s", {2, 0, 0, 0, 'h', 'i', 'x'});
       },
       "NUL"},
      {"a string running past the end",
       [](Raw& r) {
         r = with_body("s", concat({Raw::u32(1000), {'h', 'i', 0, 0}}));
       },
       "past the end"},
      {"a string holding a NUL",
       [](Raw& r) {
         // Length 3 and the final NUL are both right, which leaves the NUL in the middle as the
         // reason.
         r = with_body("s", concat({Raw::u32(3), {'a', 0, 'b', 0}}));
       },
       "UTF-8"},
      {"a string that is not UTF-8",
       [](Raw& r) {
         // C0 80 is an overlong form of NUL, which strict UTF-8 forbids.
         r = with_body("s", concat({Raw::u32(2), {0xC0, 0x80, 0}}));
       },
       "UTF-8"},
      {"a UTF-16 surrogate in UTF-8",
       [](Raw& r) {
         // ED A0 80 would decode to U+D800, a surrogate and not a character.
         r = with_body("s", concat({Raw::u32(3), {0xED, 0xA0, 0x80, 0}}));
       },
       "UTF-8"},
      {"a malformed object path in the body", [](Raw& r) { r = with_body("o", Raw::text("a/b")); },
       "object path"},
      {"a boolean of 2", [](Raw& r) { r = with_body("b", Raw::u32(2)); }, "boolean"},
      {"padding that is not zero",
       [](Raw& r) {
         // The 32-bit 5 is aligned to offset 4, so bytes 1 to 3 are padding, and the first of them
         // is 1.
         r = with_body("yu", {7, 1, 0, 0, 5, 0, 0, 0});
       },
       "padding"},
      {"an array over 64 MiB", [](Raw& r) { r = with_body("ay", Raw::u32((1u << 26) + 1)); },
       "64 MiB"},
      {"an array running past the end",
       [](Raw& r) {
         // The array claims 8 bytes and only 4 follow.
         r = with_body("ai", concat({Raw::u32(8), Raw::u32(1)}));
       },
       "past the end"},
      {"an array whose last element runs past its length",
       [](Raw& r) {
         // The array claims 2 bytes, but its int32 takes 4. Those 4 are in the body, so a check
         // against the end of the message alone would not notice.
         r = with_body("aiy", concat({Raw::u32(2), Raw::u32(1)}));
       },
       "array's last element"},
      {"a variant holding two types",
       [](Raw& r) {
         r = with_body("v", {2, 'i', 'i', 0, 1, 0, 0, 0, 2, 0, 0, 0});
       },
       "one complete type"},
      {"variants nested past the limit", [&deep](Raw& r) { r = with_body("v", deep); },
       "nested deeper"},
      {"a cut-off value",
       [](Raw& r) {
         r = with_body("t", {1, 2, 3});
       },
       "past the end"},
  };
  for (const auto& c : cases) {
    // A fresh call for each case, so that no damage carries over to the next.
    Raw raw = Raw::call();
    c.breaks(raw);
    const Bytes bytes = raw.bytes();
    auto m = decode(bytes);
    // Stops the test here on success, since there would be no error() to read below.
    ASSERT_FALSE(m) << c.what;
    EXPECT_NE(m.error().find(c.reason), std::string::npos) << c.what << ": " << m.error();
    // A copy that ends exactly where the bytes do, so that a read past the
    // end is caught by AddressSanitizer rather than landing in slack.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    EXPECT_FALSE(decode(std::span<const std::uint8_t>(exact.get(), bytes.size()))) << c.what;
  }
}

TEST(MessageTest, UnknownHeaderFieldsAndTypesAreReadAndPassedOver) {
  Raw r = Raw::call();
  // The array's 6 bytes are one string: 4 of length, 'x' and a NUL. To get past an unknown field
  // the reader still has to follow its type.
  r.fields.push_back({42, "as", concat({Raw::u32(6), Raw::text("x")})});
  auto m = decode(r.bytes());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->member, "B");

  Raw future = Raw::call();
  future.type = 9;
  future.fields.erase(future.fields.begin() + 1);  // no rule says what type 9 needs
  auto later = decode(future.bytes());
  ASSERT_TRUE(later) << later.error();
  // The number is kept as it came, not turned into one of the known types.
  EXPECT_EQ(static_cast<int>(later->type), 9);
}

}  // namespace
}  // namespace ambrelle::dbus
