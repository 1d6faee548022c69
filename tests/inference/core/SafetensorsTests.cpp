// Safetensors: reading what the writer wrote, dtype conversion, and refusing malformed, special
// or changing files with an error instead of reading outside the data or waiting.

#include "inference/core/Half.h"
#include "inference/core/ModelFile.h"
#include "inference/core/Safetensors.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace sorvin::inference;

namespace {

TensorView view(const std::string &name, DType type, std::vector<int64_t> shape, const void *data)
{
    TensorView v;
    v.name = name;
    v.dtype = type;
    v.shape = std::move(shape);
    v.data = data;
    v.bytes = std::size_t(v.numel()) * dtypeSize(type);
    return v;
}

// A file of one f32 tensor "w" holding 0, 1, 2, ...: its values, or none where it could not be written.
std::vector<float> writeRamp(const std::string &path, std::size_t n)
{
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = float(i);
    if (!writeSafetensors(path, {view("w", DType::F32, {int64_t(n)}, values.data())}).ok())
        values.clear();
    return values;
}

void writeRaw(const std::string &path, const std::string &header, std::size_t dataBytes)
{
    std::ofstream out(path, std::ios::binary);
    const uint64_t len = header.size();
    for (int i = 0; i < 8; ++i)
        out.put(char((len >> (8 * i)) & 0xff));
    out << header << std::string(dataBytes, '\0');
}

}  // namespace

TEST(Safetensors, ReadsBackTensorsOfEveryDTypeAsFloatsWhereTheyAreFloats)
{
    QTemporaryDir dir;
    const std::vector<float> f32{1.5f, -2.0f, 3.25f, 0.0f, 1e-3f, -7.0f};
    std::vector<uint16_t> f16, bf16;
    for (float v : f32) {
        f16.push_back(f32ToF16(v));
        bf16.push_back(f32ToBf16(v));
    }
    const std::vector<uint32_t> u32{1, 2, 0xffffffffu};
    const std::string path = dir.filePath("a.safetensors").toStdString();
    ASSERT_TRUE(writeSafetensors(path, {view("w.f32", DType::F32, {2, 3}, f32.data()),
                                        view("w.f16", DType::F16, {6}, f16.data()),
                                        view("w.bf16", DType::BF16, {3, 2}, bf16.data()),
                                        view("codes", DType::U32, {3}, u32.data())},
                                {{"format", "mlx"}})
                    .ok());
    auto set = WeightSet::openFolder(dir.path().toStdString());
    ASSERT_TRUE(set.ok()) << set.error().description.toStdString();
    for (const char *name : {"w.f32", "w.f16", "w.bf16"}) {
        auto values = set.value().loadFloat(name);
        ASSERT_TRUE(values.ok());
        for (std::size_t i = 0; i < f32.size(); ++i)
            EXPECT_NEAR(values.value()[i], f32[i], std::fabs(f32[i]) * 4e-3 + 1e-6) << name << " " << i;
    }
    const TensorView *codes = set.value().find("codes");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->dtype, DType::U32);
    EXPECT_EQ(codes->shape, std::vector<int64_t>{3});
    EXPECT_EQ(codes->as<uint32_t>()[2], 0xffffffffu);
    EXPECT_FALSE(set.value().loadFloat("codes").ok());
    EXPECT_FALSE(set.value().require("w.f32", 1).ok());
    EXPECT_TRUE(set.value().require("w.f32", 2).ok());
    EXPECT_FALSE(set.value().require("missing").ok());
}

TEST(Safetensors, RefusesMalformedFiles)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        std::string header;
        std::size_t dataBytes;
    } cases[] = {
        {"not json", "{nope", 0},
        {"offsets beyond the data", R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8},
        {"size disagrees with shape", R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,16]}})", 16},
        {"reversed offsets", R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 16},
        {"unknown dtype", R"({"t":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", 1},
        {"negative dimension", R"({"t":{"dtype":"U8","shape":[-1],"data_offsets":[0,1]}})", 1},
        {"overflowing shape", R"({"t":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})", 4},
        {"missing fields", R"({"t":{"dtype":"F32"}})", 0},
    };
    for (const auto &c : cases) {
        const std::string path = dir.filePath(QString::fromUtf8(c.name) + ".safetensors").toStdString();
        writeRaw(path, c.header, c.dataBytes);
        auto file = SafetensorsFile::open(path);
        EXPECT_FALSE(file.ok()) << c.name;
    }
    // A header length larger than the file.
    const std::string path = dir.filePath("short.safetensors").toStdString();
    {
        std::ofstream out(path, std::ios::binary);
        const char len[8] = {char(0xff), char(0xff), 0, 0, 0, 0, 0, 0};
        out.write(len, 8);
        out << "{}";
    }
    EXPECT_FALSE(SafetensorsFile::open(path).ok());
    EXPECT_FALSE(SafetensorsFile::open(dir.filePath("absent.safetensors").toStdString()).ok());
    EXPECT_FALSE(WeightSet::openFolder(dir.filePath("empty-folder").toStdString()).ok());
}

// An odd-sized u8 tensor leaves the f16 tensor after it on an odd offset; reading it in place
// was a misaligned load.
TEST(Safetensors, ATensorOffItsAlignmentIsReadFromAnAlignedCopy)
{
    auto file = SafetensorsFile::open(SORVIN_SOURCE_DIR "/tests/fixtures/fuzz/safetensors/misaligned-f16.safetensors");
    ASSERT_TRUE(file.ok()) << file.error().description.toStdString();
    const TensorView *w = file.value()->find("w");
    ASSERT_TRUE(w);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w->data) % alignof(uint16_t), 0u);
    EXPECT_EQ(toFloat(*w), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(file.value()->find("flag")->as<uint8_t>()[0], 7);
}

TEST(Safetensors, AnEmptyFloatTensorLoadsAsNoFloats)
{
    auto set = WeightSet::openFiles({SORVIN_SOURCE_DIR "/tests/fixtures/fuzz/safetensors/empty-f32.safetensors"});
    ASSERT_TRUE(set.ok()) << set.error().description.toStdString();
    auto values = set.value().loadFloat("empty");
    ASSERT_TRUE(values.ok());
    EXPECT_TRUE(values.value().empty());
}

// A model file cut short after it was opened (a download replacing it, a disk filling up) used
// to be mapped, and reading a tensor past the new end killed the program with SIGBUS.
TEST(Safetensors, AFileCutShortWhileOpenGivesAnErrorNotAFault)
{
    QTemporaryDir dir;
    std::vector<float> big(1 << 16, 0.5f), small{1.0f, 2.0f};
    const std::string path = dir.filePath("model.safetensors").toStdString();
    ASSERT_TRUE(writeSafetensors(path, {view("small", DType::F32, {2}, small.data()),
                                        view("big", DType::F32, {int64_t(big.size())}, big.data())})
                    .ok());
    auto set = WeightSet::openFiles({path});
    ASSERT_TRUE(set.ok());
    ASSERT_TRUE(set.value().find("small"));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
    EXPECT_EQ(set.value().find("big"), nullptr);
    const auto required = set.value().require("big");
    ASSERT_FALSE(required.ok());
    EXPECT_NE(required.error().description.toStdString().find("ended early"), std::string::npos)
        << required.error().description.toStdString();
    EXPECT_FALSE(set.value().readFailure().ok());
    // What was read before stays readable: it is the file object's own memory.
    EXPECT_EQ(set.value().find("small")->as<float>()[1], 2.0f);
}

// Pages handed back once a converted copy replaced a tensor are read again if it is wanted again.
TEST(Safetensors, ReleasedPagesAreReadAgainWhenTheTensorIsFoundAgain)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("model.safetensors").toStdString();
    const std::vector<float> values = writeRamp(path, 1 << 16);
    ASSERT_FALSE(values.empty());
    auto file = SafetensorsFile::open(path);
    ASSERT_TRUE(file.ok());
    const TensorView *w = file.value()->find("w");
    ASSERT_TRUE(w);
    EXPECT_TRUE(file.value()->releasePages(*w));
    w = file.value()->find("w");
    ASSERT_TRUE(w);
    EXPECT_EQ(toFloat(*w), values);
}

namespace {

// Pages of the file's bytes [offset, offset + bytes) that the system holds in its cache.
std::size_t cachedPages(const std::string &path, std::size_t offset, std::size_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    const auto size = std::size_t(lseek(fd, 0, SEEK_END));
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t first = (offset + page - 1) / page, last = (offset + bytes) / page;
    std::vector<unsigned char> resident(size / page + 1);
    mincore(map, size, resident.data());
    munmap(map, size);
    std::size_t n = 0;
    for (std::size_t i = first; i < last; ++i)
        n += resident[i] & 1;
    return n;
}

}  // namespace

// A tensor read into the file object's memory is not also left in the system's cache: a model of
// gigabytes would otherwise be held twice while it loads and push other programs' files out.
TEST(Safetensors, AReadTensorLeavesNoCopyInTheSystemsCache)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("model.safetensors").toStdString();
    const std::vector<float> values = writeRamp(path, 1 << 20);
    ASSERT_FALSE(values.empty());
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        fsync(fd);  // written back, so its cached pages can be let go
        std::vector<char> all(values.size() * 4 + 4096);
        (void)!read(fd, all.data(), all.size());
        const bool cached = cachedPages(path, 0, values.size() * 4) > 0;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const bool dropped = cachedPages(path, 0, values.size() * 4) == 0;
        close(fd);
        if (!cached || !dropped)
            GTEST_SKIP() << "this file system's cache does not let pages go on advice (tmpfs)";
    }
    // Read through the cache first, as any earlier reader of the file would have left it.
    {
        std::ifstream warm(path, std::ios::binary);
        std::vector<char> all(values.size() * 4 + 4096);
        warm.read(all.data(), std::streamsize(all.size()));
    }
    ASSERT_GT(cachedPages(path, 0, values.size() * 4), 0u);
    auto file = SafetensorsFile::open(path);
    ASSERT_TRUE(file.ok());
    const TensorView *w = file.value()->find("w");
    ASSERT_TRUE(w);
    EXPECT_EQ(toFloat(*w), values);
    EXPECT_EQ(cachedPages(path, std::filesystem::file_size(path) - w->bytes, w->bytes), 0u);
}

// A FIFO in a model folder blocked the load that opened it for good; a link to a device, a
// folder or a socket is no model file either. Each is refused at once.
TEST(ModelFiles, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("model.safetensors").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir.filePath("config.json").toStdString();
    std::filesystem::create_symlink("/dev/zero", device);
    const std::string folder = dir.filePath("tokenizer.json").toStdString();
    std::filesystem::create_directory(folder);
    const std::string socketPath = dir.filePath("s.safetensors").toStdString();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    for (const std::string &path : {fifo, device, folder, socketPath}) {
        EXPECT_FALSE(ModelFile::open(path).ok()) << path;
        EXPECT_FALSE(readModelText(path, QStringLiteral("file")).ok()) << path;
    }
    EXPECT_FALSE(SafetensorsFile::open(fifo).ok());
    EXPECT_FALSE(WeightSet::openFolder(dir.path().toStdString()).ok());
    ::close(sock);

    // A regular file through a link is read; beyond the limit it is not.
    const std::string text = dir.filePath("real.json").toStdString();
    std::ofstream(text) << "{\"a\": 1}";
    const std::string link = dir.filePath("linked.json").toStdString();
    std::filesystem::create_symlink(text, link);
    ASSERT_TRUE(readModelText(link, QStringLiteral("file")).ok());
    EXPECT_EQ(readModelText(link, QStringLiteral("file")).value(), "{\"a\": 1}");
    EXPECT_FALSE(readModelText(link, QStringLiteral("file"), 4).ok());
}

TEST(Half, ConvertsExactlyIncludingSubnormalsAndSpecials)
{
    struct Case {
        uint16_t bits;
        float value;
    } cases[] = {
        {0x0000, 0.0f}, {0x8000, -0.0f}, {0x3c00, 1.0f}, {0xc000, -2.0f}, {0x7bff, 65504.0f},
        {0x0001, 5.9604645e-8f}, {0x03ff, 6.0975552e-5f}, {0x0400, 6.1035156e-5f}, {0x7c00, INFINITY},
        {0x3555, 0.33325195f},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f16ToF32(c.bits), c.value) << std::hex << c.bits;
        EXPECT_EQ(f32ToF16(c.value), c.bits) << c.value;
    }
    EXPECT_TRUE(std::isnan(f16ToF32(0x7e00)));
    EXPECT_EQ(f32ToF16(1e6f), 0x7c00);          // beyond the range: infinity
    EXPECT_EQ(f32ToF16(2.9802322e-8f), 0x0000);  // half of the smallest subnormal rounds to even
    EXPECT_EQ(f32ToBf16(1.0f), 0x3f80);
    EXPECT_EQ(bf16ToF32(0xc0a0), -5.0f);
    EXPECT_EQ(f32ToBf16(1.00390625f), 0x3f80);  // halfway rounds to even
    std::vector<uint16_t> bulk{0x3c00, 0x0001, 0xc000, 0x7bff, 0x3555, 0x0400, 0x8000, 0x03ff, 0x3800};
    std::vector<float> out(bulk.size());
    f16ToF32(bulk.data(), out.data(), bulk.size());
    for (std::size_t i = 0; i < bulk.size(); ++i)
        EXPECT_EQ(out[i], f16ToF32(bulk[i]));
    bf16ToF32(bulk.data(), out.data(), bulk.size());
    for (std::size_t i = 0; i < bulk.size(); ++i)
        EXPECT_EQ(out[i], bf16ToF32(bulk[i]));
}
