#pragma once

// A model's weights with some of them changed (made damaged, say), for the tests of what the
// runtimes do with such a model.
#include "inference/core/Safetensors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sorvin::inference {

// Every tensor of `source` as float32, each changed as `change` says, into the file `target`.
inline void writeChangedWeights(const std::string &source, const std::filesystem::path &target,
                                const std::function<void(const std::string &name, std::vector<float> &values)> &change)
{
    auto file = SafetensorsFile::open(source);
    ASSERT_TRUE(file.ok());
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const std::string &name : file.value()->names()) {
        std::vector<float> values = toFloat(*file.value()->find(name));
        change(name, values);
        header[name] = {{"dtype", "F32"},
                        {"shape", file.value()->find(name)->shape},
                        {"data_offsets", {data.size(), data.size() + values.size() * 4}}};
        data.append(reinterpret_cast<const char *>(values.data()), values.size() * 4);
    }
    const std::string text = header.dump();
    const uint64_t length = text.size();
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&length), 8);
    out << text << data;
}

// The change that sets `tensor` to `value`: every value of it, or only its first.
inline std::function<void(const std::string &, std::vector<float> &)> settingWeights(std::string tensor, float value, bool all)
{
    return [tensor = std::move(tensor), value, all](const std::string &name, std::vector<float> &values) {
        if (name != tensor || values.empty())
            return;
        if (all)
            std::fill(values.begin(), values.end(), value);
        else
            values.front() = value;
    };
}

}  // namespace sorvin::inference
