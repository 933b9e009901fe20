#pragma once
// A multi-reader / single-writer lock that is re-entrant for its holder: the writer may take the writer
// side and the reader side again, and reader sides nest. Each take is matched by one release on the
// same thread.
//
// A thread that holds only the reader side and asks for the writer side would wait for itself for
// ever; the lock refuses that at once with ELockUpgrade instead of hanging.
#include "platform/SysUtils.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace rodi {

RODI_DECLARE_EXCEPTION(ELockUpgrade, Exception);

class TMultiReadExclusiveWriteSynchronizer {
public:
    // True when no other writer held the lock between this request and its grant.
    bool BeginWrite();
    void EndWrite();
    void BeginRead();
    void EndRead();

private:
    std::mutex M;
    std::condition_variable Changed;
    std::thread::id Writer;                           // owner of the writer side, or none
    int WriteDepth = 0;                               // writer-side takes by Writer
    unsigned WriteGeneration = 0;                     // counts grants of the writer side
    std::unordered_map<std::thread::id, int> Readers; // reader-side takes per thread (not the writer's)
    int WriterReadDepth = 0;                          // reader-side takes by the writer
};

} // namespace rodi
