#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Strict parsing of JSON documents that come from the network or from cache files.
namespace quenra::remote {

// Deeper documents are refused before parsing: copying and writing a JSON value recurse once per
// level, so a hostile document could otherwise exhaust the thread's stack.
inline constexpr std::size_t kMaxJsonNesting = 64;

// Parses `text` as one JSON value: no comments, no trailing commas, strings valid UTF-8, nesting at
// most kMaxJsonNesting levels. Answers true with `document`, or false with the parser's message
// (or the nesting text) in `error`. Never throws for bad input.
bool parseJsonDocument(std::string_view text, nlohmann::json& document, std::string& error);

// The deepest nesting of arrays and objects in `text`, counted outside strings.
std::size_t jsonNestingDepth(std::string_view text);

}  // namespace quenra::remote
