#pragma once

// The HTTPS fixture server that scripts/test-windows.sh starts on the Linux side (QUENRA_FIXTURE_URL,
// QUENRA_FIXTURE_CA), and trust in its CA through the Windows system store.

#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "support/windows_test_environment.h"

namespace quenra::wintest {

inline constexpr const char* kNoFixtureServer =
    "QUENRA_FIXTURE_URL is not set: no HTTPS fixture server (scripts/test-windows.sh starts one)";

inline std::optional<std::string> environmentText(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return std::nullopt;
    value.resize(length);
    return platform::windows::utf8FromWide(value);
}

// "https://localhost:PORT": Wine checks the server name only against DNS names of the certificate,
// never its IP addresses, and the fixture's certificate names localhost too.
inline std::optional<std::string> fixtureBaseUrl() {
    auto url = environmentText(L"QUENRA_FIXTURE_URL");
    if (!url) return std::nullopt;
    if (const auto host = url->find("://127.0.0.1:"); host != std::string::npos) url->replace(host + 3, 9, "localhost");
    return url;
}

inline std::optional<std::filesystem::path> fixtureCaFile() {
    const auto file = environmentText(L"QUENRA_FIXTURE_CA");
    if (!file) return std::nullopt;
    return std::filesystem::u8path(*file);
}

// Set once this process has trusted a fixture CA: the system's default chain engine keeps the roots
// it has seen for the life of the process, so a later "untrusted" check would not hold here.
inline bool& fixtureCaTrustedInThisProcess() {
    static bool trusted = false;
    return trusted;
}

// Makes a CA a trusted root of the system store, the way an administrator trusts a company CA, and
// takes it out again on destruction.
class TrustedRootCa {
public:
    TrustedRootCa() = default;
    TrustedRootCa(const TrustedRootCa&) = delete;
    TrustedRootCa& operator=(const TrustedRootCa&) = delete;

    bool add(const std::filesystem::path& pemFile, std::string& error) {
        const std::string pem = readFile(pemFile);
        DWORD derSize = 0;
        if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &derSize, nullptr, nullptr)) {
            error = "the CA file holds no PEM certificate";
            return false;
        }
        std::vector<BYTE> der(derSize);
        if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                  &derSize, nullptr, nullptr)) {
            error = "the CA file holds no PEM certificate";
            return false;
        }
        // The machine's store needs an administrator (as in CI under Wine); else the user's own.
        for (const DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
            store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
            // Wine keeps registry-backed stores in memory until a commit.
            if (store_ &&
                CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), derSize,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added_) &&
                CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
                fixtureCaTrustedInThisProcess() = true;
                return true;
            }
            error = "cannot add the CA to a Root store: Windows error " + std::to_string(GetLastError());
            if (store_) CertCloseStore(store_, 0);
            store_ = nullptr;
        }
        return false;
    }

    ~TrustedRootCa() {
        if (added_) CertDeleteCertificateFromStore(added_);  // also frees the context
        if (store_) {
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            CertCloseStore(store_, 0);
        }
    }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace quenra::wintest
