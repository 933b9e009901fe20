/*
 * Lets many threads read or one thread write, with all state under one mutex and one condition
 * variable. The calling thread's identity decides the path: a nested take only raises a count,
 * while a first take waits until the other side is free. The writer's own reads are counted apart
 * from Readers and move there when it stops writing.
 */
#include "platform/ReadWriteLock.h"

#include <utility>

namespace rodi {

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(M);
    if (Writer == me) {
        ++WriteDepth;
        return true;
    }
    if (Readers.count(me))
        throw ELockUpgrade("A reader of this lock asked for the writer side");
    // With a generation of 5, being granted next makes it 6 and the result true; another writer
    // granted first makes it 7 and the result false.
    const unsigned seen = WriteGeneration;
    Changed.wait(g, [&] { return WriteDepth == 0 && Readers.empty(); });
    Writer = me;
    WriteDepth = 1;
    ++WriteGeneration;
    return WriteGeneration == seen + 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard<std::mutex> g(M);
    if (Writer != std::this_thread::get_id() || WriteDepth == 0)
        return;
    if (--WriteDepth == 0) {
        Writer = {};
        // Reader sides taken inside the writer side stay held as plain reader sides.
        if (WriterReadDepth > 0)
            Readers[std::this_thread::get_id()] = std::exchange(WriterReadDepth, 0);
        // Readers and writers wait on the same variable, so all are woken and test their own
        // condition again.
        Changed.notify_all();
    }
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(M);
    if (Writer == me) {
        ++WriterReadDepth;
        return;
    }
    auto it = Readers.find(me);
    if (it != Readers.end()) {
        ++it->second;
        return;
    }
    Changed.wait(g, [&] { return WriteDepth == 0; });
    Readers[me] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    const auto me = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(M);
    if (Writer == me && WriterReadDepth > 0) {
        --WriterReadDepth;
        return;
    }
    auto it = Readers.find(me);
    if (it == Readers.end())
        return;
    // Only waiting writers need Readers to be empty, so the last reader out is the one that wakes
    // them.
    if (--it->second == 0) {
        Readers.erase(it);
        if (Readers.empty())
            Changed.notify_all();
    }
}

} // namespace rodi
