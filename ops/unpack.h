// Unpack's parts: what an image tells of the create run that made it, and
// the comparison of a rebuild with the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/headers.h"
#include "format/image.h"
#include "format/reader.h"
#include "ops/operations.h"

// The option a database is imported with. The three boot options import
// their database, in this order, before every -romDB, and let its "boot"
// resources set header fields.
enum class DatabaseRole { romBootDB, romHalDB, romVornHalDB, romDB };

// One database of the image, in import order.
struct UnpackDatabase {
    uint32_t headerPos = 0;  // image position of its header chunk's data
    uint32_t database = 0;   // its index in Rom::databases
    uint16_t attributes = 0;
    DatabaseRole role = DatabaseRole::romDB;
};

// One ROM token as the token area holds it.
struct UnpackToken {
    FourCharCode type = 0;
    bool pointer = false;
    uint32_t dataPos = 0;  // image position of its data
    uint32_t length = 0;
};

// Everything a create command line needs to build the image again, as far as
// the image tells it, and what no command line can give it (`notes`).
struct RebuildPlan {
    CardHeader card{};       // the image's headers, host order
    RomStoreHeader store{};
    uint32_t cardBase = 0;
    uint32_t cardHdrOffset = 0;  // also the ROM block's offset
    uint32_t romBlockSize = 0;
    uint32_t tokenAreaMaxSize = 0;
    bool ramBlock = false;
    uint32_t ramBlockOffset = 0, ramBlockSize = 0;

    bool autoSized = false;  // the heap has no free space, as -autoSize leaves it
    bool autoSize = false;   // the rebuild needs -autoSize all the same
    bool romAtEnd = false;
    bool chReset0 = false;
    bool romWexaHal = false;
    bool noForceReadOnly = false;
    bool copyPrevention = false;

    std::vector<UnpackDatabase> databases;  // import order
    std::vector<UnpackToken> tokens;        // table order

    // Where things lie in the image, to name the place of a difference.
    uint32_t heapPos = 0, heapSize = 0;     // heapSize 0: the heap is not known
    uint32_t directoryPos = 0;              // data of the first directory list
    std::vector<uint32_t> moreDirectoryLists;  // data of the lists that continue it
    uint32_t tokenAreaPos = 0;              // 0: no token area

    std::vector<std::string> notes;
    // Why the command line says what it says where that is not plain.
    std::vector<std::string> remarks;
};

// Reads from the image's facts what its create run was. Fails, with its
// error line, only when the database directory cannot be followed.
int planRebuild(const Rom& rom, RebuildPlan& plan, Diagnostics& diag);

// The word an option takes for a 32-byte text field: its text up to the
// first zero byte, at most `maxLength` characters.
std::string textFieldWord(const char (&field)[32], size_t maxLength);

// The attribute bits a database file gets so that the rebuild's import gives
// the image's bits.
uint16_t fileAttributes(const RebuildPlan& plan, uint16_t imageAttributes);

// How a rebuild compares with the image: the number of differing bytes and
// the first of them.
struct Comparison {
    uint64_t differing = 0;
    uint32_t first = 0;
};
Comparison compareImages(std::span<const uint8_t> image, std::span<const uint8_t> rebuilt);

// A chunk of a database: the position of its data and the database's index
// in the plan. The chunk holds one of its blocks, or a record list that
// continues its entries (`list`).
struct DataOwner {
    uint32_t dataPos = 0;
    size_t database = 0;
    bool list = false;
};
// Lines naming the parts of the image in which the rebuild differs, in
// image order, each once, a few at most ("further places" after the last
// when there are more). `names[i]` is the file name of plan.databases[i];
// `rom` is read with its chunk tables.
std::vector<std::string> differingPlaces(const Rom& rom, const RebuildPlan& plan,
                                         const std::vector<std::string>& names, const std::vector<DataOwner>& owners,
                                         std::span<const uint8_t> rebuilt);

// How the rebuild compares with the image, as unpack tells it.
struct RebuildVerdict {
    std::string summary;               // the result line, without its line end
    std::vector<std::string> reasons;  // one line each
    bool lineFails = false;            // the create command line itself fails
    Comparison comparison;             // of the rebuilt image, unless the line fails
    bool identical() const { return !lineFails && comparison.differing == 0; }
};

// A file unpack wrote, in the order written.
struct UnpackedFile {
    enum Kind : uint8_t { database, token, script };
    Kind kind = database;
    std::string name;  // its name in the directory
    uint64_t bytes = 0;
    size_t item = 0;   // a database's index in plan.databases, a token's in plan.tokens
};

// What unpack did: the plan it wrote from, the files, the words of
// rebuild.sh's command line after the program ("-op" "create" ... "-o"
// "image.bin", a file named as in the directory), and the verdict.
struct Unpacked {
    RebuildPlan plan;
    std::vector<UnpackedFile> files;
    std::vector<std::string> createLine;
    RebuildVerdict verdict;
};

// Unpacks the image as unpackImage does, without telling the verdict:
// `out` holds what was done. 0, or 1 with the failure reported.
int unpackInto(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Unpacked& out,
               Diagnostics& diag);
