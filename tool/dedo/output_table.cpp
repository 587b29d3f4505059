// "dedo json --format csv|tsv": the fields of each document as a row of a
// table, its cells read back from the spooled fields (so that a document
// of any number of fields costs bounded memory), and with --fields all the
// table made at the end from the row records kept meanwhile.
#include <algorithm>

#include "library/field_names.h"
#include "output.h"

namespace dedo::tool {

namespace {

const char kJoin[] = " ; ";

// How a cell's bytes are written: what a scan of them finds first, then
// the bytes themselves, escaped as the format has it.
struct CellScan {
    uint64_t bytes = 0;
    uint64_t special = 0;  // bytes the format escapes (CSV: quotes)
    bool quote = false;    // CSV: the cell is quoted
};

void Scan(Format f, std::string_view piece, CellScan &s) {
    s.bytes += piece.size();
    for (const char c : piece) {
        if (f == Format::kCsv) {
            s.special += c == '"';
            s.quote |= c == '"' || c == ',' || c == '\n' || c == '\r';
        } else {
            s.special += c == '\t' || c == '\n' || c == '\r' || c == '\\';
        }
    }
}

uint64_t EscapedSize(const CellScan &s) { return s.bytes + s.special + (s.quote ? 2 : 0); }

template <typename Out>
void Escape(Format f, std::string_view piece, Out &out) {
    size_t from = 0;
    for (size_t i = 0; i < piece.size(); i++) {
        const char c = piece[i];
        const char *with = nullptr;
        if (f == Format::kCsv) {
            if (c == '"') with = "\"\"";
        } else {
            with = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\\' ? "\\\\" : nullptr;
        }
        if (with == nullptr) continue;
        out.Write(piece.substr(from, i - from));
        out.Write(std::string_view(with, 2));
        from = i + 1;
    }
    out.Write(piece.substr(from));
}

// A cell whose bytes pieces(fn) hands over, twice: scanned, then written.
template <typename Pieces, typename Out>
void WriteCell(Format f, const Pieces &pieces, const CellScan &s, Out &out) {
    if (s.quote) out.Write(std::string_view("\"", 1));
    pieces([&](std::string_view p) { Escape(f, p, out); });
    if (s.quote) out.Write(std::string_view("\"", 1));
}

template <typename Pieces, typename Out>
void Cell(Format f, const Pieces &pieces, Out &out) {
    CellScan s;
    pieces([&](std::string_view p) { Scan(f, p, s); });
    WriteCell(f, pieces, s, out);
}

const char *Separator(Format f) { return f == Format::kCsv ? "," : "\t"; }
const char *LineEnd(Format f) { return f == Format::kCsv ? "\r\n" : "\n"; }

void PutVarint(host::BufferedSink &out, uint64_t v) {
    char buf[10];
    size_t n = 0;
    for (; v >= 0x80; v >>= 7) buf[n++] = char(v | 0x80);
    buf[n++] = char(v);
    out.Write(buf, n);
}

}  // namespace

TableWriter::TableWriter(host::ByteSink &out, Format format, const std::vector<int> &columns, bool all,
                         const host::SpoolOptions &spool)
    : SpooledDocument(spool), out_(out), format_(format), columns_(columns), all_(all) {}

std::string TableHeader(Format format, const std::vector<int> &columns) {
    host::StringSink s;
    host::BufferedSink out(s);
    const auto text = [](std::string_view t) { return [t](const auto &fn) { fn(t); }; };
    Cell(format, text("file"), out);
    for (int row : columns) {
        out.Write(Separator(format));
        Cell(format, text(host::FieldRowAt(row).keyword), out);
    }
    out.Write(LineEnd(format));
    out.Flush();
    return s.bytes;
}

void TableWriter::End(const host::DocumentSummary &summary) {
    SpooledDocument::End(summary);
    const std::string name = host::RepairUtf8(facts().name);
    const auto nameCell = [&name](const auto &fn) { fn(std::string_view(name)); };
    // The texts of the fields of one row, joined.
    const auto values = [this](int row) {
        return [this, row](const auto &fn) {
            bool first = true;
            ForEachMark([&](const host::FieldInfo *f, uint32_t, const host::FieldTextFn &text) {
                if (f == nullptr || f->row != row) return;
                if (!first) fn(std::string_view(kJoin));
                first = false;
                text([&fn](std::string_view p) { fn(p); });
            });
        };
    };
    if (!all_) {
        Cell(format_, nameCell, out_);
        for (int row : columns_) {
            out_.Write(Separator(format_));
            Cell(format_, values(row), out_);
        }
        out_.Write(LineEnd(format_));
        out_.Flush();
        return;
    }
    met.assign(size_t(host::FieldRowCount()), false);
    ForEachMark([this](const host::FieldInfo *f, uint32_t, const host::FieldTextFn &) {
        if (f != nullptr && f->row >= 0 && size_t(f->row) < met.size()) met[size_t(f->row)] = true;
    });
    CellScan s;
    Scan(format_, name, s);
    PutVarint(out_, EscapedSize(s));
    WriteCell(format_, nameCell, s, out_);
    PutVarint(out_, uint64_t(std::count(met.begin(), met.end(), true)));
    for (size_t row = 0; row < met.size(); row++) {
        if (!met[row]) continue;
        const auto cell = values(int(row));
        CellScan c;
        cell([&](std::string_view p) { Scan(format_, p, c); });
        PutVarint(out_, row);
        PutVarint(out_, EscapedSize(c));
        WriteCell(format_, cell, c, out_);
    }
    out_.Flush();
}

bool WriteTable(host::ByteSink &sink, Format format, const host::Spool &rows, const std::vector<bool> &met) {
    host::BufferedSink out(sink);
    std::vector<int> columns;
    for (size_t row = 0; row < met.size(); row++)
        if (met[row]) columns.push_back(int(row));
    out.Write(TableHeader(format, columns));
    host::SpoolReader in(rows);
    const auto copy = [&](uint64_t length) {
        return in.Pieces(length, [&out](std::string_view p) { out.Write(p); });
    };
    bool ok = true;
    while (ok && in.position() < rows.size()) {
        uint64_t length, cells;
        ok = in.Varint(length) && copy(length) && in.Varint(cells);
        uint64_t row = 0;
        bool pending = false;  // a cell read up to its row, not yet written
        for (const int column : columns) {
            if (!ok) break;
            out.Write(Separator(format));
            if (!pending && cells > 0) {
                ok = in.Varint(row);
                pending = ok;
                cells--;
            }
            if (pending && row == uint64_t(column)) {
                ok = in.Varint(length) && copy(length);
                pending = false;
            }
        }
        ok = ok && !pending && cells == 0;
        out.Write(LineEnd(format));
    }
    return out.Flush() && ok;
}

}  // namespace dedo::tool
