// Bus addresses: the forms a bus is named by, and those refused with why.

#include "dbus/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/environment.hpp"

namespace ambrelle::dbus {
namespace {

// Puts an entry into one line, so that a table can list addresses and errors alike. The guid is
// added only when the address gave one.
std::string describe(const AddressEntry& entry) {
  if (!entry) return "error: " + entry.error();
  return (entry->abstract ? "abstract " : "path ") + entry->path +
         (entry->guid.empty() ? "" : " guid " + entry->guid);
}

TEST(AddressTest, EntriesAreReadInOrderWithTheirEscapes) {
  // Commas and semicolons separate keys and entries, so inside a path they come as %2c and %3b. A
  // refused entry keeps its place in the list: the tcp address yields an error first and "/b"
  // second, while the empty entries after it yield nothing.
  const struct {
    const char* address;
    std::vector<std::string> entries;  // each described, or the error's start
  } cases[] = {
      {"unix:path=/run/dbus/system_bus_socket", {"path /run/dbus/system_bus_socket"}},
      {"unix:abstract=/tmp/dbus-Ab,guid=0123abcd", {"abstract /tmp/dbus-Ab guid 0123abcd"}},
      {"unix:path=/tmp/with%20space%2c%3bsemi", {"path /tmp/with space,;semi"}},
      {"unix:runtime=yes", {"path /run/user/1000/bus"}},
      {"tcp:host=localhost,port=1;unix:path=/b;;",
       {"error: the bus address 'tcp:host=localhost,port=1' is of the tcp", "path /b"}},
      {"unix:dir=/tmp", {"error: the bus address 'unix:dir=/tmp' names a folder to listen in"}},
      {"unix:path=/a%2", {"error: the bus address 'unix:path=/a%2' has a broken %-escape"}},
      {"unix:path=/a%zz", {"error: the bus address 'unix:path=/a%zz' has a broken %-escape"}},
      {"unix:path=/a,abstract=b",
       {"error: the bus address 'unix:path=/a,abstract=b' needs exactly one"}},
      {"unix:guid=00", {"error: the bus address 'unix:guid=00' needs exactly one"}},
      {"nonsense", {"error: the bus address 'nonsense' names no transport"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The second argument is the runtime folder that runtime=yes stands for. Passing it in keeps
    // the result independent of the machine's environment.
    const auto entries = parse_address(c.address, "/run/user/1000");
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.address;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(describe(entries[i]).starts_with(c.entries[i]))
          << c.address << " → " << describe(entries[i]);
    }
  }
  EXPECT_FALSE(parse_address("unix:runtime=yes", "").front())
      << "runtime=yes without XDG_RUNTIME_DIR";
}

TEST(AddressTest, TheBusesAreFoundWhereTheEnvironmentSays) {
  {
    testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000 odd");
    // The space in the folder becomes %20, and parsing the address gives the folder back.
    EXPECT_EQ(session_bus_address(), "unix:path=/run/user/1000%20odd/bus");
    EXPECT_EQ(describe(parse_address(session_bus_address()).front()),
              "path /run/user/1000 odd/bus");
  }
  {
    testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // With neither variable set there is no address to offer, and the result is empty.
    EXPECT_EQ(session_bus_address(), "");
  }
  testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
  EXPECT_EQ(system_bus_address(), "unix:path=/run/dbus/system_bus_socket");
  // Set while the unset variable above is still in scope; the two end in reverse order.
  testing::ScopedEnv named("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=x");
  EXPECT_EQ(system_bus_address(), "unix:abstract=x");
}

}  // namespace
}  // namespace ambrelle::dbus
