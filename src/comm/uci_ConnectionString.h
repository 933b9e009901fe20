#pragma once
// Connection strings and the provider registry.
//
// A connection string is a line of "key=value" pairs separated by ";": the key is the text before a pair's
// first "=", keys match in any letter case and the first pair of a key wins; pairs without "=" are
// skipped. The key "provider" names the transport; the others are the transport's own. The registry maps
// provider names to transport classes and builds a link from a connection string.
#include "comm/uci_ICommunicationInterface.h"

#include <vector>

namespace rodi {

// The pairs of a connection string as every reader takes them: ";" and line breaks both end a pair.
class TConnectionStringReader {
public:
    explicit TConnectionStringReader(const AnsiString& Text);

    // Text with every ";" turned into a carriage return, so that each pair stands on a line of its own.
    static AnsiString PairsAsLines(const AnsiString& Text);

    // True with Value := the value of Key's first pair; false with Value untouched when there is none.
    bool Find(const AnsiString& Key, AnsiString& Value) const;
    bool Has(const AnsiString& Key) const;

private:
    std::vector<AnsiString> Lines;
};

// Appends (Name, Class); the same name or class may be registered more than once. Always true.
bool RegisterCommunicationInterface(TCommunicationInterfaceClass Class, const AnsiString& Name);
// Removes the first pair that holds Class; false when none does.
bool UnregisterCommunicationInterface(TCommunicationInterfaceClass Class);
// The class of the first pair whose name equals Name in any letter case; Class is untouched when none.
bool FindCommunicationInterface(const AnsiString& Name, TCommunicationInterfaceClass& Class);

// Builds the link that the string's "provider" names and hands it to Intf (releasing what Intf held).
// Blanks, carriage returns and line feeds are removed everywhere, values included, before the transport
// reads the string. False, with Intf untouched, when no registered provider is named. An error raised
// while the new transport applies the string leaves here; nothing of the transport remains and Intf is
// untouched.
bool CreateCommunicationInterface(const AnsiString& ConnectionString, TRef<ICommunicationInterface>& Intf);

void uci_ConnectionString_Initialization();
void uci_ConnectionString_Finalization();

} // namespace rodi
