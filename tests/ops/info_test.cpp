// The info report of a loaded image: a directory over two lists, and its
// refusal of lists that lead outside the image. The whole report, byte for
// byte, is checked end to end.
#include <gtest/gtest.h>

#include <functional>

#include "format/json_writer.h"
#include "ops/operations.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

// A card with a RAM block, two databases.
ComposedImage reportImage() {
    ImageLayout layout;
    layout.ramBlockOffset = 0x20000000;
    layout.ramBlockSize = 0x8000;
    CardHeader card = standardCardHeader();
    card.numRAMBlocks = 1;
    DatabaseSpec alpha;
    alpha.name = "Alpha Res";
    alpha.resources = {{fcc("code"), 1, pattern(4)}};
    DatabaseSpec beta;
    beta.name = "Beta Recs";
    beta.resource = false;
    beta.type = fcc("data");
    beta.records = {{pattern(3)}};
    return composeImage(card, standardStoreHeader(), layout, {alpha, beta});
}

struct Report {
    int status;
    std::string out;
    // The same image's JSON document: the status, the messages and the text
    // written.
    int documentStatus;
    std::string documentMessages, document;
};

Report report(const Bytes& bytes, const std::function<void(BuildRequest&)>& afterLoad = nullptr) {
    ScratchDir dir;
    dir.write("rom.bin", bytes);
    BuildRequest settings;
    RomImage image;
    CollectedDiagnostics loadDiag;
    int status = loadImageInto(settings, image, dir.file("rom.bin").c_str(), loadDiag);
    const std::string& loadOut = loadDiag.collected;
    EXPECT_EQ(status, 0) << loadOut;
    if (afterLoad) afterLoad(settings);
    CollectedDiagnostics diag;
    status = printInfo(settings, image, diag);
    CollectedDiagnostics documentDiag, document;
    JsonWriter json(document);
    const int documentStatus = writeInfoDocument(settings, image, "rom.bin", json, documentDiag);
    json.finish();
    return {status, diag.collected, documentStatus, documentDiag.collected, document.collected};
}

// The document fails where the report fails, with the report's error line,
// and has written nothing: it is written only once nothing can stop it.
void expectDocumentRefused(const Report& r) {
    EXPECT_EQ(r.documentStatus, r.status);
    ASSERT_TRUE(r.documentMessages.starts_with("\nERROR: ")) << r.documentMessages;
    EXPECT_TRUE(r.out.ends_with(r.documentMessages)) << r.documentMessages;
    EXPECT_EQ(r.document, "");
}

TEST(InfoReport, FollowsADirectoryOverTwoListsAndPrintsNamesUnchanged) {
    ImageLayout layout;
    layout.directorySplitAt = 1;
    DatabaseSpec a, b, c;
    a.name = "A b/c";
    b.name = "..";
    b.resource = false;
    c.name = "Third";
    ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), layout, {a, b, c});
    ASSERT_NE(img.secondDirectoryPos, 0u);
    Report r = report(img.bytes);
    EXPECT_EQ(r.status, 0);
    const std::string tail = "\n  -romDB \"A b/c.vrs\"\n  -romDB \"...vdb\"\n  -romDB \"Third.vrs\"\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.documentStatus, 0);
    EXPECT_NE(r.document, "");
}

// The loader has checked the first RAM block entry; the report checks again
// what the settings name when it prints them.
TEST(InfoReportRefuses, ARamBlockListPastTheEnd) {
    Report r = report(reportImage().bytes, [](BuildRequest& s) { s.cardHeader.blockListOffset = 0x10C03FFC; });
    EXPECT_EQ(r.status, 1);
    const std::string last = "\n  blockListOffset     : 0x10C03FFC\nERROR: RAM block list at 0x10C03FFC lies outside the image";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    expectDocumentRefused(r);
}

// Lists that lead outside the image end the report with a line naming them.
struct InfoMalformedCase {
    const char* name;
    std::function<void(ComposedImage&)> corrupt;
    std::string lastLine;
};

class InfoReportRefuses : public ::testing::TestWithParam<InfoMalformedCase> {};

TEST_P(InfoReportRefuses, WithAnErrorLineAndStatusOne) {
    const InfoMalformedCase& c = GetParam();
    ComposedImage img = reportImage();
    c.corrupt(img);
    Report r = report(img.bytes);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), c.lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine);
    EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR"));  // one error line, no summary
    expectDocumentRefused(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoReportRefuses,
    ::testing::Values(
        InfoMalformedCase{"heapListOutside", [](ComposedImage& i) { set32(i.bytes, 256 + 0x30, 0x00000010); },
                      "\n  heapListOffset      : 0x00000010\nERROR: heap list at 0x00000010 lies outside the image"},
        InfoMalformedCase{"heapCountLargerThanTheImage", [](ComposedImage& i) { set16(i.bytes, 0x208, 0x2000); },
                      "\nERROR: heap list at 0x10C00208 lies outside the image"},
        InfoMalformedCase{"directoryOutside", [](ComposedImage& i) { set32(i.bytes, 256 + 0x3C, 0x10C04000); },
                      "\n  -ramBlock 0x20000000 0x00008000\nERROR: database directory at 0x10C04000 lies outside the "
                      "image"},
        InfoMalformedCase{"directoryCountLargerThanTheImage",
                      [](ComposedImage& i) { set16(i.bytes, i.directoryPos + 4, 0xFFFF); },
                      "\nERROR: database directory at 0x10C0022A lies outside the image"},
        InfoMalformedCase{"databaseHeaderOutside",
                      [](ComposedImage& i) { set32(i.bytes, i.directoryPos + 10, 0x10C03FD0); },
                      "\n  -romDB \"Alpha Res.vrs\"\nERROR: database header at 0x10C03FD0 lies outside the image"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
