// Makes a PEM CA a trusted root of the Wine prefix (the machine's Root store, else the user's), for
// the end-to-end run of the patcher against a server whose CA the test made:
//   trust_root_ca <ca.pem>
// Exit code 0 when the CA is in a Root store, 1 when it could not be added, 100 on bad use.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include "program_arguments.h"

int main() {
    const std::wstring file = argumentAt(1);
    if (file.empty()) return 100;
    std::ifstream in(file.c_str(), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        std::fputs("trust_root_ca: the file holds no PEM certificate\n", stderr);
        return 1;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
        return 1;
    }
    for (const DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
        if (!store) continue;
        // Wine keeps registry-backed stores in memory until a commit.
        const bool added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
                           CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(store, 0);
        if (added) return 0;
    }
    std::fprintf(stderr, "trust_root_ca: cannot add the CA to a Root store: Windows error %lu\n", GetLastError());
    return 1;
}
