#pragma once
// One D-Bus value as a tree: a basic value, or a container (array, struct,
// dict entry, variant) holding others. Every value knows its complete type
// signature ("i", "a(iiay)", "v"), so an empty array still says what it
// would hold. Byte arrays ("ay") keep their bytes in one vector rather than a
// value per byte: icons travel as them.
//
// A value is built from C++ values (an int32_t is "i", a std::string "s")
// or through the named makers for the rest. Whether a text is valid UTF-8
// or an object path well formed is checked when the value is put into a
// message (Message::append), not here.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ambrelle::dbus {

// Texts that are not strings on the wire.
struct ObjectPath {
  std::string text;
};
struct Signature {
  std::string text;
};

class Value {
 public:
  Value(std::uint8_t number) : type_("y"), data_(number) {}
  Value(bool truth) : type_("b"), data_(truth) {}
  Value(std::int16_t number) : type_("n"), data_(number) {}
  Value(std::uint16_t number) : type_("q"), data_(number) {}
  Value(std::int32_t number) : type_("i"), data_(number) {}
  Value(std::uint32_t number) : type_("u"), data_(number) {}
  Value(std::int64_t number) : type_("x"), data_(number) {}
  Value(std::uint64_t number) : type_("t"), data_(number) {}
  Value(double number) : type_("d"), data_(number) {}
  Value(std::string text) : type_("s"), data_(std::move(text)) {}
  Value(std::string_view text) : Value(std::string(text)) {}
  Value(const char* text) : Value(std::string(text)) {}
  Value(ObjectPath path) : type_("o"), data_(std::move(path.text)) {}
  Value(Signature signature) : type_("g"), data_(std::move(signature.text)) {}

  // An array of values of `element_type` (a complete type). Every item must
  // be of that type; one that is not makes the message that carries the
  // array fail to build.
  static Value array(std::string element_type, std::vector<Value> items);
  static Value bytes(std::span<const std::uint8_t> bytes);
  static Value structure(std::vector<Value> fields);
  static Value dict_entry(Value key, Value value);
  static Value variant(Value inner);
  // A Unix file descriptor's index ("h"); such values can be read from the
  // wire, but this client passes no descriptors.
  static Value unix_fd(std::uint32_t index);

  // The complete type signature.
  const std::string& type() const { return type_; }

  // The number, truth or string ("s" only), when the value is of that type;
  // nullptr otherwise.
  template <typename T>
  const T* get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      return type_ == "s" ? std::get_if<std::string>(&data_) : nullptr;
    } else {
      return type_ != "h" ? std::get_if<T>(&data_) : nullptr;
    }
  }
  // The text of an object path or a signature; nullptr for other types.
  const std::string* object_path() const;
  const std::string* signature() const;
  // The value inside a variant; nullptr for other types.
  const Value* variant_value() const;
  // The items of an array other than a byte array, the fields of a struct,
  // a dict entry's key and value; empty for other types.
  const std::vector<Value>& items() const;
  // The bytes of a byte array; nullptr for other types.
  const std::vector<std::uint8_t>* byte_array() const;

  bool operator==(const Value& other) const = default;

 private:
  using Data = std::variant<std::uint8_t, bool, std::int16_t, std::uint16_t, std::int32_t,
                            std::uint32_t, std::int64_t, std::uint64_t, double, std::string,
                            std::vector<Value>, std::vector<std::uint8_t>>;
  Value(std::string type, Data data) : type_(std::move(type)), data_(std::move(data)) {}

  std::string type_;
  Data data_;
};

}  // namespace ambrelle::dbus
