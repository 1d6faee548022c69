/*
 * Opens tensor files by checking the whole header up front and reading tensor bytes on demand.
 * open() reserves one zero-filled region as large as the data section and points each aligned
 * tensor into it; find() fills a tensor's bytes on first use and releasePages() gives them back,
 * the entry's read flag linking the two under the file's mutex. A failed read makes find() return
 * null and is kept for readFailure(), which lets require() tell a damaged file from a missing
 * name. WeightSet maps each name to the file holding it. The writer and the float conversions work
 * on plain views and need no open file.
 */
#include "inference/core/Safetensors.h"

#include "inference/core/Half.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvin::inference {

namespace {

Error fail(const std::string &path, const std::string &what)
{
    return Error::make(QString::fromStdString(path + ": " + what), QStringLiteral("safetensors"));
}

bool parseDType(const std::string &s, DType &out)
{
    // Names match exactly, case included. A dtype outside the table, such as "F64", makes open()
    // refuse the whole file, even if that tensor would not be asked for.
    static const std::pair<const char *, DType> table[] = {
        {"F32", DType::F32}, {"F16", DType::F16}, {"BF16", DType::BF16}, {"U32", DType::U32},
        {"I32", DType::I32}, {"I64", DType::I64}, {"U8", DType::U8},     {"I8", DType::I8},
        {"BOOL", DType::Bool},
    };
    for (const auto &[name, type] : table) {
        if (s == name) {
            out = type;
            return true;
        }
    }
    return false;
}

// The largest header read: a model of thousands of tensors has a header of a megabyte or two.
constexpr uint64_t kMaxHeaderBytes = uint64_t(100) << 20;

}  // namespace

SafetensorsFile::~SafetensorsFile()
{
    // Null when the data section is empty or open() gave up before the memory was reserved. Views
    // handed out by find() dangle after this.
    if (m_data)
        munmap(m_data, m_dataSize);
}

bool SafetensorsFile::releasePages(const TensorView &tensor) const
{
    const auto begin = reinterpret_cast<uintptr_t>(tensor.data), data = reinterpret_cast<uintptr_t>(m_data);
    // Ownership is decided by address, compared as integers because the pointers may belong to
    // unrelated memory. An aligned copy lies outside the region, so it yields false and stays in
    // memory.
    if (!m_data || begin < data || begin + tensor.bytes > data + m_dataSize)
        return false;
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounds inwards, so that neighbours sharing the edge pages keep their bytes. With 4096-byte
    // pages, a tensor at 5000 of 10000 bytes ends at 15000 and gives up just 8192 to 12288.
    const uintptr_t first = (begin + page - 1) / page * page, last = (begin + tensor.bytes) / page * page;
    std::lock_guard lock(m_mutex);
    // Memory of our own: dropped pages come back as zeros, so the tensor is read again when next
    // found.
    if (first < last)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
    // Done even when no whole page fitted inside the tensor; the next find then reads the same
    // bytes over themselves.
    if (auto it = m_tensors.find(tensor.name); it != m_tensors.end() && it->second.view.data == tensor.data)
        it->second.read = false;
    return true;
}

Status SafetensorsFile::readFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

Result<std::shared_ptr<SafetensorsFile>> SafetensorsFile::open(const std::string &path)
{
    auto opened = ModelFile::open(path);
    if (!opened)
        return opened.error();
    const uint64_t size = opened.value().size();
    // Checked first so that size - 8 below cannot wrap.
    if (size < 8)
        return fail(path, "file too short for a safetensors header");
    unsigned char lengthBytes[8];
    if (Status read = opened.value().readAt(lengthBytes, 8, 0); !read)
        return read.error();
    // Built from the last byte down, which gives the same value on any host: bytes 10 02 followed
    // by zeros make 0x0210, or 528.
    uint64_t headerLen = 0;
    for (int i = 7; i >= 0; --i)
        headerLen = (headerLen << 8) | lengthBytes[i];
    // Written as a subtraction because 8 + headerLen could wrap for a length near 2^64 and pass.
    if (headerLen > size - 8)
        return fail(path, "header length exceeds the file");
    if (headerLen > kMaxHeaderBytes)
        return fail(path, "header larger than 100 MB");
    // The header's data_offsets count from here, not from the start of the file: a 528-byte header
    // puts offset 0 at byte 536.
    const uint64_t dataStart = 8 + headerLen;
    const uint64_t dataSize = size - dataStart;
    std::string headerText(std::size_t(headerLen), '\0');
    if (Status read = opened.value().readAt(headerText.data(), headerText.size(), 8); !read)
        return read.error();

    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
    file->m_path = path;
    file->m_file = std::move(opened).value();
    // mmap refuses a length of zero; a file without data keeps m_data null.
    if (dataSize > 0) {
        // Address space only: a page takes memory once a tensor on it is read.
        void *data = mmap(nullptr, std::size_t(dataSize), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (data == MAP_FAILED)
            return fail(path, std::string("no memory for its data: ") + std::strerror(errno));
        file->m_data = data;
        file->m_dataSize = std::size_t(dataSize);
    }
    auto *bytes = static_cast<unsigned char *>(file->m_data);

    // The false argument turns a parse error into a discarded value instead of an exception.
    nlohmann::json header = nlohmann::json::parse(headerText, nullptr, false);
    if (header.is_discarded() || !header.is_object())
        return fail(path, "header is not a JSON object");

    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == "__metadata__") {
            if (it->is_object()) {
                for (auto m = it->begin(); m != it->end(); ++m) {
                    if (m->is_string())
                        file->m_metadata[m.key()] = m->get<std::string>();
                }
            }
            continue;
        }
        const auto &entry = *it;
        if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape")
            || !entry.contains("data_offsets"))
            return fail(path, "tensor \"" + it.key() + "\" lacks dtype, shape or data_offsets");
        TensorView view;
        view.name = it.key();
        if (!entry["dtype"].is_string() || !parseDType(entry["dtype"].get<std::string>(), view.dtype))
            return fail(path, "tensor \"" + it.key() + "\" has an unsupported dtype");
        const auto &shape = entry["shape"];
        const auto &offsets = entry["data_offsets"];
        if (!shape.is_array() || !offsets.is_array() || offsets.size() != 2)
            return fail(path, "tensor \"" + it.key() + "\" has a malformed shape or offsets");
        // A scalar has an empty shape and keeps this count of one element.
        uint64_t count = 1;
        for (const auto &d : shape) {
            // The parser stores non-negative integers as unsigned, so this one test turns away
            // both -1 and 2.0.
            if (!d.is_number_unsigned())
                return fail(path, "tensor \"" + it.key() + "\" has a negative or non-integer dimension");
            const auto dim = d.get<uint64_t>();
            // Divides before multiplying, so count stays at or below 2^62 and the product cannot
            // wrap. With count at 2^40, a dimension of 2^30 is refused since the limit is then
            // 2^32. A zero dimension skips the division and makes count 0.
            if (dim != 0 && count > (uint64_t(1) << 62) / dim)
                return fail(path, "tensor \"" + it.key() + "\" is too large");
            count *= dim;
            view.shape.push_back(int64_t(dim));
        }
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            return fail(path, "tensor \"" + it.key() + "\" has malformed offsets");
        const auto begin = offsets[0].get<uint64_t>();
        const auto end = offsets[1].get<uint64_t>();
        // Both tests are needed before end - begin and bytes + begin are formed below.
        if (begin > end || end > dataSize)
            return fail(path, "tensor \"" + it.key() + "\" lies outside the file");
        if (end - begin != count * dtypeSize(view.dtype))
            return fail(path, "tensor \"" + it.key() + "\" has a byte size that does not match its shape");
        view.bytes = std::size_t(end - begin);
        // Null goes with an empty data section, where each tensor has zero bytes. A misaligned
        // tensor gets a pointer into m_alignedCopies instead; growing that outer vector moves the
        // inner vectors but not their buffers, so earlier pointers stay valid.
        view.data = bytes ? bytes + begin : nullptr;
        // The format leaves alignment to the writer; the kernels read whole elements, so a tensor
        // that does not start on one is read into an aligned copy.
        if (view.bytes > 0 && begin % dtypeSize(view.dtype) != 0)
            view.data = file->m_alignedCopies.emplace_back((view.bytes + 7) / 8).data();
        Entry e;
        e.view = std::move(view);
        e.offset = dataStart + begin;
        // An empty tensor starts as read, so find() does not go to the file with a pointer that
        // may be null.
        e.read = e.view.bytes == 0;
        file->m_tensors.emplace(it.key(), std::move(e));
    }
    return file;
}

const TensorView *SafetensorsFile::find(const std::string &name) const
{
    // Held across the read, so two threads asking for the same tensor cause one read and neither
    // sees it half filled.
    std::lock_guard lock(m_mutex);
    auto it = m_tensors.find(name);
    if (it == m_tensors.end())
        return nullptr;
    Entry &e = it->second;
    if (!e.read) {
        Status read = m_file.readAt(const_cast<void *>(e.view.data), e.view.bytes, e.offset);
        if (!read) {
            // Keeps the first failure. The read flag stays false, so a later find tries again.
            if (m_failure.ok())
                m_failure = read;
            return nullptr;
        }
        m_file.dropCached(e.offset, e.view.bytes);
        e.read = true;
    }
    return &e.view;
}

std::vector<std::string> SafetensorsFile::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_tensors.size());
    for (const auto &[name, entry] : m_tensors)
        out.push_back(name);
    return out;
}

Result<WeightSet> WeightSet::openFolder(const std::string &folder)
{
    std::error_code ec;
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".safetensors")
            paths.push_back(entry.path().string());
    }
    // A failed listing leaves the loop with nothing to visit, so this test must precede the one
    // for an empty list to give the right message.
    if (ec)
        return fail(folder, "cannot list the folder: " + ec.message());
    if (paths.empty())
        return fail(folder, "no .safetensors file in the folder");
    // Directory order is unspecified; sorting makes the file order, and with it the file blamed
    // for a duplicate name, repeatable.
    std::sort(paths.begin(), paths.end());
    return openFiles(paths);
}

Result<WeightSet> WeightSet::openFiles(const std::vector<std::string> &paths)
{
    WeightSet set;
    for (const auto &path : paths) {
        auto file = SafetensorsFile::open(path);
        if (!file)
            return file.error();
        set.m_files.push_back(file.value());
        for (const auto &name : file.value()->names()) {
            if (set.m_index.count(name))
                return fail(path, "tensor \"" + name + "\" appears in more than one file");
            // A plain pointer, kept valid by the shared_ptr in m_files, also when the set is
            // copied or moved.
            set.m_index[name] = file.value().get();
        }
    }
    return set;
}

const TensorView *WeightSet::find(const std::string &name) const
{
    auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : it->second->find(name);
}

Status WeightSet::readFailure() const
{
    for (const auto &file : m_files)
        if (Status failure = file->readFailure(); !failure)
            return failure;
    return Status::success();
}

std::vector<std::string> WeightSet::names() const
{
    std::vector<std::string> out;
    out.reserve(m_index.size());
    for (const auto &[name, view] : m_index)
        out.push_back(name);
    return out;
}

Result<const TensorView *> WeightSet::require(const std::string &name, int rank) const
{
    const TensorView *view = find(name);
    // An indexed name without a view means its read failed, so the stored read error is returned
    // instead of "no tensor".
    if (!view && contains(name))
        return readFailure().error();
    if (!view)
        return Error::make(QStringLiteral("The model has no tensor \"%1\".").arg(QString::fromStdString(name)),
                           QStringLiteral("safetensors"));
    if (rank >= 0 && view->rank() != rank)
        return Error::make(QStringLiteral("The tensor \"%1\" has %2 dimensions, expected %3.")
                               .arg(QString::fromStdString(name))
                               .arg(view->rank())
                               .arg(rank),
                           QStringLiteral("safetensors"));
    return view;
}

void WeightSet::releasePages(const TensorView &tensor) const
{
    for (const auto &file : m_files)
        if (file->releasePages(tensor))
            return;
}

Result<std::vector<float>> WeightSet::loadFloat(const std::string &name) const
{
    auto view = require(name);
    if (!view)
        return view.error();
    std::vector<float> out(std::size_t(view.value()->numel()));
    if (!toFloat(*view.value(), out.data()))
        return Error::make(QStringLiteral("The tensor \"%1\" is not a float tensor.").arg(QString::fromStdString(name)),
                           QStringLiteral("safetensors"));
    return out;
}

Status writeSafetensors(const std::string &path, const std::vector<TensorView> &tensors,
                        const std::map<std::string, std::string> &metadata)
{
    nlohmann::json header = nlohmann::json::object();
    if (!metadata.empty())
        header["__metadata__"] = metadata;
    // Offsets run without gaps in the order given: tensors of 12 and 8 bytes get [0, 12] and [12,
    // 20]. The JSON object sorts its names, so the header's order may differ from the data's.
    std::size_t offset = 0;
    for (const auto &t : tensors) {
        if (t.bytes != std::size_t(t.numel()) * dtypeSize(t.dtype))
            return fail(path, "tensor \"" + t.name + "\" has a byte size that does not match its shape");
        header[t.name] = {{"dtype", std::string(dtypeName(t.dtype))}, {"shape", t.shape},
                          {"data_offsets", {offset, offset + t.bytes}}};
        offset += t.bytes;
    }
    std::string text = header.dump();
    // The spaces count towards the stored length and are legal after JSON: 61 characters become
    // 64.
    while ((text.size() + 8) % 8 != 0)  // data starts 8-byte aligned
        text += ' ';
    // The target is replaced by a rename once the data is complete, so a failed write leaves an
    // existing file as it was.
    const std::string temp = path + ".partial";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return fail(path, std::string("cannot create: ") + std::strerror(errno));
    unsigned char len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = static_cast<unsigned char>((uint64_t(text.size()) >> (8 * i)) & 0xff);
    bool ok = std::fwrite(len, 1, 8, f) == 8 && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    for (const auto &t : tensors) {
        if (!ok)
            break;
        ok = t.bytes == 0 || std::fwrite(t.data, 1, t.bytes, f) == t.bytes;
    }
    // fclose stands first so that it runs after a failed write too; buffered bytes may also fail
    // only here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail(path, "cannot write the file");
    }
    return Status::success();
}

bool toFloat(const TensorView &tensor, float *out)
{
    const auto n = std::size_t(tensor.numel());
    switch (tensor.dtype) {
    case DType::F32:
        if (n > 0)  // an empty tensor's float copy may have no storage at all
            std::memcpy(out, tensor.data, n * sizeof(float));
        return true;
    case DType::F16:
        f16ToF32(tensor.as<uint16_t>(), out, n);
        return true;
    case DType::BF16:
        bf16ToF32(tensor.as<uint16_t>(), out, n);
        return true;
    default:
        return false;
    }
}

std::vector<float> toFloat(const TensorView &tensor)
{
    std::vector<float> out(std::size_t(tensor.numel()));
    // An empty result therefore means either an unsupported dtype or a tensor without elements.
    if (!toFloat(tensor, out.data()))
        out.clear();
    return out;
}

}  // namespace sorvin::inference
