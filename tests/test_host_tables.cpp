// The host's tables that the tool, dedo serve and the Python binding share:
// the reading options (one check of a value, and what --max-chars sets),
// the error codes' errno values both ways, and the ordered thread window.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/ordered_window.h"
#include "read/options.h"
#include "record/record.h"

namespace dedo {
namespace {

using host::ExtractOptions;
using host::kKeepsFields;
using host::kKeepsText;
using host::kNoLimit;

TEST(OptionTable, ChecksAValueOnceForEveryFrontEnd) {
    const unsigned both = kKeepsText | kKeepsFields;
    const struct {
        const char *name, *value;
        unsigned has;
        bool ok;
        uint64_t text, body, field, marks;  // the limits after it
        bool noText;
    } cases[] = {
        {"max_text_chars", "5", kKeepsText, true, 5, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_fields", "0", both, true, kNoLimit, kNoLimit, kNoLimit, 0, false},
        {"max_body_chars", "4611686018427387904", both, true, kNoLimit, uint64_t(1) << 62, kNoLimit, kNoLimit, false},
        {"max_body_chars", "4611686018427387905", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_field_chars", "99999999999999999999", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_field_chars", "-1", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_field_chars", "1e3", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_field_chars", "", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        // Every limit of characters the reading keeps, never the marks.
        {"max_chars", "7", both, true, 7, 7, 7, kNoLimit, false},
        {"max_chars", "7", kKeepsText, true, 7, kNoLimit, kNoLimit, kNoLimit, false},
        {"max_chars", "7", kKeepsFields, true, kNoLimit, 7, 7, kNoLimit, false},
        {"no_text", "", both, true, kNoLimit, kNoLimit, kNoLimit, kNoLimit, true},
        {"no_text", "true", both, true, kNoLimit, kNoLimit, kNoLimit, kNoLimit, true},
        {"no_text", "0", both, true, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"no_text", "yes", both, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"chunk", "every", 0, true, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
        {"chunk", "chars:x", 0, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const host::OptionRow *row = host::FindOption(c.name);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(host::Takes(*row, c.has));
        ExtractOptions x;
        std::string why;
        EXPECT_EQ(host::SetOptionText(*row, c.value, c.has, x, why), c.ok);
        EXPECT_EQ(why.empty(), c.ok) << why;
        EXPECT_EQ(x.maxTextChars, c.text);
        EXPECT_EQ(x.maxBodyChars, c.body);
        EXPECT_EQ(x.maxFieldChars, c.field);
        EXPECT_EQ(x.maxFields, c.marks);
        EXPECT_EQ(x.noText, c.noText);
    }
    EXPECT_EQ(host::FindOption("max-text-chars"), nullptr);
}

// Which reading takes which option: dedo text the text's limit, dedo html
// no text and so no no_text, every reading the chunk policy.
TEST(OptionTable, ReadingsTakeTheOptionsOfWhatTheyKeep) {
    const struct {
        unsigned has;
        const char *taken;
        const char *maxCharsHelp;
    } cases[] = {
        {kKeepsText, "max_text_chars max_chars chunk", "the same as --max-text-chars"},
        {kKeepsFields, "max_body_chars max_field_chars max_fields max_chars chunk",
         "the two limits of characters at once: body and each field"},
        {kKeepsText | kKeepsFields, "max_text_chars max_body_chars max_field_chars max_fields max_chars no_text chunk",
         "the three limits of characters at once: text, body and each field"},
    };
    for (const auto &c : cases) {
        std::string taken;
        for (size_t i = 0; i < host::kOptionRowCount; i++)
            if (host::Takes(host::kOptionRows[i], c.has)) taken += (taken.empty() ? "" : " ") + std::string(host::kOptionRows[i].name);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(host::OptionHelp(*host::FindOption("max_chars"), c.has), c.maxCharsHelp);
    }
    EXPECT_EQ(host::FlagName(*host::FindOption("max_field_chars")), "--max-field-chars");
    EXPECT_EQ(host::OptionDefault(*host::FindOption("chunk")), "chars:4096");
}

TEST(ErrnoTable, CodesAndErrnoValuesBothWays) {
    const struct {
        const char *code;
        int error;  // the errno the code stands for
    } toErrno[] = {
        {"not_found", ENOENT}, {"permission", EACCES}, {"is_directory", EISDIR}, {"not_regular", ENODEV},
        {"too_large", EFBIG},  {"loop", ELOOP},        {"open_error", EIO},      {"read_error", EIO},
        {"interrupted", EIO},
    };
    for (const auto &c : toErrno) {
        host::ErrorCode code;
        ASSERT_TRUE(host::ErrorCodeOfName(c.code, code)) << c.code;
        EXPECT_STREQ(host::ErrorCodeName(code), c.code);
        EXPECT_EQ(host::ErrnoOfErrorCode(code), c.error) << c.code;
    }
    const struct {
        int error;
        const char *code;
    } toCode[] = {
        {ENOENT, "not_found"},   {ENOTDIR, "not_found"}, {EACCES, "permission"}, {EPERM, "permission"},
        {EISDIR, "is_directory"}, {ELOOP, "loop"},       {EFBIG, "too_large"},   {EOVERFLOW, "too_large"},
        // A walk says not_regular of what it does not open: no errno gives it.
        {ENODEV, "open_error"},  {EIO, "open_error"},   {EMFILE, "open_error"},
    };
    for (const auto &c : toCode) EXPECT_STREQ(host::ErrorCodeName(host::ErrorCodeOfErrno(c.error)), c.code) << c.error;
    host::ErrorCode code;
    EXPECT_FALSE(host::ErrorCodeOfName("no_such_code", code));
}

// Jobs finishing in any order come out in input order, never more than the
// window in flight; a delivery that answers false ends the run after it,
// and what was started and done is still there to be looked at.
TEST(OrderedWindow, DeliversInOrderWithinTheWindow) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const size_t n = 200, window = size_t(threads) * 2;
        std::mutex mu;
        size_t inFlight = 0, most = 0;
        std::vector<size_t> order;
        host::OrderedWindow<size_t>::Hooks hooks;
        hooks.work = [&](size_t i) {
            {
                std::lock_guard<std::mutex> lock(mu);
                most = std::max(most, ++inFlight);
            }
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 13 * 50));
            return i;
        };
        hooks.deliver = [&](size_t &i) {
            {
                std::lock_guard<std::mutex> lock(mu);
                inFlight--;
            }
            order.push_back(i);
            return true;
        };
        hooks.stopRequested = [] { return false; };
        host::OrderedWindow<size_t> w(threads, window, hooks);
        ASSERT_TRUE(w.Run(n));
        ASSERT_EQ(order.size(), n);
        for (size_t i = 0; i < n; i++) ASSERT_EQ(order[i], i);
        EXPECT_LE(most, window);
        EXPECT_EQ(w.delivered(), n);
    }
    // Ended by a delivery: nothing after it is delivered.
    host::OrderedWindow<size_t>::Hooks hooks;
    std::vector<size_t> order;
    hooks.work = [](size_t i) { return i; };
    hooks.deliver = [&](size_t &i) {
        order.push_back(i);
        return i != 10;
    };
    hooks.stopRequested = [] { return false; };
    host::OrderedWindow<size_t> w(4, 8, hooks);
    ASSERT_TRUE(w.Run(1000));
    ASSERT_EQ(order.size(), 11u);
    EXPECT_EQ(order.back(), 10u);
    EXPECT_EQ(w.delivered(), 11u);
    EXPECT_LE(w.started(), w.delivered() + 8);
    for (size_t i = w.delivered(); i < w.started(); i++) {
        if (const size_t *left = w.Left(i)) {
            EXPECT_EQ(*left, i);
        }
    }
}

}  // namespace
}  // namespace dedo
