#pragma once
// A D-Bus message: its header fields and its body, and its bytes on the
// wire. Messages we build are little-endian; messages read may be either.
//
// decode() is the one door for bytes from the bus and trusts nothing in
// them: every length, offset, alignment, padding byte, nesting level,
// signature, name, path and text is checked against the protocol's rules
// and limits (names.hpp) before anything is kept, and no read goes past the
// bytes given. A message that breaks a rule is refused with the reason.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "dbus/value.hpp"
#include "support/result.hpp"

namespace ambrelle::dbus {

enum class MessageType : std::uint8_t {
  MethodCall = 1,
  MethodReturn = 2,
  Error = 3,
  Signal = 4,
};

// Header flags.
inline constexpr std::uint8_t kNoReplyExpected = 0x1;
inline constexpr std::uint8_t kNoAutoStart = 0x2;
inline constexpr std::uint8_t kAllowInteractiveAuthorization = 0x4;

enum class Endian { Little, Big };

// The fixed part of a header: enough to learn the whole message's length.
inline constexpr std::size_t kFixedHeaderBytes = 16;

class Message {
 public:
  Message() = default;
  static Message method_call(std::string destination, std::string path, std::string interface,
                             std::string member);
  static Message signal(std::string path, std::string interface, std::string member);
  // The answer to `call`, sent back to its sender.
  static Message method_return(const Message& call);
  static Message error(const Message& call, std::string name, std::string text);

  // The header. A type the protocol does not know yet reads as its number;
  // such messages are to be ignored.
  MessageType type = MessageType::MethodCall;
  std::uint8_t flags = 0;
  std::uint32_t serial = 0;        // given by the connection that sends it
  std::uint32_t reply_serial = 0;  // returns and errors: the serial of the call
  std::string path;
  std::string interface;
  std::string member;
  std::string error_name;
  std::string destination;
  std::string sender;

  // Adds to the body. A value the protocol does not allow (text that is not
  // UTF-8, a malformed path, an array item of another type than the array's)
  // is not added, and the message then fails to encode, with the reason.
  Message& append(const Value& value);
  Message& append(std::initializer_list<Value> values);

  const std::string& signature() const { return signature_; }
  bool expects_reply() const {
    return type == MessageType::MethodCall && (flags & kNoReplyExpected) == 0;
  }
  // The body as values. A message from decode() always reads; one built
  // here reads what was appended.
  std::vector<Value> values() const;
  // Reads the body into `out...` when its signature is exactly theirs
  // (std::string "s", ObjectPath "o", Signature "g", a Value any one
  // complete type, the integer types theirs); false, leaving them, when not.
  template <typename... T>
  bool read(T&... out) const;
  // The first argument when it is a string (an error's text, a signal's
  // arg0).
  std::optional<std::string> first_string() const;
  std::string error_text() const { return first_string().value_or(""); }
  // Why the body cannot be sent; empty when it can.
  const std::string& invalid() const { return invalid_; }

 private:
  friend Result<Message> decode(std::span<const std::uint8_t> bytes);
  friend Result<std::vector<std::uint8_t>> encode(const Message& message, Endian endian);

  // The body's complete types are those of `codes`, one code each ('*' for any).
  bool body_matches(std::string_view codes) const;

  std::string signature_;
  std::vector<std::uint8_t> body_;  // as on the wire, from a body offset of 0
  bool big_endian_ = false;
  std::string invalid_;
};

// The message's bytes with its `serial`; fails, with the reason, when a
// header field or the body breaks the protocol's rules or limits.
Result<std::vector<std::uint8_t>> encode(const Message& message, Endian endian = Endian::Little);

// The length of the message that begins with `fixed` (its first
// kFixedHeaderBytes): what to read before decode(). Fails when the fixed
// header is malformed or the message would be over the limit.
Result<std::size_t> message_length(std::span<const std::uint8_t> fixed);

// Reads one whole message, exactly message_length() bytes.
Result<Message> decode(std::span<const std::uint8_t> bytes);

namespace detail {
template <typename T>
constexpr char type_code() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return 'y';
  else if constexpr (std::is_same_v<T, bool>)
    return 'b';
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return 'n';
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return 'q';
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return 'i';
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return 'u';
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return 'x';
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return 't';
  else if constexpr (std::is_same_v<T, double>)
    return 'd';
  else if constexpr (std::is_same_v<T, std::string>)
    return 's';
  else if constexpr (std::is_same_v<T, ObjectPath>)
    return 'o';
  else if constexpr (std::is_same_v<T, Signature>)
    return 'g';
  else if constexpr (std::is_same_v<T, Value>)
    return '*';
  else
    static_assert(sizeof(T) == 0, "not a type a message carries");
}

template <typename T>
void take(const Value& value, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    out = value;
  } else if constexpr (std::is_same_v<T, ObjectPath>) {
    out.text = *value.object_path();
  } else if constexpr (std::is_same_v<T, Signature>) {
    out.text = *value.signature();
  } else {
    out = *value.get<T>();
  }
}
}  // namespace detail

template <typename... T>
bool Message::read(T&... out) const {
  const char codes[] = {detail::type_code<T>()..., '\0'};
  if (!body_matches(std::string_view(codes, sizeof...(T)))) return false;
  const std::vector<Value> got = values();
  if (got.size() != sizeof...(T)) return false;
  std::size_t i = 0;
  (detail::take(got[i++], out), ...);
  return true;
}

}  // namespace ambrelle::dbus
