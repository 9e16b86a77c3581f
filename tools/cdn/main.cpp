// quenra-cdn: the operator's tool. Publishes a game build as the CDN tree the patcher reads,
// makes and uses the key that signs patcher executables, checks an installed game against the
// published build, and serves a CDN tree over HTTPS on this machine for trying it out.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/version.h"
#include "install_check.h"
#include "progress_reporter.h"
#include "publisher.h"
#include "signing_keys.h"
#include "static_server.h"
#include "update/signature_trailer.h"

namespace {

namespace cdn = quenra::cdn;
namespace fs = std::filesystem;

int fail(std::string_view command, std::string_view error) {
    fmt::print(stderr, "quenra-cdn {}: {}\n", command, error);
    return 1;
}

cdn::ProgressStyle progressStyleFrom(const std::string& text) {
    if (text == "bar") return cdn::ProgressStyle::Bar;
    if (text == "lines") return cdn::ProgressStyle::Lines;
    if (text == "none") return cdn::ProgressStyle::Silent;
    return cdn::detectProgressStyle();
}

int runPublish(const cdn::PublishRequest& request, const std::string& progressText) {
    cdn::ProgressReporter progress(progressStyleFrom(progressText));
    std::string error;
    const auto summary = cdn::publishBuild(request, progress, error);
    if (!summary) {
        return fail("publish", error);
    }
    for (const std::string& warning : summary->warnings) {
        fmt::print(stderr, "quenra-cdn publish: warning: {}\n", warning);
    }
    fmt::print("published {} file(s), {}, as manifest '{}' version {}: {} copied ({}), {} reused\n", summary->files,
               cdn::formatBytes(summary->totalBytes), summary->manifestName, summary->version, summary->copied,
               cdn::formatBytes(summary->copiedBytes), summary->reused);
    return 0;
}

int runKeygen(const fs::path& keyFile) {
    std::string error;
    const auto keys = cdn::generateKeyPair(error);
    if (!keys || !cdn::writeKeyFiles(keyFile, *keys, error)) {
        return fail("keygen", error);
    }
    const std::string publicKey = quenra::update::publicKeyHex(keys->publicKey);
    fmt::print("private key: {} (keep it secret; only its owner can read it)\n", keyFile.string());
    fmt::print("public key:  {}.pub\n", keyFile.string());
    fmt::print("build the patcher with -DQUENRA_UPDATE_PUBLIC_KEY={}\n", publicKey);
    return 0;
}

int runSign(const fs::path& executable, const fs::path& keyFile) {
    std::string error;
    auto privateKey = cdn::readPrivateKeyFile(keyFile, error);
    if (!privateKey) {
        return fail("sign", error);
    }
    const bool signedNow = cdn::signExecutableFile(executable, *privateKey, error);
    const auto publicKey = quenra::update::publicKeyOf(*privateKey);
    std::fill(privateKey->begin(), privateKey->end(), 0);
    if (!signedNow) {
        return fail("sign", error);
    }
    fmt::print("signed {} (public key {})\n", executable.string(),
               publicKey ? quenra::update::publicKeyHex(*publicKey) : std::string("?"));
    return 0;
}

int runCheckSignature(const fs::path& executable, const std::string& publicKeyText) {
    std::string error;
    const auto publicKey = cdn::readPublicKey(publicKeyText, error);
    if (!publicKey) {
        return fail("check-signature", error);
    }
    const auto state = quenra::update::signatureStateOfFile(executable, quenra::update::publicKeyHex(*publicKey),
                                                            cdn::kMaximumSignedExecutableBytes);
    switch (state) {
        case quenra::update::SignatureState::Signed:
            fmt::print("Signed\n");
            return 0;
        case quenra::update::SignatureState::Unsigned:
            fmt::print("Unsigned\n");
            return 1;
        case quenra::update::SignatureState::Invalid:
            fmt::print("Invalid\n");
            return 1;
    }
    return 1;
}

int runVerifyInstall(const fs::path& cdnDir, const fs::path& installDir) {
    std::string error;
    const auto report = cdn::checkInstall(cdnDir, installDir, error);
    if (!report) {
        return fail("verify-install", error);
    }
    for (const std::string& name : report->missing) fmt::print("missing: {}\n", name);
    for (const std::string& name : report->mismatched) fmt::print("different: {}\n", name);
    for (const std::string& name : report->invalid) fmt::print("refused: {}\n", name);
    if (!report->current()) {
        fmt::print("{} of {} file(s) of manifest version {} are not current in {}\n",
                   report->missing.size() + report->mismatched.size() + report->invalid.size(), report->files,
                   report->manifestVersion, installDir.string());
        return 1;
    }
    fmt::print("all {} file(s) of manifest version {} are installed and verified in {}\n", report->files,
               report->manifestVersion, installDir.string());
    return 0;
}

int runServe(const cdn::ServeOptions& options) {
    std::string error;
    if (!cdn::runStaticServer(options, error)) {
        return fail("serve", error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quenra-cdn: publish game builds for the Quenra patcher, sign patcher builds, serve a local CDN"};
    app.require_subcommand(1);
    app.set_version_flag("--version-info", std::string(quenra::app::kPatcherVersion));

    cdn::PublishRequest publishRequest;
    publishRequest.patcherVersion = std::string(quenra::app::kPatcherVersion);
    std::string progressText = "auto";
    CLI::App* publish = app.add_subcommand("publish", "copy a game build into a CDN folder with its manifest and config.json");
    publish->add_option("BUILD_DIR", publishRequest.buildDir, "folder holding the game build")->required();
    publish->add_option("CDN_DIR", publishRequest.cdnDir, "CDN folder to write (created when missing)")->required();
    publish->add_option("--version", publishRequest.version,
                        "manifest version (default: the last one when nothing changed, else one more)");
    publish->add_option("--config", publishRequest.configFile,
                        "configuration document to publish (default: update CDN_DIR/config.json)");
    publish->add_option("--manifest-name", publishRequest.manifestName, "CDN object name of the manifest")
        ->capture_default_str();
    publish->add_option("--patcher", publishRequest.patcherBuilds,
                        "patcher build to offer for self-update: a Windows one becomes QuenraPatcher.exe, a Linux one "
                        "QuenraPatcher.linux-x86_64 (repeatable)");
    publish->add_option("--progress", progressText, "auto, bar, lines or none")
        ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
        ->capture_default_str();

    fs::path keyFile;
    CLI::App* keygen = app.add_subcommand("keygen", "make an Ed25519 key pair for signing patcher builds");
    keygen->add_option("KEY_FILE", keyFile, "private key file to create; the public key goes to KEY_FILE.pub")
        ->required();

    fs::path executable;
    fs::path signKeyFile;
    CLI::App* sign = app.add_subcommand("sign", "sign a patcher executable (replaces an earlier signature)");
    sign->add_option("EXECUTABLE", executable, "the patcher executable")->required();
    sign->add_option("--key", signKeyFile, "private key file made by keygen")->required();

    std::string publicKeyText;
    CLI::App* checkSignature = app.add_subcommand("check-signature", "show whether an executable is Signed, Unsigned or Invalid");
    checkSignature->add_option("EXECUTABLE", executable, "the executable")->required();
    checkSignature->add_option("--public-key", publicKeyText, "64 hexadecimal digits, or a .pub file")->required();

    cdn::ServeOptions serveOptions;
    CLI::App* serve = app.add_subcommand("serve", "serve a CDN folder over HTTPS on 127.0.0.1 (local use only)");
    serve->add_option("CDN_DIR", serveOptions.root, "CDN folder")->required();
    serve->add_option("--port", serveOptions.port, "port to listen on; 0 picks a free one")->required();
    serve->add_option("--cert", serveOptions.certificateFile, "PEM certificate (chain) for 127.0.0.1")->required();
    serve->add_option("--key", serveOptions.privateKeyFile, "PEM private key of the certificate")->required();
    serve->add_option("--port-file", serveOptions.portFile, "file that receives the port once the server listens");

    fs::path installDir;
    fs::path verifyCdnDir;
    CLI::App* verifyInstall =
        app.add_subcommand("verify-install", "check an installed game folder against what a CDN folder publishes");
    verifyInstall->add_option("CDN_DIR", verifyCdnDir, "CDN folder")->required();
    verifyInstall->add_option("INSTALL_DIR", installDir, "installed game folder")->required();

    CLI11_PARSE(app, argc, argv);

    if (publish->parsed()) return runPublish(publishRequest, progressText);
    if (keygen->parsed()) return runKeygen(keyFile);
    if (sign->parsed()) return runSign(executable, signKeyFile);
    if (checkSignature->parsed()) return runCheckSignature(executable, publicKeyText);
    if (serve->parsed()) return runServe(serveOptions);
    if (verifyInstall->parsed()) return runVerifyInstall(verifyCdnDir, installDir);
    return 1;
}
