#pragma once
// Shared by the stack tests: the recording device, and a fixture with a stack on an in-memory link.
#include "RecordingDevice.h"
#include "support/MemoryLink.h"
#include "tarnix/uTarnixStack.h"
#include "tarnix/uTarnixStackDevice.h"
#include "tarnix/uiTarnixStack.h"

#include <gtest/gtest.h>

#include <vector>

namespace rodi::test::stack {

// A stack attached to an open in-memory link. The devices and the link are detached again at the end,
// which breaks the reference cycles between stack and devices.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Link->Open();
        Stack->SetCommunicationInterface(Link.get());
    }
    void TearDown() override {
        for (const TRef<TRecordingDevice>& device : Devices)
            device->SetStack(nullptr);
        Stack->DetachChildren(); // children that are no devices
        Stack->SetCommunicationInterface(nullptr);
    }

    TRecordingDevice& AddDevice(uint8_t Address) {
        Devices.push_back(NewObject<TRecordingDevice>(Address));
        Devices.back()->SetStack(Stack.get());
        return *Devices.back();
    }

    TRef<TMemoryLink> Link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> Stack = NewObject<TTarnixStack>();
    std::vector<TRef<TRecordingDevice>> Devices;
};

} // namespace rodi::test::stack
