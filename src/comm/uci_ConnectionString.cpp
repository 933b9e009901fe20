/*
 * Turns a connection string into a link: blanks are stripped, the pairs are put on lines, the
 * provider's name is looked up in a process-wide list, and the class found there builds the link
 * from the same normalised text. The list exists only between Initialization and Finalization;
 * outside that span registering, unregistering and finding all return false.
 */
#include "comm/uci_ConnectionString.h"

#include <algorithm>
#include <memory>

namespace rodi {

namespace {

struct TRegistration {
    AnsiString Name;
    TCommunicationInterfaceClass Class;
};

// Exists between the unit's start and end; changed only then, on the main thread.
std::unique_ptr<std::vector<TRegistration>> Registry;

bool SameText(const AnsiString& A, const AnsiString& B) {
    return UpperCase(A) == UpperCase(B);
}

AnsiString WithoutBlanksAndBreaks(AnsiString Text) {
    std::erase(Text, '\r');
    std::erase(Text, '\n');
    std::erase(Text, ' ');
    return Text;
}

} // namespace

// ---- reading pairs ----

TConnectionStringReader::TConnectionStringReader(const AnsiString& Text)
    : Lines(SplitLines(PairsAsLines(Text))) {}

AnsiString TConnectionStringReader::PairsAsLines(const AnsiString& Text) {
    AnsiString lines = Text;
    // A second pass changes nothing, so text that CreateCommunicationInterface has already
    // normalised can go through a reader again.
    std::replace(lines.begin(), lines.end(), ';', '\r');
    return lines;
}

bool TConnectionStringReader::Find(const AnsiString& Key, AnsiString& Value) const {
    for (const AnsiString& line : Lines) {
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". Blanks around a key
        // are not trimmed here and would prevent a match.
        const size_t equals = line.find('=');
        if (equals != AnsiString::npos && SameText(line.substr(0, equals), Key)) {
            Value = line.substr(equals + 1);
            return true;
        }
    }
    return false;
}

bool TConnectionStringReader::Has(const AnsiString& Key) const {
    AnsiString ignored;
    return Find(Key, ignored);
}

// ---- the registry ----

bool RegisterCommunicationInterface(TCommunicationInterfaceClass Class, const AnsiString& Name) {
    if (!Registry)
        return false;
    Registry->push_back({Name, Class});
    return true;
}

bool UnregisterCommunicationInterface(TCommunicationInterfaceClass Class) {
    if (!Registry)
        return false;
    auto found = std::find_if(Registry->begin(), Registry->end(),
                              [Class](const TRegistration& r) { return r.Class == Class; });
    if (found == Registry->end())
        return false;
    // Erasing keeps the order of the rest, so a later entry with the same name now becomes the one
    // found.
    Registry->erase(found);
    return true;
}

bool FindCommunicationInterface(const AnsiString& Name, TCommunicationInterfaceClass& Class) {
    if (!Registry)
        return false;
    for (const TRegistration& r : *Registry) {
        if (SameText(r.Name, Name)) {
            Class = r.Class;
            return true;
        }
    }
    return false;
}

bool CreateCommunicationInterface(const AnsiString& ConnectionString, TRef<ICommunicationInterface>& Intf) {
    const AnsiString normalised =
        TConnectionStringReader::PairsAsLines(WithoutBlanksAndBreaks(ConnectionString));
    AnsiString provider;
    // The result of Find is not needed: a missing pair leaves provider empty, and "provider=" ends
    // in the same refusal below.
    TConnectionStringReader(normalised).Find("provider", provider);
    TCommunicationInterfaceClass transport = nullptr;
    if (provider.empty() || !FindCommunicationInterface(provider, transport))
        return false;
    Intf = transport->Create(normalised);
    return true;
}

void uci_ConnectionString_Initialization() {
    // A repeated call keeps the registrations already made.
    if (!Registry)
        Registry = std::make_unique<std::vector<TRegistration>>();
}

void uci_ConnectionString_Finalization() {
    Registry.reset();
}

} // namespace rodi
