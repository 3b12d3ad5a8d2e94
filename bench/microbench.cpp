// Microbenchmarks: crc16 over an image, heapAlloc of many small chunks, and
// the import of one record database (read and checked, or from the cache).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/crc16.h"
#include "format/database.h"
#include "format/diagnostics.h"
#include "format/heap.h"
#include "format/image.h"
#include "ops/build.h"
#include "ops/settings.h"

namespace {

constexpr uint32_t kBlockBase = 0x10C00000;
constexpr uint32_t kImageSize = 0x00FF0000;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

void Crc16(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::vector<uint8_t> data = randomBytes(length + 1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(crc16(data.data() + 1, length, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(Crc16)->Arg(64)->Arg(4096)->Arg(16 << 20);

// Allocations of 1 to 64 bytes, alternating ends, as an import of many small
// records makes them.
void HeapAlloc(benchmark::State& state) {
    RomImage image;
    image.data.assign(kImageSize, 0);
    SilentDiagnostics diag;
    constexpr int kChunks = 20000;
    for (auto _ : state) {
        RomHeap heap;
        heapInit(image, heap, kHeapPos, kImageSize - kHeapPos, diag);
        for (int i = 0; i < kChunks; ++i) {
            uint32_t dataPos = 0;
            heapAlloc(image, heap, uint32_t(1 + i % 64), kOwnerData, i % 16 == 0, dataPos, diag);
            benchmark::DoNotOptimize(dataPos);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunks);
}
BENCHMARK(HeapAlloc);

// A record database of 400 records of 16 to 200 bytes with an application
// info block, laid out as database files are: header, entries, two zero
// bytes, then the blocks with no gaps.
std::vector<uint8_t> recordDatabase() {
    constexpr uint32_t kRecords = 400, kAppInfo = 300;
    std::mt19937 random(7);
    std::vector<uint32_t> lengths(kRecords);
    for (uint32_t& length : lengths) length = 16 + random() % 185;
    std::vector<uint8_t> file(kDatabaseFileHeaderSize + kRecords * kRecordEntrySize + 2, 0);
    std::snprintf(reinterpret_cast<char*>(file.data()), 32, "Bench Records");
    uint32_t offset = uint32_t(file.size());
    store32(&file[kDbAppInfoID], offset);
    store32(&file[kDbType], fourCC("DATA"));
    store32(&file[kDbCreator], fourCC("Bnch"));
    store16(&file[kDatabaseHeaderSize + kListCountField], uint16_t(kRecords));
    offset += kAppInfo;
    for (uint32_t i = 0; i < kRecords; ++i) {
        store32(&file[kDatabaseFileHeaderSize + i * kRecordEntrySize], offset);
        offset += lengths[i];
    }
    const std::vector<uint8_t> body = randomBytes(offset - file.size(), 3);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Arg 0: the file is read and checked (a build); arg 1: it comes from the
// first build's image (the second build of -autoSize).
void ImportDatabase(benchmark::State& state) {
    const bool second = state.range(0) != 0;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "glimber_microbench.vdb";
    {
        const std::vector<uint8_t> file = recordDatabase();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    BuildRequest request;
    request.romBlockOffset = request.cardHdrOffset = kBlockBase;
    request.romBlockSize = 1 << 20;
    request.autoSize = second;
    RomImage image;
    image.data.assign(request.romBlockSize, 0);
    BuildState build(request, image);
    SilentDiagnostics diag;
    CardOffset databaseID = 0;
    if (second) {
        heapInit(image, build.heap, kHeapPos, request.romBlockSize - kHeapPos, diag);
        if (importDatabase(request, build, path.c_str(), false, databaseID, diag) != 0)
            state.SkipWithError("import");
        beginSecondBuild(build.cache, image);
        image.data.assign(request.romBlockSize, 0);
    }
    for (auto _ : state) {
        build.heap = RomHeap{};
        heapInit(image, build.heap, kHeapPos, request.romBlockSize - kHeapPos, diag);
        build.cache.next = 0;
        if (importDatabase(request, build, path.c_str(), false, databaseID, diag) != 0)
            state.SkipWithError("import");
    }
    if (second) endSecondBuild(build.cache);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(ImportDatabase)->Arg(0)->Arg(1);

}  // namespace
