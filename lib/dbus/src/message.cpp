/*
 * Builds, encodes and decodes D-Bus messages. A message holds its body already marshalled, next to
 * the signature that describes it and the byte order it is in; append() extends body and signature
 * together and remembers the first failure, which encode() then reports. For incoming data,
 * message_length() works out the full size from the fixed header, and decode() wants exactly that
 * many bytes. decode() checks the fields and the whole body before it returns a message, and
 * values() and first_string() later read the stored body on demand.
 */
#include "dbus/message.hpp"

#include <fmt/core.h>

#include "dbus/names.hpp"
#include "marshal.hpp"

namespace ambrelle::dbus {
namespace {

// The header fields' codes.
enum Field : std::uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kErrorName = 4,
  kReplySerial = 5,
  kDestination = 6,
  kSender = 7,
  kSignature = 8,
  kUnixFds = 9,
};

// Indexed by field code, so the order must follow the enum above. Entry 0 only fills the place of
// a code that decode() refuses; entry 5, for example, says that a reply serial is a 'u'.
constexpr char kFieldTypes[] = {0, 'o', 's', 's', 's', 'u', 's', 's', 'g', 'u'};

// Reserved for a library's own use; never on the wire.
constexpr std::string_view kLocalPath = "/org/freedesktop/DBus/Local";
constexpr std::string_view kLocalInterface = "org.freedesktop.DBus.Local";

// A range test, which relies on the protocol's types being numbered without gaps. encode() refuses
// other types, while decode() lets them through without the header rules.
bool known(MessageType type) {
  return type >= MessageType::MethodCall && type <= MessageType::Signal;
}

// Rounds up to a multiple of 8: 13 gives 20 / 8 * 8 = 16, and 16 stays 16. The 64-bit type leaves
// room for sums of two 32-bit lengths.
std::uint64_t padded8(std::uint64_t size) {
  return (size + 7) / 8 * 8;
}

// The header's rules that do not depend on the byte order: the fields each
// type needs, and the form of each name.
std::string header_problem(const Message& m) {
  if (m.serial == 0) return "its serial is 0";
  if (!m.path.empty() && (!valid_object_path(m.path) || m.path == kLocalPath)) {
    return fmt::format("'{}' is not an object path it may name", m.path);
  }
  if (!m.interface.empty() &&
      (!valid_interface_name(m.interface) || m.interface == kLocalInterface)) {
    return fmt::format("'{}' is not an interface name it may carry", m.interface);
  }
  if (!m.member.empty() && !valid_member_name(m.member)) {
    return fmt::format("'{}' is not a member name", m.member);
  }
  if (!m.error_name.empty() && !valid_interface_name(m.error_name)) {
    return fmt::format("'{}' is not an error name", m.error_name);
  }
  if (!m.destination.empty() && !valid_bus_name(m.destination)) {
    return fmt::format("'{}' is not a bus name", m.destination);
  }
  if (!m.sender.empty() && !valid_bus_name(m.sender)) {
    return fmt::format("'{}' is not a bus name", m.sender);
  }
  switch (m.type) {
    case MessageType::MethodCall:
      // The interface may be left out of a method call, whereas a signal must have one.
      if (m.path.empty() || m.member.empty()) return "a method call without its path or member";
      break;
    case MessageType::MethodReturn:
      if (m.reply_serial == 0) return "a method return without the serial it answers";
      break;
    case MessageType::Error:
      if (m.reply_serial == 0 || m.error_name.empty()) {
        return "an error without its name or the serial it answers";
      }
      break;
    case MessageType::Signal:
      if (m.path.empty() || m.interface.empty() || m.member.empty()) {
        return "a signal without its path, interface or member";
      }
      break;
    default:
      break;
  }
  return {};
}

// Fields are structures, hence the padding to 8. The variant's signature length is fixed at 1, so
// the value must have a one-letter type; a container would leave a signature that does not
// describe it.
void write_field(marshal::Writer& out, Field code, const Value& value) {
  out.pad(8);
  out.u8(code);
  // A field's value is a variant; its one-letter signature, then the value.
  out.u8(1);
  out.u8(static_cast<std::uint8_t>(value.type().front()));
  out.u8(0);
  out.value(value);
}

}  // namespace

Message Message::method_call(std::string destination, std::string path, std::string interface,
                             std::string member) {
  Message m;
  m.type = MessageType::MethodCall;
  m.destination = std::move(destination);
  m.path = std::move(path);
  m.interface = std::move(interface);
  m.member = std::move(member);
  return m;
}

Message Message::signal(std::string path, std::string interface, std::string member) {
  Message m;
  m.type = MessageType::Signal;
  m.path = std::move(path);
  m.interface = std::move(interface);
  m.member = std::move(member);
  return m;
}

// The reply goes back to the call's sender and quotes the call's serial, so `call` must carry the
// serial it was sent with: encode() refuses a reply to serial 0.
Message Message::method_return(const Message& call) {
  Message m;
  m.type = MessageType::MethodReturn;
  // A reply is not itself answered.
  m.flags = kNoReplyExpected;
  m.reply_serial = call.serial;
  m.destination = call.sender;
  return m;
}

Message Message::error(const Message& call, std::string name, std::string text) {
  Message m = method_return(call);
  m.type = MessageType::Error;
  m.error_name = std::move(name);
  // append() can refuse the text, for instance when it is not UTF-8; encode() then fails for the
  // whole message.
  m.append(Value(std::move(text)));
  return m;
}

Message& Message::append(const Value& value) {
  // The first failure sticks and later values are ignored, so calls can be chained and the reason
  // still reaches encode().
  if (!invalid_.empty()) return *this;
  // The writer below is little-endian, and a body cannot mix byte orders.
  if (big_endian_) {
    invalid_ = "values cannot be added to a message that was read";
    return *this;
  }
  if (!valid_single_type(value.type())) {
    invalid_ = fmt::format("'{}' is not a type the protocol allows", value.type());
    return *this;
  }
  // The limit applies to the whole body's signature, not to one value's type, because it travels
  // with a one-byte length.
  if (signature_.size() + value.type().size() > kMaxNameBytes) {
    invalid_ = "the body's signature would be longer than 255 characters";
    return *this;
  }
  // Writer leaves a refused value's bytes in place, so the old size is kept to cut them off again.
  const std::size_t before = body_.size();
  marshal::Writer out(body_, false);
  if (auto why = out.value(value); !why.empty()) {
    body_.resize(before);
    invalid_ = std::move(why);
    return *this;
  }
  // Extended only after the value is written, so that signature and body keep describing each
  // other.
  signature_ += value.type();
  return *this;
}

Message& Message::append(std::initializer_list<Value> values) {
  for (const Value& value : values) append(value);
  return *this;
}

std::vector<Value> Message::values() const {
  std::vector<Value> values;
  marshal::Reader in(body_, big_endian_);
  for (const std::string_view one : marshal::split_types(signature_)) {
    Value value(std::uint8_t{0});
    // Reading stops at the first value that fails, because the start of the next one is then
    // unknown; the values before it are still returned.
    if (!in.value(one, &value).empty()) break;
    values.push_back(std::move(value));
  }
  return values;
}

// Each code stands for one complete type and '*' accepts any: "s*u" matches the signature
// "sa{sv}u". Other codes match only one-letter types, so containers need the '*'.
bool Message::body_matches(std::string_view codes) const {
  const auto types = marshal::split_types(signature_);
  if (types.size() != codes.size()) return false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != '*' && (types[i].size() != 1 || types[i].front() != codes[i])) return false;
  }
  return true;
}

std::optional<std::string> Message::first_string() const {
  // 's' begins no longer type, so a leading 's' means that the first value is a string.
  if (signature_.empty() || signature_.front() != 's') return std::nullopt;
  marshal::Reader in(body_, big_endian_);
  Value text(std::uint8_t{0});
  if (!in.value("s", &text).empty()) return std::nullopt;
  return *text.get<std::string>();
}

// Problems in the message come back as a failure with a reason. The fixed header goes first, then
// the fields, padding and body.
Result<std::vector<std::uint8_t>> encode(const Message& message, Endian endian) {
  if (!message.invalid_.empty()) return fail("its body cannot be sent: " + message.invalid_);
  if (!known(message.type)) return fail("its type is not one of the protocol's");
  if (auto problem = header_problem(message); !problem.empty()) return fail(problem);
  const bool big = endian == Endian::Big;

  std::vector<std::uint8_t> body;
  // A body already in the wanted order is copied as it is; otherwise its values are read and
  // written again, since every number and length in it changes.
  if (big == message.big_endian_) {
    body = message.body_;
  } else {
    marshal::Writer out(body, big);
    for (const Value& value : message.values()) out.value(value);
  }

  std::vector<std::uint8_t> bytes;
  marshal::Writer out(bytes, big);
  out.u8(big ? 'B' : 'l');
  out.u8(static_cast<std::uint8_t>(message.type));
  out.u8(message.flags);
  out.u8(1);  // the protocol's major version
  // Tested before the cast to 32 bits, which would silently shorten a larger size.
  if (body.size() > kMaxMessageBytes) return fail("its body is larger than a message may be");
  out.u32(static_cast<std::uint32_t>(body.size()));
  out.u32(message.serial);
  const std::size_t fields_length_at = out.size();
  // A placeholder, patched once the fields are written and their length is known.
  out.u32(0);
  const std::size_t fields_start = out.size();  // 16, already aligned to 8
  if (!message.path.empty()) write_field(out, kPath, Value(ObjectPath{message.path}));
  if (!message.interface.empty()) write_field(out, kInterface, Value(message.interface));
  if (!message.member.empty()) write_field(out, kMember, Value(message.member));
  if (!message.error_name.empty()) write_field(out, kErrorName, Value(message.error_name));
  if (message.reply_serial != 0) write_field(out, kReplySerial, Value(message.reply_serial));
  if (!message.destination.empty()) write_field(out, kDestination, Value(message.destination));
  if (!message.sender.empty()) write_field(out, kSender, Value(message.sender));
  if (!message.signature_.empty())
    write_field(out, kSignature, Value(Signature{message.signature_}));
  // Patched before the final padding, which does not belong to the fields' length.
  out.patch_u32(fields_length_at, static_cast<std::uint32_t>(out.size() - fields_start));
  // Needed even when the body is empty. The body was laid out from offset 0 of its own buffer, so
  // it has to begin at a multiple of 8 here to keep its alignments.
  out.pad(8);
  if (bytes.size() + body.size() > kMaxMessageBytes) return fail("it is larger than 128 MiB");
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Needs just the first kFixedHeaderBytes bytes and ignores what follows, so it can be asked before
// the rest has arrived.
Result<std::size_t> message_length(std::span<const std::uint8_t> fixed) {
  if (fixed.size() < kFixedHeaderBytes) return fail("its fixed header is cut short");
  if (fixed[0] != 'l' && fixed[0] != 'B') {
    return fail(fmt::format("its byte order mark is {:#04x}, neither 'l' nor 'B'", fixed[0]));
  }
  if (fixed[1] == 0) return fail("its type is 0");
  if (fixed[3] != 1) return fail(fmt::format("it is of protocol version {}, not 1", fixed[3]));
  marshal::Reader in(fixed.first(kFixedHeaderBytes), fixed[0] == 'B');
  std::uint8_t skipped = 0;
  std::uint32_t body_length = 0;
  std::uint32_t serial = 0;
  std::uint32_t fields_length = 0;
  // Passes the order mark, type, flags and version. The results of these reads are not tested
  // because the size check above covers all 16 bytes.
  for (int i = 0; i < 4; ++i) in.u8(skipped);
  in.u32(body_length);
  in.u32(serial);
  in.u32(fields_length);
  if (fields_length > kMaxArrayBytes) return fail("its header fields are longer than 64 MiB");
  // The fields are padded to 8, the body is not: 109 bytes of fields and a body of 10 give
  // padded8(125) + 10 = 138. Summed in 64 bits so that large lengths cannot wrap around before the
  // limit is tested.
  const std::uint64_t total =
      padded8(kFixedHeaderBytes + std::uint64_t{fields_length}) + body_length;
  if (total > kMaxMessageBytes) return fail("it is larger than 128 MiB");
  return static_cast<std::size_t>(total);
}

Result<Message> decode(std::span<const std::uint8_t> bytes) {
  // Also checks the order mark, version and limits, so the fixed header can be read below without
  // testing each step.
  auto length = message_length(bytes);
  if (!length) return fail(length.error());
  if (bytes.size() != *length) return fail("its length is not the one its header gives");

  Message m;
  m.big_endian_ = bytes[0] == 'B';
  m.type = static_cast<MessageType>(bytes[1]);
  m.flags = bytes[2];
  marshal::Reader in(bytes, m.big_endian_);
  std::uint8_t byte = 0;
  std::uint32_t body_length = 0;
  std::uint32_t fields_length = 0;
  for (int i = 0; i < 4; ++i) in.u8(byte);
  in.u32(body_length);
  in.u32(m.serial);
  in.u32(fields_length);

  // The header fields, a(yv), read one by one: the known ones of their
  // types and at most once, the others checked and passed over.
  const std::size_t fields_end = kFixedHeaderBytes + fields_length;
  // One bit per known field code; it also tells a field that was sent with value 0 from one that
  // was not sent.
  std::uint32_t seen = 0;
  std::uint32_t unix_fds = 0;
  while (in.position() < fields_end) {
    std::uint8_t code = 0;
    if (!in.align(8) || !in.u8(code)) return fail("a header field runs past the end");
    if (code == 0) return fail("a header field has code 0");
    Value signature(std::uint8_t{0});
    // The variant is taken apart by hand, so that its type can be compared with the field's
    // expected one before the value is read.
    if (auto why = in.value("g", &signature); !why.empty()) return fail("a header field: " + why);
    const std::string& type = *signature.signature();
    if (!valid_single_type(type)) return fail("a header field's value is not one complete type");
    // Must come before the table lookup and the shift below, which hold only for codes up to
    // kUnixFds. Depth 1 counts the variant around the value.
    if (code > kUnixFds) {
      if (auto why = in.value(type, nullptr, 1); !why.empty())
        return fail("a header field: " + why);
      continue;
    }
    if (type.size() != 1 || type.front() != kFieldTypes[code]) {
      return fail(
          fmt::format("header field {} is of type {}, not {}", code, type, kFieldTypes[code]));
    }
    if ((seen & (1u << code)) != 0) return fail(fmt::format("header field {} appears twice", code));
    seen |= 1u << code;
    Value value(std::uint8_t{0});
    if (auto why = in.value(type, &value, 1); !why.empty()) return fail("a header field: " + why);
    // The type check above is what makes the accessors return a value here, so each case must
    // agree with kFieldTypes.
    switch (code) {
      case kPath:
        m.path = *value.object_path();
        break;
      case kInterface:
        m.interface = *value.get<std::string>();
        break;
      case kMember:
        m.member = *value.get<std::string>();
        break;
      case kErrorName:
        m.error_name = *value.get<std::string>();
        break;
      case kReplySerial:
        m.reply_serial = *value.get<std::uint32_t>();
        break;
      case kDestination:
        m.destination = *value.get<std::string>();
        break;
      case kSender:
        m.sender = *value.get<std::string>();
        break;
      case kSignature:
        m.signature_ = *value.signature();
        break;
      case kUnixFds:
        unix_fds = *value.get<std::uint32_t>();
        break;
      default:
        break;
    }
  }
  // The last field may have been read beyond the stated length while still inside the message.
  if (in.position() != fields_end) return fail("the header fields run past their length");
  if (!in.align(8)) return fail("the header's padding is not zero");
  if (in.left() != body_length) return fail("the body's length is not the one the header gives");
  if ((seen & (1u << kReplySerial)) != 0 && m.reply_serial == 0) return fail("it answers serial 0");
  if (unix_fds != 0)
    return fail("it carries file descriptors, which this connection did not ask for");
  if (known(m.type)) {
    if (auto problem = header_problem(m); !problem.empty()) return fail(problem);
  }

  // The body, checked against its signature.
  const auto body = bytes.subspan(in.position());
  if (m.signature_.empty() && !body.empty()) return fail("it has a body but no signature");
  marshal::Reader body_in(body, m.big_endian_);
  // Only a check, building no values. It lets the stored bytes be read later without meeting
  // malformed ones.
  for (const std::string_view type : marshal::split_types(m.signature_)) {
    if (auto why = body_in.value(type, nullptr); !why.empty()) return fail("its body: " + why);
  }
  if (body_in.left() != 0) return fail("its body is longer than its values");
  m.body_.assign(body.begin(), body.end());
  return m;
}

}  // namespace ambrelle::dbus
