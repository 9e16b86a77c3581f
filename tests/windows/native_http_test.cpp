#include "platform/native_http.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

constexpr std::size_t kLimit = 1 << 20;

std::optional<std::string> environmentText(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return std::nullopt;
    value.resize(length);
    return windows::utf8FromWide(value);
}

// Makes the fixture's CA a trusted root of the system store, the way an
// administrator would trust a company CA, and takes it out again after the suite.
class TrustedFixtureCa {
public:
    bool add(const std::filesystem::path& pemFile, std::string& error) {
        const std::string pem = wintest::readFile(pemFile);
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
                return true;
            }
            error = "cannot add the CA to a Root store: Windows error " + std::to_string(GetLastError());
            if (store_) CertCloseStore(store_, 0);
            store_ = nullptr;
        }
        return false;
    }

    ~TrustedFixtureCa() {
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

class WindowsNativeHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto url = environmentText(L"QUENRA_FIXTURE_URL");
        const auto caFile = environmentText(L"QUENRA_FIXTURE_CA");
        if (!url || !caFile) return;
        trust_ = new TrustedFixtureCa;
        std::string error;
        if (!trust_->add(std::filesystem::u8path(*caFile), error)) {
            setupError_ = new std::string(error);
            return;
        }
        // Wine checks the server name only against DNS names of the certificate, never its IP
        // addresses; the fixture's certificate names localhost too.
        std::string base = *url;
        if (const auto host = base.find("://127.0.0.1:"); host != std::string::npos) {
            base.replace(host + 3, 9, "localhost");
        }
        baseUrl_ = new std::string(base);
    }

    static void TearDownTestSuite() {
        delete trust_;
        delete baseUrl_;
        delete setupError_;
        trust_ = nullptr;
        baseUrl_ = nullptr;
        setupError_ = nullptr;
    }

    void SetUp() override {
        if (setupError_) FAIL() << *setupError_;
        if (!baseUrl_) GTEST_SKIP() << "QUENRA_FIXTURE_URL is not set: no HTTPS fixture server (scripts/test-windows.sh starts one)";
    }

    static std::string url(const std::string& path) { return *baseUrl_ + path; }

    static inline TrustedFixtureCa* trust_ = nullptr;
    static inline std::string* baseUrl_ = nullptr;
    static inline std::string* setupError_ = nullptr;
};

TEST_F(WindowsNativeHttp, GetsTheBodyOverVerifiedTls) {
    std::string body = "stale";
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/hello"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "hello from the fixture");
}

TEST_F(WindowsNativeHttp, SendsTheUserAgentAndTheExtraHeaders) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/request-headers"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "User-Agent: QuenraPatcher/1.0\nAccept-Encoding: identity\nCache-Control: no-cache\n");
}

TEST_F(WindowsNativeHttp, SendsPathAndQuery) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/echo?patcher_request=7&name=a%20b"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "/echo?patcher_request=7&name=a%20b");
}

TEST_F(WindowsNativeHttp, ReadsALargeBodyInPieces) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/large"), kLimit, body, error)) << error;
    EXPECT_EQ(body.size(), std::size_t{1} << 20);
}

TEST_F(WindowsNativeHttp, BodyOfExactlyTheLimitIsAcceptedOneByteMoreIsNot) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/ten"), 10, body, error)) << error;
    EXPECT_EQ(body, "0123456789");

    EXPECT_FALSE(nativeHttpGet(url("/ten"), 9, body, error));
    EXPECT_EQ(error, "WinHTTP response exceeds the allowed size");
    EXPECT_TRUE(body.empty());

    EXPECT_FALSE(nativeHttpGet(url("/large"), kLimit - 1, body, error));
    EXPECT_EQ(error, "WinHTTP response exceeds the allowed size");
    EXPECT_TRUE(body.empty());
}

TEST_F(WindowsNativeHttp, StatusOutsideTwoHundredsNamesTheStatus) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/missing"), kLimit, body, error));
    EXPECT_EQ(error, "WinHTTP returned HTTP 404");
    EXPECT_TRUE(body.empty());
}

TEST_F(WindowsNativeHttp, EmptyBodyIsAnError) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/empty"), kLimit, body, error));
    EXPECT_EQ(error, "WinHTTP returned an empty response");
}

TEST_F(WindowsNativeHttp, FollowsRedirectsThatStayOnHttps) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/redirect-https"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "hello from the fixture");
}

TEST_F(WindowsNativeHttp, RefusesARedirectToPlainHttp) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/redirect-http"), kLimit, body, error));
    // WinHTTP either hands back the redirect unfollowed or fails the request (Wine does the latter).
    const bool unfollowed = error == "WinHTTP returned HTTP 302";
    const bool failed = error.rfind("WinHTTP HTTPS request failed with Windows error ", 0) == 0;
    EXPECT_TRUE(unfollowed || failed) << error;
    EXPECT_TRUE(body.empty());
}

TEST(WindowsNativeHttpInput, RefusesBadRequestsBeforeAnyTraffic) {
    struct Case {
        std::string url;
        std::size_t maxBytes;
        const char* error;
    };
    const Case cases[] = {
        {"", kLimit, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/x", 0, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/\xff\xfe", kLimit, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/\xed\xa0\x80", kLimit, "invalid WinHTTP request"},
        {"http://127.0.0.1:1/config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"ftp://127.0.0.1/config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"https:///config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"not a url", kLimit, "WinHTTP rejected the HTTPS URL"},
        {std::string("https://127.0.0.1:1/a\0b", 23), kLimit, "WinHTTP rejected the HTTPS URL"},
    };
    for (const Case& c : cases) {
        std::string body = "stale";
        std::string error;
        EXPECT_FALSE(nativeHttpGet(c.url, c.maxBytes, body, error)) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_TRUE(body.empty()) << c.url;
    }
}

TEST(WindowsNativeHttpInput, UnreachableServerNamesTheFailedStepAndWindowsError) {
    std::string body;
    std::string error;
    // Port 1 on the loopback address has no listener.
    EXPECT_FALSE(nativeHttpGet("https://127.0.0.1:1/config.json", kLimit, body, error));
    EXPECT_EQ(error.rfind("WinHTTP HTTPS request failed with Windows error ", 0), 0u) << error;
    EXPECT_TRUE(body.empty());
}

TEST(WindowsNativeHttpInput, OverlongUrlFailsWithoutCrashing) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet("https://127.0.0.1:1/" + std::string(200000, 'a'), kLimit, body, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(body.empty());
}

}  // namespace
}  // namespace quenra::platform
