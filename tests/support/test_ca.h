#pragma once

// A certificate authority made fresh for each test process, and the certificates it signs.
//
//   const auto& ca = quenra::test::TestCa::instance();   // made on first use, once per process
//   quenra::test::trustTestCa();                          // SSL_CERT_FILE -> bundle holding the CA
//   ca.serverCertificatePem(), ca.serverKeyPem()          // leaf for 127.0.0.1, ::1 and localhost
//
// HttpsTestServer uses this by itself; call trustTestCa() directly only for code that talks TLS
// to something else made from these certificates. Keys are EC P-256, signatures SHA-256, valid
// from one hour ago for seven days. Files live in the isolated test folder and vanish with it.

#include <filesystem>
#include <string>

namespace quenra::test {

// A certificate with its private key, both PEM.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

class TestCa {
public:
    // The process-wide test CA with its server certificate; thread-safe first use.
    static const TestCa& instance();

    const std::string& caCertificatePem() const { return ca_.certificatePem; }
    const std::string& serverCertificatePem() const { return server_.certificatePem; }
    const std::string& serverKeyPem() const { return server_.privateKeyPem; }

    // PEM file holding only the test CA certificate (what SSL_CERT_FILE points at).
    const std::filesystem::path& caBundleFile() const { return caBundleFile_; }

    // A leaf signed by this CA for the given DNS names / IP addresses (for a wrong-host test,
    // name something else than 127.0.0.1).
    TestCertificate issueServerCertificate(const std::string& subjectAltNames) const;

    // A self-signed leaf for 127.0.0.1 that no trusted CA vouches for.
    static TestCertificate makeUntrustedServerCertificate();

private:
    TestCa();

    TestCertificate ca_;
    TestCertificate server_;
    std::filesystem::path caBundleFile_;
};

// Points SSL_CERT_FILE at the test CA bundle for the whole process (once; later calls do nothing
// unless the variable was changed since). Call before starting threads that read the environment.
void trustTestCa();

}  // namespace quenra::test
