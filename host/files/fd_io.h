// The system calls on file descriptors that every part of the host makes
// the same way: reads and writes that go on past short counts and EINTR,
// a temporary file without a name, and the text of an errno value.
#ifndef DEDO_HOST_FILES_FD_IO_H
#define DEDO_HOST_FILES_FD_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dedo::host {

// Where WriteAll writes without an offset: at the descriptor's position.
constexpr int64_t kAtPosition = -1;

// Writes all size bytes of data to fd, at offset (pwrite) or at the
// descriptor's position (write).  False with an errno value in error once
// a write fails, or writes nothing (ENOSPC).
bool WriteAll(int fd, const char *data, size_t size, int &error, int64_t offset = kAtPosition);

// Reads up to size bytes of fd at offset: the count read, fewer only at
// the end of the file, or -1 with an errno value in error.
int64_t ReadAt(int fd, void *data, size_t size, uint64_t offset, int &error);

// A temporary file in $TMPDIR (else /tmp) that no name refers to, opened
// for reading and writing; -1 with a reason when none could be made.
int MakeAnonymousFile(std::string &error);

// The text of an errno value; safe on any thread.
std::string ErrorText(int error);

}  // namespace dedo::host

#endif
