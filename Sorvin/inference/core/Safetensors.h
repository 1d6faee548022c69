#pragma once

#include "inference/core/Tensor.h"
#include "platform/Result.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvin::inference {

// A memory-mapped file of the safetensors format: an 8-byte little-endian header length, a JSON
// header naming each tensor's dtype, shape and byte range, then the raw data. The views stay
// valid while the file object lives; a tensor the file leaves misaligned for its element type is
// viewed in an aligned copy.
class SafetensorsFile {
public:
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;

    static Result<std::shared_ptr<SafetensorsFile>> open(const std::string &path);

    const std::string &path() const { return m_path; }
    const TensorView *find(const std::string &name) const;
    std::vector<std::string> names() const;
    // The header's "__metadata__" object (string values only).
    const std::map<std::string, std::string> &metadata() const { return m_metadata; }
    // Hands the whole pages of a tensor of this file back to the system (a converted copy took
    // its place); the view stays valid and reads them from the file again if used. False when
    // the tensor is not in this file.
    bool releasePages(const TensorView &tensor) const;

private:
    SafetensorsFile() = default;

    std::string m_path;
    void *m_map = nullptr;
    std::size_t m_mapSize = 0;
    std::map<std::string, TensorView> m_tensors;
    std::map<std::string, std::string> m_metadata;
    std::vector<std::vector<uint64_t>> m_alignedCopies;  // of the tensors the file leaves misaligned
};

// All tensors of a model spread over one or more safetensors files (every "*.safetensors" of a
// folder). A name must be unique across the files.
class WeightSet {
public:
    static Result<WeightSet> openFolder(const std::string &folder);
    static Result<WeightSet> openFiles(const std::vector<std::string> &paths);

    const TensorView *find(const std::string &name) const;
    bool contains(const std::string &name) const { return find(name) != nullptr; }
    std::vector<std::string> names() const;

    // The tensor with this name, checked to have `rank` dimensions (-1: any). On failure the
    // error names the tensor.
    Result<const TensorView *> require(const std::string &name, int rank = -1) const;

    // A float copy of a f32/f16/bf16 tensor.
    Result<std::vector<float>> loadFloat(const std::string &name) const;

    // SafetensorsFile::releasePages on the file holding the tensor; nothing for other memory.
    void releasePages(const TensorView &tensor) const;

private:
    std::vector<std::shared_ptr<SafetensorsFile>> m_files;
    std::map<std::string, const TensorView *> m_index;
};

// Writes tensors (name, dtype, shape, data, bytes of each view) as a safetensors file, data in
// the given order. For generated models and test fixtures.
Status writeSafetensors(const std::string &path, const std::vector<TensorView> &tensors,
                        const std::map<std::string, std::string> &metadata = {});

// Converts a f32/f16/bf16 tensor to floats; false for other dtypes. `out` holds numel() floats.
bool toFloat(const TensorView &tensor, float *out);
std::vector<float> toFloat(const TensorView &tensor);

}  // namespace sorvin::inference
