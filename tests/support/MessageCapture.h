#pragma once
// Tests of what goes to the message sink (the modal message boxes).
#include "platform/MessageSink.h"

#include <mutex>
#include <string>
#include <vector>

namespace rodi::test {

// Collects the modal messages shown while it lives.
class TMessageCapture {
public:
    TMessageCapture() {
        Previous = SetMessageSink([this](const std::string& Text) {
            std::lock_guard<std::mutex> g(Lock);
            Lines.push_back(Text);
        });
    }
    ~TMessageCapture() { SetMessageSink(Previous); }
    TMessageCapture(const TMessageCapture&) = delete;
    TMessageCapture& operator=(const TMessageCapture&) = delete;

    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> g(Lock);
        return Lines;
    }

private:
    TMessageSink Previous;
    std::mutex Lock;
    std::vector<std::string> Lines;
};

} // namespace rodi::test
