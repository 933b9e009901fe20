#pragma once
// Shared by the Ombix device tests: a scripted module behind an in-memory link, a real Tarnix stack on
// it, a device attached to the stack, a fake tick clock so that the stack's polling takes no real time,
// and a log of the device's change events.
#include "ombix/uOmbixDevice.h"
#include "support/Bytes.h"
#include "support/FakeClock.h"
#include "support/MemoryLink.h"
#include "tarnix/uTarnixStack.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rodi::test {

// One request as the module received it.
struct TModuleRequest {
    uint8_t Address = 0;
    uint8_t Sig = 0;
    uint8_t Instruction = 0;
    AnsiString Data;
};

// A module that answers each request from a script kept per instruction: the replies queued with Next
// in order, then the standing reply of Always; an instruction without either gets no reply.
class TScriptedOmbix {
public:
    void Next(uint8_t Instruction, const AnsiString& Data, uint8_t Ack = 0) {
        std::lock_guard<std::mutex> g(Lock);
        Queued[Instruction].push_back({Ack, Data});
    }
    void Always(uint8_t Instruction, const AnsiString& Data, uint8_t Ack = 0) {
        std::lock_guard<std::mutex> g(Lock);
        Standing[Instruction] = {Ack, Data};
    }
    std::vector<TModuleRequest> Requests() const {
        std::lock_guard<std::mutex> g(Lock);
        return Received;
    }
    std::vector<int> Instructions() const {
        std::vector<int> result;
        for (const TModuleRequest& r : Requests())
            result.push_back(r.Instruction);
        return result;
    }
    TModuleRequest Last() const {
        const std::vector<TModuleRequest> all = Requests();
        return all.empty() ? TModuleRequest{} : all.back();
    }

    // The link's responder: one written block is one request packet.
    std::vector<TArrival> Respond(const AnsiString& Written) {
        TTarnixFormat97 packet;
        ParsePacket97(Written, packet);
        std::lock_guard<std::mutex> g(Lock);
        Received.push_back({packet.Address, packet.Sig, packet.Instruction, packet.Data});
        TAnswer answer;
        if (auto q = Queued.find(packet.Instruction); q != Queued.end() && !q->second.empty()) {
            answer = q->second.front();
            q->second.pop_front();
        } else if (auto s = Standing.find(packet.Instruction); s != Standing.end()) {
            answer = s->second;
        } else {
            return {};
        }
        return {TArrival{BuildPacket97(packet.Address, packet.Sig, answer.Ack, answer.Data)}};
    }

private:
    struct TAnswer {
        uint8_t Ack = 0;
        AnsiString Data;
    };
    mutable std::mutex Lock;
    std::map<uint8_t, std::deque<TAnswer>> Queued;
    std::map<uint8_t, TAnswer> Standing;
    std::vector<TModuleRequest> Received;
};

// The change events of one cache, as text in firing order: "3:01" is the per-item event for position 3
// from off to on, "list:2" a list event with two changes.
class TChangeLog {
public:
    void OnItem(IOmbix*, uint16_t Index, bool PrevState, bool NewState) {
        std::lock_guard<std::mutex> g(Lock);
        Entries.push_back(std::to_string(Index) + ":" + (PrevState ? "1" : "0") + (NewState ? "1" : "0"));
    }
    void OnList(IOmbix*, const TIOsChngRec& Changes) {
        std::lock_guard<std::mutex> g(Lock);
        Entries.push_back("list:" + std::to_string(Changes.size()));
        Lists.push_back(Changes);
    }
    void Listen(TeventerOmbixNotifyChangeIO* Item, TeventerOmbixNotifyChangeIOs* List) {
        Item->Add<&TChangeLog::OnItem>(this);
        List->Add<&TChangeLog::OnList>(this);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(Lock);
        Lists.clear();
        return std::exchange(Entries, {});
    }
    std::vector<TIOsChngRec> TakeLists() {
        std::lock_guard<std::mutex> g(Lock);
        Entries.clear();
        return std::exchange(Lists, {});
    }

private:
    std::mutex Lock;
    std::vector<std::string> Entries;
    std::vector<TIOsChngRec> Lists;
};

inline constexpr uint8_t ModuleAddress = 5;
inline constexpr const char* Ombix8x8 = "Ombix 8/8 RS;F97;V0001.02.03;T1";

class OmbixDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Link->Open();
        Link->SetResponder([this](const AnsiString& Written) { return Module.Respond(Written); });
        Stack->SetCommunicationInterface(Link.get());
        Device->SetStack(Stack.get());
    }
    void TearDown() override {
        Device->SetStack(nullptr);
        Stack->SetCommunicationInterface(nullptr);
    }

    // Identification from Text, read through the device.
    TOmbixInfo Identify(const AnsiString& Text = Ombix8x8) {
        Module.Next(TOmbix::InsReadIdentification, Text);
        TOmbixInfo info;
        EXPECT_TRUE(Device->ReadInfo(info, 0));
        return info;
    }
    // A fresh device in place of the current one, on the same stack.
    void ReplaceDevice() {
        Device->SetStack(nullptr);
        Device = NewObject<TOmbix>(ModuleAddress);
        Device->SetStack(Stack.get());
    }
    // Bytes arriving from the module outside an exchange, as a transport's thread delivers them.
    void Arrive(const AnsiString& Bytes) {
        ICommunicationInterface* link = Link.get();
        link->Lock();
        Link->Receive(Bytes);
        link->Unlock();
    }
    AnsiString PacketTo(uint8_t Instruction, const AnsiString& Data, uint8_t Sig = 0) const {
        return BuildPacket97(ModuleAddress, Sig, Instruction, Data);
    }
    // The packet of a request with the SIG that the module last received.
    AnsiString Sent(uint8_t Instruction, const AnsiString& Data) const {
        return PacketTo(Instruction, Data, Module.Last().Sig);
    }
    AnsiString LastWritten() const {
        const std::vector<AnsiString> writes = Link->Writes();
        return writes.empty() ? AnsiString() : writes.back();
    }
    size_t WriteCount() const { return Link->Writes().size(); }

    TFakeClock Clock;
    TScriptedOmbix Module;
    TChangeLog InputEvents;
    TChangeLog OutputEvents;
    TRef<TMemoryLink> Link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> Stack = NewObject<TTarnixStack>();
    TRef<TOmbix> Device = NewObject<TOmbix>(ModuleAddress);
};

} // namespace rodi::test
