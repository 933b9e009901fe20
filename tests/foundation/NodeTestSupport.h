#pragma once
// Helpers shared by the node tests: a counted object that is no node, a recorder of descendant events,
// and a fixture that takes every tree apart at the end so that nothing outlives the test.
#include "CaseTable.h"
#include "foundation/uiNodedInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rodi::test {

// An interfaced object that answers IInterface only.
class TPlainObject : public TMyInterfacedObject {
    RODI_OBJECT_CLASS(TPlainObject)
public:
    void Create() {}
};

inline TRef<INodedInterface> AsNodeRef(IInterface* Obj) {
    return Supports<INodedInterface>(Obj);
}

// Records "<tag> +<name><level>" / "<tag> -<name><level>" for the descendant events of watched nodes.
class TDescentLog {
public:
    ~TDescentLog() {
        for (auto& w : Watches)
            w->Unwatch();
    }

    // Watch before linking the tree: handlers run in registration order, so a node registered first
    // records before the relays that climb to its ancestors.
    void Watch(INodedInterface* Node, const std::string& Tag) {
        Watches.push_back(std::make_unique<TWatch>(this, Node, Tag));
    }
    std::vector<std::string> Take() { return std::exchange(Lines, {}); }

private:
    struct TWatch {
        TWatch(TDescentLog* ALog, INodedInterface* ANode, std::string ATag)
            : Log(ALog), Node(ANode), Tag(std::move(ATag)) {
            Node->GetOnDescendantAdded()->Add<&TWatch::Added>(this);
            Node->GetOnDescendantRemoved()->Add<&TWatch::Removed>(this);
        }
        void Unwatch() {
            Node->GetOnDescendantAdded()->Remove<&TWatch::Added>(this);
            Node->GetOnDescendantRemoved()->Remove<&TWatch::Removed>(this);
        }
        void Added(INodedInterface* N, int32_t Level) { Record('+', N, Level); }
        void Removed(INodedInterface* N, int32_t Level) { Record('-', N, Level); }
        void Record(char Sign, INodedInterface* N, int32_t Level) {
            Log->Lines.push_back(Tag + " " + Sign + N->GetName() + std::to_string(Level));
        }
        TDescentLog* Log;
        TRef<INodedInterface> Node; // the watched node stays alive until the log goes
        std::string Tag;
    };

    std::vector<std::string> Lines;
    std::vector<std::unique_ptr<TWatch>> Watches;
};

// Makes named nodes and takes every tree they form apart at the end of the test.
class NodeTest : public ::testing::Test {
protected:
    TRef<INodedInterface> MakeNode(const std::string& Name, INodedInterface* Parent = nullptr) {
        TRef<INodedInterface> n = NewObject<TNodedInterface>(nullptr, Parent);
        n->SetName(Name);
        Made.push_back(n);
        return n;
    }
    void TearDown() override {
        Log.reset();
        for (auto& n : Made) {
            n->ClearTree();
            n->SetParent(nullptr);
        }
        Made.clear();
    }

    std::unique_ptr<TDescentLog> Log = std::make_unique<TDescentLog>();
    std::vector<TRef<INodedInterface>> Made;
};

// A GUID text as a node creates it: braces, upper-case hexadecimal digits in groups of 8-4-4-4-12, the
// version-4 digit and the variant bits of a random GUID.
inline bool IsCreatedGuidText(const std::string& Text) {
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const char c = Text[i];
        const bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return Text[15] == '4' && std::string("89AB").find(Text[20]) != std::string::npos;
}

} // namespace rodi::test
