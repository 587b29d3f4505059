// A HostFile that serves bytes from memory, for tests and fuzzers: it can
// deliver short reads, fail chosen reads, seeks and tells by call index,
// and log every operation it is asked for.
#ifndef DEDO_HOST_MEMORY_FILE_H
#define DEDO_HOST_MEMORY_FILE_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dedofields.h"
#include "files/host_file_head.h"

namespace dedo::host {

std::string FormatFileOp(const FileOp &op);

struct MemoryFile {
    HostFileHead<MemoryFile> head;

    std::string data;
    uint64_t pos = 0;

    // Behaviour.
    uint32_t maxRead = 0xFFFFFFFFu;  // deliver at most this many bytes per read
    // When not empty, read i also delivers at most readSizes[i % size] bytes.
    std::vector<uint32_t> readSizes;
    std::set<uint32_t> failReads;    // read call indexes (from 0) that answer failure
    std::set<uint32_t> failSeeks;
    std::set<uint32_t> failTells;
    bool logging = true;

    // What happened.
    uint32_t reads = 0, seeks = 0, tells = 0;
    std::vector<FileOp> log;

    explicit MemoryFile(std::string bytes = std::string());
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    HostFile handle() { return head.handle(); }
    static MemoryFile *From(HostFile f) { return HostFileHead<MemoryFile>::From(f); }

    // The log as "seek(0) tell=0 read(2048)=5 ...", and cleared.
    std::string TakeLog();
};

}  // namespace dedo::host

#endif
