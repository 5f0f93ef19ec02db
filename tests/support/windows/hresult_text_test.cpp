#include "support/windows/hresult_text.hpp"

#include <gtest/gtest.h>

namespace ambrelle::win {
namespace {

// The system's sentence follows the code, without its closing full stop and
// line break; a code the system cannot put into words stays a code.
TEST(HresultTextTest, TheCodeComesFirstAndTheSystemsSentenceAfterItTrimmed) {
  const std::string denied = hresult_text(static_cast<HRESULT>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(denied.starts_with("0x00000005 (")) << denied;
  EXPECT_TRUE(denied.ends_with(")")) << denied;
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_FALSE(denied.ends_with(".)") || denied.ends_with(" )")) << denied;

  // A customer code (bit 29): never one of the system's.
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0BB000Eul)), "0xA0BB000E");
}

}  // namespace
}  // namespace ambrelle::win
