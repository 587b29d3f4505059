// A session's entry-point calls on its record, and the one-read
// translation of table tests.
#include "testing/session.h"

#include <cstring>

namespace dedo::host {

// A null record leaves the recorder without its routines, and the destructor then has nothing to
// close or free.
Session::Session(const FilterApi &a, std::string bytes) : api(a), file(std::move(bytes)) {
    proc = api.allocProc();
    if (proc != nullptr) rec.Install(api, proc);
}

// The stream is closed before its record is freed, since closing still takes the record. A stream
// the test closed itself has cleared open and is not closed again.
Session::~Session() {
    if (proc == nullptr) return;
    if (open) Close();
    api.freeProc(proc);
}

int16_t Session::Open() {
    const int16_t rc = api.streamOpen(file.handle(), 0, 0, streamInfo, proc);
    // Set whatever the open answered, so the destructor closes the stream even after an error
    // result.
    open = true;
    return rc;
}

int16_t Session::Section() { return api.streamSection(nullptr, proc); }
int16_t Session::Read() { return api.streamRead(nullptr, proc); }
int16_t Session::Tell() { return api.streamTell(nullptr, proc); }
int16_t Session::Seek() { return api.streamSeek(nullptr, proc); }

HostFile Session::Close() {
    open = false;
    return api.streamClose(nullptr, proc);
}

SaveBytes Session::Save() const {
    SaveBytes b{};
    api.getData(b.data(), proc);
    return b;
}

void Session::Restore(const SaveBytes &save) { api.setData(save.data(), proc); }

SaveRecord Session::Record() const {
    SaveBytes b = Save();
    SaveRecord r;
    // Copied rather than read through a cast pointer, as a byte buffer need not be aligned for a
    // SaveRecord.
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}

std::vector<int16_t> Session::ReadAll(size_t maxChunks) {
    std::vector<int16_t> results;
    Open();
    Section();
    // The result that ends the loop is kept as the last element; with maxChunks 0 nothing is read
    // and the list is empty.
    while (results.size() < maxChunks) {
        results.push_back(Read());
        if (results.back() != DEDO_CHUNK_DONE) break;
    }
    return results;
}

std::string Translate(const FilterApi &api, const std::string &bytes) {
    Session s(api, bytes);
    s.Open();
    s.Section();
    // Drops what opening and the section call recorded, so the text holds the calls of the one
    // read. The text is built before the destructor closes the stream.
    s.rec.calls.clear();
    s.Read();
    return s.rec.Text();
}

}  // namespace dedo::host
