/*
 * Builds an in-memory certificate authority with OpenSSL and signs server certificates with it,
 * keeping every certificate and key as PEM text. instance() creates one TestCa per process; its
 * constructor makes the self-signed CA, issues a leaf for the loopback names and writes the CA
 * certificate alone to a bundle file. issueServerCertificate parses the CA back from PEM on each
 * call, so the stored PEM is the only CA state. trustTestCa points SSL_CERT_FILE at the bundle.
 * Helpers throw std::runtime_error on any OpenSSL failure.
 */
#include "support/test_ca.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/test_environment.h"

namespace quenra::test {
namespace {

// Deleters for unique_ptr, so keys, certificates and BIOs are freed on every path, including the
// throws from fail.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

PkeyPtr makeKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("EVP_EC_gen failed");
    return key;
}

// The context gets issuer and subject so that values such as "hash" and "keyid:always" can be
// derived from their keys; this is why makeCertificate sets the public key before adding
// extensions.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) fail("bad certificate extension");
    // X509_add_ext keeps its own copy, so the extension built here is freed right after.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Issuer null means self-signed.
X509Ptr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                        bool isCa, const std::string& subjectAltNames) {
    X509Ptr cert(X509_new());
    if (!cert) fail("X509_new failed");
    // The version field is zero-based: 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(cert.get(), 2);

    std::uint64_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The shift clears the top bit so the serial stays below 2^63, and the OR makes it odd so it
    // is never zero: random 0 becomes 1, random 6 becomes 3.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), (serial >> 1) | 1);

    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 7 * 24 * 3600 is 604800 seconds; the long literal keeps the product in long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quenra Tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer the certificate signs itself, so its issuer name equals its own subject.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!subjectAltNames.empty()) {
        addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltNames.c_str());
    }

    // Signing comes last because any change to the certificate after it would void the signature.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) fail("X509_sign failed");
    return cert;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // A memory BIO's data is not nul-terminated, so the string is built from the length it
    // reports.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM_write_bio_X509 failed");
    return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, ready for a server to load.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("PEM_write_bio_PrivateKey failed");
    }
    return bioText(bio.get());
}

X509Ptr certificateFromPem(const std::string& pem) {
    // The BIO only views pem's bytes, which live until the function returns.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) fail("PEM_read_bio_X509 failed");
    return cert;
}

PkeyPtr keyFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) fail("PEM_read_bio_PrivateKey failed");
    return key;
}

constexpr const char* kLoopbackNames = "IP:127.0.0.1,IP:::1,DNS:localhost";

}  // namespace

TestCa::TestCa() {
    PkeyPtr caKey = makeKey();
    X509Ptr caCert = makeCertificate(caKey.get(), "Quenra Test CA", nullptr, nullptr, true, "");
    ca_ = {certificatePem(caCert.get()), keyPem(caKey.get())};
    // ca_ must be filled first, as issueServerCertificate reads the CA back from it.
    server_ = issueServerCertificate(kLoopbackNames);

    const auto folder = makeTempFolder("test-ca");
    caBundleFile_ = folder / "ca-bundle.pem";
    std::ofstream out(caBundleFile_, std::ios::binary | std::ios::trunc);
    out << ca_.certificatePem;
    out.close();
    // Checking the stream after close catches a failed write or a failed flush.
    if (!out) fail("unable to write the CA bundle");
}

const TestCa& TestCa::instance() {
    // A function-local static is initialised once even under concurrent first calls; if the
    // constructor throws, the next call tries again.
    static const TestCa ca;
    return ca;
}

// Each call makes a new key, so two leaves never share one.
TestCertificate TestCa::issueServerCertificate(const std::string& subjectAltNames) const {
    X509Ptr caCert = certificateFromPem(ca_.certificatePem);
    PkeyPtr caKey = keyFromPem(ca_.privateKeyPem);
    PkeyPtr key = makeKey();
    X509Ptr cert = makeCertificate(key.get(), "Quenra Test Server", caCert.get(), caKey.get(), false,
                                   subjectAltNames);
    return {certificatePem(cert.get()), keyPem(key.get())};
}

// The signing CA is made per call and dropped on return, so nothing can ever trust its leaves.
TestCertificate TestCa::makeUntrustedServerCertificate() {
    // A private CA that is never written to any bundle.
    PkeyPtr rogueKey = makeKey();
    X509Ptr rogueCa = makeCertificate(rogueKey.get(), "Untrusted Test CA", nullptr, nullptr, true, "");
    PkeyPtr key = makeKey();
    X509Ptr cert = makeCertificate(key.get(), "Quenra Test Server", rogueCa.get(), rogueKey.get(), false,
                                   kLoopbackNames);
    return {certificatePem(cert.get()), keyPem(key.get())};
}

void trustTestCa() {
    static std::mutex mutex;
    // The lock keeps concurrent callers from racing on setenv; the variable is rewritten only when
    // it differs from the bundle path.
    std::lock_guard lock(mutex);
    const std::string bundle = TestCa::instance().caBundleFile().string();
    const char* current = std::getenv("SSL_CERT_FILE");
    if (!current || bundle != current) setenv("SSL_CERT_FILE", bundle.c_str(), 1);
}

}  // namespace quenra::test
