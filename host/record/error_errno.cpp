// Error codes and errno values, both ways from one table: the code an
// errno from opening or reading a file gives, and the errno a code stands
// for when a binding raises it as the system's own error.
#include <cerrno>

#include "record/record.h"

namespace dedo::host {

namespace {

// Which way a row holds: an errno to its code, a code to its errno, or both.
enum Way : uint8_t { kToCode = 1, kToErrno = 2, kBoth = 3 };

struct ErrnoRow {
    int error;
    ErrorCode code;
    Way way;
};

// A code's errno is its first row that holds that way.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, ErrorCode::kNotFound, kBoth},
    {ENOTDIR, ErrorCode::kNotFound, kToCode},
    {EACCES, ErrorCode::kPermission, kBoth},
    {EPERM, ErrorCode::kPermission, kToCode},
    {EISDIR, ErrorCode::kIsDirectory, kBoth},
    {ENODEV, ErrorCode::kNotRegular, kToErrno},  // met in a walk: no errno of its own
    {ELOOP, ErrorCode::kLoop, kBoth},
    {EFBIG, ErrorCode::kTooLarge, kBoth},
    {EOVERFLOW, ErrorCode::kTooLarge, kToCode},
};

}  // namespace

ErrorCode ErrorCodeOfErrno(int error) {
    for (const ErrnoRow &row : kErrnoRows)
        if ((row.way & kToCode) && row.error == error) return row.code;
    return ErrorCode::kOpenError;
}

int ErrnoOfErrorCode(ErrorCode code) {
    for (const ErrnoRow &row : kErrnoRows)
        if ((row.way & kToErrno) && row.code == code) return row.error;
    return EIO;
}

bool ErrorCodeOfName(std::string_view name, ErrorCode &code) {
#define DEDO_ERROR_OF_NAME(c, text) \
    if (name == text) {            \
        code = ErrorCode::c;       \
        return true;               \
    }
    DEDO_ERROR_CODES(DEDO_ERROR_OF_NAME)
#undef DEDO_ERROR_OF_NAME
    return false;
}

}  // namespace dedo::host
