#pragma once
// Console tests: a recording console that replaces standard output for one test, and the help text as
// the tool must print it.
#include "platform/Console.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rodi::test {

class RecordingConsole : public IConsole {
public:
    RecordingConsole() : Previous(SetConsole(this)) {}
    ~RecordingConsole() override { SetConsole(Previous); }
    RecordingConsole(const RecordingConsole&) = delete;
    RecordingConsole& operator=(const RecordingConsole&) = delete;

    void WriteLine(const AnsiString& Line) override { Lines.push_back(Line); }
    void SetTextAttribute(uint16_t Attribute) override { Attributes.emplace_back(Lines.size(), Attribute); }

    // What standard output would have received, each line ended by LF.
    std::string Text() const {
        std::string text;
        for (const std::string& line : Lines)
            text += line + "\n";
        return text;
    }

    std::vector<std::string> Lines;
    std::vector<std::pair<size_t, uint16_t>> Attributes; // (lines written before the change, attribute)

private:
    IConsole* Previous;
};

// The usage text line by line: each line's visible text and its length with trailing blanks.
inline std::vector<std::string> ExpectedHelpLines() {
    const std::pair<const char*, size_t> table[] = {
        {"", 0},
        {"  Ombix I/O module command tool", 31},
        {"  -----------------------------", 31},
        {"", 0},
        {"  RodidIdivure.exe", 18},
        {"", 0},
        {"   /? or /help", 79},
        {"           - Show this help.", 79},
        {"", 0},
        {"   /COM=[N]:[BAUDRATE]", 79},
        {"           - Set device connection to serial port COM [N] with", 79},
        {"             baudrate [BAUDRATE].", 79},
        {"", 0},
        {"   /TCP=[IP]:[PORT]", 79},
        {"           - Set device connection to TCP with IP address [IP] and port [PORT].", 79},
        {"", 0},
        {"   /Address=[ADDRESS]", 79},
        {"           - Set Tarnix device address. [ADDRESS] can be defined by ASCII", 79},
        {"             character or by symbol # and number from 0 to 255", 79},
        {"             (For example: 1 = #49 = #$31 (hex))", 79},
        {"", 0},
        {"   /Out[N]=[VALUE]:[TIME]s", 79},
        {"           - Set Ombix output number [N] to state [VALUE] to delay [TIME].", 79},
        {"             if [TIME]=0, then the state is permanent.", 79},
        {"", 0},
        {"   /ErrorCode=In[N1],In[N2],...,In[N8]", 79},
        {"           - Read states of selected inputs and send it as an ErrorCode. Inputs", 79},
        {"             states are returned as a byte where each bit correspond to", 79},
        {"             concrete input. N1 corresponds to lowest bit, N8 corresponds to", 79},
        {"             highest bit.", 79},
        {"", 0},
        {"   /nolog", 79},
        {"           - Disable logging messages.", 79},
        {"", 0},
        {" Examples:", 10},
        {"", 0},
        {"RODIDidivure /COM=1:9600 /Address=1 /nolog /Out1=1 /Out2=1 /ErrorCode=In1,In3", 79},
        {"RODIDidivure /TCP=192.168.1.254:10001 /Address=#65 /Out3=Off:5s /ErrorCode=In5", 79},
    };
    std::vector<std::string> lines;
    for (const auto& [text, length] : table) {
        std::string line = text;
        line.resize(length, ' '); // also cuts a text longer than its length, which the test then catches
        lines.push_back(line);
    }
    return lines;
}

inline std::string ExpectedHelpText() {
    std::string text;
    for (const std::string& line : ExpectedHelpLines())
        text += line + "\n";
    return text;
}

} // namespace rodi::test
