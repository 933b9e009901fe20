#pragma once
// The stack's receive path written as plainly as it can be, to hold the real one against: shared by the
// differential test and the receive-path fuzz target.
#include "tarnix/uTarnix97.h"

#include <vector>

namespace rodi::test::stack {

// The algorithm as plainly as it can be written: the buffer is searched from its front on every pass.
class TReferenceReceiver {
public:
    AnsiString Rx;
    std::vector<AnsiString> Delivered; // every packet a device at address 254 gets

    // The exception's text, empty for none.
    AnsiString Process(const AnsiString& Data, bool LinkHasDataWaiting) {
        if (Data.empty())
            return {};
        Rx += Data;
        if (Rx.size() > 131072)
            Rx.erase(0, Rx.size() - 86016);
        for (int pass = 1;; ++pass) {
            AnsiString candidate = ExtractPacket97(Rx, false);
            for (size_t at = Rx.find("*a"); candidate.empty() && at != AnsiString::npos;
                 at = Rx.find("*a", at + 1))
                if (WholePacket97Size(std::string_view(Rx).substr(at)) != 0) {
                    Rx.erase(0, at);
                    candidate = ExtractPacket97(Rx, false);
                }
            if (candidate.empty())
                return {};
            if (pass >= 1001 && LinkHasDataWaiting)
                return {};
            if (CheckPacket97(candidate) == Packet97Valid) {
                Rx.erase(0, candidate.size());
                TTarnixFormat97 packet;
                try {
                    ParsePacket97(candidate, packet);
                } catch (const Exception& e) {
                    return e.what();
                }
                if (packet.Address == 255)
                    return "RCV packet ADR=$FF !";
                Delivered.push_back(candidate);
            } else {
                const size_t star = candidate.find('*', 1);
                Rx.erase(0, star == AnsiString::npos ? candidate.size() : star);
            }
        }
    }
};

} // namespace rodi::test::stack
