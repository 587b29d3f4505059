// The document reader shared by the tool and the bindings: the record in
// memory and the streamed record are the same bytes, whatever share of it
// the spools keep in memory, and a spool gives back what it was given.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "files/spool.h"
#include "library/field_names.h"
#include "output/json_writer.h"
#include "output/record_writer.h"
#include "read/extract.h"
#include "record/document.h"
#include "test_support.h"

namespace dedo {
namespace {

using host::Spool;

// Documents with fields, multibyte characters, breaks and unpaired marks.
std::string RandomDocument(std::mt19937 &rng) {
    // Begin and end tags are drawn independently, so a document can hold ends with no begin and
    // begins that never end. The sixth piece is a surrogate pair, D83D and DE00, each half written
    // as its own three bytes, and the quotes, backslash and control byte need escaping in JSON.
    const std::string pieces[] = {"<begin_tag type=\"MAIL_TO\"/>", "<begin_tag type=\"MAIL_SUBJECT\"/>",
                                  "<end_tag/>", "</p>", "\n", "caf\xC3\xA9 ", "\xE2\x82\xAC", "\xED\xA0\xBD\xED\xB8\x80",
                                  "&amp;", "\"quoted\"\\", "\x01", "plain text "};
    std::string doc;
    // From 0 to 599 pieces, so an empty document can come up as well. The longest piece has 32
    // bytes, which keeps a document within 19168 bytes.
    const int n = int(rng() % 600);
    for (int i = 0; i < n; i++) doc += pieces[rng() % std::size(pieces)];
    return doc;
}

TEST(Extract, StreamedRecordEqualsTheRecordInMemory) {
    // The seed is fixed and std::mt19937 is fully specified, so the document number in a failure
    // message names the same bytes on each run.
    std::mt19937 rng(7);
    for (int d = 0; d < 60; d++) {
        const std::string bytes = RandomDocument(rng);
        host::ExtractOptions o;
        // Documents go round three settings: 0, 3, 6 run without limits, 1, 4, 7 with at most 19
        // characters per field and 49 for the body, and 2, 5, 8 without text and with at most 4
        // fields. Limits of 0 are drawn too.
        if (d % 3 == 1) o.maxFieldChars = rng() % 20, o.maxBodyChars = rng() % 50;
        if (d % 3 == 2) o.noText = true, o.maxFields = rng() % 5;
        o.bufferBytes = 256;  // many pieces, cut between characters
        // One Input serves the builder's reading and the three streamed ones, so every reading has
        // to begin again at the first byte for the records to agree.
        const host::Input in = host::SourceInput(std::make_shared<host::MemorySource>(bytes));

        // The builder keeps the whole document in memory, and its JSON is the reference for the
        // streamed writers below.
        host::DocumentBuilder built;
        host::ReadDocument(test::Api(), in, o, built);
        const std::string expected = host::RecordJson(built.doc);

        // With 1 MiB, far more than any of these documents needs, the spools stay in memory, so
        // both ways of storing are held to one expected string.
        for (size_t memory : {size_t(1), size_t(7), size_t(1) << 20}) {
            host::StringSink out;
            host::SpoolOptions spool;
            spool.memory = memory;  // 1 and 7: every spool moves to a file at once
            host::JsonRecordWriter w(out, false, spool, 64);
            host::ReadDocument(test::Api(), in, o, w);
            EXPECT_EQ(out.bytes, expected) << "document " << d << ", spool memory " << memory;
        }
    }
}

// Any sequence of a sink's calls, marks nested and overlapping as another
// filter may number them, fields of no row among them: the streamed record
// is the one the builder makes of the same calls, plain and for a terminal.
TEST(Extract, StreamedRecordEqualsTheRecordInMemoryForAnyCalls) {
    // The bytes 01, 7F and C2 9B are there for the terminal writer, which must escape the last two
    // where the plain one leaves them alone. C2 A9 shares its lead byte with C2 9B but is
    // printable.
    const std::string pieces[] = {"plain text ", "\"q\"\\", "\n", "\x01\x7f", "\xC2\x9B\xC2\xA9",
                                  "\xE2\x82\xAC", std::string(40, 'x')};
    std::mt19937 rng(11);
    for (int d = 0; d < 80; d++) {
        host::DocumentBuilder built;
        // Declared before the writers, so that the sinks are destroyed after the writers that
        // write to them.
        host::StringSink out[3], terminal;
        std::vector<std::unique_ptr<host::JsonRecordWriter>> writers;
        const size_t memory[] = {1, 7, size_t(1) << 20};
        for (int m = 0; m < 3; m++) {
            host::SpoolOptions spool;
            spool.memory = memory[m];
            writers.push_back(std::make_unique<host::JsonRecordWriter>(out[m], false, spool, 64));
        }
        writers.push_back(std::make_unique<host::JsonRecordWriter>(terminal, true));
        // Plain pointers that own nothing: the builder, the three plain writers and the terminal
        // writer, five sinks in all.
        std::vector<host::DocumentSink *> sinks{&built};
        for (auto &w : writers) sinks.push_back(w.get());
        // Hands one call to the five sinks in turn. Random values must be drawn before it and
        // captured, since a draw inside the call would give every sink a different value.
        auto all = [&](auto &&call) {
            for (host::DocumentSink *s : sinks) call(*s);
        };

        all([](host::DocumentSink &s) { s.Begin(host::InputFacts(), host::RecordShape()); });
        // Heads of the fields begun and not yet ended. A field's end must repeat the head of its
        // begin, and pieces pick their target field from here.
        std::vector<host::FieldHead> open;
        // Begins and unpaired ends draw from this one counter, so a mark is never used twice even
        // where field numbers repeat.
        uint64_t marks = 0;
        for (int step = 0, n = int(rng() % 60); step < n; step++) {
            // Of eight values, 0 to 3 send a piece, 4 and 5 begin a field, 6 ends one and 7 is an
            // unpaired end; 6 with nothing open falls through to the unpaired end. Begins are more
            // frequent than ends, so fields are often still open at End.
            const unsigned what = rng() % 8;
            if (what < 4) {
                const std::string &piece = pieces[rng() % std::size(pieces)];
                uint8_t to = uint8_t(rng() % 2 ? host::kToText : 0);
                // With no field open a piece goes at least to the body. With fields open it may
                // get no destination bit at all, and the sinks must agree on that too.
                if (open.empty() || rng() % 4 == 0) to |= host::kToBody;
                uint64_t mark = 0;
                // Any open field may receive the piece, not just the innermost, which makes the
                // fields overlap. Mark 0 is also a real mark, so kToField tells whether the mark
                // counts.
                if (!open.empty() && rng() % 2) to |= host::kToField, mark = open[rng() % open.size()].mark;
                all([&](host::DocumentSink &s) { s.PieceFor(to, mark, piece); });
            } else if (what < 6) {
                host::FieldHead h;
                h.mark = marks++;
                // Three times in four the number is 0 to 4, so several fields can share one;
                // otherwise it is any 32-bit value.
                h.number = rng() % 4 ? rng() % 5 : rng();  // numbers far apart too
                if (rng() % 3) {
                    h.row = int16_t(rng() % unsigned(host::FieldRowCount()));
                    const host::FieldRowInfo row = host::FieldRowAt(h.row);
                    h.haveFirstId = true, h.firstId = row.firstId, h.secondId = row.secondId, h.keyword = row.keyword;
                } else {
                    h.haveFirstId = rng() % 2, h.firstId = rng(), h.secondId = rng();
                }
                open.push_back(h);
                all([&](host::DocumentSink &s) { s.FieldBegin(h); });
            } else if (what == 6 && !open.empty()) {
                const size_t i = rng() % open.size();
                host::FieldInfo f;
                // Copies the begin's head into the base part of the end's info, so that mark,
                // number and identifiers are those the sinks saw at FieldBegin.
                static_cast<host::FieldHead &>(f) = open[i];
                f.cut = rng() % 2;
                f.close = host::FieldClose(rng() % 3);
                // Taking a field out of the middle leaves later ones open, so fields need not end
                // in the reverse order of their begins.
                open.erase(open.begin() + long(i));
                all([&](host::DocumentSink &s) { s.FieldEnd(f); });
            } else {
                const uint64_t mark = marks++;
                const uint32_t number = rng() % 5;
                all([&](host::DocumentSink &s) { s.EndWithoutBegin(mark, number); });
            }
        }
        host::DocumentSummary summary;
        summary.counts.fields = marks;
        all([&](host::DocumentSink &s) { s.End(summary); });

        const std::string expected = host::RecordJson(built.doc);
        for (int m = 0; m < 3; m++) EXPECT_EQ(out[m].bytes, expected) << "calls " << d << ", spool memory " << memory[m];
        // RecordJson gives the plain form, so the terminal form is made here from the same built
        // document. The newline belongs to the expected bytes, and without Flush the tail would
        // still sit in the writer's buffer.
        host::StringSink forTerminal;
        host::JsonWriter json(forTerminal, true);
        host::VisitRecord(built.doc, json);
        json.Newline();
        json.Flush();
        EXPECT_EQ(terminal.bytes, forTerminal.bytes) << "calls " << d;
    }
}

// The escaper against the rule written plainly: whole strings and strings
// in pieces, through buffers small enough that every string is cut into
// many slices, on a terminal and off it.
TEST(Extract, JsonStringsAreEscapedAsTheRuleSays) {
    auto rule = [](const std::string &s, bool terminal) {
        std::string out = "\"";
        char u[8];
        for (size_t i = 0; i < s.size(); i++) {
            const uint8_t c = uint8_t(s[i]);
            // A 0 after the last byte keeps a C2 at the very end from being taken for the start of
            // a two-byte control.
            const uint8_t next = i + 1 < s.size() ? uint8_t(s[i + 1]) : 0;
            if (c == '"' || c == '\\') {
                out += '\\', out += char(c);
            } else if (c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f') {
                // The two strings run in parallel: a carriage return is found at index 2, and
                // index 2 of "ntrbf" is the letter r.
                out += '\\', out += "ntrbf"[std::string("\n\t\r\b\f").find(char(c))];
            } else if (c < 0x20 || (terminal && c == 0x7F)) {
                std::snprintf(u, sizeof u, "\\u%04x", c), out += u;
            } else if (terminal && c == 0xC2 && next >= 0x80 && next <= 0x9F) {
                std::snprintf(u, sizeof u, "\\u%04x", next), out += u, i++;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    };
    const std::string pieces[] = {"a", "word ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "\xC2\x80",
                                  "\xC2\x9F", "\xC2\xA9", "\xC3\xA9", "\xE2\x82\xAC", std::string(23, 'z')};
    std::mt19937 rng(5);
    for (int t = 0; t < 300; t++) {
        std::vector<std::string> parts;
        std::string whole;
        for (int n = int(rng() % 40); n-- > 0;) {
            std::string part;
            // A part is made of whole pieces, so no character is split between two calls of Piece.
            // It may also be empty, which must add nothing.
            for (int k = int(rng() % 4); k-- > 0;) part += pieces[rng() % std::size(pieces)];
            parts.push_back(part);
            whole += part;
        }
        for (bool terminal : {false, true}) {
            // A whole string has at most 39 * 3 * 23 = 2691 bytes before escaping and fits into
            // 4096, while 64 and 71 cut long ones at different places.
            for (size_t buffer : {size_t(64), size_t(71), size_t(4096)}) {
                host::StringSink a, b;
                host::JsonWriter one(a, terminal, buffer), many(b, terminal, buffer);
                one.String(whole);
                many.BeginString();
                for (const std::string &part : parts) many.Piece(part);
                many.EndString();
                one.Flush();
                many.Flush();
                EXPECT_EQ(a.bytes, rule(whole, terminal)) << "terminal " << terminal << ", buffer " << buffer;
                EXPECT_EQ(b.bytes, a.bytes) << "in pieces; terminal " << terminal << ", buffer " << buffer;
            }
        }
    }
}

// Every length of number, at and around each power of ten.
TEST(Extract, JsonNumbersAreTheirDecimalDigits) {
    std::vector<uint64_t> values{~uint64_t(0), ~uint64_t(0) - 1};
    uint64_t p = 1;
    // The last p is 10^19, which still fits in 64 bits; the product after it wraps but is not
    // used. For p = 100 this adds 99, 100, 101 and 231. At 10^19 the fourth value wraps as well,
    // which only makes it another number to print.
    for (int digits = 1; digits <= 20; digits++, p *= 10) values.insert(values.end(), {p - 1, p, p + 1, p / 3 * 7});
    host::StringSink out;
    host::JsonWriter w(out, false, 64);  // a buffer that fills many times
    std::string expected = "[";
    w.BeginArray();
    for (uint64_t v : values) {
        w.Uint(v);
        expected += (expected.size() > 1 ? "," : "") + std::to_string(v);
    }
    w.EndArray();
    w.Flush();
    EXPECT_EQ(out.bytes, expected + "]");
}

TEST(Extract, SpoolGivesBackItsBytesWholeCharactersPerPiece) {
    std::string original;
    // Three steps of the loop make 11 bytes: an x, a four-byte character and two euro signs. The
    // whole is 146668 bytes, between the second and third memory limits below.
    for (int i = 0; i < 40000; i++) original += i % 3 ? "\xE2\x82\xAC" : "x\xF0\x9F\x98\x80";
    // In the file from the start, moved there part way, and in memory.
    for (size_t memory : {size_t(0), size_t(100000), size_t(1) << 22}) {
        std::string bytes = original;
        Spool s(memory);
        // Writes of 1000 bytes ignore character borders: 1000 is 90 * 11 + 10, so the first ends
        // two bytes into a euro sign. The spool must join such halves again.
        for (size_t at = 0; at < bytes.size(); at += 1000) ASSERT_TRUE(s.Write(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at)));
        ASSERT_EQ(s.size(), bytes.size());
        EXPECT_EQ(s.inFile(), memory < bytes.size());
        // A euro sign made "ABC" near the start, the middle and the end.
        for (size_t near : {size_t(5), size_t(65534), bytes.size() / 2, bytes.size() - 10}) {
            const size_t at = bytes.find("\xE2\x82\xAC", near);
            ASSERT_TRUE(s.Overwrite(at, "ABC", 3)) << at;
            bytes.replace(at, 3, "ABC");
        }
        std::string back;
        // Offset 1 skips the x and is the first byte of a four-byte character, so the range itself
        // starts on a border. Checking the front of each piece covers the ends too, as one piece
        // begins where the one before it stopped.
        ASSERT_TRUE(s.Pieces(1, bytes.size() - 1, [&](std::string_view p) {
            // Each piece starts and ends between characters.
            EXPECT_NE(uint8_t(p.front()) & 0xC0, 0x80);
            back.append(p);
        }, true));
        EXPECT_EQ(back, bytes.substr(1)) << memory;
    }
}

// A file made shorter or longer while it is read, by the sink, once the
// first piece has come: the record names the change, and its count of
// bytes is what was read.
TEST(Extract, AFileThatChangesWhileItIsReadIsMarkedChanged) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/dedo-changed-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path names the real file when
    // OpenInput gets it.
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::string line = "a line of text\n", bytes;
    while (bytes.size() < 200000) bytes += line;
    struct Resizing : host::DocumentBuilder {
        int fd = -1;
        off_t to = -1;
        void PieceFor(uint8_t dest, uint64_t mark, std::string_view piece) override {
            // Resizes through the test's own descriptor while the reader is at work on the file.
            // Setting to back to -1 makes this happen at the first piece only.
            if (to >= 0 && ftruncate(fd, to) != 0) ADD_FAILURE() << "ftruncate";
            to = -1;
            DocumentBuilder::PieceFor(dest, mark, piece);
        }
    };
    const struct {
        off_t to;
        uint64_t bytes;
        const char *error;
    } cases[] = {
        {100000, 100000, "the input changed while it was read: it ended after 100000 of its 200010 bytes"},
        {300000, 200010, "the input changed while it was read: it has more than the 200010 bytes it had when opened"},
        {200010, 200010, nullptr},
    };
    for (const auto &c : cases) {
        // The case before may have left the file short or with a tail of zero bytes, so it is
        // emptied and written anew. This comes before OpenInput, because the size at opening is
        // what the reader compares with.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        host::ExtractOptions o;
        o.bufferBytes = 4096;
        Resizing sink;
        sink.fd = fd;
        sink.to = c.to;
        host::ReadDocument(test::Api(), host::OpenInput(path), o, sink);
        const host::Document &doc = sink.doc;
        // The facts keep the size from the opening, whatever became of the file; the count of
        // bytes below is what tells how far the reading got.
        EXPECT_EQ(doc.facts.size, bytes.size());
        EXPECT_EQ(doc.summary.counts.bytes, c.bytes) << c.to;
        EXPECT_EQ(doc.text.size(), std::min<uint64_t>(c.bytes, bytes.size())) << c.to;
        if (c.error == nullptr) {
            EXPECT_TRUE(doc.summary.errors.empty()) << c.to;
        } else {
            ASSERT_EQ(doc.summary.errors.size(), 1u) << c.to;
            EXPECT_EQ(doc.summary.errors[0].code, host::ErrorCode::kChanged);
            EXPECT_EQ(doc.summary.errors[0].message, c.error);
        }
    }
    close(fd);
    unlink(path.c_str());
}

}  // namespace
}  // namespace dedo
