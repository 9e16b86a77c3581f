/*
 * Turns the parsed pairs of a Range header into byte ranges clamped to the file, judges whether
 * they are worth answering as asked, and lays out a multipart body of text headers around file
 * slices. satisfiableRanges comes first, and both rangesWorthServing and multipartBody take its
 * result; bodyLength then totals the parts for the Content-Length.
 */
#include "byte_ranges.h"

#include <fmt/format.h>

namespace quenra::cdn {

std::optional<std::vector<ByteRange>> satisfiableRanges(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& requested, std::uint64_t size) {
    std::vector<ByteRange> ranges;
    for (const auto& [first, last] : requested) {
        if (first < 0) {
            // The last N bytes; a suffix longer than the file is the whole file.
            if (last <= 0 || size == 0) continue;
            const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
            ranges.push_back({size - length, length});
            continue;
        }
        const auto start = static_cast<std::uint64_t>(first);
        // For size 1000, (200, 1500) is clamped to 200..999 with length 800; (1000, -1) starts
        // past the end and (300, 200) is reversed, so both are dropped.
        if (start >= size || (last >= 0 && last < first)) continue;
        const std::uint64_t end =
            last < 0 ? size - 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size - 1);
        ranges.push_back({start, end - start + 1});
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

std::string contentRangeOf(const ByteRange& range, std::uint64_t size) {
    return fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size);
}

std::vector<BodyPart> multipartBody(const std::vector<ByteRange>& ranges, std::uint64_t size,
                                    const std::string& contentType, const std::string& boundary) {
    std::vector<BodyPart> parts;
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        parts.push_back(
            {fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n", index == 0 ? "" : "\r\n", boundary,
                         contentType, contentRangeOf(ranges[index], size)),
             {}});
        // The empty text is what marks this part as a slice for bodyLength.
        parts.push_back({std::string(), ranges[index]});
    }
    parts.push_back({fmt::format("\r\n--{}--\r\n", boundary), {}});
    return parts;
}

std::uint64_t bodyLength(const std::vector<BodyPart>& parts) {
    std::uint64_t length = 0;
    // Text parts always hold at least a boundary line, so they are never empty and are never
    // mistaken for slices.
    for (const BodyPart& part : parts) length += part.text.empty() ? part.slice.length : part.text.size();
    return length;
}

bool rangesWorthServing(const std::vector<ByteRange>& ranges, std::uint64_t size) {
    if (ranges.size() > kMaximumRanges) return false;
    std::uint64_t total = 0;
    for (const ByteRange& range : ranges) {
        total += range.length;
        // Stopping as soon as the total passes the size keeps it at most twice the size. For
        // example, with size 100 and the range 0-99 asked twice, the total reaches 200 and the
        // answer is false.
        if (total > size) return false;
    }
    return true;
}

}  // namespace quenra::cdn
