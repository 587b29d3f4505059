// The memory file's operations: reads cut short or failed, seeks and
// tells failed, by call index, each logged.
#include "testing/memory_file.h"

#include <cstring>

namespace dedo::host {

static int32_t DEDO_CALL Read(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    MemoryFile *m = MemoryFile::From(f);
    // The index is taken before the failure check, so failed reads use up an index too.
    const uint32_t index = m->reads++;
    FileOp op{FileOp::kRead, count, 0, 0, 0};
    if (m->failReads.count(index)) {
        // A failed read leaves pos, buf and *got untouched.
        op.answer = 1;
    } else {
        // Seek accepts positions past the end; there avail is 0 and the read succeeds with 0 bytes
        // instead of wrapping around.
        uint64_t avail = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
        uint64_t n = avail;
        if (n > count) n = count;
        if (n > m->maxRead) n = m->maxRead;
        // The sizes repeat in a cycle: with {3, 5}, reads 0 and 2 deliver at most 3 bytes and read
        // 1 at most 5. A size of 0 looks like the end of the data.
        if (!m->readSizes.empty() && n > m->readSizes[index % m->readSizes.size()])
            n = m->readSizes[index % m->readSizes.size()];
        if (n) std::memcpy(buf, m->data.data() + m->pos, n);
        m->pos += n;
        *got = static_cast<uint32_t>(n);
        op.result = static_cast<uint32_t>(n);
    }
    if (m->logging) m->log.push_back(op);
    return op.answer;
}

static int32_t DEDO_CALL Seek(HostFile f, uint32_t whence, uint32_t pos) {
    MemoryFile *m = MemoryFile::From(f);
    const uint32_t index = m->seeks++;
    FileOp op{FileOp::kSeek, pos, whence, 0, 0};
    // Only whence 0, with pos taken as an absolute offset, is served; a failed seek leaves the
    // position alone.
    if (m->failSeeks.count(index) || whence != 0)
        op.answer = 1;
    else
        m->pos = pos;
    if (m->logging) m->log.push_back(op);
    return op.answer;
}

static int32_t DEDO_CALL Tell(HostFile f, uint32_t *pos) {
    MemoryFile *m = MemoryFile::From(f);
    const uint32_t index = m->tells++;
    FileOp op{FileOp::kTell, 0, 0, 0, 0};
    if (m->failTells.count(index)) {
        // The result stays 0, so a failed tell is logged as "tell=0!".
        op.answer = 1;
    } else {
        *pos = static_cast<uint32_t>(m->pos);
        op.result = *pos;
    }
    if (m->logging) m->log.push_back(op);
    return op.answer;
}

MemoryFile::MemoryFile(std::string bytes) : data(std::move(bytes)) {
    // Ties the handle to this object, so that From can find it again in each operation.
    head.Init(this, Read, Seek, Tell);
}

std::string FormatFileOp(const FileOp &op) {
    std::string s;
    switch (op.kind) {
    case FileOp::kRead: s = "read(" + std::to_string(op.arg) + ")=" + std::to_string(op.result); break;
    case FileOp::kSeek:
        s = "seek(" + std::to_string(op.arg) + (op.whence ? "," + std::to_string(op.whence) : "") + ")";
        break;
    case FileOp::kTell: s = "tell=" + std::to_string(op.result); break;
    }
    // The mark follows the result: a failed read of 2048 bytes is "read(2048)=0!".
    if (op.answer != 0) s += "!";
    return s;
}

std::string MemoryFile::TakeLog() {
    std::string s;
    for (const FileOp &op : log) {
        if (!s.empty()) s += ' ';
        s += FormatFileOp(op);
    }
    // The call counters run on, so the indexes in failReads, failSeeks and failTells do not start
    // again from 0.
    log.clear();
    return s;
}

}  // namespace dedo::host
