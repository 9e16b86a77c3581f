#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The answer to a Range request for a file of known size, worked out before any byte is sent:
// ranges clamped to the file (a range that ends past it gets the bytes that exist), and for
// several ranges the multipart/byteranges body as text parts around file slices.
namespace quenra::cdn {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// `requested` as parsed from the header: (first, last) with -1 for a missing number, so (-1, N)
// is the last N bytes and (N, -1) runs to the end. Unsatisfiable ranges are dropped; nothing when
// none is left (the answer is then 416).
std::optional<std::vector<ByteRange>> satisfiableRanges(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& requested, std::uint64_t size);

// More parts than this in one request are not worth a multipart answer.
inline constexpr std::size_t kMaximumRanges = 64;

// Whether `ranges` are answered as asked: not more than kMaximumRanges, and not more bytes in all
// than the file holds (overlapping ranges could otherwise make a small file send gigabytes). The
// answer to any other is the whole file once, as nginx does.
bool rangesWorthServing(const std::vector<ByteRange>& ranges, std::uint64_t size);

// "bytes 100-199/1000"
std::string contentRangeOf(const ByteRange& range, std::uint64_t size);

// One piece of a multipart/byteranges body: text, or a slice of the file.
struct BodyPart {
    std::string text;
    ByteRange slice;  // used when text is empty
};

// The body for several ranges: each part with its own Content-Type and Content-Range, the closing
// delimiter last.
std::vector<BodyPart> multipartBody(const std::vector<ByteRange>& ranges, std::uint64_t size,
                                    const std::string& contentType, const std::string& boundary);

std::uint64_t bodyLength(const std::vector<BodyPart>& parts);

}  // namespace quenra::cdn
