/*
 * Walks a build folder and collects each publishable file as a BuildFile. A BuildFile holds the
 * relative path, the file to read (the target for a link), the published text and the size. Every
 * refusal is gathered in a ProblemList instead of stopping at the first one. After the walk, names
 * that clash with the patcher's reserved names are refused too. Any problem empties the list and
 * returns the joined messages. Otherwise the files are sorted by published text.
 */
#include "build_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "patch/private_names.h"
#include "patch/safe_path.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// Serves as the deleter of the unique_ptr, so a file opened only as a check is closed on every
// return.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Lists more than this many problems only by count: a wrong folder would otherwise flood the terminal.
constexpr std::size_t kMaximumProblemsListed = 50;

// Counts every problem but keeps only the first kMaximumProblemsListed texts. For example, 53
// problems give 50 lines and then "... and 3 more problem(s)".
class ProblemList {
public:
    void add(std::string text) {
        ++count_;
        if (count_ <= kMaximumProblemsListed) {
            lines_.push_back(std::move(text));
        }
    }
    bool empty() const { return count_ == 0; }
    std::string text() const {
        std::string joined;
        for (const std::string& line : lines_) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        if (count_ > lines_.size()) {
            joined += fmt::format("\n... and {} more problem(s)", count_ - lines_.size());
        }
        return joined;
    }

private:
    std::size_t count_ = 0;
    std::vector<std::string> lines_;
};

// The name of a file for messages: its UTF-8 text when it has one, else escaped bytes.
std::string displayName(const fs::path& relative) {
    const std::string& native = relative.native();
    if (util::isValidUtf8(native)) {
        return native;
    }
    std::string shown;
    for (const unsigned char c : native) {
        // Bytes below 0x20 or from 0x80 up are shown as \xNN, so an invalid byte 0xff appears as
        // \xff.
        if (c < 0x20 || c >= 0x80) {
            shown += fmt::format("\\x{:02x}", c);
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

bool holdsRefusedByte(std::string_view component) {
    return std::any_of(component.begin(), component.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    });
}

std::string canReadProblem(const fs::path& source) {
    // errno is cleared first, so a failure that sets no errno reports EIO instead of an older
    // value. An empty answer means the file could be opened.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(source.c_str(), "rb"));
    if (file) {
        return {};
    }
    return std::error_code(errno == 0 ? EIO : errno, std::generic_category()).message();
}

}  // namespace

// An empty answer means the name is accepted. UTF-8 validity and backslashes are checked before
// patch::isSafeRelativePath. Only when that refuses the path are components searched for a
// specific reason, and the generic message remains if none is found.
std::string whyNameIsRefused(const fs::path& relative) {
    const std::string& native = relative.native();
    if (!util::isValidUtf8(native)) {
        return "its name is not valid UTF-8";
    }
    if (native.find('\\') != std::string::npos) {
        return "its name holds a backslash, which the patcher reads as a folder separator";
    }
    if (patch::isSafeRelativePath(relative)) {
        return {};
    }
    for (const fs::path& part : relative) {
        const std::string& component = part.native();
        if (patch::isReservedDeviceName(component)) {
            return fmt::format("'{}' is a reserved device name on Windows", component);
        }
        if (holdsRefusedByte(component)) {
            return fmt::format("'{}' holds a control character or one of < > : \" | ? *", displayName(part));
        }
        if (!component.empty() && (component.back() == ' ' || component.back() == '.')) {
            return fmt::format("'{}' ends in a space or a dot", component);
        }
    }
    return "the patcher refuses it as a relative path";
}

bool scanBuildFolder(const fs::path& root, std::vector<BuildFile>& files, std::string& error) {
    files.clear();
    ProblemList problems;
    std::map<std::string, std::string> textByKey;  // path key -> published text, for case clashes

    std::error_code code;
    // Only a root that cannot be listed at all ends the scan at once. Every later problem is
    // collected.
    fs::recursive_directory_iterator it(root, code);
    if (code) {
        error = fmt::format("cannot list the build folder '{}': {}", root.string(), code.message());
        return false;
    }
    // The iterator advances through increment(code), so a listing error is recorded as a problem
    // and ends the walk without throwing.
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path path = it->path();
        const fs::path relative = path.lexically_relative(root);
        const std::string name = displayName(relative);
        // symlink_status describes the entry itself, so a link is judged as a link and not as its
        // target.
        const fs::file_status linkStatus = it->symlink_status(code);
        if (code) {
            problems.add(fmt::format("cannot inspect '{}': {}", name, code.message()));
        } else if (fs::is_directory(linkStatus)) {
            // Folders only matter through the files in them.
        } else {
            fs::path source = path;
            std::string problem;
            if (fs::is_symlink(linkStatus)) {
                const fs::file_status targetStatus = fs::status(path, code);
                const std::optional<fs::path> resolved = patch::resolveBelow(root, relative);
                if (code || !fs::exists(targetStatus)) {
                    problem = "it is a broken link";
                } else if (!resolved) {
                    problem = whyNameIsRefused(relative);
                    if (problem.empty()) problem = "it is a link that leads outside the build folder";
                } else if (fs::is_directory(targetStatus)) {
                    problem = "it is a link to a folder, which publish does not follow";
                } else if (!fs::is_regular_file(targetStatus)) {
                    problem = "it is a link to something that is not a regular file";
                } else {
                    // An accepted link is read through its resolved target, which gives both the
                    // size and the content.
                    source = *resolved;
                }
            } else if (!fs::is_regular_file(linkStatus)) {
                problem = "it is not a regular file (device, pipe or socket)";
            }
            // The name check runs for plain files and for accepted links alike, after any type
            // problem.
            if (problem.empty()) problem = whyNameIsRefused(relative);
            if (problem.empty()) {
                if (const std::string readProblem = canReadProblem(source); !readProblem.empty()) {
                    problem = "it cannot be read: " + readProblem;
                }
            }
            std::uint64_t size = 0;
            if (problem.empty()) {
                // The size is that of `source`, so a link reports its target's size.
                size = fs::file_size(source, code);
                if (code) problem = "its size cannot be read: " + code.message();
            }
            if (!problem.empty()) {
                problems.add(fmt::format("refusing '{}': {}", name, problem));
            } else {
                const std::string text = util::genericText(relative);
                // The first file with a given pathKey in walk order is kept, and a later one with
                // the same key is refused with both names.
                const auto [earlier, added] = textByKey.try_emplace(patch::pathKey(relative), text);
                if (!added) {
                    problems.add(fmt::format("refusing '{}': it differs from '{}' only by letter case, and the "
                                             "patcher treats both as one file",
                                             text, earlier->second));
                } else {
                    files.push_back(BuildFile{relative, source, text, size});
                }
            }
        }
        it.increment(code);
        if (code) {
            problems.add(fmt::format("cannot list the folder '{}': {}", name, code.message()));
            break;
        }
    }

    // Reserved-name collisions are checked only among the accepted files.
    std::vector<fs::path> relatives;
    relatives.reserve(files.size());
    for (const BuildFile& file : files) relatives.push_back(file.relative);
    for (const patch::ReservedNameCollision& collision : patch::reservedNameCollisions(relatives)) {
        const std::string file = util::genericText(collision.file);
        const std::string owner = util::genericText(collision.owner);
        // The message depends on whether the clash is with the backup suffix or with the suffix
        // used for patching in place.
        problems.add(collision.suffix == patch::kBackupSuffix
                         ? fmt::format("refusing '{}': patchers keep the previous version of '{}' under this name "
                                       "while they install it, and delete it afterwards; rename the file",
                                       file, owner)
                         : fmt::format("refusing '{}': patchers set '{}' aside under this name while they patch it "
                                       "in place, and delete it afterwards; rename the file",
                                       file, owner));
    }

    if (!problems.empty()) {
        // The file list is cleared so a caller never receives a partial list alongside an error.
        files.clear();
        error = problems.text();
        return false;
    }
    if (files.empty()) {
        error = fmt::format("the build folder '{}' holds no files", root.string());
        return false;
    }
    // Sorting by published text makes the order independent of the directory listing order.
    std::sort(files.begin(), files.end(),
              [](const BuildFile& a, const BuildFile& b) { return a.publishedText < b.publishedText; });
    return true;
}

}  // namespace quenra::cdn
