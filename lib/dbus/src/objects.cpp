// Serving objects: method calls routed to the interfaces served at their
// path, and the standard interfaces every object answers (Properties,
// Introspectable, Peer). Threading model: see dbus/connection.hpp.

#include <algorithm>
#include <fstream>

#include <fmt/core.h>

#include "dbus/connection.hpp"
#include "support/log.hpp"

namespace ambrelle::dbus {
namespace {

// Answers the method calls that reach a connection and describes the objects it serves. serve()
// fills the objects_ map from path to interfaces. answer_call() looks a call's path up there and
// either answers a standard interface, with properties_call() and introspect() doing the longer
// work, or runs the handler of a served method. Whichever branch is taken leaves its outcome in
// one MethodResult, and a single place at the end turns that into a return or an error message.
// Failures travel as Error values holding a D-Bus error name and a text.
constexpr log::Target kLog{"ambrelle_lib::dbus"};

constexpr std::string_view kProperties = "org.freedesktop.DBus.Properties";
constexpr std::string_view kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr std::string_view kPeer = "org.freedesktop.DBus.Peer";

// Leaves the node element open: introspect() appends the interfaces and child nodes and then
// closes it.
constexpr const char* kDocumentStart =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n";

// Written by hand and put into every introspection document, so it has to stay in step with what
// answer_call() and properties_call() really answer. A member added there but not here stays
// invisible to callers that introspect.
constexpr const char* kStandardInterfaces =
    " <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "  <method name=\"Ping\"/>\n"
    "  <method name=\"GetMachineId\"><arg type=\"s\" name=\"machine_uuid\" "
    "direction=\"out\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\"><arg type=\"s\" name=\"xml_data\" direction=\"out\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\"><arg type=\"s\" name=\"interface_name\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"property_name\" direction=\"in\"/><arg type=\"v\" name=\"value\" "
    "direction=\"out\"/></method>\n"
    "  <method name=\"GetAll\"><arg type=\"s\" name=\"interface_name\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" name=\"props\" direction=\"out\"/></method>\n"
    "  <method name=\"Set\"><arg type=\"s\" name=\"interface_name\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"property_name\" direction=\"in\"/><arg type=\"v\" name=\"value\" "
    "direction=\"in\"/></method>\n"
    "  <signal name=\"PropertiesChanged\"><arg type=\"s\" name=\"interface_name\"/>"
    "<arg type=\"a{sv}\" name=\"changed_properties\"/><arg type=\"as\" "
    "name=\"invalidated_properties\"/></signal>\n"
    " </interface>\n";

Failure<Error> error(std::string_view name, std::string message) {
  return fail(Error{std::string(name), std::move(message)});
}

// The machine's id, as the bus daemon and systemd keep it.
std::string machine_id() {
  // The files are tried in order. A missing file fails the extraction and the loop goes on to the
  // next. Reading with >> stops at white space, so the newline at the end does not count towards
  // the 32 characters.
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in >> id && id.size() == 32) return id;
  }
  // Empty means that neither file gave an id; answer_call() turns that into an error reply.
  return {};
}

// The result points into the given vector, so it holds only while that vector is unchanged. Null
// means no such interface; of two with the same name the first is found.
const Interface* find_interface(const std::vector<Interface>& interfaces, std::string_view name) {
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [name](const Interface& i) { return i.name == name; });
  return found != interfaces.end() ? &*found : nullptr;
}

const Property* find_property(const Interface& interface, std::string_view name) {
  const auto found = std::find_if(interface.properties.begin(), interface.properties.end(),
                                  [name](const Property& p) { return p.name == name; });
  return found != interface.properties.end() ? &*found : nullptr;
}

// A property's value, checked against the type it declares.
Result<Value, Error> read_property(const Interface& interface, const Property& property) {
  // The getter runs on every read; nothing is cached here. A variant carries the type of the value
  // inside it, so a getter that strays from its declaration would otherwise reach the caller with
  // a type the property does not declare. If a property declares "u" and its getter gives "s", the
  // log names both types while the caller only learns that the property cannot be read.
  Value value = property.get();
  if (value.type() != property.type) {
    kLog.warn("the property {}.{} gave a value of type {}, not {}", interface.name, property.name,
              value.type(), property.type);
    return error(kErrorFailed, fmt::format("the property {} cannot be read", property.name));
  }
  return value;
}

// D-Bus lets a method call leave out its interface, so an empty one matches and the member name
// alone decides.
bool is(const Message& call, std::string_view interface, std::string_view member) {
  return (call.interface.empty() || call.interface == interface) && call.member == member;
}

}  // namespace

// Replaces whatever was served at the path: after two calls for one path only the second list is
// left. An empty list still makes the path an object, one that can be introspected but has no
// methods of its own.
void Connection::serve(const std::string& path, std::vector<Interface> interfaces) {
  objects_[path] = std::move(interfaces);
}

// Expects a call whose interface is the Properties one; answer_call() makes sure of that. The
// checks run from the outside in, arguments, then interface, then property, so the error names the
// first thing that is wrong.
MethodResult Connection::properties_call(const Message& call,
                                         const std::vector<Interface>& interfaces) {
  if (call.member == "Get" || call.member == "Set") {
    std::string interface_name;
    std::string property_name;
    // Starts as a byte, so it can pass the test for "v" below only once read() has put the call's
    // variant into it.
    Value ignored(std::uint8_t{0});
    const bool read = call.member == "Get" ? call.read(interface_name, property_name)
                                           : call.read(interface_name, property_name, ignored) &&
                                                 ignored.type() == "v";
    if (!read) {
      return error(kErrorInvalidArgs,
                   fmt::format("{} takes {}", call.member, call.member == "Get" ? "ss" : "ssv"));
    }
    const Interface* interface = find_interface(interfaces, interface_name);
    if (interface == nullptr) {
      return error(kErrorUnknownInterface,
                   fmt::format("no interface {} at {}", interface_name, call.path));
    }
    const Property* property = find_property(*interface, property_name);
    if (property == nullptr) {
      return error(kErrorUnknownProperty,
                   fmt::format("no property {} in {}", property_name, interface_name));
    }
    // Every property is read-only. Set is refused only after both names were found, so a misspelt
    // name is reported as unknown and not as read-only.
    if (call.member == "Set") {
      return error(kErrorPropertyReadOnly,
                   fmt::format("the property {} is read-only", property_name));
    }
    auto value = read_property(*interface, *property);
    if (!value) return fail(value.error());
    // Get declares one "v" as its result, so the value is wrapped whatever its own type is.
    return std::vector<Value>{Value::variant(std::move(*value))};
  }
  if (call.member == "GetAll") {
    std::string interface_name;
    if (!call.read(interface_name)) return error(kErrorInvalidArgs, "GetAll takes s");
    std::vector<Value> entries;
    for (const Interface& interface : interfaces) {
      // An empty name asks for every interface's.
      if (!interface_name.empty() && interface.name != interface_name) continue;
      for (const Property& property : interface.properties) {
        auto value = read_property(interface, property);
        // One property that cannot be read fails the whole answer, and the entries gathered so far
        // are dropped, so a caller never gets a list with a silent gap.
        if (!value) return fail(value.error());
        entries.push_back(
            Value::dict_entry(Value(property.name), Value::variant(std::move(*value))));
      }
    }
    // Asked after the loop, which is harmless: an unknown name matched no interface, so no getter
    // ran. An interface that exists but has no properties passes and gives an empty array.
    if (!interface_name.empty() && find_interface(interfaces, interface_name) == nullptr) {
      return error(kErrorUnknownInterface,
                   fmt::format("no interface {} at {}", interface_name, call.path));
    }
    // The element type is spelled out because an empty list has no item to take it from; the reply
    // is "a{sv}" either way.
    return std::vector<Value>{Value::array("{sv}", std::move(entries))};
  }
  return error(kErrorUnknownMethod, fmt::format("no method {} in {}", call.member, kProperties));
}

// Also works for a path that is not served itself but lies above one that is; the document then
// has the standard interfaces and the child nodes. That lets a caller walk down from "/" to every
// object.
std::string Connection::introspect(const std::string& path) const {
  std::string xml = kDocumentStart;
  xml += kStandardInterfaces;
  if (const auto found = objects_.find(path); found != objects_.end()) {
    for (const Interface& interface : found->second) xml += interface.introspection;
  }
  // The next element of every object below this path, once each.
  const std::string prefix = path == "/" ? "/" : path + "/";
  std::vector<std::string> children;
  for (const auto& [served, interfaces] : objects_) {
    // The slash that ends the prefix keeps "/org/demo2" from counting as a child of "/org/demo".
    // Equal sizes occur when "/" is both asked for and served, which would give a child with an
    // empty name.
    if (!served.starts_with(prefix) || served.size() == prefix.size()) continue;
    // For "/org" the prefix has 5 characters. In "/org/demo/x" the next slash is at 9, so 9 - 5 =
    // 4 characters are taken: "demo". In "/org/demo" no slash follows, the count becomes huge and
    // substr() stops at the end of the string, which again gives "demo".
    std::string child =
        served.substr(prefix.size(), served.find('/', prefix.size()) - prefix.size());
    // "/org/demo/x" and "/org/demo/y" both lead to "demo", which may be listed only once.
    if (std::find(children.begin(), children.end(), child) == children.end())
      children.push_back(child);
  }
  for (const std::string& child : children) xml += fmt::format(" <node name=\"{}\"/>\n", child);
  return xml + "</node>\n";
}

// The order of the branches matters. Peer comes first because it needs no object, and Introspect
// comes before the test for an object because a path with only children must answer it too.
// Everything after that test may use the found entry.
void Connection::answer_call(const Message& call) {
  const auto found = objects_.find(call.path);
  const std::string prefix = call.path == "/" ? "/" : call.path + "/";
  const bool has_children = std::any_of(objects_.begin(), objects_.end(), [&](const auto& object) {
    return object.first.starts_with(prefix);
  });

  MethodResult result = std::vector<Value>{};
  // Without an interface, Ping and GetMachineId are taken as the peer's only where nothing is
  // served. At a served path such a call goes on to the object's own methods.
  if (call.interface == kPeer ||
      (call.interface.empty() && (call.member == "Ping" || call.member == "GetMachineId") &&
       found == objects_.end())) {
    // Any path will do for the peer itself.
    if (call.member == "Ping" && call.signature().empty()) {
      result = std::vector<Value>{};
    } else if (call.member == "GetMachineId" && call.signature().empty()) {
      const std::string id = machine_id();
      result = id.empty() ? error(kErrorFailed, "this machine has no id")
                          : MethodResult(std::vector<Value>{Value(id)});
    } else {
      result = error(kErrorUnknownMethod, fmt::format("no method {} in {}", call.member, kPeer));
    }
  } else if (is(call, kIntrospectable, "Introspect") && (found != objects_.end() || has_children)) {
    result = std::vector<Value>{Value(introspect(call.path))};
  } else if (found == objects_.end()) {
    result = error(kErrorUnknownObject, fmt::format("no object at {}", call.path));
  } else if (call.interface == kProperties) {
    result = properties_call(call, found->second);
  } else {
    const Method* method = nullptr;
    for (const Interface& interface : found->second) {
      // With no interface given, the interfaces are searched in the order they were passed to
      // serve(), and the first with a method of that name wins. Its signature is compared only
      // afterwards, so a mismatch does not lead on to a later interface.
      if (!call.interface.empty() && interface.name != call.interface) continue;
      const auto named = std::find_if(interface.methods.begin(), interface.methods.end(),
                                      [&](const Method& m) { return m.name == call.member; });
      if (named != interface.methods.end()) {
        method = &*named;
        break;
      }
    }
    if (method == nullptr) {
      result =
          error(kErrorUnknownMethod,
                fmt::format("no method {} in {} at {}", call.member,
                            call.interface.empty() ? "any interface" : call.interface, call.path));
    } else if (call.signature() != method->in) {
      result = error(kErrorInvalidArgs, fmt::format("{} takes ({}), not ({})", call.member,
                                                    method->in, call.signature()));
    } else {
      // The handler runs only when the call's signature equals the declared one, so it can read
      // its arguments as those types. It runs here, before the reply is built, and holds up this
      // thread until it returns.
      result = method->handle(call);
    }
  }

  // The work is done even when no reply is wanted; a failure is then dropped without a word to the
  // caller.
  if (!call.expects_reply()) return;
  Message reply = result ? Message::method_return(call)
                         : Message::error(call, result.error().name, result.error().message);
  if (result) {
    for (const Value& value : *result) reply.append(value);
  }
  // The reply was moved into send(), so the substitute is built from the call again. On a
  // connection that is no longer open there is nobody to tell, and nothing is logged or sent.
  if (auto sent = send(std::move(reply)); !sent && is_open()) {
    // A value the protocol does not allow: the caller still gets an answer.
    kLog.warn("could not answer {} at {}: {}", call.member, call.path, sent.error());
    (void)send(Message::error(call, std::string(kErrorFailed), "the answer could not be sent"));
  }
}

}  // namespace ambrelle::dbus
