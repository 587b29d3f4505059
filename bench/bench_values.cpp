// Typed values of fields, per value: RFC 5322 dates, ISO 8601 times,
// address lists, integers, and text that matches no rule, each parsed
// under its keyword's rule through one reused TypedValue, as a reader
// would; and every field of the benchmarks' field-heavy document (4 MiB),
// per byte of that document.  Prints ns per value and, when valgrind is
// installed, instructions (callgrind, inside the parsing loop only).
//
//   g++ -O2 -std=c++17 -Ihost -Iinclude -Isrc -Ibench bench/bench_values.cpp bench/generator.cpp
//       -DDEDO_LIBRARY_PATH='"build/native/src/libdedofields.so"'
//       build/native/host/libdedo_host.a -ldl -o build/bench_values
//   build/bench_values [--no-callgrind]
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_object.h"
#include "generator.h"
#include "library/field_names.h"
#include "library/filter_api.h"
#include "read/extract.h"
#include "record/document.h"
#include "values/values.h"

using namespace dedo::host;

namespace {

// Linear search for the exact keyword; -1 if no row has it. Callers evaluate it before ParseAll is
// entered, so the search is neither timed nor counted.
int RowOf(const char *keyword) {
    for (int row = 0; row < FieldRowCount(); row++)
        if (std::strcmp(FieldRowAt(row).keyword, keyword) == 0) return row;
    return -1;
}

struct Kind {
    // Both the printed label and the word that --only is compared with, so it must be unique.
    const char *name;
    const char *keyword;
    std::vector<std::string> values;
};

// A fixed pseudo-random sequence, the same on every run.
struct Random {
    // Xorshift state. It must not be zero: shifts and exclusive ors would then give zero for good.
    uint64_t s = 0x9E3779B97F4A7C15u;
    // Gives 0 to n - 1; n must not be zero. Each call advances the state, so adding or moving a
    // call changes the values made after it.
    uint32_t operator()(uint32_t n) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return uint32_t(s % n);
    }
};

std::vector<Kind> MakeKinds() {
    static const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *kZones[] = {"-0400", "+0200", "+0000", "-0800", "GMT", "+0530"};
    static const char *kNames[] = {"Alice Martin", "\"Stone, Bob\"", "Priya Raman", "=?UTF-8?Q?Jos=C3=A9_M=C3=BCller?=",
                                   "", "Zoë Ødegård"};
    static const char *kUsers[] = {"alice", "bob.stone", "priya.raman", "jose", "team", "ana.silva"};
    Random r;
    // The order matters: the loop below fills kinds[0] to kinds[4] by number, and the kinds from 5
    // on share one text.
    std::vector<Kind> kinds = {{"rfc5322 date", "MAIL_CLIENT_SUBMIT_TIME", {}},
                               {"iso8601 time", "MAIL_CREATION_TIME", {}},
                               {"plain address list", "MAIL_TO", {}},
                               {"other address list", "MAIL_CC", {}},
                               {"integer", "MAIL_SIZE", {}},
                               {"text, time rule", "MAIL_EXPIRY_TIME", {}},
                               {"text, address rule", "MAIL_BCC", {}},
                               {"text, integer rule", "MAIL_PRIORITY", {}},
                               {"text, no rule", "MAIL_SUBJECT", {}}};
    // The characters of the benchmark generator's field values.
    static const char kValueChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-_@#%+=/()[]!?*'\"&<>";
    char buf[256];
    for (int i = 0; i < 1024; i++) {
        const int y = 1990 + int(r(36)), m = 1 + int(r(12)), d = 1 + int(r(28));
        const int hh = int(r(24)), mm = int(r(60)), ss = int(r(60));
        std::snprintf(buf, sizeof buf, "%d %s %d %02d:%02d:%02d", d, kMonths[m - 1], y, hh, mm, ss);
        MailTime local;  // zoneless: its timestamp counts the days of the date
        ParseMailTime(buf, local);
        // Day 0, 1 January 1970, was a Thursday, which is kDays[4], hence the + 4. For 1 January
        // 1990 the count is 7305, and (7305 + 4) % 7 = 1 gives Mon. The zone plays no part, as the
        // weekday belongs to the date as written.
        const std::string date = std::string(buf) + " " + kZones[r(6)];
        // Half with a day of the week, as most mail writes it.
        kinds[0].values.push_back(i % 2 ? std::string(kDays[(local.Timestamp() / 86400 + 4) % 7]) + ", " + date : date);
        // i % 3 picks the form: 0 gives 'T' and +02:00, 1 gives a space and no zone, 2 gives a
        // space and Z.
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d%c%02d:%02d:%02d%s", y, m, d, i % 3 ? ' ' : 'T', hh, mm, ss,
                      i % 3 == 1 ? "" : i % 3 == 2 ? "Z" : "+02:00");
        kinds[1].values.push_back(buf);
        // The first pass fills the plain list, the second the other one, which may also draw a
        // quoted name with a comma inside, an encoded word or raw UTF-8.
        for (int plain = 1; plain >= 0; plain--) {
            std::string list;
            for (uint32_t n = 1 + r(3), k = 0; k < n; k++) {
                const uint32_t who = plain ? r(3) * 2 : r(6);  // the plain names are 0, 2 and 4
                if (k) list += r(2) ? ", " : "; ";
                if (*kNames[who]) list += std::string(kNames[who]) + " <" + kUsers[who] + "@example.org>";
                else list += std::string(kUsers[who]) + "@example.org";
            }
            kinds[plain ? 2 : 3].values.push_back(list);
        }
        // Shifting by 0 to 15 bits varies the number of digits: 99999 >> 10 is 97. C++17 evaluates
        // the left operand first, so the two draws keep their order on every compiler.
        kinds[4].values.push_back(std::to_string(r(100000) >> r(16)));
        std::string text;
        for (uint32_t n = 1 + r(40); text.size() < n;) text += kValueChars[r(sizeof kValueChars - 1)];
        // The four text kinds share each string, so their times differ by the rule applied and not
        // by the input.
        for (size_t k = 5; k < kinds.size(); k++) kinds[k].values.push_back(text);
    }
    return kinds;
}

// The fields of the field-heavy document, each with its row.
struct DocumentFields {
    size_t bytes = 0;
    std::vector<std::pair<int, std::string>> fields;
};

// Puts the generated document through the loaded filter and keeps each field's row and text. If
// the library does not load, the process ends with status 1.
DocumentFields FieldHeavy() {
    DocumentFields d;
    FilterApi api;
    std::string error;
    if (!LoadFilter(DEDO_LIBRARY_PATH, api, error)) {
        std::fprintf(stderr, "bench_values: %s\n", error.c_str());
        std::exit(1);
    }
    // Size and seed are fixed, so the child process started by Instructions builds the same
    // document, and the parent's byte count is the right divisor for the child's instructions.
    const std::string doc = dedo::bench::Generate(dedo::bench::DocKind::kField, size_t(4) << 20, 1, nullptr);
    d.bytes = doc.size();
    DocumentBuilder b;
    ReadDocument(api, SourceInput(std::make_shared<MemorySource>(doc)), ExtractOptions(), b);
    for (const Field &f : b.doc.fields) d.fields.emplace_back(f.info.row, f.text);
    return d;
}

// Sum of what ParseTypedValue returns. main clears it before each measurement and, for the kinds,
// divides it by the 200 rounds.
size_t typedCount;

// Must stay a function of its own: callgrind switches collection by the name ParseFields, and an
// inlined copy would leave nothing to match.
__attribute__((noinline)) void ParseFields(const DocumentFields &d, TypedValue &v) {
    for (const auto &f : d.fields) typedCount += ParseTypedValue(f.first, f.second, false, v);
}

// Runs this program again under callgrind with --only and divides the collected count by per.
// Without valgrind the shell's message holds no such line, so the result stays "-".
std::string Instructions(const char *self, const char *only, size_t per) {
    const std::string cmd = "valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                            "--toggle-collect='*ParseAll*' --toggle-collect='*ParseFields*' '" +
                            std::string(self) + "' --only '" + only + "' 2>&1";
    std::string result = "-";
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            // The searched text is 12 characters long, so c + 12 is where the number starts. A
            // count of 512000 over 1024 values gives 500.00.
            if (const char *c = std::strstr(line, "Collected : ")) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.2f", double(std::strtoull(c + 12, nullptr, 10)) / double(per));
                result = buf;
            }
        }
        pclose(p);
    }
    return result;
}

// The loop callgrind counts (--toggle-collect).
__attribute__((noinline)) void ParseAll(const Kind &k, int row, int rounds, TypedValue &v) {
    for (int i = 0; i < rounds; i++)
        for (const std::string &s : k.values) typedCount += ParseTypedValue(row, s, false, v);
}

}  // namespace

int main(int argc, char **argv) {
    const bool callgrind = !(argc > 1 && std::strcmp(argv[1], "--no-callgrind") == 0);
    const char *only = argc > 2 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
    const std::vector<Kind> kinds = MakeKinds();
    TypedValue v;
    if (only) {  // one kind, once, under callgrind
        // The argument is built before ParseFields is entered, so loading the filter and reading
        // the document are not counted.
        if (std::strcmp(only, "field-heavy") == 0) ParseFields(FieldHeavy(), v);
        for (const Kind &k : kinds)
            if (std::strcmp(k.name, only) == 0) ParseAll(k, RowOf(k.keyword), 1, v);
        return 0;
    }
    std::printf("%-20s %8s %9s %10s %9s %12s\n", "values", "typed", "bytes", "ns/value", "MB/s", "instr./value");
    for (const Kind &k : kinds) {
        size_t bytes = 0;
        for (const std::string &s : k.values) bytes += s.size();
        const int row = RowOf(k.keyword);
        double best = 1e30;
        for (int run = 0; run < 7; run++) {
            typedCount = 0;
            const auto t0 = std::chrono::steady_clock::now();
            ParseAll(k, row, 200, v);
            best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
        }
        const double perValue = best / (200.0 * double(k.values.size()));
        const std::string instructions =
            callgrind && !RUNNING_ON_VALGRIND ? Instructions(argv[0], k.name, k.values.size()) : "-";
        // Bytes per nanosecond times 1000 is MB/s: values of 30 bytes at 60 ns each give 500.
        std::printf("%-20s %8zu %9.1f %10.1f %9.0f %12s\n", k.name, typedCount / 200, double(bytes) / double(k.values.size()),
                    perValue, double(bytes) / double(k.values.size()) / perValue * 1e3, instructions.c_str());
    }
    const DocumentFields d = FieldHeavy();
    // Clears the last kind's count. This part is timed over a single pass, not the best of seven.
    typedCount = 0;
    const auto t0 = std::chrono::steady_clock::now();
    ParseFields(d, v);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    std::printf("\nfield-heavy document: %zu bytes, %zu fields, %zu typed; %.2f ns and %s instructions per byte\n",
                d.bytes, d.fields.size(), typedCount, ns / double(d.bytes),
                callgrind && !RUNNING_ON_VALGRIND ? Instructions(argv[0], "field-heavy", d.bytes).c_str() : "-");
    return 0;
}
