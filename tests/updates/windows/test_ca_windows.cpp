// Adds the test CA to the current user's root store, only inside Wine.

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "test_ca.hpp"

namespace ambrelle {
namespace {

PCCERT_CONTEXT added = nullptr;

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

Status trust_test_ca(const std::string& pem) {
  if (!under_wine()) return fail("the test CA is only ever trusted inside a Wine prefix");
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return fail("the test CA is not PEM");
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                       nullptr);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  L"Root");
  if (root == nullptr) return fail("cannot open the user's root store");
  const BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added);
  CertCloseStore(root, 0);
  if (!ok) return fail("cannot add the test CA to the user's root store");
  return {};
}

void distrust_test_ca() {
  if (added != nullptr) CertDeleteCertificateFromStore(added);  // frees the context too
  added = nullptr;
}

}  // namespace ambrelle
