// The command-line parser: argument lists against the parameter record and the exact message lines.
#include "ConsoleTestSupport.h"
#include "console/uConsoleParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace rodi {
namespace {

// The record in one text, so that a failing row shows every field at once.
std::string Describe(const TParamRec& P) {
    std::ostringstream s;
    // The address is converted to int because a byte would be streamed as a character, 65 as the
    // letter A. The quotes make an empty connection string visible.
    s << "help=" << P.Help << " connection=" << P.ConnectionDefined << " '" << P.ConnectionString << "'"
      << " logging=" << P.Logging << " address=" << int{P.Address} << " outputs=[";
    // TimeGiven is printed beside the time because 0 is ambiguous: /Out1=on and -out2=TRUE:0 both
    // store time 0, but only the second was given one.
    for (const TOmbixOutput& o : P.Outputs)
        s << " {" << o.Number << "," << o.State << "," << o.Time << "," << o.TimeGiven << "}";
    s << " ] inputs=[";
    for (const TOmbixInput& i : P.ErrorCodeInputs)
        s << " " << i.Number;
    s << " ]";
    return s.str();
}

using Lines = std::vector<std::string>;

// One row of a test table. Messages must match in number, order and text, so an empty list demands
// silence. Expect changes only the fields that the row is about; all others are thereby compared
// with their defaults.
struct ParseCase {
    Lines Args; // without the program name
    Lines Messages;
    std::function<void(TParamRec&)> Expect; // turns a default record into the expected one
};

// Port and baud rate are strings because the parser passes them on as text: /COM=$a:x2580 must
// give $A and X2580, in upper case but not converted to numbers.
void Serial(TParamRec& P, const std::string& Port, const std::string& Baud) {
    P.ConnectionDefined = true;
    P.ConnectionString = "provider=SERIAL_PORT;comport=" + Port + ";baudrate=" + Baud;
}

void Connection(TParamRec& P, const std::string& ConnectionString) {
    P.ConnectionDefined = true;
    P.ConnectionString = ConnectionString;
}

// Time is the stored value and not the typed one; a time typed in seconds is stored doubled.
void Output(TParamRec& P, int32_t Number, bool State, int32_t Time, bool TimeGiven) {
    P.Outputs.push_back({Number, State, Time, TimeGiven});
}

void Inputs(TParamRec& P, std::initializer_list<int32_t> Numbers) {
    // Order and repeats are kept, as the parser's list is compared item by item.
    for (int32_t n : Numbers)
        P.ErrorCodeInputs.push_back({n});
}

// For rows that must leave the record untouched, be it through blank arguments or refused ones.
const auto Defaults = [](TParamRec&) {};
const auto NoLogging = [](TParamRec& P) { P.Logging = false; };
const auto HelpAsked = [](TParamRec& P) { P.Help = true; };
auto AddressIs(uint8_t A) {
    // The address is captured by value, since the returned function runs long after this call has
    // ended.
    return [A](TParamRec& P) { P.Address = A; };
}

const char* const BadCom = "Bad COM setting";
const char* const Redeclared = "Connection redeclared!";
const char* const BadAddress = "Bad device address!";
const char* const BadNumber = "Bad Ombix output number!";
const char* const BadValue = "Bad Ombix output value";
const char* const BadTime = "Bad Ombix output time";
const char* const BadInput = "Bad ErrorCode Ombix input value!";

// Parses each row into a fresh record, builds the expected one by applying Expect to another
// default record, and compares the two as text. The checks do not stop the run, so one failing row
// does not hide the rows after it.
void RunCases(const std::vector<ParseCase>& Cases) {
    for (const ParseCase& c : Cases) {
        std::string trace;
        // Brackets make blank, empty and padded arguments visible in the failure text.
        for (const std::string& a : c.Args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        // Created anew for each row, so the lines compared below come from this row's parse alone.
        test::RecordingConsole console;
        // The parser takes the first entry as the program name and reports nothing about it, so
        // every row needs one in front.
        Lines args = {"RodidIdivure"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TParamRec actual;
        ParseCommandLine(args, actual);
        TParamRec expected;
        c.Expect(expected);
        EXPECT_EQ(Describe(actual), Describe(expected));
        EXPECT_EQ(console.Lines, c.Messages);
    }
}

TEST(CommandLine, GeneralFormsIntroducersAndBadArguments) {
    // Arguments are trimmed, compared without regard to case and introduced by a slash or a dash;
    // blank ones are skipped. A question mark asks for help whatever follows it, while "help" must
    // be the whole word. A bad argument is reported and parsing goes on: the last row collects
    // four messages and still gets its help flag.
    RunCases({
        {{}, {}, Defaults},
        {{"", "   ", "\t"}, {}, Defaults},
        {{"-nolog"}, {}, NoLogging},
        {{"/NOLOG"}, {}, NoLogging},
        {{"  /NoLog\t"}, {}, NoLogging},
        {{"/ nolog"}, {}, NoLogging},
        {{"/no", "log"}, {"Bad argument:'/no'!", "Bad argument:'log'!"}, Defaults},
        {{"/"}, {"Bad argument:'/'!"}, Defaults},
        {{" - "}, {"Bad argument:'-'!"}, Defaults},
        {{"/nologs"}, {"Bad argument:'/nologs'!"}, Defaults},
        {{"MKW", "/WKM", "-mkw"},
         {"Bad argument:'MKW'!", "Bad argument:'/WKM'!", "Bad argument:'-mkw'!"},
         Defaults},
        {{"/?"}, {}, HelpAsked},
        {{"-?x"}, {}, HelpAsked},
        {{"/?xyz"}, {}, HelpAsked},
        {{"/help"}, {}, HelpAsked},
        {{"/HELP"}, {}, HelpAsked},
        {{"/helpme"}, {"Bad argument:'/helpme'!"}, Defaults},
        {{"x", "/COM", "/Out1=2", "/?", "/ErrorCode=Q"},
         {"Bad argument:'x'!", "Not defined COM port number!", BadValue, BadInput},
         HelpAsked},
    });
}

TEST(CommandLine, ConnectionOptions) {
    // The first accepted connection stays and later ones are reported. A refused /COM=X does not
    // count, so /COM=2 after it is taken. A bad TCP port does count: the host part is already
    // stored, and a following /COM=1 is a redeclaration. The order of checks differs too: after
    // /COM=1, a bad COM value is reported as bad, but a bad TCP port only as redeclared. A missing
    // baud rate becomes 9600 and a missing port 10001.
    RunCases({
        {{"/COM"}, {"Not defined COM port number!"}, Defaults},
        {{"/COM="}, {BadCom}, Defaults},
        {{"/COM=X:9600"}, {BadCom}, Defaults},
        {{"/COM=:9600"}, {BadCom}, Defaults},
        {{"/COM=1:x"}, {BadCom}, Defaults},
        {{"/COMPORT=1"}, {BadCom}, Defaults},
        {{"/COM3"}, {}, [](TParamRec& P) { Serial(P, "3", "9600"); }},
        {{"/com=1:19200"}, {}, [](TParamRec& P) { Serial(P, "1", "19200"); }},
        {{"-com2:"}, {}, [](TParamRec& P) { Serial(P, "2", "9600"); }},
        {{"/COM=$a:x2580"}, {}, [](TParamRec& P) { Serial(P, "$A", "X2580"); }},
        {{"/COM=1", "/TCP=10.0.0.1"}, {Redeclared}, [](TParamRec& P) { Serial(P, "1", "9600"); }},
        {{"/COM=X", "/COM=2"}, {BadCom}, [](TParamRec& P) { Serial(P, "2", "9600"); }},
        {{"/COM=1", "/COM=X"}, {BadCom}, [](TParamRec& P) { Serial(P, "1", "9600"); }},
        {{"/TCP=10.0.0.1"},
         {},
         [](TParamRec& P) { Connection(P, "provider=TCP_CLIENT;host=10.0.0.1;port=10001"); }},
        {{"/tcp=10.0.0.1:502"},
         {},
         [](TParamRec& P) { Connection(P, "provider=TCP_CLIENT;host=10.0.0.1;port=502"); }},
        {{"/TCP=10.0.0.256"}, {"Bad IP address!"}, Defaults},
        {{"/TCP=:10001"}, {"Bad IP address!"}, Defaults},
        {{"/TCP10.0.0.1"}, {"Bad argument:'/TCP10.0.0.1'!"}, Defaults},
        {{"/TCP=10.0.0.1:abc", "/COM=1"},
         {"Bad TCP port!", Redeclared},
         [](TParamRec& P) { Connection(P, "provider=TCP_CLIENT;host=10.0.0.1;"); }},
        {{"/COM=1", "/TCP=10.0.0.1:abc"}, {Redeclared}, [](TParamRec& P) { Serial(P, "1", "9600"); }},
        {{"/USB=ft12ab"},
         {},
         [](TParamRec& P) { Connection(P, "provider=FTD_USB;serial_number=FT12AB;baudrate=9600"); }},
        {{"/usbab"},
         {},
         [](TParamRec& P) { Connection(P, "provider=FTD_USB;serial_number=AB;baudrate=9600"); }},
        {{"/USB="}, {}, [](TParamRec& P) { Connection(P, "provider=FTD_USB;serial_number=;baudrate=9600"); }},
        {{"/USB"}, {"Not defined USB serial number!"}, Defaults},
        {{"/TCP=1.2.3.4", "/USB=x"},
         {Redeclared},
         [](TParamRec& P) { Connection(P, "provider=TCP_CLIENT;host=1.2.3.4;port=10001"); }},
    });
}

TEST(CommandLine, ModuleAddress) {
    // A single character stands for its own code, so 1 gives 49 and a lone # gives 35; letters
    // keep their case here. After # comes a number, of which the low byte is kept: 300 - 256 = 44.
    // Negative numbers and $80000000, which exceeds the positive 32-bit range, are refused. The
    // last valid address wins, and a bad one leaves the earlier address in place.
    RunCases({
        {{"/Address=1"}, {}, AddressIs(49)},
        {{"/Address=#65"}, {}, AddressIs(65)},
        {{"/Address=#$41"}, {}, AddressIs(65)},
        {{"/Address=#300"}, {}, AddressIs(44)},
        {{"/Address=#"}, {}, AddressIs(35)},
        {{"/Address=a"}, {}, AddressIs(97)},
        {{"-ADDRESS=A"}, {}, AddressIs(65)},
        {{"/address=#2", "/Address=#3"}, {}, AddressIs(3)},
        {{"/Address="}, {BadAddress}, Defaults},
        {{"/Address=12"}, {BadAddress}, Defaults},
        {{"/Address=#x"}, {BadAddress}, Defaults},
        {{"/Address=#-1"}, {BadAddress}, Defaults},
        {{"/Address=#$80000000"}, {BadAddress}, Defaults},
        {{"/Address=#5", "/Address=bad"}, {BadAddress}, AddressIs(5)},
        {{"/Address"}, {"Bad argument:'/Address'!"}, Defaults},
    });
}

TEST(CommandLine, Outputs) {
    // Times are stored in half seconds: 5s becomes 10, and 127s becomes 254, the longest
    // whole-second time that fits, while a plain number is stored as typed up to 255. An empty
    // time after the colon counts as not given. Doubled in 32 bits, $80000010 would wrap to 32 and
    // look valid, which is why so large a value has a row of its own.
    RunCases({
        {{"/Out3=Off:5s"}, {}, [](TParamRec& P) { Output(P, 3, false, 10, true); }},
        {{"/Out1=on"}, {}, [](TParamRec& P) { Output(P, 1, true, 0, false); }},
        {{"/Out1=1:7"}, {}, [](TParamRec& P) { Output(P, 1, true, 7, true); }},
        {{"-out2=TRUE:0"}, {}, [](TParamRec& P) { Output(P, 2, true, 0, true); }},
        {{"/OUT2=false:0s"}, {}, [](TParamRec& P) { Output(P, 2, false, 0, true); }},
        {{"/Out4=0:$10"}, {}, [](TParamRec& P) { Output(P, 4, false, 16, true); }},
        {{"/Out1=1:"}, {}, [](TParamRec& P) { Output(P, 1, true, 0, false); }},
        {{"/Out-1=1"}, {}, [](TParamRec& P) { Output(P, -1, true, 0, false); }},
        {{"/Out1=1:255"}, {}, [](TParamRec& P) { Output(P, 1, true, 255, true); }},
        {{"/Out1=1:127s"}, {}, [](TParamRec& P) { Output(P, 1, true, 254, true); }},
        {{"/Out1=1", "/Out1=0"},
         {},
         [](TParamRec& P) {
             // A repeated output number does not replace the earlier entry; both stay, in the
             // order given.
             Output(P, 1, true, 0, false);
             Output(P, 1, false, 0, false);
         }},
        {{"/Out1=2"}, {BadValue}, Defaults},
        {{"/Out1="}, {BadValue}, Defaults},
        {{"/Out1=:5"}, {BadValue}, Defaults},
        {{"/Out1=yes"}, {BadValue}, Defaults},
        {{"/Out1=1:-1s"}, {BadTime}, Defaults},
        {{"/Out1=1:-1"}, {BadTime}, Defaults},
        {{"/Out1=1:x"}, {BadTime}, Defaults},
        {{"/Out1=1:s"}, {BadTime}, Defaults},
        {{"/Out1=1:5 s"}, {BadTime}, Defaults},
        // Longer than the module's one-byte time: refused, never wrapped.
        {{"/Out1=1:256"}, {BadTime}, Defaults},
        {{"/Out1=1:128s"}, {BadTime}, Defaults},
        {{"/Out1=1:2147483647s"}, {BadTime}, Defaults},
        {{"/Out1=1:$80000010s"}, {BadTime}, Defaults},
        {{"/Out=1"}, {BadNumber}, Defaults},
        {{"/Out1"}, {BadNumber}, Defaults},
        {{"/Outx=1"}, {BadNumber}, Defaults},
        {{"/Out1=1", "/Out2=7", "/Out3=0:1s"},
         {BadValue},
         [](TParamRec& P) {
             // The refused middle option leaves no entry behind, and the one after it is still
             // read: 1s is stored as 2.
             Output(P, 1, true, 0, false);
             Output(P, 3, false, 2, true);
         }},
    });
}

TEST(CommandLine, ErrorCodeInputs) {
    // Commas and semicolons both separate, and empty items between them are skipped without a
    // message. Each bad item is reported by itself and the good ones are kept: X;In2;In,Y gives
    // three messages and the single input 2.
    RunCases({
        {{"/ErrorCode=In1,,in3;IN5"},
         {},
         [](TParamRec& P) {
             Inputs(P, {1, 3, 5});
         }},
        {{"/ErrorCode=In1,X2"}, {BadInput}, [](TParamRec& P) { Inputs(P, {1}); }},
        {{"/ErrorCode=X;In2;In,Y"}, {BadInput, BadInput, BadInput}, [](TParamRec& P) { Inputs(P, {2}); }},
        {{"/errorcode=IN0,IN-2,IN$A"},
         {},
         [](TParamRec& P) {
             // Zero, negative and hexadecimal numbers are all accepted; $A is 10.
             Inputs(P, {0, -2, 10});
         }},
        {{"/ErrorCode=In1 , In2"},
         {},
         [](TParamRec& P) {
             // Blanks around an item are trimmed before it is read.
             Inputs(P, {1, 2});
         }},
        {{"/ErrorCode=,;,"}, {}, Defaults},
        {{"/ErrorCode="}, {}, Defaults},
        {{"/ErrorCode=In1", "/ErrorCode=In1"},
         {},
         [](TParamRec& P) {
             // Naming an input twice, even in separate options, lists it twice.
             Inputs(P, {1, 1});
         }},
        {{"/ErrorCode"}, {"Bad argument:'/ErrorCode'!"}, Defaults},
    });
}

TEST(CommandLine, StartsFromTheDefaultsEveryTime) {
    test::RecordingConsole console;
    TParamRec params;
    // This call touches every field that Describe prints, so a field the next call forgot to reset
    // would show in the comparison.
    ParseCommandLine({"RodidIdivure", "/COM=1", "/nolog", "/?", "/Address=#1", "/Out1=1", "/ErrorCode=In1"},
                     params);
    // The same record goes in again with nothing but the program name, so everything from the
    // first call has to be gone.
    ParseCommandLine({"RodidIdivure"}, params);
    EXPECT_EQ(Describe(params), Describe(TParamRec{}));
    // The console has recorded both calls, so this also shows that the first list was accepted
    // without a message.
    EXPECT_TRUE(console.Lines.empty());
}

} // namespace
} // namespace rodi
