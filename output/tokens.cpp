// The helpers of the token options: type words, hex text and resources taken
// out of resource database files.
#include <cstdio>
#include <cstring>
#include <new>

#include "output/output.h"
#include "store/store.h"

namespace {

// Value of one hexadecimal digit, or -1. Locale-independent on purpose: a
// token's bytes must not depend on the environment the tool runs in.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void printResourceLine(const char* before, FourCharCode type) {
    std::printf("%s", before);
    printFourCharCode(type);
}

// Looks the resource up in a file already read; prints the failing step's
// message. `data` is left empty on failure.
int findResource(const std::vector<uint8_t>& file, const char* path, FourCharCode type, uint16_t id,
                 std::vector<uint8_t>& data) {
    DatabaseFile db;
    if (parseDatabaseFile(file.data(), uint32_t(file.size()), path, db) != 0) return 1;
    if (!db.isResource) {
        std::printf("\nERROR: %s not a resource database", path);
        return 1;
    }
    for (uint32_t i = 0; i < db.entries.size(); ++i) {
        const uint8_t* entry = db.entry(i);
        if (load32(entry) != type || load16(entry + 4) != id) continue;
        // parseDatabaseFile has placed every block inside the file.
        const FileBlock& block = db.entries[i];
        try {
            data.assign(db.bytes + block.offset, db.bytes + block.offset + block.length);
        } catch (const std::bad_alloc&) {
            std::printf("\nERROR: Out of memory");
            return 1;
        }
        return 0;
    }
    printResourceLine("\nERROR: Resource ", type);
    std::printf(", id %d not found", int(id));
    return 1;
}

}  // namespace

int typeFromWord(const char* word, FourCharCode& type) {
    // Only characters of the word may go into a type, so a short word has
    // nothing to fill the missing bytes with.
    if (std::strlen(word) < 4) {
        std::printf("\nERROR: Token type '%s' must have at least 4 characters", word);
        return 1;
    }
    type = load32(reinterpret_cast<const uint8_t*>(word));
    return 0;
}

int parseHexString(const char* text, uint8_t* out) {
    for (const char* p = text; *p; p += 2) {
        int high = hexValue(p[0]);
        int low = hexValue(p[1]);  // the terminating zero when the count is odd
        if (high < 0 || low < 0) return -1;
        *out++ = uint8_t(high << 4 | low);
    }
    return 0;
}

int readResource(const char* path, FourCharCode type, uint16_t id, std::vector<uint8_t>& data) {
    std::vector<uint8_t>().swap(data);
    std::vector<uint8_t> file;
    int status = readWholeFile(path, file);
    if (status == 0) status = findResource(file, path, type, id, data);
    if (status != 0) {
        std::vector<uint8_t>().swap(data);
        printResourceLine("\nERROR: Could not read in resource ", type);
        std::printf(" from file '%s'", path);
    }
    return status;
}
