#pragma once
// The tray icon's D-Bus menu (com.canonical.dbusmenu, version 3), for hosts
// that never call ContextMenu: xfce4-panel pops up an item's D-Bus menu on a
// right press when the menu holds an item, and otherwise shows its own
// menu. This menu holds one item, hidden, so that the host pops it up (an
// empty box, for as long as the host takes to drop it), and tells us when
// it does: the program then opens its own menu in its place. There is
// nothing in it to choose.
//
// Threading: the interface's handlers run on the connection's thread, as
// everything of the connection (dbus/connection.hpp).

#include <functional>

#include "dbus/connection.hpp"

namespace ambrelle::tray {

// The menu's object. `opened` runs whenever a host tells of a showing of
// the whole menu: AboutToShow or AboutToShowGroup on its root (xfce4-panel,
// through libdbusmenu, sends the group), or the root's "opened" event. A
// host may tell of one showing more than once.
dbus::Interface menu_interface(std::function<void()> opened);

}  // namespace ambrelle::tray
