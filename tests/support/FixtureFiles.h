#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sorvin::test {

// The files of a folder under tests/fixtures, by name and in name order, with their bytes.
inline std::vector<std::pair<std::string, std::string>> fixtureFiles(const std::string &folder)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(SORVIN_SOURCE_DIR) + "/tests/fixtures/" + folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out.emplace_back(entry.path().filename().string(), bytes.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sorvin::test
