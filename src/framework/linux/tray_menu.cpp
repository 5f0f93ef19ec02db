// The tray's D-Bus menu: see tray_menu.hpp. What hosts send is outside
// input: the library checks every call's signature against the method's,
// and each handler checks the ids and names in it.

#include "framework/linux/tray_menu.hpp"
#include "framework/linux/status_notifier_item.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "support/log.hpp"

namespace ambrelle::tray {
namespace {

// Builds the D-Bus object a tray host reads when it wants the item's menu, and reports back when
// the host is about to show that menu. The menu is a stub: a root with one invisible child,
// described afresh for each request by layout_of() and properties_of(). Method calls reach the
// lambdas in menu_interface(), which refuse, skip or list ids that known() rejects before anything
// is built for them. The root being shown ends in the caller's callback by several routes, so one
// showing may run it more than once. The desktop check at the end shares no state with the menu.
constexpr log::Target kLog{"ambrelle_framework::linux::tray"};

constexpr const char* kInterface = "com.canonical.dbusmenu";
// The dbusmenu protocol fixes 0 as the id of the root; hosts ask for it without having learned it
// from us.
constexpr std::int32_t kRoot = 0;
// The root's only child. It gives the submenu an entry while leaving nothing to see.
constexpr std::int32_t kHidden = 1;
// The layout never changes.
constexpr std::uint32_t kRevision = 1;

// The "in" arguments here have to agree with the signature strings in menu_interface():
// GetLayout's i, i and as are its "iias". Change one and the other must follow. The signals are
// declared for hosts, but nothing here emits them.
constexpr const char* kIntrospection =
    " <interface name=\"com.canonical.dbusmenu\">\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
    "  <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
    "  <method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
    "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
    "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>\n"
    "  <method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
    "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>\n"
    "  <method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
    "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>\n"
    "  <method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
    "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>\n"
    "  <method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
    "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>\n"
    "  <method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
    "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>\n"
    "  <method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
    "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
    "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>\n"
    "  <signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" name=\"updatedProps\"/>"
    "<arg type=\"a(ias)\" name=\"removedProps\"/></signal>\n"
    "  <signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\"/>"
    "<arg type=\"i\" name=\"parent\"/></signal>\n"
    "  <signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\"/>"
    "<arg type=\"u\" name=\"timestamp\"/></signal>\n"
    " </interface>\n";

// The gate for ids from the bus. properties_of() and layout_of() treat whatever is not the root as
// the hidden item, so an unchecked id 7 would be answered as if it existed.
bool known(std::int32_t id) {
  return id == kRoot || id == kHidden;
}

// Turns into the error arm of a dbus::MethodResult, so a handler can return it directly.
Failure<dbus::Error> no_item(std::int32_t id) {
  return fail(dbus::Error{std::string(dbus::kErrorInvalidArgs),
                          fmt::format("the menu has no item {}", id)});
}

// An item's properties ("a{sv}"), those of `names` only unless it is empty.
dbus::Value properties_of(std::int32_t id, const std::vector<std::string>& names) {
  // Both values differ from the protocol's defaults (no submenu, visible), so they have to be
  // sent; a host assumes the default for what is left out.
  std::vector<std::pair<std::string, dbus::Value>> all;
  if (id == kRoot) {
    all.emplace_back("children-display", dbus::Value("submenu"));
  } else {
    all.emplace_back("visible", dbus::Value(false));
  }
  std::vector<dbus::Value> entries;
  for (auto& [name, value] : all) {
    // Asking the root for "visible" alone therefore gives an empty array and not an error;
    // GetProperty builds its own error from that.
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    // The name comes first and the variant second; GetProperty picks the value out by that
    // position.
    entries.push_back(dbus::Value::dict_entry(dbus::Value(name), dbus::Value::variant(value)));
  }
  return dbus::Value::array("{sv}", std::move(entries));
}

// An item and, `depth` levels down (all of them when negative), its children.
dbus::Value layout_of(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) {
  std::vector<dbus::Value> children;
  // Depth 0 gives the root without children, 1 adds the hidden item, and -1 passes -2 down and so
  // never meets the 0 that stops it. The recursion ends at the hidden item, which has no children.
  if (id == kRoot && depth != 0) {
    // Children travel as "av", so each one is wrapped in a variant of its own.
    children.push_back(dbus::Value::variant(layout_of(kHidden, depth - 1, names)));
  }
  return dbus::Value::structure(
      {dbus::Value(id), properties_of(id, names), dbus::Value::array("v", std::move(children))});
}

// The strings of an "as" value.
std::vector<std::string> strings_of(const dbus::Value& array) {
  std::vector<std::string> strings;
  for (const dbus::Value& item : array.items()) {
    // An item of another type is passed over, not reported.
    if (const auto* text = item.get<std::string>()) strings.push_back(*text);
  }
  return strings;
}

std::vector<std::int32_t> ids_of(const dbus::Value& array) {
  std::vector<std::int32_t> ids;
  for (const dbus::Value& item : array.items()) {
    if (const auto* id = item.get<std::int32_t>()) ids.push_back(*id);
  }
  return ids;
}

// The element type is given by hand because an empty list, a usual answer here, has no item to
// take it from.
dbus::Value id_array(const std::vector<std::int32_t>& ids) {
  std::vector<dbus::Value> items(ids.begin(), ids.end());
  return dbus::Value::array("i", std::move(items));
}

}  // namespace

// `opened` runs inside the handler, before the host gets its answer, so a slow one would keep the
// host waiting.
dbus::Interface menu_interface(std::function<void()> opened) {
  // Four handlers end in this one function, two of them through `event`. Sharing it keeps it alive
  // as long as any of their copies and gives them the same state instead of a copy each.
  auto shown = std::make_shared<std::function<void()>>(std::move(opened));
  const auto event = [shown](std::int32_t id, const std::string& name) {
    kLog.debug("the tray's host sent the menu's item {} the event {}", id, name);
    // Other events, such as "clicked" or "closed", and those of the hidden item are logged and go
    // no further.
    if (id == kRoot && name == "opened") (*shown)();
  };

  dbus::Interface menu;
  menu.name = kInterface;
  menu.properties = {
      {"Version", "u", [] { return dbus::Value(std::uint32_t{3}); }},
      {"TextDirection", "s", [] { return dbus::Value("ltr"); }},
      {"Status", "s", [] { return dbus::Value("normal"); }},
      {"IconThemePath", "as", [] { return dbus::Value::array("s", {}); }},
  };
  menu.methods = {
      {"GetLayout", "iias",
       [](const dbus::Message& call) -> dbus::MethodResult {
         const std::vector<dbus::Value> args = call.values();  // "iias"
         // Dereferenced without a null check: the signature was matched before the handler runs,
         // so the argument is an int32. Changing the "iias" above means revisiting these accesses.
         const std::int32_t parent = *args[0].get<std::int32_t>();
         kLog.debug("the tray's host asked for the menu's layout under {}", parent);
         if (!known(parent)) return no_item(parent);
         return std::vector<dbus::Value>{
             dbus::Value(kRevision),
             layout_of(parent, *args[1].get<std::int32_t>(), strings_of(args[2]))};
       }},
      {"GetGroupProperties", "aias",
       [](const dbus::Message& call) -> dbus::MethodResult {
         const std::vector<dbus::Value> args = call.values();  // "aias"
         const std::vector<std::string> wanted = strings_of(args[1]);
         std::vector<dbus::Value> items;
         // Unknown ids are left out: the answer has no place to name them.
         for (const std::int32_t id : ids_of(args[0])) {
           // Ids 0, 7 and 1 give two entries, for 0 and 1, in the order asked.
           if (known(id))
             items.push_back(dbus::Value::structure({dbus::Value(id), properties_of(id, wanted)}));
         }
         return std::vector<dbus::Value>{dbus::Value::array("(ia{sv})", std::move(items))};
       }},
      {"GetProperty", "is",
       [](const dbus::Message& call) -> dbus::MethodResult {
         std::int32_t id = 0;
         std::string name;
         call.read(id, name);
         if (!known(id)) return no_item(id);
         // A list of one name, so the result holds one entry or none. An empty name still makes a
         // list of one, which matches nothing, and does not select every property.
         const dbus::Value properties = properties_of(id, {name});
         if (properties.items().empty()) {
           return fail(dbus::Error{std::string(dbus::kErrorInvalidArgs),
                                   fmt::format("the menu's item {} has no property {}", id, name)});
         }
         // The second half of the dict entry is already a variant, which is what the method's "v"
         // result calls for.
         return std::vector<dbus::Value>{properties.items().front().items()[1]};
       }},
      {"Event", "isvu",
       [event](const dbus::Message& call) -> dbus::MethodResult {
         const std::vector<dbus::Value> args = call.values();  // "isvu"
         const std::int32_t id = *args[0].get<std::int32_t>();
         if (!known(id)) return no_item(id);
         event(id, *args[1].get<std::string>());
         return std::vector<dbus::Value>{};
       }},
      {"EventGroup", "a(isvu)",
       [event](const dbus::Message& call) -> dbus::MethodResult {
         const std::vector<dbus::Value> args = call.values();  // "a(isvu)"
         std::vector<std::int32_t> unknown;
         for (const dbus::Value& one : args[0].items()) {
           const auto* id = one.items()[0].get<std::int32_t>();
           const auto* name = one.items()[1].get<std::string>();
           // An entry that cannot be read is dropped without being listed, as there may be no id
           // to list.
           if (id == nullptr || name == nullptr) continue;
           if (known(*id)) {
             event(*id, *name);
           } else {
             // One bad id does not fail the group: the known ones are still handled, and the call
             // succeeds with the rest named in its answer.
             unknown.push_back(*id);
           }
         }
         return std::vector<dbus::Value>{id_array(unknown)};
       }},
      {"AboutToShow", "i",
       [shown](const dbus::Message& call) -> dbus::MethodResult {
         std::int32_t id = 0;
         call.read(id);
         kLog.debug("the tray's host is about to show the menu's item {}", id);
         if (!known(id)) return no_item(id);
         // Called here as well as on "opened", for hosts that send only one of the two.
         if (id == kRoot) (*shown)();
         // No update needed: the layout is fixed, so what the host has already read still holds.
         return std::vector<dbus::Value>{dbus::Value(false)};
       }},
      {"AboutToShowGroup", "ai",
       [shown](const dbus::Message& call) -> dbus::MethodResult {
         const std::vector<std::int32_t> ids = ids_of(call.values()[0]);  // "ai"
         kLog.debug("the tray's host is about to show {} of the menu's items", ids.size());
         std::vector<std::int32_t> unknown;
         for (const std::int32_t id : ids) {
           if (!known(id)) unknown.push_back(id);
         }
         // Looked up once after the loop, so ids 0, 0 and 5 run the callback a single time and
         // report 5 as unknown.
         if (std::find(ids.begin(), ids.end(), kRoot) != ids.end()) (*shown)();
         // The first list, of items needing an update, stays empty for the same reason AboutToShow
         // answers false.
         return std::vector<dbus::Value>{id_array({}), id_array(unknown)};
       }},
  };
  menu.introspection = kIntrospection;
  return menu;
}

}  // namespace ambrelle::tray

namespace ambrelle {

// Takes one name a turn: "GNOME:XFCE" compares "GNOME", drops six characters and then matches
// "XFCE". An empty list gives false, and empty names between colons are passed over.
bool tray_calls_no_context_menu(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    const std::size_t end = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, end);
    // The length is compared first because a view into the list has no terminator of its own; it
    // also keeps longer names that merely begin with these letters from matching.
    if (name.size() == 4 && ::strncasecmp(name.data(), "xfce", 4) == 0) return true;
    if (end == std::string_view::npos) break;
    current_desktop.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace ambrelle
