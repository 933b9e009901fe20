/*
 * Hands each message to the installed sink, or to stderr when that is empty, with one mutex
 * guarding the sink.
 */
#include "platform/MessageSink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace rodi {

namespace {
std::mutex SinkLock;
TMessageSink Sink;

void WriteToStderr(const std::string& Text) {
    std::string line = Text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
} // namespace

void ShowMessage(const std::string& Text) {
    TMessageSink sink;
    {
        std::lock_guard<std::mutex> g(SinkLock);
        // The copy lets the sink run outside the lock, where it may itself call ShowMessage or
        // SetMessageSink without a deadlock.
        sink = Sink;
    }
    if (sink)
        sink(Text);
    else
        WriteToStderr(Text);
}

TMessageSink SetMessageSink(TMessageSink NewSink) {
    std::lock_guard<std::mutex> g(SinkLock);
    return std::exchange(Sink, std::move(NewSink));
}

} // namespace rodi
