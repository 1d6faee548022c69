#pragma once

#include "inference/core/ModelFile.h"
#include "inference/core/Tensor.h"
#include "platform/Result.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvin::inference {

// A file of the safetensors format: an 8-byte little-endian header length, a JSON header naming
// each tensor's dtype, shape and byte range, then the raw data. The data is read, not mapped, so
// that a file cut short or changed while the program runs gives an error rather than a fault: a
// tensor's bytes are read into memory of the file object's own the first time it is found (the
// system's cache of them let go: they are held once), and that memory stays valid while the file
// object lives. A tensor the file leaves misaligned for
// its element type is read into an aligned copy.
class SafetensorsFile {
public:
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;

    static Result<std::shared_ptr<SafetensorsFile>> open(const std::string &path);

    const std::string &path() const { return m_path; }
    // The tensor, its bytes read; nullptr when it is not in the file or could not be read (then
    // readFailure() says why).
    const TensorView *find(const std::string &name) const;
    bool contains(const std::string &name) const { return m_tensors.count(name) != 0; }
    std::vector<std::string> names() const;
    // The header's "__metadata__" object (string values only).
    const std::map<std::string, std::string> &metadata() const { return m_metadata; }
    // Hands the whole pages of a tensor of this file back to the system (a converted copy took
    // its place); the next find reads them again. False when the tensor is not in this file.
    bool releasePages(const TensorView &tensor) const;
    // The first read of a tensor that failed (the file ended early or could not be read).
    Status readFailure() const;

private:
    struct Entry {
        TensorView view;
        uint64_t offset = 0;  // in the file
        bool read = false;
    };
    SafetensorsFile() = default;

    std::string m_path;
    ModelFile m_file;
    void *m_data = nullptr;  // the data section's memory, filled tensor by tensor
    std::size_t m_dataSize = 0;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Entry> m_tensors;
    mutable Status m_failure;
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
    bool contains(const std::string &name) const { return m_index.count(name) != 0; }
    std::vector<std::string> names() const;

    // The tensor with this name, checked to have `rank` dimensions (-1: any). On failure the
    // error names the tensor.
    Result<const TensorView *> require(const std::string &name, int rank = -1) const;

    // A float copy of a f32/f16/bf16 tensor.
    Result<std::vector<float>> loadFloat(const std::string &name) const;

    // SafetensorsFile::releasePages on the file holding the tensor; nothing for other memory.
    void releasePages(const TensorView &tensor) const;
    // The first failed read of any file: a model whose load met one reports it rather than the
    // tensor it then lacked.
    Status readFailure() const;

private:
    std::vector<std::shared_ptr<SafetensorsFile>> m_files;
    std::map<std::string, const SafetensorsFile *> m_index;
};

// Writes tensors (name, dtype, shape, data, bytes of each view) as a safetensors file, data in
// the given order. For generated models and test fixtures.
Status writeSafetensors(const std::string &path, const std::vector<TensorView> &tensors,
                        const std::map<std::string, std::string> &metadata = {});

// Converts a f32/f16/bf16 tensor to floats; false for other dtypes. `out` holds numel() floats.
bool toFloat(const TensorView &tensor, float *out);
std::vector<float> toFloat(const TensorView &tensor);

}  // namespace sorvin::inference
