#pragma once

#include <string>
#include <string_view>
#include <vector>

// Just enough XML for S3's answers (ListObjectsV2, ListMultipartUploads, errors, multipart and
// batch delete results): flat elements without attributes that matter, CDATA or comments.
namespace quenra::cdn::s3 {

// The inner text of each <tag>...</tag> in `xml`, in order, entities decoded. Nested elements of
// the same name are not expected and not handled.
std::vector<std::string> xmlElements(std::string_view xml, std::string_view tag);
// The same, undecoded: for a block (<Contents>, <Upload>) whose own elements are read next.
std::vector<std::string> xmlBlocks(std::string_view xml, std::string_view tag);

// The first element's text, empty when there is none.
std::string xmlFirst(std::string_view xml, std::string_view tag);

// `text` with &, <, >, " and ' escaped for an element's content.
std::string xmlEscape(std::string_view text);

}  // namespace quenra::cdn::s3
