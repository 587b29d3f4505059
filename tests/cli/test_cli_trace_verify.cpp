// trace and verify: the calls between host and filter as text, and the
// check that a restored position repeats its chunk.
#include <gtest/gtest.h>

#include "cli_support.h"

namespace dedo::cli {
namespace {

// Runs the trace and verify commands on small documents and compares what they print. The first
// two tests fix the text of a trace, once whole and once by selected lines. The other two try
// verify from both sides: it must pass on sound documents however they are chunked, and must
// report a filter that loses part of a saved position. Much of the expected text is exact, so a
// change in the calls or their layout shows up here.
TEST(Trace, ShowsTheOneEventExampleCallByCall) {
    TempDir dir;
    dir.Write("one.dedo", "<begin_tag type=\"MAIL_TO\"/>Bob<end_tag/>");
    Result r = Dedo({"trace", "one.dedo"}, InDir(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    // The document is 27 bytes of begin tag, 3 of text and 10 of end tag, 40 in all, which returns
    // as got 0x28 in the first read. The heading is compared only up to the library, which differs
    // between builds.
    const std::string head = "# trace of one.dedo: 40 bytes, chunks chars:4096, library ";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    // From the second line on, the whole trace must match, order and alignment included. The saved
    // position is printed as raw bytes and then decoded, lowest byte first: 29000000 is resumePos
    // 0x29. The one field is numbered 0, and fieldCounter stands at 1 afterwards.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              "VwGetRtns(table, 0x1d) = table\n"
              "VwAllocProc() = proc\n"
              "VwLocalUp(0x0, &word, proc); word = 0x0\n"
              "VwSetSoRtn(0x1, char, proc)\n"
              "VwSetSoRtn(0x2, field-open, proc)\n"
              "VwSetSoRtn(0x5, break, proc)\n"
              "VwSetSoRtn(0x12, section-begin, proc)\n"
              "VwSetSoRtn(0x31, field-begin, proc)\n"
              "VwSetSoRtn(0x32, field-end, proc)\n"
              "VwSetSoRtn(0x58, chunk-begin, proc)\n"
              "VwSetSoRtn(0x5a, section-type, proc)\n"
              "VwSetSoRtn(0x61, field-id, proc)\n"
              "VwSetUser(driver, 0xd3d0, proc)\n"
              "VwStreamOpen(file, 0x0, 0x0, &info, proc) {\n"
              "  file seek(0x0, 0x0) = 0\n"
              "} = 0; info[1] = 0x14b00000\n"
              "VwStreamSection(0x0, proc) {\n"
              "  18 section-begin(0x0, 0x0, 0x0) = 0\n"
              "  90 section-type(0x14b00000) = 0\n"
              "} = 0\n"
              "VwStreamRead(0x0, proc) {\n"
              "  file seek(0x0, 0x0) = 0\n"
              "  88 chunk-begin(0x1, 0x0) = 0                   # chunk 1\n"
              "  file tell(&pos) = 0, pos 0x0\n"
              "  file read(&buf, 0x800, &got) = 0, got 0x28\n"
              "  97 field-id(0x1366a) = 0\n"
              "  2 field-open(0x1) = 0\n"
              "  49 field-begin(0x290004, 0x0, &0x1366a) = 0    # field 0 begins: MAIL_TO\n"
              "  1 char(0x42) = 0                               # 'B'\n"
              "  1 char(0x6f) = 0                               # 'o'\n"
              "  1 char(0x62) = 0                               # 'b'\n"
              "  50 field-end(0x290004, 0x0) = 0                # field 0 ends\n"
              "  file tell(&pos) = 0, pos 0x28\n"
              "  file read(&buf, 0x800, &got) = 0, got 0x0\n"
              "  5 break(0x2, 0x0) = -1                         # final break\n"
              "} = -1\n"
              "VwGetData(&save, proc); save = 29000000 27000000 0100 0000 01000000 (resumePos 0x29, "
              "tagEndPos 0x27, flags 0x1, elementSet 0x0, fieldCounter 0x1)\n"
              "VwStreamClose(0x0, proc) = file\n"
              "VwFreeProc(proc)\n");
}

TEST(Trace, ShowsWhereEachChunkEnds) {
    TempDir dir;
    // The two line feeds each end a chunk, so a third chunk follows that has only the final break
    // left. The bytes C3 A9 are one character and must arrive as the single call char(0xe9).
    const std::string f = dir.Write("a.dedo", "a\n\xC3\xA9\n");
    Result r = Dedo({"trace", "--chunk", "every", f});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each text is looked for together with its line feed, so nothing may follow it on its line,
    // while its start is left open. The result 1 belongs to a read stopped at a chunk's end, -1 to
    // the last one.
    for (const char *line : {"  5 break(0x1, 0x0) = 1                          # line break, chunk ends",
                             "  1 char(0xe9) = 0                               # U+00E9 '\xC3\xA9'",
                             "  88 chunk-begin(0x1, 0x0) = 0                   # chunk 3",
                             "} = 1", "} = -1"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
}

// In the boundary document 2040 letters and a line feed put the tag at offset 2041. It is 27 bytes
// long, so the first 7 lie in one 2048-byte read and the rest in the next.
TEST(Verify, PassesOnEveryExampleAtSeveralChunkSizes) {
    TempDir dir;
    std::vector<std::string> docs = Examples();
    // Without this check a missing examples directory would go unnoticed, since the documents
    // added below would still pass.
    ASSERT_FALSE(docs.empty());
    // Beside the examples: a tag across the 2048-byte buffer boundary, marks
    // that do not pair, and a document without any break.
    docs.push_back(dir.Write("boundary.dedo", std::string(2040, 'x') + "\n<begin_tag type=\"MAIL_CC\"/>c<end_tag/>\n" +
                                                  std::string(3000, 'y') + "</p>\nz\n"));
    // An end comes before any begin, MAIL_TO is begun twice with one end between them and the next
    // field, and MAIL_BCC is still open when the document ends.
    docs.push_back(dir.Write("unpaired.dedo", "<end_tag/>\n<begin_tag type=\"MAIL_TO\"/>a\n<begin_tag type=\"MAIL_TO\"/>"
                                              "b\n<end_tag/>\n<begin_tag type=\"MAIL_BCC\"/>open\n"));
    docs.push_back(dir.Write("nobreak.dedo", "one long line without a break"));
    for (const char *how : {"every", "chars:1", "chars:64", "chars:4096", "random:1", "random:2024"}) {
        std::vector<std::string> args = {"verify", "--chunk", how};
        args.insert(args.end(), docs.begin(), docs.end());
        Result r = Dedo(args);
        EXPECT_EQ(r.status, 0) << how << "\n" << r.out << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        // One line per document is expected, in the order of the arguments. The count must be
        // right before the loop uses the same index for both lists.
        ASSERT_EQ(lines.size(), docs.size()) << how;
        for (size_t i = 0; i < docs.size(); i++)
            EXPECT_EQ(lines[i].rfind(docs[i] + ": ok, ", 0), 0u) << how << ": " << lines[i];
    }
}

TEST(Verify, FindsAFilterThatForgetsPartOfARestoredPosition) {
    // The forgetful filter restores everything but the field counter, so a
    // chunk read again after its fields numbers them wrongly.
    const std::string message = SourceDir() + "/examples/message.dedo";
    // The library under test is the forgetful one, and the environment variable carries the path
    // of the regular filter.
    Result r = Dedo({"verify", "--chunk", "every", "--lib", DEDO_FORGETFUL_LIBRARY_PATH, message},
                    WithEnv({"DEDO_REAL_FILTER=" + Library()}));
    EXPECT_EQ(r.status, 1);
    // The first reading numbered the field 0 and moved the counter on. As the restore leaves the
    // counter alone, the repeat gives the same field number 1, and that argument is the only
    // difference reported. In the one-field trace above field-begin is likewise the fourth call to
    // the host, file calls left out.
    EXPECT_EQ(r.out, message +
                         ": DIFFERENT: chunk 1 restored into the same instance, call 4: expected 49 "
                         "field-begin(0x290004, 0x0, &0x1367c) = 0, got 49 field-begin(0x290004, 0x1, &0x1367c) "
                         "= 0\n");
    // Read once, chunk by chunk, the same filter looks sound.
    EXPECT_EQ(Dedo({"json", "--chunk", "every", "--lib", DEDO_FORGETFUL_LIBRARY_PATH, message},
                   WithEnv({"DEDO_REAL_FILTER=" + Library()}))
                  .status,
              0);
}

}  // namespace
}  // namespace dedo::cli
