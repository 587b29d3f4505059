// The document reader shared by the tool and the bindings: the record in
// memory and the streamed record are the same bytes, whatever share of it
// the spools keep in memory, and a spool gives back what it was given.
#include <gtest/gtest.h>

#include <random>

#include "extract.h"
#include "json_writer.h"
#include "spool.h"
#include "test_support.h"

namespace dedo {
namespace {

using host::Spool;

// Documents with fields, multibyte characters, breaks and unpaired marks.
std::string RandomDocument(std::mt19937 &rng) {
    const std::string pieces[] = {"<begin_tag type=\"MAIL_TO\"/>", "<begin_tag type=\"MAIL_SUBJECT\"/>",
                                  "<end_tag/>", "</p>", "\n", "caf\xC3\xA9 ", "\xE2\x82\xAC", "\xED\xA0\xBD\xED\xB8\x80",
                                  "&amp;", "\"quoted\"\\", "\x01", "plain text "};
    std::string doc;
    const int n = int(rng() % 600);
    for (int i = 0; i < n; i++) doc += pieces[rng() % std::size(pieces)];
    return doc;
}

TEST(Extract, StreamedRecordEqualsTheRecordInMemory) {
    std::mt19937 rng(7);
    for (int d = 0; d < 60; d++) {
        const std::string bytes = RandomDocument(rng);
        host::ExtractOptions o;
        if (d % 3 == 1) o.maxFieldChars = rng() % 20, o.maxBodyChars = rng() % 50;
        if (d % 3 == 2) o.noText = true, o.maxFields = rng() % 5;
        o.bufferBytes = 256;  // many pieces, cut between characters
        const host::Input in = host::SourceInput(std::make_shared<host::MemorySource>(bytes));

        host::DocumentBuilder built;
        host::ReadDocument(test::Filter(), in, o, built);
        const std::string expected = host::RecordJson(built.doc);

        for (size_t memory : {size_t(1), size_t(7), size_t(1) << 20}) {
            host::StringSink out;
            host::SpoolOptions spool;
            spool.memory = memory;  // 1 and 7: every spool moves to a file at once
            host::JsonRecordWriter w(out, false, spool, 64);
            host::ReadDocument(test::Filter(), in, o, w);
            EXPECT_EQ(out.bytes, expected) << "document " << d << ", spool memory " << memory;
        }
    }
}

TEST(Extract, SpoolGivesBackItsBytesWholeCharactersPerPiece) {
    std::string bytes;
    for (int i = 0; i < 40000; i++) bytes += i % 3 ? "\xE2\x82\xAC" : "x\xF0\x9F\x98\x80";
    for (size_t memory : {size_t(0), size_t(100000), size_t(1) << 22}) {
        Spool s(memory);
        for (size_t at = 0; at < bytes.size(); at += 1000) ASSERT_TRUE(s.Write(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at)));
        ASSERT_EQ(s.size(), bytes.size());
        EXPECT_EQ(s.inFile(), memory < bytes.size());
        ASSERT_TRUE(s.Overwrite(5, "ABC", 3));
        bytes.replace(5, 3, "ABC");
        std::string back;
        ASSERT_TRUE(s.Pieces(1, bytes.size() - 1, [&](std::string_view p) {
            // Each piece starts and ends between characters.
            EXPECT_NE(uint8_t(p.front()) & 0xC0, 0x80);
            back.append(p);
        }, true));
        EXPECT_EQ(back, bytes.substr(1)) << memory;
    }
}

}  // namespace
}  // namespace dedo
