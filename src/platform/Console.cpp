#include "platform/Console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace rodi {

namespace {

// The escape sequence that sets the text colour of Attribute on a terminal. The background is left to the
// terminal, whose own background need not be black.
AnsiString AnsiColourSequence(uint16_t Attribute) {
    // The attribute orders its colour bits blue, green, red; the terminal's colour index red, green, blue.
    const int blue = Attribute & 1;
    const int green = (Attribute >> 1) & 1;
    const int red = (Attribute >> 2) & 1;
    const int bright = (Attribute >> 3) & 1;
    return "\x1b[" + IntToStr((bright ? 90 : 30) + red + 2 * green + 4 * blue) + "m";
}

// Standard output, written through the C stream so that its order with other output of the process holds.
class TStdoutConsole : public IConsole {
public:
    void WriteLine(const AnsiString& Line) override { Write(Line + '\n'); }

    void SetTextAttribute(uint16_t Attribute) override {
        // Redirected output carries no escape bytes; the terminal test runs at each change, so a process
        // whose stdout is switched between a file and a terminal still gets it right.
        if (isatty(fileno(stdout)) == 1)
            Write(AnsiColourSequence(Attribute));
    }

private:
    static void Write(const AnsiString& Bytes) {
        if (std::fwrite(Bytes.data(), 1, Bytes.size(), stdout) != Bytes.size() || std::fflush(stdout) != 0)
            throw EInOutError("I/O error " + IntToStr(errno));
    }
};

IConsole& StdoutConsole() {
    static TStdoutConsole console;
    return console;
}

// Null while the standard-output console is in use.
std::atomic<IConsole*> Replacing{nullptr};

} // namespace

IConsole& Console() {
    IConsole* replacement = Replacing.load();
    return replacement ? *replacement : StdoutConsole();
}

IConsole* SetConsole(IConsole* Replacement) {
    IConsole* previous = Replacing.exchange(Replacement);
    return previous ? previous : &StdoutConsole();
}

} // namespace rodi
