// Whatever bytes a bus sends: reading them never crashes or reads past
// them, and a message that is accepted says the same when sent on: encoded
// again (in our byte order) it reads back to exactly those bytes once more.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "dbus/message.hpp"

using namespace ambrelle::dbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto length = message_length(bytes);
  auto message = decode(bytes);
  if (!message) return 0;
  if (!length || *length != size) std::abort();
  // What a handler reads.
  const auto values = message->values();
  if (values.size() > message->signature().size()) std::abort();
  if (message->type < MessageType::MethodCall || message->type > MessageType::Signal) return 0;
  auto again = encode(*message);
  if (!again) std::abort();
  // Bytes, not values, are compared: a NaN is not equal to itself.
  auto back = decode(*again);
  if (!back) std::abort();
  auto twice = encode(*back);
  if (!twice || *twice != *again) std::abort();
  return 0;
}
