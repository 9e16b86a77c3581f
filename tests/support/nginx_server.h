#pragma once

// A real nginx serving a folder over HTTPS on 127.0.0.1, for end-to-end runs of the patcher.
//
//   quenra::test::NginxServer cdn(cdnFolder, 47443);     // certificate of the test CA
//   cdn.start();                                          // false (with error()) when nginx failed
//   cdn.accessLog();                                      // one line per request: "GET /path 206 bytes=4-"
//   cdn.stop();                                           // also done by the destructor
//
// nginx runs in the foreground as a child of the test, with every file it writes in a private folder.

#include <filesystem>
#include <string>
#include <vector>

namespace quenra::test {

class NginxServer {
public:
    NginxServer(std::filesystem::path root, int port);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Uses this certificate and key (PEM) instead of the test CA's server certificate.
    void useCertificate(std::string certificatePem, std::string keyPem);
    // Serves nothing from the folder: every request goes on to `upstreamUrl` (an https URL whose
    // path replaces the leading "/"), whose certificate must chain to `trustedCaFile`; as a CDN in
    // front of object storage does.
    void proxyTo(std::string upstreamUrl, std::filesystem::path trustedCaFile);

    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    // Request lines logged so far: "{method} {uri} {status} {range header or -}".
    std::vector<std::string> accessLog() const;
    void clearAccessLog() const;

private:
    std::string serveBlock() const;

    std::filesystem::path root_;
    int port_;
    std::filesystem::path workFolder_;
    std::string certificatePem_;
    std::string keyPem_;
    std::string upstreamUrl_;
    std::filesystem::path trustedCaFile_;
    int pid_ = -1;
    std::string error_;
};

// nginx's path, or empty when it is not installed.
std::filesystem::path nginxExecutable();

}  // namespace quenra::test
