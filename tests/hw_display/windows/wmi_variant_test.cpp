// WMI values as COM hands them over: WmiMonitorID's UserFriendlyName arrives
// as an array of integers (Wine has no such rows, so this is the one place
// the conversion runs), InstanceName and __PATH as strings.

#include "wmi_variant.hpp"

#include <oleauto.h>

#include <vector>

#include <gtest/gtest.h>

namespace hw_display {
namespace {

// Owns a VARIANT built for the test.
struct Owned {
  VARIANT value;
  // VT_EMPTY from the start, so the destructor can clear a value that was not filled.
  Owned() { VariantInit(&value); }
  // Frees the BSTR or SAFEARRAY the test attached; a copy of the struct would free it twice, hence
  // the deleted copies below.
  ~Owned() { VariantClear(&value); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// T must have the size of the element type: SafeArrayPutElement is given an untyped pointer and
// copies as many bytes as the array's elements take. From the last line on, the array belongs to
// v.
template <typename T>
void make_array(Owned& v, VARTYPE element, const std::vector<T>& items) {
  SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(items.size()));
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    T item = items[static_cast<std::size_t>(i)];
    SafeArrayPutElement(array, &i, &item);
  }
  v.value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
  v.value.parray = array;
}

TEST(WmiVariant, ArraysOfCharacterCodesBecomeFriendlyNames) {
  struct Case {
    const char* what;
    VARTYPE element;
    std::vector<LONG> codes;  // stored as the element type
    const char* name;         // "" when the row gives no name
  };
  // The VT_UI2 codes 0x17C and 0x142 take two UTF-8 bytes each, C5 BC and C5 82. The VT_I8 row
  // still converts to WmiIntegers, but its first element already ends the name.
  const Case cases[] = {
      {"uint16 as VT_I4, as WMI sends it", VT_I4, {'D', 'E', 'L', 'L', ' ', 'U', 0, 'x'}, "DELL U"},
      {"VT_UI2",
       VT_UI2,
       {0x17C, 'a', 0x142, 'w'},
       "\xC5\xBC"
       "a\xC5\x82w"},
      {"VT_I2 with a negative code", VT_I2, {'A', -5, 'B'}, "A"},
      {"VT_UI1", VT_UI1, {'H', 'P'}, "HP"},
      {"VT_UI4", VT_UI4, {' ', 'L', 'G', ' '}, "LG"},
      {"VT_I8 is no integer here", VT_I8, {'A', 'B'}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Owned v;
    // The LONG codes are copied into a vector of the element's own C type, which keeps -5 negative
    // as a SHORT.
    switch (c.element) {
      case VT_I4:
        make_array(v, VT_I4, c.codes);
        break;
      case VT_UI4:
        make_array(v, VT_UI4, std::vector<ULONG>(c.codes.begin(), c.codes.end()));
        break;
      case VT_I2:
        make_array(v, VT_I2, std::vector<SHORT>(c.codes.begin(), c.codes.end()));
        break;
      case VT_UI2:
        make_array(v, VT_UI2, std::vector<USHORT>(c.codes.begin(), c.codes.end()));
        break;
      case VT_UI1:
        make_array(v, VT_UI1, std::vector<BYTE>(c.codes.begin(), c.codes.end()));
        break;
      case VT_I8:
        make_array(v, VT_I8, std::vector<LONGLONG>(c.codes.begin(), c.codes.end()));
        break;
    }
    WmiValue value = wmi_value(v.value);
    ASSERT_TRUE(std::holds_alternative<WmiIntegers>(value));
    FriendlyNames names;
    // add drops the _0 suffix, so the name is found under the bare path.
    names.add("DISPLAY\\X\\1_0", std::get<WmiIntegers>(value));
    EXPECT_EQ(names.find("DISPLAY\\X\\1"), c.name);
  }
}

TEST(WmiVariant, ArraysOfVariantsAreReadElementByElement) {
  Owned v;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  VARIANT items[3];
  for (auto& item : items) VariantInit(&item);
  items[0].vt = VT_I4;
  items[0].lVal = 'O';
  items[1].vt = VT_UI2;
  items[1].uiVal = 'K';
  items[2].vt = VT_BSTR;
  items[2].bstrVal = SysAllocString(L"!");
  for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(array, &i, &items[i]);
  // The array holds its own copy of the string by now, so this one has to be freed here; the two
  // integer items own no memory.
  VariantClear(&items[2]);
  v.value.vt = VT_ARRAY | VT_VARIANT;
  v.value.parray = array;
  // The string leaves a nullopt in its place instead of being skipped.
  EXPECT_EQ(std::get<WmiIntegers>(wmi_value(v.value)), (WmiIntegers{'O', 'K', std::nullopt}));
}

TEST(WmiVariant, ScalarsAndStrings) {
  Owned text;
  text.value.vt = VT_BSTR;
  text.value.bstrVal = SysAllocString(L"DISPLAY\\BOE0A1B\\4&2b&0&UID2_0 \u00e9");
  EXPECT_EQ(std::get<std::string>(wmi_value(text.value)),
            "DISPLAY\\BOE0A1B\\4&2b&0&UID2_0 \xC3\xA9");

  Owned byte;
  byte.value.vt = VT_UI1;
  // 180 is above 127, so a signed reading of the byte would give -76.
  byte.value.bVal = 180;
  EXPECT_EQ(std::get<std::int64_t>(wmi_value(byte.value)), 180);

  Owned null;
  null.value.vt = VT_NULL;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wmi_value(null.value)));
}

// WmiSetBrightness takes a uint32 and a uint8: WMI reads them only in the
// VARIANT types of its CIM mapping.
TEST(WmiVariant, MethodParametersUseWmisTypes) {
  VARIANT timeout = wmi_uint32(4000000000u);
  EXPECT_EQ(timeout.vt, VT_I4);
  // 4000000000 does not fit a signed 32-bit value: lVal holds the same bits as -294967296, and the
  // cast brings the number back.
  EXPECT_EQ(static_cast<std::uint32_t>(timeout.lVal), 4000000000u);
  VARIANT brightness = wmi_uint8(180);
  EXPECT_EQ(brightness.vt, VT_UI1);
  EXPECT_EQ(std::get<std::int64_t>(wmi_value(brightness)), 180);
}

}  // namespace
}  // namespace hw_display
