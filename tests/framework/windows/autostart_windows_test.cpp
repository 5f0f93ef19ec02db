// Start at login through the Run key, in keys of the test's own under
// HKEY_CURRENT_USER, with Task Manager's StartupApproved choice.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/autostart_rules.hpp"
#include "framework/windows/autostart_windows.hpp"

namespace ambrelle::win {
namespace {

// Two tests check the pure rules on values in memory: how a command line is built and read back,
// and how the approval bytes are judged. The RunKeyTest ones then call set_autostart and the two
// queries on real keys, and read the registry directly to see what was stored. The fixture's
// entry_ names those keys, and its constructor and destructor delete the tree, so a test starts
// with nothing registered. The keys' path is fixed, so two of these tests running at once would
// disturb each other.
TEST(AutostartRules, TheProgramOfARunCommand) {
  struct Case {
    const wchar_t* command;
    const wchar_t* program;
  };
  for (const Case& c : std::vector<Case>{
           {L"\"C:\\Program Files\\Ambrelle\\ambrelle.exe\" --autostart",
            L"C:\\Program Files\\Ambrelle\\ambrelle.exe"},
           {L"C:\\Tools\\ambrelle.exe --autostart", L"C:\\Tools\\ambrelle.exe"},
           {L"  \"C:\\a b\\x.exe\"", L"C:\\a b\\x.exe"},
           {L"\"unterminated", L"unterminated"},
           {L"", L""},
       }) {
    // The message gives the command's length, as a narrow stream can't print wide text: 13 is the
    // unterminated one, 0 the empty one.
    EXPECT_EQ(run_command_program(c.command), c.program) << std::wstring(c.command).size();
  }
  const std::wstring program = L"C:\\Users\\Ana\\AppData\\Local\\Programs\\Ambrelle\\ambrelle.exe";
  EXPECT_EQ(run_command(program), L"\"" + program + L"\" --autostart");
  // Case must not count, as Windows paths ignore it; an exact comparison would take the program's
  // own entry for another's.
  EXPECT_TRUE(run_command_starts(
      run_command(program), L"c:\\users\\ana\\appdata\\local\\programs\\ambrelle\\AMBRELLE.EXE"));
  EXPECT_FALSE(run_command_starts(run_command(program), L"C:\\Other\\ambrelle.exe"));
  // Both sides are equal here, yet an empty command starts nothing, so equality of the two
  // programs is not enough.
  EXPECT_FALSE(run_command_starts(L"", L""));
}

TEST(AutostartRules, StartupApprovedLowBitMeansDisabled) {
  struct Case {
    std::vector<std::uint8_t> value;
    bool allows;
  };
  // 0x02 and 0x06 are even and allow the start, 0x03 and 0x07 are odd and forbid it. No value at
  // all allows it, and the length doesn't matter.
  for (const Case& c :
       std::vector<Case>{{{}, true},
                         {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                         {{0x06, 0, 0, 0}, true},
                         {{0x03, 0, 0, 0, 0x10, 0x2F, 0x83, 0x5C, 0x3A, 0xB2, 0xD9, 0x01}, false},
                         {{0x07}, false}}) {
    EXPECT_EQ(startup_approved_allows(c.value), c.allows) << int(c.value.empty() ? -1 : c.value[0]);
  }
  // What turning autostart on stores must pass the rule that reads it.
  EXPECT_TRUE(startup_approved_allows(startup_approved_enabled()));
}

class RunKeyTest : public ::testing::Test {
 protected:
  RunKeyTest() {
    entry_.run_key = L"Software\\AmbrelleTests\\Run";
    entry_.approved_key = L"Software\\AmbrelleTests\\StartupApproved\\Run";
    entry_.name = L"Ambrelle";
    // Clears what a run that ended before its destructor left behind. The result is ignored, since
    // usually there is nothing to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\AmbrelleTests");
  }
  ~RunKeyTest() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\AmbrelleTests"); }

  std::optional<std::wstring> run_value() {
    wchar_t text[1024];
    // In bytes, not characters: 2048 here. A missing value, one of another type or a longer one
    // fails the call and reads as nullopt.
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, entry_.run_key.c_str(), entry_.name.c_str(), RRF_RT_REG_SZ,
                     nullptr, text, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(text);
  }
  // Creates the key when it is missing. A failed ASSERT leaves this helper but not the test that
  // called it.
  void approve(std::vector<std::uint8_t> value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, entry_.approved_key.c_str(), entry_.name.c_str(),
                              REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }
  std::optional<std::uint8_t> approved_flag() {
    std::uint8_t bytes[64];
    DWORD size = sizeof bytes;
    // An empty value is read with success but fills no byte, so the size is checked before
    // bytes[0] is used.
    if (RegGetValueW(HKEY_CURRENT_USER, entry_.approved_key.c_str(), entry_.name.c_str(),
                     RRF_RT_REG_BINARY, nullptr, bytes, &size) != ERROR_SUCCESS ||
        size == 0) {
      return std::nullopt;
    }
    return bytes[0];
  }

  RunEntry entry_;
  const std::filesystem::path program_ = L"C:\\Program Files\\Ambrelle\\ambrelle.exe";
};

TEST_F(RunKeyTest, RegisteringWritesTheCommandAndUnregisteringRemovesIt) {
  // The fallback is the opposite of what is expected, here and below, so a query that fails can't
  // pass for the right answer.
  EXPECT_EQ(autostart_registered(entry_, program_).value_or(true), false);
  ASSERT_TRUE(set_autostart(entry_, program_, true).ok());
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Ambrelle\\ambrelle.exe\" --autostart");
  EXPECT_EQ(autostart_registered(entry_, program_).value_or(false), true);
  // The program moved: the entry starts something else.
  EXPECT_EQ(autostart_registered(entry_, L"D:\\Ambrelle\\ambrelle.exe").value_or(true), false);
  ASSERT_TRUE(set_autostart(entry_, program_, false).ok());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(autostart_registered(entry_, program_).value_or(true), false);
  EXPECT_TRUE(set_autostart(entry_, program_, false).ok()) << "nothing left to remove is no error";
}

TEST_F(RunKeyTest, TaskManagersChoiceIsHonouredUntilTheUserTurnsStartAtLoginOnAgain) {
  ASSERT_TRUE(set_autostart(entry_, program_, true).ok());
  EXPECT_EQ(autostart_approved(entry_).value_or(false), true);
  approve({0x03, 0, 0, 0, 0x10, 0x2F, 0x83, 0x5C, 0x3A, 0xB2, 0xD9, 0x01});
  // Still registered: the reconciliation at start does not undo the user's choice.
  EXPECT_EQ(autostart_registered(entry_, program_).value_or(false), true);
  EXPECT_EQ(autostart_approved(entry_).value_or(true), false);
  EXPECT_EQ(approved_flag(), std::uint8_t{0x03});
  // Turning it on again replaces the odd flag with an even one, 0x03 with 0x02; writing the
  // command alone would leave the start forbidden.
  ASSERT_TRUE(set_autostart(entry_, program_, true).ok());
  EXPECT_EQ(approved_flag(), std::uint8_t{0x02});
  EXPECT_EQ(autostart_approved(entry_).value_or(false), true);
  ASSERT_TRUE(set_autostart(entry_, program_, false).ok());
  // Turning it off removes the approval value along with the command, so no old choice waits for a
  // later registration.
  EXPECT_EQ(approved_flag(), std::nullopt);
}

}  // namespace
}  // namespace ambrelle::win
