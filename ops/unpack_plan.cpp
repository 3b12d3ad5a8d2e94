// Unpack's reading of an image: the import order of its databases, which of
// them were boot databases, the card base and the flags its header fields
// need, its tokens with their kind, and what no command line can give it.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "format/boot_hooks.h"
#include "format/database.h"
#include "format/heap.h"
#include "format/lists.h"
#include "format/token_area.h"
#include "ops/load.h"
#include "ops/unpack.h"

namespace {

constexpr uint32_t kMaxTokenData = 0xFFFF;

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// ---- The heap and the directory ---------------------------------------------

// The heap that the heap list names first. A heap that -autoSize made has a
// free chunk without data. Its chunks are walked only to name the place of
// a difference.
void readHeap(const BuildSettings& loaded, const RomImage& image, RebuildPlan& plan) {
    SilentDiagnostics quiet;
    uint32_t entries = 0, count = 0, pos = 0;
    if (locateHeapList(loaded, image, entries, count, quiet) || count == 0) return;
    if (!imageRange(image, loaded.romBlockOffset, load32(&image.data[entries]), kHeapHeaderSize, pos)) return;
    const uint32_t size = load32(&image.data[pos + kHeapSizeField]);
    if (size < kMinHeapSize || !contains(image.data.size(), pos, size)) return;
    plan.heapPos = pos;
    plan.heapSize = size;
    const uint64_t freeChunk = pos + 2 * uint64_t(load32(&image.data[pos + kFirstFreeField]));
    plan.autoSized = contains(uint64_t(pos) + size, freeChunk, kChunkHeaderSize) &&
                     image.data[freeChunk] == kFreeMark && chunkSizeAt(image, uint32_t(freeChunk)) == kChunkHeaderSize;
}

// The header positions of the databases the directory lists, in its order.
int readDirectory(const BuildSettings& loaded, const RomImage& image, RebuildPlan& plan,
                  std::vector<uint32_t>& headers, Diagnostics& diag) {
    bool first = true;
    return walkChain(image, loaded.romBlockOffset, plan.store.databaseDirID, kDirectoryEntrySize, "database directory",
                     diag, [&](const ListEntries& list) {
                         if (first)
                             plan.directoryPos = list.header;
                         else
                             plan.moreDirectoryLists.push_back(list.header);
                         first = false;
                         for (uint32_t i = 0; i < list.count; ++i) {
                             const CardOffset id = load32(&image.data[list.pos + i * kDirectoryEntrySize]);
                             uint32_t pos = 0;
                             if (!imageRange(image, loaded.romBlockOffset, id, kDatabaseFileHeaderSize, pos)) {
                                 diag.report("\nERROR: database header at 0x%08lX lies outside the image",
                                             static_cast<unsigned long>(id));
                                 return 1;
                             }
                             headers.push_back(pos);
                         }
                         return 0;
                     });
}

// A new image's directory is the first chunk allocated: at the bottom of the
// heap, or with -romAtEnd at its top. Database headers follow it from the
// same end, one import after the other, so their positions give the import
// order: rising from the bottom, falling from the top.
void orderImports(RebuildPlan& plan, std::vector<uint32_t> headers) {
    const uint32_t bottomDirectory = plan.heapPos + kHeapHeaderSize + kChunkHeaderSize;
    plan.romAtEnd = plan.heapSize != 0 && plan.directoryPos != bottomDirectory;
    std::stable_sort(headers.begin(), headers.end(),
                     [&](uint32_t a, uint32_t b) { return plan.romAtEnd ? a > b : a < b; });
    if (std::adjacent_find(headers.begin(), headers.end()) != headers.end())
        plan.notes.push_back("the database directory lists a database twice");
    if (!plan.moreDirectoryLists.empty())
        plan.notes.push_back("the database directory is in " + std::to_string(plan.moreDirectoryLists.size() + 1) +
                             " record lists; a rebuild writes one");
    for (uint32_t pos : headers) plan.databases.push_back({pos, 0, DatabaseRole::romDB});
}

// ---- Tokens -----------------------------------------------------------------

// The records of the token area as they stand: each record's type, length
// and data, the first byte behind the terminator and the first byte from
// there on that is not 0xFF fill.
struct StoredTokens {
    struct Record {
        FourCharCode type = 0;
        uint32_t length = 0;
        uint32_t dataPos = 0;
    };
    std::vector<Record> records;
    uint32_t end = 0;
    uint32_t fillEnd = 0;
    uint32_t areaEnd = 0;
};

// A record is read as the token reader reads it; more than a table holds, or
// no terminator, is noted and the rest of the area left to the comparison.
void readTokenRecords(RebuildPlan& plan, const RomImage& image, StoredTokens& stored) {
    const uint8_t* bytes = image.data.data();
    const uint32_t areaEnd = image.length();
    stored.areaEnd = stored.end = stored.fillEnd = areaEnd;
    uint32_t pos = plan.tokenAreaPos;
    for (;;) {
        if (!contains(areaEnd, pos, 4)) break;
        const FourCharCode type = load32(bytes + pos);
        if (type == kTokenTerminator) {
            stored.end = pos + kTokenTerminatorSize;
            stored.fillEnd = uint32_t(std::find_if(bytes + stored.end, bytes + areaEnd,
                                                   [](uint8_t b) { return b != 0xFF; }) -
                                      bytes);
            return;
        }
        if (stored.records.size() == size_t(TokenTable::kCapacity)) {
            plan.notes.push_back("the token area holds more tokens than a table takes (31)");
            return;
        }
        if (!contains(areaEnd, pos + kTokenLengthField, 2)) break;
        const uint32_t length = load16(bytes + pos + kTokenLengthField);
        const uint32_t dataPos = pos + kTokenRecordHeaderSize;
        if (!contains(areaEnd, dataPos, length)) break;
        const uint32_t index = uint32_t(stored.records.size());
        stored.records.push_back({type, length, dataPos});
        if ((type >> 24) == 0 || ((type >> 16) & 0xFF) == 0 || ((type >> 8) & 0xFF) == 0 || (type & 0xFF) == 0)
            plan.notes.push_back("token " + std::to_string(index) +
                                 " has a zero byte in its type, which no command-line word can hold");
        pos = dataPos + length;
        if (pos & 1) {
            if (pos < areaEnd && bytes[pos] != 0xFF)
                plan.notes.push_back("the pad byte behind token " + std::to_string(index) + " is not 0xFF");
            ++pos;
        }
    }
    plan.notes.push_back("the token area has no end marker");
}

// The tokens with their kind under card base `base`. Pointer data lies at
// the top of the area, the first pointer token's at its very end and each
// further one's just below the one before, so a record of four bytes is a
// pointer token when its address names the next place down where such data
// can start. True when the tokens then account for every byte of the area
// that is not 0xFF fill.
bool tokensUnder(const StoredTokens& stored, const RomImage& image, uint32_t romBlockOffset, uint32_t base,
                 std::vector<UnpackToken>& tokens) {
    tokens.clear();
    uint32_t top = stored.areaEnd;
    for (const StoredTokens::Record& record : stored.records) {
        UnpackToken token{record.type, false, record.dataPos, record.length};
        if (record.length == kTokenAddressSize) {
            const uint32_t data = load32(&image.data[record.dataPos]) - base - romBlockOffset;
            if (data >= stored.end && data <= top && top - data <= kMaxTokenData) {
                token.pointer = true;
                token.dataPos = data;
                token.length = top - data;
                top = data;
            }
        }
        tokens.push_back(token);
    }
    return top <= stored.fillEnd;
}

// The room -autoSize gives the tokens, counted as the token area's size is.
uint32_t tokenAreaSize(const std::vector<UnpackToken>& tokens) {
    if (tokens.empty()) return 0;
    uint32_t size = kTokenTerminatorSize;
    for (const UnpackToken& t : tokens)
        size += tokenRoom(t.length, t.pointer);
    return size;
}

// ---- Boot databases ---------------------------------------------------------

// A "boot" resource whose hook sets a header field.
struct BootResource {
    BootField field = BootField::resetCode;
    uint32_t dataPos = 0;
    uint32_t length = 0;
};

// The boot resources of a resource database, in entry order. A database
// whose lists or data lie outside the image has none here: it cannot be
// written, which ends the unpack before any rebuild.
std::vector<BootResource> bootResources(const BuildSettings& loaded, const RomImage& image, uint32_t headerPos) {
    std::vector<BootResource> found;
    if (!isResourceDatabase(&image.data[headerPos])) return found;
    SilentDiagnostics quiet;
    const CardOffset firstList = cardOffsetOf(loaded.romBlockOffset, headerPos + kDatabaseHeaderSize);
    const int status = walkChain(
        image, loaded.romBlockOffset, firstList, kResourceEntrySize, "record list", quiet,
        [&](const ListEntries& list) {
            for (uint32_t i = 0; i < list.count; ++i) {
                const uint8_t* entry = &image.data[list.pos + i * kResourceEntrySize];
                const std::optional<BootField> field =
                    bootFieldOf(load32(entry + kResourceTypeField), load16(entry + kResourceIDField));
                if (!field) continue;
                uint32_t pos = 0;
                if (!imageRange(image, loaded.romBlockOffset, load32(entry + dataIDField(true)), 0, pos) ||
                    pos < kChunkHeaderSize)
                    return 1;
                const uint32_t length = chunkDataSize(image, pos);
                if (!contains(image.data.size(), pos, length)) return 1;
                found.push_back({*field, pos, length});
            }
            return 0;
        });
    if (status != 0) found.clear();
    return found;
}

// How many of the first databases were given with the boot options, which
// options, and the two flags that change what their hooks set.
struct BootChoice {
    int count = 0;        // 0 to 3 databases
    bool halRule = false;  // -romBootDB and -romHalDB both given
    bool chReset0 = false;
    bool romWexaHal = false;
    // The rule read the reset vector that the first build of -autoSize left:
    // a boot database without reset code leaves the vector as it stands.
    bool firstBuildVector = false;
};

// The header fields the boot hooks set, from the values of a new run.
struct HookFields {
    uint32_t resetVector = 0, initStack = 0, initCode[3] = {0, 0, 0}, halCode = 0, halCode2 = 0;
    bool operator==(const HookFields&) const = default;
};

HookFields imageHookFields(const RebuildPlan& plan) {
    HookFields f;
    f.resetVector = plan.card.resetVector;
    f.initStack = plan.card.initStack;
    f.initCode[0] = plan.store.initCodeOffset1;
    f.initCode[1] = plan.store.initCodeOffset2;
    f.initCode[2] = plan.store.initCodeOffset3;
    f.halCode = plan.card.halCodeOffset;
    f.halCode2 = plan.card.halCodeOffset2;
    return f;
}

struct BootAnalysis {
    const RebuildPlan& plan;
    const RomImage& image;
    uint32_t romBlockOffset;
    std::vector<std::vector<BootResource>> resources;  // of the first three databases

    CardOffset cardOffset(uint32_t pos) const { return cardOffsetOf(romBlockOffset, pos); }

    // The reset code's last resource among the first `count` databases.
    const BootResource* lastReset(int from, int count) const {
        const BootResource* last = nullptr;
        for (int i = from; i < count; ++i)
            for (const BootResource& r : resources[size_t(i)])
                if (r.field == BootField::resetCode) last = &r;
        return last;
    }

    // The card base the boot fields fix, if they fix one: the reset vector
    // under -chReset0, or the first header word that -romBootDB with
    // -romHalDB computes when no later reset code replaces it.
    std::optional<uint32_t> fixedBase(const BootChoice& c) const {
        const uint32_t hdr = romBlockOffset;
        if (const BootResource* reset = lastReset(0, c.count); c.chReset0 && reset)
            return cardOffset(reset->dataPos) - plan.card.resetVector;
        if (c.halRule && !(plan.card.hdrVersion > 3 && lastReset(1, c.count))) {
            const BootResource* bootReset = c.firstBuildVector ? lastReset(0, c.count) : lastReset(0, 1);
            const uint32_t bootVector = bootReset ? cardOffset(bootReset->dataPos) : 0;
            return bootVector - plan.card.initStack - hdr;
        }
        return std::nullopt;
    }

    // Whether the first build's vector can make a difference: -romBootDB
    // with -romHalDB, no reset code in the boot database, one in a later
    // one, and a first header word that no later reset code replaces.
    bool firstBuildVectorMatters(const BootChoice& c) const {
        return c.halRule && !lastReset(0, 1) && lastReset(1, c.count) && plan.card.hdrVersion <= 3;
    }

    // Runs the hooks as the imports would; false when a reset code would
    // fail its import.
    bool runHooks(const BootChoice& c, uint32_t base, HookFields& f) const {
        f = HookFields{};
        f.initStack = plan.card.initStack;  // stated with -chStack
        if (c.firstBuildVector) {
            const BootResource* last = lastReset(0, c.count);
            f.resetVector = c.chReset0 ? cardOffset(last->dataPos) - base : cardOffset(last->dataPos);
        }
        for (int i = 0; i < c.count; ++i) {
            for (const BootResource& r : resources[size_t(i)]) {
                const CardOffset offset = cardOffset(r.dataPos);
                switch (r.field) {
                case BootField::resetCode: {
                    f.resetVector = c.chReset0 ? offset - base : offset;
                    const uint8_t* code = &image.data[r.dataPos];
                    if (r.length < kResetJumpSize || !startsWithResetJump(code)) return false;
                    const uint32_t target = resetJumpTarget(code);
                    if (target < kMinResetTarget || target > r.length) return false;
                    if (plan.card.hdrVersion > 3) f.initStack = r.dataPos + target;
                    break;
                }
                case BootField::initCode1: f.initCode[0] = offset; break;
                case BootField::initCode2: f.initCode[1] = offset; break;
                case BootField::initCode3: f.initCode[2] = offset; break;
                case BootField::halCode: f.halCode = r.dataPos; break;
                case BootField::halCode2:
                    if (!c.romWexaHal) f.halCode2 = r.dataPos;
                    break;
                }
            }
            if (i == 0 && c.halRule) f.initStack = f.resetVector - base - romBlockOffset;
        }
        return true;
    }
};

// The options of the boot databases, by their count and whether the rule of
// -romBootDB with -romHalDB applies.
void assignRoles(RebuildPlan& plan, const BootChoice& c) {
    static constexpr DatabaseRole kWithRule[] = {DatabaseRole::romBootDB, DatabaseRole::romHalDB,
                                                 DatabaseRole::romVornHalDB};
    static constexpr DatabaseRole kWithoutRule[] = {DatabaseRole::romBootDB, DatabaseRole::romVornHalDB};
    for (int i = 0; i < c.count; ++i)
        plan.databases[size_t(i)].role = c.halRule || c.count == 1 ? kWithRule[i] : kWithoutRule[i];
    plan.chReset0 = c.chReset0;
    plan.romWexaHal = c.romWexaHal;
    plan.autoSize = c.firstBuildVector;
    if (c.firstBuildVector)
        plan.remarks.push_back("-autoSize: the first header word was computed from the reset vector of the first"
                               " of its two builds, which no other option gives");
}

// The card bases to try when the boot fields fix none: the default, the
// loaded image's, and those under which a token record of four bytes names
// the first byte behind the fill as its data, last record first.
std::vector<uint32_t> freeBasesOf(const BuildSettings& loaded, const RomImage& image, const StoredTokens& stored) {
    std::vector<uint32_t> bases = {kDefaultCardBase, loaded.cardBase};
    for (size_t i = stored.records.size(); i-- > 0;)
        if (stored.records[i].length == kTokenAddressSize)
            bases.push_back(load32(&image.data[stored.records[i].dataPos]) - loaded.romBlockOffset - stored.fillEnd);
    return bases;
}

// The first choice that gives the image's boot fields, though under its card
// base the tokens leave bytes of the area unaccounted for.
struct Fallback {
    std::optional<BootChoice> choice;
    uint32_t base = kDefaultCardBase;
    bool fixed = false;  // the boot fields fix the base
};

// Takes the fallback when no choice accounts for the whole token area, or,
// when there is none, no boot databases under the first free card base the
// tokens fit; notes why.
void takeFallback(const Fallback& fallback, const std::vector<uint32_t>& freeBases, const StoredTokens& stored,
                  const RomImage& image, uint32_t romBlockOffset, RebuildPlan& plan) {
    uint32_t base = fallback.base;
    if (fallback.choice && fallback.fixed) {
        plan.notes.push_back("the token area holds bytes that no token's data accounts for under the card base " +
                             hex32(base) + " that the boot fields give");
    } else if (fallback.choice) {
        plan.notes.push_back("the token area holds bytes that no token's data accounts for");
    } else {
        plan.notes.push_back("the reset vector " + hex32(plan.card.resetVector) +
                             " and the header fields of boot resources come from no choice of boot databases,"
                             " -chReset0, -romWexaHal and -base");
        for (uint32_t candidate : freeBases)
            if (tokensUnder(stored, image, romBlockOffset, candidate, plan.tokens)) {
                base = candidate;
                break;
            }
    }
    assignRoles(plan, fallback.choice.value_or(BootChoice{}));
    plan.cardBase = base;
    tokensUnder(stored, image, romBlockOffset, base, plan.tokens);
}

// Chooses the boot databases, -chReset0, -romWexaHal and the card base: the
// simplest choice whose hooks give the image's boot fields and under whose
// card base the tokens account for the token area. Fewer boot databases come
// first (a boot database without boot resources changes nothing), then
// -romBootDB with -romHalDB before other pairs, and the flags unset. The
// rule of -romBootDB with -romHalDB turns any first header word into some
// card base, so a choice whose base only the boot fields fix is taken at
// first only when that base is the default, the loader's, or one that
// pointer tokens confirm; the others wait for a second round. A card base
// that nothing fixes is the default, else the loader's, else one that the
// lowest pointer data gives.
void chooseBoot(const BuildSettings& loaded, const RomImage& image, RebuildPlan& plan, const StoredTokens& stored) {
    BootAnalysis boot{plan, image, loaded.romBlockOffset, {}};
    const int available = int(std::min<size_t>(3, plan.databases.size()));
    for (int i = 0; i < available; ++i)
        boot.resources.push_back(bootResources(loaded, image, plan.databases[size_t(i)].headerPos));

    const std::vector<uint32_t> freeBases = freeBasesOf(loaded, image, stored);
    auto fits = [&](uint32_t base) { return tokensUnder(stored, image, loaded.romBlockOffset, base, plan.tokens); };
    auto confirmed = [&](uint32_t base) {
        return base == kDefaultCardBase || base == loaded.cardBase ||
               std::any_of(plan.tokens.begin(), plan.tokens.end(), [](const UnpackToken& t) { return t.pointer; });
    };

    const HookFields wanted = imageHookFields(plan);
    struct Roles {
        int count;
        bool halRule;
    };
    static constexpr Roles kRoles[] = {{0, false}, {1, false}, {2, true}, {2, false}, {3, true}};
    Fallback fallback;
    for (bool firstRound : {true, false}) {
        for (const Roles& roles : kRoles) {
            if (roles.count > available) continue;
            for (bool chReset0 : {false, true}) {
                for (int variant = 0; variant < 4; ++variant) {
                    const BootChoice c{roles.count, roles.halRule, chReset0, (variant & 1) != 0, variant >= 2};
                    if (c.firstBuildVector && !(plan.autoSized && boot.firstBuildVectorMatters(c))) continue;
                    const std::optional<uint32_t> fixed = boot.fixedBase(c);
                    HookFields f;
                    if (!boot.runHooks(c, fixed.value_or(0), f) || !(f == wanted)) continue;
                    const std::vector<uint32_t> bases = fixed ? std::vector<uint32_t>{*fixed} : freeBases;
                    for (uint32_t base : bases) {
                        if (!fits(base) || (firstRound && fixed && !confirmed(base))) continue;
                        if (c.firstBuildVector && tokenAreaSize(plan.tokens) != plan.tokenAreaMaxSize) continue;
                        assignRoles(plan, c);
                        plan.cardBase = base;
                        return;
                    }
                    if (!fallback.choice) fallback = {c, bases.front(), fixed.has_value()};
                }
            }
        }
    }
    takeFallback(fallback, freeBases, stored, image, loaded.romBlockOffset, plan);
}

// ---- Header fields ----------------------------------------------------------

// Notes for a text field that an option cannot state whole.
void noteTextField(RebuildPlan& plan, const char (&field)[32], size_t maxLength, const char* what) {
    const size_t length = textFieldLength(field);
    if (length > maxLength)
        plan.notes.push_back(std::string(what) + " has " + std::to_string(length) + " characters; its option takes " +
                             std::to_string(maxLength));
    for (size_t i = length; i < sizeof field; ++i)
        if (field[i] != 0) {
            plan.notes.push_back(std::string(what) + " holds bytes behind its terminating zero");
            break;
        }
}

void noteHeaderFields(const RomImage& image, RebuildPlan& plan) {
    const CardHeader& card = plan.card;
    noteTextField(plan, card.name, 31, "the card name");
    noteTextField(plan, card.manuf, 31, "the manufacturer name");
    noteTextField(plan, card.romVersionString, 32, "the ROM version text");
    noteTextField(plan, plan.store.name, 31, "the ROM store name");
    if (card.checksumBytes == 0 && card.checksumValue != 0)
        plan.notes.push_back("checksumValue holds a value but checksumBytes is 0; no option sets it");
    if (card.creationDate != plan.store.creationDate)
        plan.notes.push_back("the two headers hold different creation dates");

    // The RAM block list is one entry, written also when there is no block.
    uint32_t listPos = 0;
    if (card.numRAMBlocks == 1) {
        plan.ramBlock = imageRange(image, plan.cardHdrOffset, card.blockListOffset, kRamBlockEntrySize, listPos);
        if (plan.ramBlock) {
            plan.ramBlockOffset = load32(&image.data[listPos]);
            plan.ramBlockSize = load32(&image.data[listPos + 4]);
        }
    } else if (imageRange(image, plan.cardHdrOffset, card.blockListOffset, kRamBlockEntrySize, listPos) &&
               (load32(&image.data[listPos]) != 0 || load32(&image.data[listPos + 4]) != 0)) {
        plan.notes.push_back("the RAM block list holds a block but numRAMBlocks is 0");
    }
}

// Read-only and copy prevention are set by the import for every database or
// for none; where the image's databases differ, each file carries its own bit.
void chooseAttributes(RebuildPlan& plan, const RomImage& image) {
    bool allReadOnly = !plan.databases.empty(), allCopyPrevented = !plan.databases.empty();
    for (UnpackDatabase& db : plan.databases) {
        db.attributes = load16(&image.data[db.headerPos + kDbAttributes]);
        allReadOnly = allReadOnly && (db.attributes & kAttrReadOnly);
        allCopyPrevented = allCopyPrevented && (db.attributes & kAttrCopyPrevention);
    }
    plan.noForceReadOnly = !plan.databases.empty() && !allReadOnly;
    plan.copyPrevention = allCopyPrevented;
}

}  // namespace

std::string textFieldWord(const char (&field)[32], size_t maxLength) {
    return std::string(field, std::min(textFieldLength(field), maxLength));
}

uint16_t fileAttributes(const RebuildPlan& plan, uint16_t imageAttributes) {
    uint16_t attributes = imageAttributes;
    if (!plan.noForceReadOnly) attributes &= uint16_t(~kAttrReadOnly);
    if (plan.copyPrevention) attributes &= uint16_t(~kAttrCopyPrevention);
    return attributes;
}

int planRebuild(const BuildSettings& loaded, const RomImage& image, RebuildPlan& plan, Diagnostics& diag) {
    getCardHeader(image.data.data(), plan.card);
    getStoreHeader(image.data.data() + kCardHeaderSize, plan.store);
    plan.cardHdrOffset = loaded.cardHdrOffset;
    plan.romBlockSize = image.length();
    plan.tokenAreaMaxSize = loaded.tokenAreaMaxSize;
    if (plan.tokenAreaMaxSize != 0) plan.tokenAreaPos = imagePtr(loaded.romBlockOffset, plan.card.readOnlyParmsOffset);

    readHeap(loaded, image, plan);
    std::vector<uint32_t> headers;
    if (readDirectory(loaded, image, plan, headers, diag)) return 1;
    orderImports(plan, std::move(headers));
    chooseAttributes(plan, image);
    noteHeaderFields(image, plan);

    StoredTokens stored;
    if (plan.tokenAreaPos != 0) readTokenRecords(plan, image, stored);
    chooseBoot(loaded, image, plan, stored);
    return 0;
}
