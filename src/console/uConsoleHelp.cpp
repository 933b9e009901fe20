/*
 * Prints the usage text from a fixed table in three runs, so that the colour can change between
 * them. ShowHelp picks the ranges and sets the colours, while WriteHelpLines pads and writes the
 * lines. The ranges depend on the banner staying at the top of the table.
 */
#include "console/uConsoleHelp.h"

#include "platform/Console.h"

#include <array>

namespace rodi {

namespace {

struct THelpLine {
    const char* Text;
    bool Filled; // filled on the right with blanks to HelpWidth
};

// A minimum, not a limit: a longer line is written whole.
constexpr size_t HelpWidth = 79;

// Lines 1-3: an empty line, the banner and its rule, the part written in green.
constexpr size_t BannerEnd = 3;

// The size must follow the number of entries. Too many do not compile, but too few leave entries
// with a null Text, which WriteHelpLines would then turn into a string.
constexpr std::array<THelpLine, 38> HelpLines = {{
    {"", false},
    {"  Ombix I/O module command tool", false},
    {"  -----------------------------", false},
    {"", false},
    {"  RodidIdivure.exe", false},
    {"", false},
    {"   /? or /help", true},
    {"           - Show this help.", true},
    {"", false},
    {"   /COM=[N]:[BAUDRATE]", true},
    {"           - Set device connection to serial port COM [N] with", true},
    {"             baudrate [BAUDRATE].", true},
    {"", false},
    {"   /TCP=[IP]:[PORT]", true},
    {"           - Set device connection to TCP with IP address [IP] and port [PORT].", true},
    {"", false},
    {"   /Address=[ADDRESS]", true},
    {"           - Set Tarnix device address. [ADDRESS] can be defined by ASCII", true},
    {"             character or by symbol # and number from 0 to 255", true},
    {"             (For example: 1 = #49 = #$31 (hex))", true},
    {"", false},
    {"   /Out[N]=[VALUE]:[TIME]s", true},
    {"           - Set Ombix output number [N] to state [VALUE] to delay [TIME].", true},
    {"             if [TIME]=0, then the state is permanent.", true},
    {"", false},
    {"   /ErrorCode=In[N1],In[N2],...,In[N8]", true},
    {"           - Read states of selected inputs and send it as an ErrorCode. Inputs", true},
    {"             states are returned as a byte where each bit correspond to", true},
    {"             concrete input. N1 corresponds to lowest bit, N8 corresponds to", true},
    {"             highest bit.", true},
    {"", false},
    {"   /nolog", true},
    {"           - Disable logging messages.", true},
    {"", false},
    {" Examples:", false},
    {"", false},
    {"RODIDidivure /COM=1:9600 /Address=1 /nolog /Out1=1 /Out2=1 /ErrorCode=In1,In3", true},
    {"RODIDidivure /TCP=192.168.1.254:10001 /Address=#65 /Out3=Off:5s /ErrorCode=In5", true},
}};

// To is exclusive, so adjoining calls can share a boundary without repeating a line.
void WriteHelpLines(IConsole& Out, size_t From, size_t To) {
    for (size_t i = From; i < To; ++i) {
        AnsiString line = HelpLines[i].Text;
        // "   /nolog" has 9 characters and so gains 70 blanks.
        if (HelpLines[i].Filled && line.size() < HelpWidth)
            line.resize(HelpWidth, ' ');
        Out.WriteLine(line);
    }
}

} // namespace

void ShowHelp() {
    IConsole& out = Console();
    // The ranges are entry 0, entries 1 and 2, then 3 to the end. A colour affects only what is
    // written after it, so each change must come before its run.
    WriteHelpLines(out, 0, 1);
    out.SetTextAttribute(ConsoleAttrGreen);
    WriteHelpLines(out, 1, BannerEnd);
    out.SetTextAttribute(ConsoleAttrLightGrey);
    WriteHelpLines(out, BannerEnd, HelpLines.size());
}

} // namespace rodi
