/*
 * Builds D-Bus values and gives access to what they hold. A Value pairs a type signature, type_,
 * with its data, data_. The container factories put the signature together from their parts, so a
 * nested value carries its full type. Several types share one form of storage, so accessors look
 * at the signature where the data alone cannot tell them apart.
 */
#include "dbus/value.hpp"

#include <utility>

namespace ambrelle::dbus {

// The element type comes from the caller, as an empty list could not tell it; the items are not
// compared with it. For "y", the items 1 and 2 give the same value as bytes() does.
Value Value::array(std::string element_type, std::vector<Value> items) {
  if (element_type == "y") {
    // One representation for byte arrays, however they were made.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(items.size());
    bool all_bytes = true;
    for (const Value& item : items) {
      const auto* byte = item.get<std::uint8_t>();
      // One item that is no byte sends the list to the general form below. items is still whole,
      // since the bytes were copied.
      if (byte == nullptr) {
        all_bytes = false;
        break;
      }
      bytes.push_back(*byte);
    }
    if (all_bytes) return Value("ay", std::move(bytes));
  }
  std::string type = "a" + element_type;
  return Value(std::move(type), std::move(items));
}

Value Value::bytes(std::span<const std::uint8_t> bytes) {
  return Value("ay", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Fields of types "s" and "u" give "(su)".
Value Value::structure(std::vector<Value> fields) {
  std::string type = "(";
  for (const Value& field : fields) type += field.type();
  type += ')';
  return Value(std::move(type), std::move(fields));
}

Value Value::dict_entry(Value key, Value value) {
  // Has to come before the moves below, which may empty key and value.
  std::string type = "{" + key.type() + value.type() + "}";
  std::vector<Value> pair;
  pair.reserve(2);
  pair.push_back(std::move(key));
  pair.push_back(std::move(value));
  return Value(std::move(type), std::move(pair));
}

Value Value::variant(Value inner) {
  std::vector<Value> one;
  one.push_back(std::move(inner));
  return Value("v", std::move(one));
}

Value Value::unix_fd(std::uint32_t index) {
  return Value("h", index);
}

const std::string* Value::object_path() const {
  return type_ == "o" ? std::get_if<std::string>(&data_) : nullptr;
}

const std::string* Value::signature() const {
  return type_ == "g" ? std::get_if<std::string>(&data_) : nullptr;
}

const Value* Value::variant_value() const {
  if (type_ != "v") return nullptr;
  const auto* inner = std::get_if<std::vector<Value>>(&data_);
  return inner != nullptr && inner->size() == 1 ? &inner->front() : nullptr;
}

const std::vector<Value>& Value::items() const {
  static const std::vector<Value> none;
  // A variant keeps its inner value in the same kind of vector, but it is no list; variant_value()
  // reaches it.
  if (type_ == "v") return none;
  const auto* items = std::get_if<std::vector<Value>>(&data_);
  return items != nullptr ? *items : none;
}

const std::vector<std::uint8_t>* Value::byte_array() const {
  return std::get_if<std::vector<std::uint8_t>>(&data_);
}

}  // namespace ambrelle::dbus
