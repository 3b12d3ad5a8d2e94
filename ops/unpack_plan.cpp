// Unpack's reading of an image: the import order of its databases, which of
// them were boot databases, the card base and the flags its header fields
// need, its tokens with their kind, and what no command line can give it.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "format/boot_hooks.h"
#include "format/database.h"
#include "format/database_image.h"
#include "format/heap.h"
#include "format/lists.h"
#include "format/reader.h"
#include "format/token_area.h"
#include "ops/settings.h"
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
// free chunk without data where its firstFree points.
void readHeap(const Rom& rom, RebuildPlan& plan) {
    if (rom.heaps.empty() || rom.heaps.front().state != HeapState::found) return;
    const Heap& heap = rom.heaps.front();
    plan.heapPos = heap.at.pos;
    plan.heapSize = heap.size;
    plan.autoSized = heap.firstFreeChunk && heap.firstFreeChunk->isFree() &&
                     heap.firstFreeChunk->size == kChunkHeaderSize;
}

// The databases the directory lists, in its order. A database whose header
// does not lie in the image ends the plan; so does a directory list that
// cannot be followed, once the lists before it are read.
int readDirectory(const Rom& rom, RebuildPlan& plan, std::vector<UnpackDatabase>& found, Diagnostics& diag) {
    for (size_t i = 0; i < rom.directory.lists.size(); ++i) {
        const RecordList& list = rom.lists[rom.directory.lists[i]];
        if (i == 0)
            plan.directoryPos = list.header.pos;
        else
            plan.moreDirectoryLists.push_back(list.header.pos);
        for (const DirectoryEntry& entry : rom.directoryEntriesOf(list)) {
            const Database* database = databaseOfEntry(rom, entry, diag);
            if (!database) return 1;
            found.push_back({database->header.pos, uint32_t(entry.database), 0, DatabaseRole::romDB});
        }
    }
    const ChainEnd& end = rom.directory.end;
    if (end.kind == ChainEnd::end) return 0;
    return reportListFault(end.kind == ChainEnd::loop ? ListFault::loop : ListFault::outside, "database directory",
                           end.at, diag);
}

// A new image's directory is the first chunk allocated: at the bottom of the
// heap, or with -romAtEnd at its top. Database headers follow it from the
// same end, one import after the other, so their positions give the import
// order: rising from the bottom, falling from the top.
void orderImports(RebuildPlan& plan, std::vector<UnpackDatabase> databases) {
    const uint32_t bottomDirectory = plan.heapPos + kHeapHeaderSize + kChunkHeaderSize;
    plan.romAtEnd = plan.heapSize != 0 && plan.directoryPos != bottomDirectory;
    std::stable_sort(databases.begin(), databases.end(), [&](const UnpackDatabase& a, const UnpackDatabase& b) {
        return plan.romAtEnd ? a.headerPos > b.headerPos : a.headerPos < b.headerPos;
    });
    const auto same = [](const UnpackDatabase& a, const UnpackDatabase& b) { return a.headerPos == b.headerPos; };
    if (std::adjacent_find(databases.begin(), databases.end(), same) != databases.end())
        plan.notes.push_back("the database directory lists a database twice");
    if (!plan.moreDirectoryLists.empty())
        plan.notes.push_back("the database directory is in " + std::to_string(plan.moreDirectoryLists.size() + 1) +
                             " record lists; a rebuild writes one");
    plan.databases = std::move(databases);
}

// ---- Tokens -----------------------------------------------------------------

// The records of the token area as they stand: each record's type, length,
// data and the address its four bytes may hold, the first byte behind the
// terminator and the first byte from there on that is not 0xFF fill.
struct StoredTokens {
    struct Record {
        FourCharCode type = 0;
        uint32_t length = 0;
        uint32_t dataPos = 0;
        uint32_t address = 0;
    };
    std::vector<Record> records;
    uint32_t end = 0;
    uint32_t fillEnd = 0;
    uint32_t areaEnd = 0;
};

// What no command line can give a record: a zero byte in its type, a pad
// byte that is not 0xFF.
void noteTokenRecord(const Rom& rom, const Token& token, size_t index, RebuildPlan& plan) {
    const FourCharCode type = token.type;
    if ((type >> 24) == 0 || ((type >> 16) & 0xFF) == 0 || ((type >> 8) & 0xFF) == 0 || (type & 0xFF) == 0)
        plan.notes.push_back("token " + std::to_string(index) +
                             " has a zero byte in its type, which no command-line word can hold");
    const uint32_t pad = token.dataPos + token.length;
    if (pad & 1) {
        const std::span<const uint8_t> padByte = rom.range(pad, 1);
        if (!padByte.empty() && padByte[0] != 0xFF)
            plan.notes.push_back("the pad byte behind token " + std::to_string(index) + " is not 0xFF");
    }
}

// The records as a table takes them; more than a table holds, or no
// terminator, is noted and the rest of the area left to the comparison.
void readTokenRecords(const Rom& rom, RebuildPlan& plan, StoredTokens& stored) {
    const TokenFacts& facts = rom.tokens;
    stored.areaEnd = stored.end = stored.fillEnd = uint32_t(rom.bytes.size());
    const size_t capacity = size_t(TokenTable::kCapacity);
    for (size_t i = 0; i < facts.tokens.size() && i < capacity; ++i) {
        const Token& token = facts.tokens[i];
        stored.records.push_back({token.type, token.length, token.dataPos, token.address});
        noteTokenRecord(rom, token, i, plan);
    }
    if (facts.tokens.size() > capacity || (facts.tokens.size() == capacity && facts.end == TokenRecord::cut)) {
        plan.notes.push_back("the token area holds more tokens than a table takes (31)");
    } else if (facts.end == TokenRecord::terminator) {
        stored.end = facts.endPos + kTokenTerminatorSize;
        stored.fillEnd = facts.fillEnd;
    } else {
        plan.notes.push_back("the token area has no end marker");
    }
}

// The tokens with their kind under card base `base`. Pointer data lies at
// the top of the area, the first pointer token's at its very end and each
// further one's just below the one before, so a record of four bytes is a
// pointer token when its address names the next place down where such data
// can start. True when the tokens then account for every byte of the area
// that is not 0xFF fill.
bool tokensUnder(const StoredTokens& stored, uint32_t romBlockOffset, uint32_t base,
                 std::vector<UnpackToken>& tokens) {
    tokens.clear();
    uint32_t top = stored.areaEnd;
    for (const StoredTokens::Record& record : stored.records) {
        UnpackToken token{record.type, false, record.dataPos, record.length};
        if (record.length == kTokenAddressSize) {
            const uint32_t data = record.address - base - romBlockOffset;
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
std::vector<BootResource> bootResources(const Rom& rom, const Database& database) {
    std::vector<BootResource> found;
    if (!database.isResource()) return found;
    const DatabaseLists lists = databaseLists(rom, database);
    if (lists.end != ChainEnd::end) return found;
    for (const ListView& list : lists.lists) {
        for (const Entry& entry : list.entries) {
            const std::optional<BootField> field = bootFieldOf(entry.type, entry.id);
            if (!field) continue;
            const Block block = rom.block(entry.dataID);
            if (block.fault != Block::none) return {};
            found.push_back({*field, block.data.pos, block.length});
        }
    }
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
    const Rom& rom;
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
                    const uint8_t* code = rom.bytes.data() + r.dataPos;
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
std::vector<uint32_t> freeBasesOf(const Rom& rom, const StoredTokens& stored) {
    std::vector<uint32_t> bases = {kDefaultCardBase, rom.placement.cardBase};
    for (size_t i = stored.records.size(); i-- > 0;)
        if (stored.records[i].length == kTokenAddressSize)
            bases.push_back(stored.records[i].address - rom.romBlockOffset - stored.fillEnd);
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
                  uint32_t romBlockOffset, RebuildPlan& plan) {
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
            if (tokensUnder(stored, romBlockOffset, candidate, plan.tokens)) {
                base = candidate;
                break;
            }
    }
    assignRoles(plan, fallback.choice.value_or(BootChoice{}));
    plan.cardBase = base;
    tokensUnder(stored, romBlockOffset, base, plan.tokens);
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
void chooseBoot(const Rom& rom, RebuildPlan& plan, const StoredTokens& stored) {
    BootAnalysis boot{plan, rom, rom.romBlockOffset, {}};
    const int available = int(std::min<size_t>(3, plan.databases.size()));
    for (int i = 0; i < available; ++i)
        boot.resources.push_back(bootResources(rom, rom.databases[plan.databases[size_t(i)].database]));

    const std::vector<uint32_t> freeBases = freeBasesOf(rom, stored);
    auto fits = [&](uint32_t base) { return tokensUnder(stored, rom.romBlockOffset, base, plan.tokens); };
    auto confirmed = [&](uint32_t base) {
        return base == kDefaultCardBase || base == rom.placement.cardBase ||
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
    takeFallback(fallback, freeBases, stored, rom.romBlockOffset, plan);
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

void noteHeaderFields(const Rom& rom, RebuildPlan& plan) {
    const CardHeader& card = plan.card;
    noteTextField(plan, card.name, 31, "the card name");
    noteTextField(plan, card.manuf, 31, "the manufacturer name");
    noteTextField(plan, card.romVersionString, 32, "the ROM version text");
    noteTextField(plan, plan.store.name, 31, "the ROM store name");
    if (card.checksumBytes == 0 && card.checksumValue != 0)
        plan.notes.push_back("checksumValue holds a value but checksumBytes is 0; no option sets it");
    if (card.creationDate != plan.store.creationDate)
        plan.notes.push_back("the two headers hold different creation dates");

    // The RAM block list is one entry, written also when there is no block;
    // the reader reads that one entry when numRAMBlocks is 0 too.
    if (rom.ramBlocks.empty()) return;
    const RamBlock& block = rom.ramBlocks.front();
    if (card.numRAMBlocks == 1) {
        plan.ramBlock = true;
        plan.ramBlockOffset = block.offset;
        plan.ramBlockSize = block.size;
    } else if (block.offset != 0 || block.size != 0) {
        plan.notes.push_back("the RAM block list holds a block but numRAMBlocks is 0");
    }
}

// Read-only and copy prevention are set by the import for every database or
// for none; where the image's databases differ, each file carries its own bit.
void chooseAttributes(RebuildPlan& plan, const Rom& rom) {
    bool allReadOnly = !plan.databases.empty(), allCopyPrevented = !plan.databases.empty();
    for (UnpackDatabase& db : plan.databases) {
        db.attributes = rom.databases[db.database].attributes;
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

int planRebuild(const Rom& rom, RebuildPlan& plan, Diagnostics& diag) {
    plan.card = rom.card;
    plan.store = rom.store;
    plan.cardHdrOffset = rom.romBlockOffset;
    plan.romBlockSize = uint32_t(rom.bytes.size());
    plan.tokenAreaMaxSize = rom.tokens.present ? rom.tokens.size : 0;
    if (plan.tokenAreaMaxSize != 0) plan.tokenAreaPos = rom.tokens.start.pos;

    readHeap(rom, plan);
    std::vector<UnpackDatabase> databases;
    if (readDirectory(rom, plan, databases, diag)) return 1;
    orderImports(plan, std::move(databases));
    chooseAttributes(plan, rom);
    noteHeaderFields(rom, plan);

    StoredTokens stored;
    if (plan.tokenAreaPos != 0) readTokenRecords(rom, plan, stored);
    chooseBoot(rom, plan, stored);
    return 0;
}
