// What unpack reads from an image about the create run that made it: which
// databases were boot databases and under which option, the card base and
// the flags the header fields need, the kind of every token, and the
// attribute bits of each database file.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "ops/build.h"
#include "ops/operations.h"
#include "ops/unpack.h"
#include "support/run_tool.h"

namespace {

// Start address of the block every image here is built into. Offsets are added to it: the token
// area below starts at 0x10C00000 + 0x4000 - 0x200 = 0x10C03E00.
constexpr uint32_t kBlock = 0x10C00000;

// A reset code whose jump lands on byte 12 (2 + 0x0A).
Bytes resetCode() { return ::resetCode(0x0A, 16); }

// Fields other than name and resources keep their defaults; a case that needs attribute bits sets
// them on the returned spec.
DatabaseSpec withResources(const std::string& name, std::vector<ResourceSpec> resources) {
    DatabaseSpec d;
    d.name = name;
    d.resources = std::move(resources);
    return d;
}

// The resource type and number steer the choice of roles, so the cases combine these four: three
// of type 'boot' with different numbers, and one of type 'code' that marks nothing as a boot
// database.
const ResourceSpec kReset{fcc("boot"), 10000, resetCode()};
const ResourceSpec kHalCode{fcc("boot"), 19000, pattern(6)};
const ResourceSpec kHalCode2{fcc("boot"), 19100, pattern(6)};
const ResourceSpec kPlain{fcc("code"), 1, pattern(5)};

// Builds an image in process from settings a case fills in, loads it as
// unpack finds it, and reads it.
class UnpackPlan {
public:
    ScratchDir dir;
    // A deque because push_back leaves existing elements where they are. In a vector, growth would
    // move the strings and the c_str() pointers already stored in the settings would dangle.
    std::deque<std::string> paths;  // settings refer to these names
    BuildRequest settings;

    // The count of earlier files makes each name unique (db0.vdb, db1.vdb, and so on). The
    // returned pointer is valid only as long as this object, so the settings must not outlive it.
    const char* file(const DatabaseSpec& desc) {
        const std::string name = "db" + std::to_string(paths.size()) + (desc.resource ? ".vrs" : ".vdb");
        dir.write(name, buildDatabaseFile(desc));
        paths.push_back(dir.file(name));
        return paths.back().c_str();
    }
    // All tokens share one type, so a check can tell them apart only by their order. The length
    // must fit 16 bits, and no check is made that the table has room.
    void token(bool pointer, const Bytes& data) {
        TokenEntry& t = settings.tokenTable.entries[size_t(settings.tokenTable.tokenCount++)];
        t.isPointer = pointer;
        t.type = fcc("tokn");
        t.data = data;
        t.length = uint16_t(data.size());
    }

    // Call this last, once the case has filled in its settings. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failed step the later ones
    // still run and may report follow-on failures.
    RebuildPlan plan() {
        settings.romBlockSize = 0x4000;
        settings.chZCrDate = true;
        // The area takes the last 0x200 bytes of the 0x4000-byte block, and is set up only when
        // there are tokens, so other cases keep the default offset and size.
        if (settings.tokenTable.tokenCount != 0) {
            settings.cardHeader.readOnlyParmsOffset = kBlock + 0x4000 - 0x200;
            settings.tokenAreaMaxSize = 0x200;
        }
        RomImage built;
        CollectedDiagnostics diag;
        EXPECT_EQ(buildImage(settings, built, diag), 0) << diag.collected;
        dir.write("x.bin", Bytes(built.data.begin(), built.data.end()));

        // A fresh request, so that nothing the case set can reach the plan except through the
        // image file.
        BuildRequest loaded;
        RomImage image;
        RebuildPlan plan;
        EXPECT_EQ(loadImageInto(loaded, image, dir.file("x.bin").c_str(), diag), 0) << diag.collected;
        EXPECT_EQ(planRebuild(readLoadedImage(loaded, image), plan, diag), 0) << diag.collected;
        // One collector serves build, load and planning, so this also catches a message from a
        // step that returned 0.
        EXPECT_EQ(diag.collected, "");
        return plan;
    }
};

std::vector<DatabaseRole> roles(const RebuildPlan& plan) {
    std::vector<DatabaseRole> r;
    for (const UnpackDatabase& db : plan.databases) r.push_back(db.role);
    return r;
}

std::vector<bool> pointers(const RebuildPlan& plan) {
    std::vector<bool> r;
    for (const UnpackToken& t : plan.tokens) r.push_back(t.pointer);
    return r;
}

using DR = DatabaseRole;

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. An ASSERT inside check leaves only that lambda.
struct ChoiceCase {
    const char* name;
    std::function<void(UnpackPlan&)> build;
    std::function<void(const RebuildPlan&)> check;
};

const ChoiceCase kChoices[] = {
    {"BootDatabaseWithoutBootResourcesIsAPlainDatabase",
     [](UnpackPlan& u) { u.settings.romBootDB = u.file(withResources("Boot", {kPlain})); },
     [](const RebuildPlan& p) {
         // The file was passed as the boot database, but its only resource is of type 'code', so
         // the image gives no reason to call it one.
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romDB}));
         EXPECT_EQ(p.cardBase, 0x10000000u);  // nothing fixes it: the default
     }},
    {"HalDatabaseAloneComesBackAsTheBootDatabase",
     [](UnpackPlan& u) { u.settings.romHalDB = u.file(withResources("HAL", {kReset})); },
     [](const RebuildPlan& p) { EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB})); }},
    {"BootAndHalWhoseFirstWordFixesTheBase",
     [](UnpackPlan& u) {
         // Differs from the default 0x10000000, so the check passes only if the base was recovered
         // from the image.
         u.settings.cardBase = 0x20000000;
         u.settings.romBootDB = u.file(withResources("Boot", {kReset}));
         u.settings.romHalDB = u.file(withResources("HAL", {kHalCode}));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB, DR::romHalDB}));
         EXPECT_EQ(p.cardBase, 0x20000000u);
     }},
    {"BootAndSecondHalLeaveTheBaseFree",
     [](UnpackPlan& u) {
         // Built with a base other than the default, yet the plan is expected to hold 0x10000000:
         // with these databases nothing in the image depends on the base, and the default takes
         // its place.
         u.settings.cardBase = 0x20000000;
         u.settings.romBootDB = u.file(withResources("Boot", {kReset}));
         u.settings.romVornHalDB = u.file(withResources("HAL2", {kHalCode}));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB, DR::romVornHalDB}));
         EXPECT_EQ(p.cardBase, 0x10000000u);
     }},
    {"AllThreeBootOptions",
     [](UnpackPlan& u) {
         u.settings.romBootDB = u.file(withResources("Boot", {kReset}));
         u.settings.romHalDB = u.file(withResources("HAL", {kHalCode}));
         u.settings.romVornHalDB = u.file(withResources("HAL2", {kHalCode2}));
         // Carries the same boot resource as the HAL database but was given as a plain one, so
         // having such a resource must not be enough for a boot role.
         u.settings.romDBNames.push_back(u.file(withResources("App", {kHalCode})));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB, DR::romHalDB, DR::romVornHalDB, DR::romDB}));
     }},
    // The second build of -autoSize computes the first header word from the
    // reset vector the first build left, when the boot database has no reset
    // code: only -autoSize gives that again.
    {"FirstBuildVectorNeedsAutoSize",
     [](UnpackPlan& u) {
         u.settings.autoSize = true;
         u.settings.cardHeader.hdrVersion = 3;
         u.settings.romBootDB = u.file(withResources("Boot", {kPlain}));
         u.settings.romHalDB = u.file(withResources("HAL", {kReset}));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB, DR::romHalDB}));
         EXPECT_TRUE(p.autoSize);
         EXPECT_EQ(p.cardBase, 0x10000000u);
     }},
    {"WithoutAutoSizeTheSameDatabasesNeedNone",
     [](UnpackPlan& u) {
         // The counterpart of the case above: same databases and header version, but built once,
         // so the plan must not ask for autoSize.
         u.settings.cardHeader.hdrVersion = 3;
         u.settings.romBootDB = u.file(withResources("Boot", {kPlain}));
         u.settings.romHalDB = u.file(withResources("HAL", {kReset}));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB, DR::romHalDB}));
         EXPECT_FALSE(p.autoSize);
         EXPECT_EQ(p.cardBase, 0x10000000u);
     }},
    {"ResetVectorRelativeToTheBaseFixesIt",
     [](UnpackPlan& u) {
         u.settings.cardBase = 0x20000000;
         u.settings.chReset0 = true;
         u.settings.romBootDB = u.file(withResources("Boot", {kReset}));
     },
     [](const RebuildPlan& p) {
         EXPECT_TRUE(p.chReset0);
         EXPECT_EQ(p.cardBase, 0x20000000u);
     }},
    {"MissingSecondHalCodeFieldMeansWexaHal",
     [](UnpackPlan& u) {
         u.settings.romWexaHal = true;
         u.settings.romBootDB = u.file(withResources("Boot", {kHalCode2, kHalCode}));
     },
     [](const RebuildPlan& p) {
         EXPECT_EQ(roles(p), (std::vector<DR>{DR::romBootDB}));
         EXPECT_TRUE(p.romWexaHal);
     }},
    {"PointerTokensFixAFreeBase",
     [](UnpackPlan& u) {
         u.settings.cardBase = 0x30000000;
         u.token(false, {1, 2, 3, 4});  // four bytes, but no address in the area
         u.token(true, pattern(9));
         u.token(false, Bytes(7, 'x'));
         u.token(true, {});
         u.token(true, pattern(4));
     },
     [](const RebuildPlan& p) {
         // The image stores a pointer token as a four-byte address, so kinds and the lengths 9, 0
         // and 4 cannot come from the record's own length. The empty token shows that a pointer
         // without data must still be recognised as one.
         EXPECT_EQ(pointers(p), (std::vector<bool>{false, true, false, true, true}));
         EXPECT_EQ(p.cardBase, 0x30000000u);
         ASSERT_EQ(p.tokens.size(), 5u);
         EXPECT_EQ(p.tokens[1].length, 9u);
         EXPECT_EQ(p.tokens[3].length, 0u);
         EXPECT_EQ(p.tokens[4].length, 4u);
     }},
    {"RomAtEndReversesTheHeaderOrder",
     [](UnpackPlan& u) {
         u.settings.romAtEnd = true;
         u.settings.romDBNames = {u.file(withResources("B", {kPlain})), u.file(withResources("A", {kPlain}))};
     },
     [](const RebuildPlan& p) {
         EXPECT_TRUE(p.romAtEnd);
         ASSERT_EQ(p.databases.size(), 2u);
         // B was given first and must be listed first, although its header lies behind that of A.
         EXPECT_GT(p.databases[0].headerPos, p.databases[1].headerPos);
     }},
};

class UnpackChoices : public ::testing::TestWithParam<ChoiceCase> {};

// The object stays alive through the check, which keeps the scratch directory and the path strings
// in place while the plan is examined.
TEST_P(UnpackChoices, AsTheImageTellsThem) {
    UnpackPlan u;
    GetParam().build(u);
    GetParam().check(u.plan());
}

INSTANTIATE_TEST_SUITE_P(Unpack, UnpackChoices, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// Read-only and copy prevention come from the import for all databases or
// none: where they differ, each file carries its own bit.
TEST(UnpackAttributes, FilesCarryTheBitsTheImportDoesNotGive) {
    struct Case {
        const char* name;
        bool noForceReadOnly, copyPrevention;
        std::vector<uint16_t> fileBits;  // of the input files
        bool expectNoForce, expectCopyPrevention;
        std::vector<uint16_t> unpackedBits;
    };
    // Bit 0x0040 follows copyPrevention and bit 0x0002 read-only. In the first case only the
    // second file has 0x0040, so it stays in that file: 0x0040 becomes 0x0041. In the second the
    // option covers all, so no file carries it. Bit 0x0001 is in every expected value though no
    // input sets it.
    const Case cases[] = {
        {"forced read-only", false, false, {0x0000, 0x0040}, false, false, {0x0001, 0x0041}},
        {"copy prevention for all", false, true, {0x0000, 0x0002}, false, true, {0x0001, 0x0001}},
        {"mixed read-only", true, false, {0x0002, 0x0000}, true, false, {0x0003, 0x0001}},
        {"mixed both", true, false, {0x0042, 0x0000}, true, false, {0x0043, 0x0001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so files and settings of one case do not reach the next.
        UnpackPlan u;
        u.settings.noForceReadOnly = c.noForceReadOnly;
        u.settings.copyPrevention = c.copyPrevention;
        for (uint16_t bits : c.fileBits) {
            DatabaseSpec d = withResources("DB " + std::to_string(bits), {kPlain});
            d.attributes = bits;
            u.settings.romDBNames.push_back(u.file(d));
        }
        const RebuildPlan p = u.plan();
        EXPECT_EQ(p.noForceReadOnly, c.expectNoForce);
        EXPECT_EQ(p.copyPrevention, c.expectCopyPrevention);
        // Must stop the test on a mismatch, since the loop indexes unpackedBits by the plan's
        // database count.
        ASSERT_EQ(p.databases.size(), c.unpackedBits.size());
        for (size_t i = 0; i < p.databases.size(); ++i)
            EXPECT_EQ(fileAttributes(p, p.databases[i].attributes), c.unpackedBits[i]) << i;
    }
}

}  // namespace
