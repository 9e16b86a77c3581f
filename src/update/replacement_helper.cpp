/*
 * Holds the replacement script as one raw string and manages it on disk.
 * writeReplacementHelperScript stores it. launchReplacementHelperScript starts it detached through
 * a shell, passing source, target and pause as positional arguments, and returns at once. The
 * freshly started patcher then calls acknowledgeUpdatedStartup, whose file name comes from
 * acknowledgementPathFor and must equal the script's "$2.update-ok", so both sides need the same
 * target path text. The files on disk are the only state the process and the script share.
 */
#include "update/replacement_helper.h"

#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

#include "diag/log.h"
#include "platform/file_calls.h"
#include "platform/process_info.h"
#include "platform/process_launch.h"
#include "util/text.h"

namespace quenra::update {
namespace {

// The folder is cut from the target at its last slash: "/opt/q/patcher" gives "/opt/q", and
// "/patcher" gives an empty string and then "/". The present test also counts a dangling symbolic
// link, so such a leftover acknowledgement or backup is still handled.
constexpr std::string_view kScript = R"SCRIPT(#!/bin/sh
# Quenra Patcher replacement helper.
# $1: new executable, $2: installed executable, $3: seconds to wait between tries.
source=$1
target=$2
backup=$2.old
ack=$2.update-ok
pause=${3:-1}
case $target in
*/*) targetdir=${target%/*} ;;
*) targetdir=. ;;
esac
[ -n "$targetdir" ] || targetdir=/

present() {
    [ -e "$1" ] || [ -h "$1" ]
}

failed() {
    (cd "$targetdir" && exec "$target" --update-failed) &
    exit 1
}

rollback() {
    mv -f -- "$backup" "$target" >/dev/null 2>&1 || failed
    rm -f -- "$backup" >/dev/null 2>&1
    failed
}

confirmed() {
    rm -f -- "$ack" >/dev/null 2>&1
    rm -f -- "$backup" >/dev/null 2>&1
    rm -f -- "$source" >/dev/null 2>&1
    rm -f -- "$0" >/dev/null 2>&1
    exit 0
}

cancelled() {
    rm -f -- "$source" >/dev/null 2>&1
    rm -f -- "$0" >/dev/null 2>&1
    exit 0
}

sleep "$pause"
if present "$ack"; then rm -f -- "$ack" >/dev/null 2>&1; fi
if present "$ack"; then failed; fi
if present "$backup"; then rm -f -- "$backup" >/dev/null 2>&1; fi

attempts=0
while :; do # backup_loop
    attempts=$((attempts + 1))
    if mv -f -- "$target" "$backup" >/dev/null 2>&1; then break; fi # backup_done
    if [ "$attempts" -ge 30 ]; then failed; fi
    sleep "$pause"
done

attempts=0
while :; do # copy_loop
    attempts=$((attempts + 1))
    if mv -f -- "$source" "$target" >/dev/null 2>&1; then break; fi # copied
    if [ "$attempts" -ge 30 ]; then rollback; fi
    sleep "$pause"
done

(cd "$targetdir" && exec "$target" --updated)
updated_exit=$?
if present "$ack"; then confirmed; fi
if [ "$updated_exit" -eq 0 ]; then cancelled; fi
rollback
)SCRIPT";

}  // namespace

// Answers the same text that writeReplacementHelperScript writes, as an owned string.
std::string replacementHelperScript() { return std::string(kScript); }

bool writeReplacementHelperScript(const std::filesystem::path& scriptPath) {
    bool written = false;
    try {
        // Binary mode writes the LF line ends unchanged, and trunc replaces a script left from an
        // earlier update.
        std::ofstream stream(platform::fsx::streamPath(scriptPath), std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) {
            return false;
        }
        stream.write(kScript.data(), static_cast<std::streamsize>(kScript.size()));
        stream.flush();
        stream.close();
        // Read only after close, so that buffered bytes that fail to reach the file when closing
        // also count as a failure.
        written = !stream.fail();
    } catch (const std::exception& exception) {
        diag::logError("Unable to write update helper: {}", exception.what());
    }
    // Covers both a failed write and an exception after opening; the early return for an unopened
    // stream skips this step.
    if (!written) {
        std::error_code ignored;
        platform::fsx::remove(scriptPath, ignored);
    }
    return written;
}

bool launchReplacementHelperScript(const std::filesystem::path& shell, const std::filesystem::path& scriptPath,
                                   const std::filesystem::path& source, const std::filesystem::path& target,
                                   std::string_view pauseSeconds) {
    // Relative paths would depend on the helper's working folder, and a relative target would be
    // looked up through PATH when the script runs it.
    for (const std::filesystem::path* path : {&shell, &scriptPath, &source, &target}) {
        if (path->empty() || !path->is_absolute()) {
            return false;
        }
    }
    try {
        // The script path becomes the shell's $0, which the script deletes by itself, so it must
        // be absolute; being read by the shell, the file needs no execute permission. An empty
        // pause text makes the script fall back to one second through ${3:-1}.
        const std::vector<std::string> arguments = {util::pathText(scriptPath), util::pathText(source),
                                                    util::pathText(target),
                                                    std::string(pauseSeconds)};
        platform::LaunchFailure failure;
        if (!platform::startDetached(shell, arguments, scriptPath.parent_path(), &failure)) {
            diag::logError("{}(update helper) failed: {} ({})", failure.call, failure.errorNumber,
                           platform::systemErrorText(failure.errorNumber));
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        diag::logError("Unable to launch update helper: {}", exception.what());
        return false;
    }
}

// Appends to the whole file name instead of replacing an extension:
// "/opt/q/QuenraPatcher.linux-x86_64" gives "/opt/q/QuenraPatcher.linux-x86_64.update-ok".
std::filesystem::path acknowledgementPathFor(const std::filesystem::path& executable) {
    std::filesystem::path acknowledgement = executable;
    acknowledgement += ".update-ok";
    return acknowledgement;
}

bool acknowledgeUpdatedStartup(const std::filesystem::path& executable, std::string_view versionText) {
    try {
        if (executable.empty()) {
            return false;
        }
        // The script tests only that this file exists, after the updated patcher has exited; the
        // version text inside is for people reading it.
        std::ofstream stream(platform::fsx::streamPath(acknowledgementPathFor(executable)),
                             std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) {
            return false;
        }
        stream.write(versionText.data(), static_cast<std::streamsize>(versionText.size()));
        stream.write("\r\n", 2);
        stream.flush();
        if (stream.fail()) {
            return false;
        }
        diag::logInfo("Successful updated startup acknowledged");
        return true;
    } catch (const std::exception& exception) {
        // An empty what() drops the ": " so the message does not end in a dangling separator.
        const std::string_view text = exception.what();
        if (text.empty()) {
            diag::logError("Unable to acknowledge updated startup");
        } else {
            diag::logError("Unable to acknowledge updated startup: {}", text);
        }
        return false;
    } catch (...) {
        diag::logError("Unable to acknowledge updated startup");
        return false;
    }
}

}  // namespace quenra::update
