// What the news suites share: the website they are read for, a pinned article as the API sends it,
// and file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "news/news_client.h"

namespace quenra::news::test_support {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kWebsite = "https://quenra.example";

inline json pinned(json id, std::string title, std::string date = "2024-01-01T10:00:00Z") {
    return {{"id", std::move(id)}, {"title", std::move(title)}, {"isPinned", true}, {"creation_date", std::move(date)}};
}

inline std::vector<std::uint64_t> ids(const std::vector<NewsArticle>& articles) {
    std::vector<std::uint64_t> result;
    for (const auto& article : articles) result.push_back(article.id);
    return result;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
}

}  // namespace quenra::news::test_support
