/*
 * Stores, per file, the manifest hash it matched and the stamp it had, indexed by its generic
 * path, and round-trips that list through a line-based text ending in an XXH64 checksum. add and
 * addInstalled fill it, trusts answers per file during validation, write serializes into a sibling
 * .new file and renames it over the record, and read checks ownership and size before parse
 * rebuilds it. read also keeps the record file's modification time, against which trusts refuses
 * entries whose stamps had not settled.
 */
#include "patch/verified_file_record.h"

#include "platform/file_calls.h"
#include "util/text.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

namespace quenra::patch {
namespace {

constexpr std::string_view kMagic = "quenra-verified-files";
// read refuses a record above this size (512 MiB) before allocating any text for it.
constexpr std::size_t kMaxRecordBytes = 512u * 1024u * 1024u;

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a number: "12x", an empty field or a value out of the type's range
    // all fail.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits off the text up to the next space; `rest` keeps what follows it.
std::string_view nextField(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    // With no space left the whole rest becomes the field and rest becomes empty, which parse uses
    // to detect a line without a path.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

// Reads "<name> <value>" and answers the value.
std::optional<std::string_view> namedLine(std::string_view line, std::string_view name) {
    // The name must be followed by one space; the value after it may be empty, and "filesX 3"
    // yields nothing.
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') return std::nullopt;
    return line.substr(name.size() + 1);
}

bool settledBefore(const platform::FileStamp& stamp, std::int64_t momentNs) {
    // Both times must lie at least kSettleNs before the moment: a file modified at 10.0 s is
    // settled for a moment of 12.0 s but not of 11.9 s.
    return stamp.modifiedNs + VerifiedFileRecord::kSettleNs <= momentNs &&
           stamp.changedNs + VerifiedFileRecord::kSettleNs <= momentNs;
}

}  // namespace

VerifiedFileRecord::VerifiedFileRecord(std::string gameFolder, std::string manifestVersion, std::int64_t lastFullPassNs)
    : gameFolder_(std::move(gameFolder)),
      manifestVersion_(std::move(manifestVersion)),
      lastFullPassNs_(lastFullPassNs) {}

void VerifiedFileRecord::add(VerifiedFile file, std::int64_t observedNs) {
    if (!settledBefore(file.stamp, observedNs)) return;
    addInstalled(std::move(file));
}

void VerifiedFileRecord::addInstalled(VerifiedFile file) {
    // One line per file: a path that could break the line is simply hashed every time.
    if (file.localPath.empty() || file.localPath.find_first_of("\r\n") != std::string::npos) return;
    // A path seen before keeps its position and takes the newer entry, so the index never points
    // at an older copy of that path.
    const auto [found, inserted] = index_.try_emplace(file.localPath, files_.size());
    if (inserted) {
        files_.push_back(std::move(file));
    } else {
        files_[found->second] = std::move(file);
    }
}

bool VerifiedFileRecord::trusts(const ManifestFile& file, const platform::FileStamp& current) const {
    return trusts(file, util::genericText(file.localPath), current);
}

bool VerifiedFileRecord::trusts(const ManifestFile& file, std::string_view genericPath,
                                const platform::FileStamp& current) const {
    const auto found = index_.find(genericPath);
    if (found == index_.end()) return false;
    // Hash, size and the whole stamp must all match; a record never read from disk (writtenNs_ 0)
    // skips the check against its own write time.
    const VerifiedFile& entry = files_[found->second];
    // A stamp from the record file's own clock tick or later could belong to a change that happened
    // while the record was being written.
    return entry.hash == file.hash && entry.stamp.size == file.size && entry.stamp == current &&
           (writtenNs_ == 0 || settledBefore(entry.stamp, writtenNs_));
}

std::string VerifiedFileRecord::serialize() const {
    std::string text = fmt::format("{} {}\nfolder {}\nmanifest {}\nfull-pass {}\nfiles {}\n", kMagic, kFormat,
                                   gameFolder_, manifestVersion_, lastFullPassNs_, files_.size());
    for (const VerifiedFile& file : files_) {
        const auto& stamp = file.stamp;
        // The path comes last so one containing spaces still parses: parse takes six
        // space-separated numbers and keeps the rest whole.
        text += fmt::format("{} {} {} {} {} {} {}\n", file.hash, stamp.size, stamp.modifiedNs, stamp.changedNs,
                            stamp.inode, stamp.device, file.localPath);
    }
    // The checksum covers every byte written before this line, header included, printed as 16
    // zero-padded hex digits.
    text += fmt::format("checksum {:016x}\n", XXH64(text.data(), text.size(), 0));
    return text;
}

std::optional<VerifiedFileRecord> VerifiedFileRecord::parse(std::string_view text, std::string& error) {
    auto refuse = [&error](std::string reason) -> std::optional<VerifiedFileRecord> {
        error = std::move(reason);
        return std::nullopt;
    };
    // The checksum line covers every byte before it; anything cut off or altered fails here.
    if (text.empty() || text.back() != '\n') return refuse("the record is truncated");
    // Searching back from the character before the final newline finds the newline that ends the
    // body; with none, the text has a single line and is refused below.
    const std::size_t checksumStart = text.rfind('\n', text.size() - 2);
    const std::string_view body =
        checksumStart == std::string_view::npos ? std::string_view() : text.substr(0, checksumStart + 1);
    const auto checksumText = namedLine(text.substr(body.size(), text.size() - body.size() - 1), "checksum");
    std::uint64_t checksum = 0;
    // Exactly 16 hex digits must parse; a shorter, longer or non-hex value counts as a missing
    // checksum.
    if (body.empty() || !checksumText || checksumText->size() != 16 ||
        std::from_chars(checksumText->data(), checksumText->data() + 16, checksum, 16).ptr !=
            checksumText->data() + 16) {
        return refuse("the record is truncated or has no checksum");
    }
    if (XXH64(body.data(), body.size(), 0) != checksum) return refuse("the record's checksum does not match");

    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 5) return refuse("the record's header is incomplete");
    const auto format = namedLine(lines[0], kMagic);
    int formatNumber = 0;
    if (!format || !parseNumber(*format, formatNumber)) return refuse("the file is not a record of verified files");
    if (formatNumber != kFormat) return refuse(fmt::format("the record has the unknown format {}", formatNumber));

    const auto folder = namedLine(lines[1], "folder");
    const auto version = namedLine(lines[2], "manifest");
    const auto fullPass = namedLine(lines[3], "full-pass");
    const auto count = namedLine(lines[4], "files");
    std::int64_t fullPassNs = 0;
    std::size_t fileCount = 0;
    // The file count must equal the number of lines after the header: with 3 files the body has 8
    // lines.
    if (!folder || !version || !fullPass || !count || !parseNumber(*fullPass, fullPassNs) ||
        !parseNumber(*count, fileCount) || fileCount != lines.size() - 5) {
        return refuse("the record's header is damaged");
    }
    VerifiedFileRecord record(std::string(*folder), std::string(*version), fullPassNs);
    record.reserve(fileCount);
    for (std::size_t i = 5; i < lines.size(); ++i) {
        std::string_view rest = lines[i];
        VerifiedFile file;
        auto& stamp = file.stamp;
        if (!parseNumber(nextField(rest), file.hash) || !parseNumber(nextField(rest), stamp.size) ||
            !parseNumber(nextField(rest), stamp.modifiedNs) || !parseNumber(nextField(rest), stamp.changedNs) ||
            !parseNumber(nextField(rest), stamp.inode) || !parseNumber(nextField(rest), stamp.device) || rest.empty()) {
            return refuse(fmt::format("line {} of the record is damaged", i + 1));
        }
        file.localPath = std::string(rest);
        record.index_[file.localPath] = record.files_.size();
        record.files_.push_back(std::move(file));
    }
    return record;
}

bool VerifiedFileRecord::write(const std::filesystem::path& file, std::string* error) const {
    std::filesystem::path temporary = file;
    // The text goes to a sibling file first so an interrupted write leaves the old record whole;
    // atomicReplace then puts it in place.
    temporary += ".new";
    {
        std::ofstream out(platform::fsx::streamPath(temporary), std::ios::binary | std::ios::trunc);
        const std::string text = serialize();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing before the check makes a failed write, such as a full disk, show as a stream
        // error here rather than pass unseen.
        out.flush();
        if (!out) {
            if (error) *error = fmt::format("cannot write '{}'", util::pathText(temporary));
            std::error_code ignored;
            platform::fsx::remove(temporary, ignored);
            return false;
        }
    }
    if (!platform::atomicReplace(temporary, file, error)) {
        std::error_code ignored;
        platform::fsx::remove(temporary, ignored);
        return false;
    }
    return true;
}

std::optional<VerifiedFileRecord> VerifiedFileRecord::read(const std::filesystem::path& file, std::string& error) {
    error.clear();
    const auto stamp = platform::fileStamp(file);
    // No stamp and nothing at the path means there is no record, answered with an empty error;
    // anything else standing there is reported.
    if (!stamp) {
        std::error_code ignored;
        if (platform::fsx::symlink_status(file, ignored).type() == std::filesystem::file_type::not_found) {
            return std::nullopt;
        }
        error = "the record is not a regular file or cannot be inspected";
        return std::nullopt;
    }
    // Another user could have placed it to make damaged files look verified.
    if (platform::isOwnedByCurrentUser(file) != true) {
        error = "the record belongs to another user";
        return std::nullopt;
    }
    if (stamp->size > kMaxRecordBytes) {
        error = "the record is implausibly large";
        return std::nullopt;
    }
    // Read straight into one text sized from the stamp: a record of tens of thousands of files is
    // read on every start.
    std::ifstream in(platform::fsx::streamPath(file), std::ios::binary);
    std::string text;
    text.reserve(static_cast<std::size_t>(stamp->size));
    std::array<char, 64 * 1024> block;
    // The last read fills only part of the block and fails, so the gcount() test still appends
    // that tail before the loop ends.
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
        text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // A short final read sets failbit and eofbit, so only badbit or a file that never opened
    // counts as a read failure.
    if (!in.is_open() || in.bad()) {
        error = "the record cannot be read";
        return std::nullopt;
    }
    auto record = parse(text, error);
    if (record) record->writtenNs_ = stamp->modifiedNs;
    return record;
}

}  // namespace quenra::patch
