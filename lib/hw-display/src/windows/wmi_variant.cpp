// WMI property values (VARIANTs) as the portable rows hold them.

#include "wmi_variant.hpp"

#include <oleauto.h>

#include <cstdint>
#include <string>

#include "hw_display/friendly_names.hpp"

namespace hw_display {
namespace {

std::string utf8(const wchar_t* text, std::size_t length) {
  return decode_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// The integer a VARIANT holds, for the integer types WMI uses for character
// codes (signed 16/32-bit, unsigned 8/16/32-bit); nothing for anything else.
std::optional<std::int64_t> code_of(VARTYPE type, const void* data) {
  switch (type) {
    case VT_I2:
      return *static_cast<const SHORT*>(data);
    case VT_I4:
    case VT_INT:
      return *static_cast<const LONG*>(data);
    case VT_UI1:
      return *static_cast<const BYTE*>(data);
    case VT_UI2:
      return *static_cast<const USHORT*>(data);
    case VT_UI4:
    case VT_UINT:
      return *static_cast<const ULONG*>(data);
    default:
      return std::nullopt;
  }
}

WmiIntegers integers_of(const VARIANT& value) {
  WmiIntegers out;
  SAFEARRAY* array = value.parray;
  if (array == nullptr || SafeArrayGetDim(array) != 1) return out;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return out;
  }
  const VARTYPE element = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
  for (LONG i = lower; i <= upper; ++i) {
    if (element == VT_VARIANT) {
      VARIANT item;
      VariantInit(&item);
      if (SUCCEEDED(SafeArrayGetElement(array, &i, &item))) {
        out.push_back(code_of(item.vt, &item.lVal));
      } else {
        out.emplace_back();
      }
      VariantClear(&item);
    } else {
      // Wide enough for every integer element type; elements of any other
      // type are not copied out at all (a BSTR copy would need freeing).
      std::int64_t raw = 0;
      const bool integer = code_of(element, &raw).has_value();
      if (integer && SUCCEEDED(SafeArrayGetElement(array, &i, &raw))) {
        out.push_back(code_of(element, &raw));
      } else {
        out.emplace_back();
      }
    }
  }
  return out;
}

}  // namespace

WmiValue wmi_value(const VARIANT& value) {
  if (value.vt == VT_BSTR) {
    return value.bstrVal == nullptr ? std::string()
                                    : utf8(value.bstrVal, SysStringLen(value.bstrVal));
  }
  if ((value.vt & VT_ARRAY) != 0) return integers_of(value);
  switch (value.vt) {
    case VT_I1:
      return std::int64_t{value.cVal};
    case VT_I8:
      return std::int64_t{value.llVal};
    case VT_UI8:
      if (value.ullVal > static_cast<ULONGLONG>(INT64_MAX)) return std::monostate{};
      return static_cast<std::int64_t>(value.ullVal);
    default:
      if (auto code = code_of(value.vt, &value.lVal)) return *code;
      return std::monostate{};
  }
}

VARIANT wmi_uint8(std::uint8_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}

VARIANT wmi_uint32(std::uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(value);
  return v;
}

}  // namespace hw_display
