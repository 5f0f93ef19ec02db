// Adds the test CA to the current user's root store, only inside Wine. The
// store is written to the registry when it is closed, and a certificate
// context still held keeps it open: nothing of the store is kept between
// the calls.

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "test_ca.hpp"

namespace ambrelle {
namespace {

std::vector<BYTE> trusted_der;  // the CA added by trust_test_ca

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HCERTSTORE user_root() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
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
  HCERTSTORE root = user_root();
  if (root == nullptr) return fail("cannot open the user's root store");
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  if (!added) return fail("cannot add the test CA to the user's root store");
  trusted_der = std::move(der);
  return {};
}

void distrust_test_ca() {
  if (trusted_der.empty()) return;
  PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, trusted_der.data(),
                                                   static_cast<DWORD>(trusted_der.size()));
  HCERTSTORE root = user_root();
  if (ca != nullptr && root != nullptr) {
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr);
    if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees `found`
  }
  if (root != nullptr) CertCloseStore(root, 0);
  if (ca != nullptr) CertFreeCertificateContext(ca);
  trusted_der.clear();
}

}  // namespace ambrelle
