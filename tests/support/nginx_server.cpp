/*
 * Runs a real nginx as a child process that serves HTTPS on loopback, either from a folder or as a
 * proxy to an upstream URL. The constructor picks the test CA's server certificate, and
 * useCertificate or proxyTo must be called before start() to take effect, because start() writes
 * them into a fresh config. start() checks that nginx exists and the port is free, writes the
 * config and key files, forks and execs nginx, then polls the port until it accepts. stop() sends
 * SIGTERM and reaps the child; accessLog() reads back the lines written in the "quenra" log
 * format.
 */
#include "support/nginx_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_ca.h"
#include "support/test_environment.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;

bool portAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// Checks the two fixed paths in order and returns the first one that is executable, or an empty
// path when neither is.
fs::path nginxExecutable() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

NginxServer::NginxServer(fs::path root, int port) : root_(std::move(root)), port_(port) {
    const auto& ca = TestCa::instance();
    certificatePem_ = ca.serverCertificatePem();
    keyPem_ = ca.serverKeyPem();
}

NginxServer::~NginxServer() { stop(); }

void NginxServer::useCertificate(std::string certificatePem, std::string keyPem) {
    certificatePem_ = std::move(certificatePem);
    keyPem_ = std::move(keyPem);
}

void NginxServer::proxyTo(std::string upstreamUrl, std::filesystem::path trustedCaFile) {
    upstreamUrl_ = std::move(upstreamUrl);
    trustedCaFile_ = std::move(trustedCaFile);
}

// With no upstream set, the block serves root_ as static files with directory listings off.
// Otherwise a single "location /" passes every request upstream over HTTP/1.1, clears the
// Connection header, and verifies the upstream certificate against trustedCaFile_.
std::string NginxServer::serveBlock() const {
    if (upstreamUrl_.empty()) return "    root " + root_.string() + ";\n    autoindex off;\n";
    return "    location / {\n"
           "      proxy_pass " + upstreamUrl_ + ";\n"
           "      proxy_http_version 1.1;\n"
           "      proxy_set_header Connection \"\";\n"
           "      proxy_ssl_verify on;\n"
           // nginx matches an upstream certificate by DNS name only, never by IP address; the test
           // CA's certificates name the loopback address "localhost" too.
           "      proxy_ssl_name localhost;\n"
           "      proxy_ssl_server_name on;\n"
           "      proxy_ssl_trusted_certificate " + trustedCaFile_.string() + ";\n"
           "    }\n";
}

// Calling stop() first means a second start() replaces a running child rather than leaving it
// orphaned.
bool NginxServer::start() {
    stop();
    const auto nginx = nginxExecutable();
    if (nginx.empty()) {
        error_ = "nginx is not installed";
        return false;
    }
    // This must come before the fork: if another listener already held the port, the polling loop
    // below would see it and wrongly report success.
    if (portAccepts(port_)) {
        error_ = "port " + std::to_string(port_) + " is already in use";
        return false;
    }
    workFolder_ = makeTempFolder("nginx");
    fs::create_directories(workFolder_ / "logs");
    std::ofstream(workFolder_ / "server.pem") << certificatePem_;
    std::ofstream(workFolder_ / "server.key") << keyPem_;
    std::ofstream config(workFolder_ / "nginx.conf");
    // "daemon off" and "master_process off" keep nginx a single foreground process, so pid_ is
    // nginx itself and the SIGTERM and waitpid in stop() reach it.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (workFolder_ / "nginx.pid").string()
           << ";\nerror_log " << (workFolder_ / "logs/error.log").string() << " info;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "  types { application/json json; application/octet-stream bin; }\n"
           << "  default_type application/octet-stream;\n"
           << "  log_format quenra '$request_method $uri $status $http_range';\n"
           << "  access_log " << (workFolder_ / "logs/access.log").string() << " quenra;\n"
           << "  client_body_temp_path " << (workFolder_ / "body").string() << ";\n"
           << "  proxy_temp_path " << (workFolder_ / "proxy").string() << ";\n"
           << "  fastcgi_temp_path " << (workFolder_ / "fastcgi").string() << ";\n"
           << "  uwsgi_temp_path " << (workFolder_ / "uwsgi").string() << ";\n"
           << "  scgi_temp_path " << (workFolder_ / "scgi").string() << ";\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port_ << " ssl;\n"
           << "    ssl_certificate " << (workFolder_ / "server.pem").string() << ";\n"
           << "    ssl_certificate_key " << (workFolder_ / "server.key").string() << ";\n"
           << serveBlock()
           << "  }\n"
           << "}\n";
    // Closing flushes the config to disk before the child reads it.
    config.close();

    pid_ = ::fork();
    // In the child, stdin and stdout go to /dev/null while stderr stays inherited. If execl fails,
    // _exit(127) ends the child, and the parent's waitpid loop reports that as an early exit.
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        const std::string configPath = (workFolder_ / "nginx.conf").string();
        const std::string prefix = workFolder_.string() + "/";
        ::execl(nginx.c_str(), "nginx", "-c", configPath.c_str(), "-p", prefix.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls up to 200 times with 25 ms pauses, about 5 seconds in all. If the child has already
    // exited, its error log is copied into error_ and pid_ is cleared so stop() will not wait on
    // it again.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (portAccepts(port_)) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream log(workFolder_ / "logs/error.log");
            error_ = "nginx ended at start-up: " + std::string(std::istreambuf_iterator<char>(log), {});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error_ = "nginx did not start listening";
    // On timeout the still-running child is killed and reaped.
    stop();
    return false;
}

// Does nothing when no child is running. Otherwise it blocks in waitpid until nginx exits, so no
// zombie is left and running() turns false.
void NginxServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Yields an empty list when the file cannot be opened, for example before the first start().
std::vector<std::string> NginxServer::accessLog() const {
    std::ifstream in(workFolder_ / "logs/access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void NginxServer::clearAccessLog() const {
    // nginx keeps the file open in append mode, so truncating in place is seen at once.
    std::ofstream(workFolder_ / "logs/access.log", std::ios::trunc);
}

}  // namespace quenra::test
