/*
 * Turns command-line arguments into a TParamRec: connection string, device address, outputs to
 * set, inputs to read and flags. ParseCommandLine trims each argument, strips its introducer and
 * sends it by prefix to a parser, which adds to the shared record. Bad input is reported on the
 * console and parsing goes on, so one mistake does not stop the rest. Callers get no error result,
 * only the record.
 */
#include "console/uConsoleParams.h"

#include "foundation/uMiscUtils.h"
#include "foundation/uUtils.h"
#include "platform/Console.h"

#include <string_view>

namespace rodi {

namespace {

void Report(const AnsiString& Message) {
    Console().WriteLine(Message);
}

bool IsInteger(const AnsiString& Text) {
    int32_t value = 0;
    return TryStrToInt(Text, value);
}

bool StartsWith(const AnsiString& Text, std::string_view Prefix) {
    // A Text shorter than Prefix simply compares unequal, so no length check is needed.
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// Text without its first Count characters.
AnsiString DropChars(const AnsiString& Text, size_t Count) {
    // The test keeps substr from throwing when Count is past the end of Text.
    return Count < Text.size() ? Text.substr(Count) : "";
}

// What follows a three-letter keyword, with or without "=" after it (/COM=1 and /COM1).
AnsiString AfterKeyword(const AnsiString& Option) {
    // "COM=1:9600" loses four characters and "COM1:9600" three; both leave "1:9600".
    return DropChars(Option, Option.size() > 3 && Option[3] == '=' ? 4 : 3);
}

// Every piece of Text between separators, empty pieces included; none for an empty text.
std::vector<AnsiString> SplitAll(const AnsiString& Text, const AnsiString& Separator) {
    std::vector<AnsiString> pieces;
    AnsiString rest = Text;
    AnsiString piece;
    while (SplitAtFirst(rest, piece, rest, Separator))
        pieces.push_back(piece);
    return pieces;
}

// The first accepted connection option wins; a later valid one is only reported.
bool ConnectionStillOpen(const TParamRec& Params) {
    if (Params.ConnectionDefined)
        Report("Connection redeclared!");
    return !Params.ConnectionDefined;
}

// Call this only after ConnectionStillOpen has agreed, since it overwrites whatever connection is
// there.
void DefineConnection(TParamRec& Params, const AnsiString& ConnectionString) {
    Params.ConnectionDefined = true;
    Params.ConnectionString = ConnectionString;
}

void ParseSerialConnection(const AnsiString& Option, TParamRec& Params) {
    if (Option == "COM") {
        Report("Not defined COM port number!");
        return;
    }
    AnsiString port, baud;
    SplitAtFirst(AfterKeyword(Option), port, baud, ":");
    // Only the form is checked, and the digits go into the string as typed. The range is tested
    // when the serial link applies the string, so port 70000 passes here and raises there.
    if (!IsInteger(port) || (!baud.empty() && !IsInteger(baud))) {
        Report("Bad COM setting");
        return;
    }
    if (ConnectionStillOpen(Params))
        DefineConnection(Params, "provider=SERIAL_PORT;comport=" + port +
                                     ";baudrate=" + (baud.empty() ? "9600" : baud));
}

void ParseUsbConnection(const AnsiString& Option, TParamRec& Params) {
    if (Option == "USB") {
        Report("Not defined USB serial number!");
        return;
    }
    if (ConnectionStillOpen(Params))
        DefineConnection(Params, "provider=FTD_USB;serial_number=" + AfterKeyword(Option) + ";baudrate=9600");
}

void ParseTcpConnection(const AnsiString& Option, TParamRec& Params) {
    AnsiString host, port;
    SplitAtFirst(DropChars(Option, 4), host, port, ":");
    if (!IsIPv4Address(host)) {
        Report("Bad IP address!");
        return;
    }
    // Tested before the port is looked at, so a repeated connection draws no message about its
    // port.
    if (!ConnectionStillOpen(Params))
        return;
    AnsiString connection = "provider=TCP_CLIENT;host=" + host + ";";
    if (port.empty())
        connection += "port=10001";
    else if (IsInteger(port))
        connection += "port=" + port;
    else
        Report("Bad TCP port!"); // the connection stands all the same, without a port
    DefineConnection(Params, connection);
}

void ParseAddress(const AnsiString& Argument, TParamRec& Params) {
    // The value is taken as typed: a one-character address keeps its case.
    if (!ParseDeviceAddress(DropChars(Argument, 9), Params.Address))
        Report("Bad device address!");
}

bool ParseOutputState(const AnsiString& Value, bool& State) {
    if (Value == "1" || Value == "ON" || Value == "TRUE")
        State = true;
    else if (Value == "0" || Value == "OFF" || Value == "FALSE")
        State = false;
    else
        return false;
    return true;
}

// Non-empty, upper-cased time text: half-seconds, or seconds with a final "S". The result must lie within
// 0 to MaxOmbixOutputTime; seconds are doubled in 64 bits so that a huge count cannot wrap into range.
bool ParseOutputTime(const AnsiString& Time, int32_t& HalfSeconds) {
    // back() needs a non-empty text, which ParseOutput ensures. "5S" gives 10 half-seconds and "5"
    // gives 5; a lone "S" leaves no number and fails.
    const bool seconds = Time.back() == 'S';
    int32_t count = 0;
    if (!TryStrToInt(seconds ? Time.substr(0, Time.size() - 1) : Time, count))
        return false;
    // The largest count, 2147483647, doubles to 4294967294, which 32 bits would wrap to -2.
    const int64_t halfSeconds = int64_t{count} * (seconds ? 2 : 1);
    if (halfSeconds < 0 || halfSeconds > MaxOmbixOutputTime)
        return false;
    HalfSeconds = static_cast<int32_t>(halfSeconds);
    return true;
}

void ParseOutput(const AnsiString& Argument, TParamRec& Params) {
    // Drops the introducer and "Out": "/Out3=Off:5s" leaves "3=Off:5s", hence number 3, state
    // false and a time of 10 half-seconds.
    const AnsiString rest = DropChars(Argument, 4);
    const size_t equals = rest.find('=');
    TOmbixOutput output;
    if (equals == AnsiString::npos || !TryStrToInt(rest.substr(0, equals), output.Number)) {
        Report("Bad Ombix output number!");
        return;
    }
    AnsiString value, time;
    if (!SplitAtFirst(rest.substr(equals + 1), value, time, ":") ||
        !ParseOutputState(UpperCase(value), output.State)) {
        Report("Bad Ombix output value");
        return;
    }
    // Without a time, TimeGiven stays unset, which keeps "/Out1=1" distinct from "/Out1=1:0".
    if (!time.empty()) {
        if (!ParseOutputTime(UpperCase(time), output.Time)) {
            Report("Bad Ombix output time");
            return;
        }
        output.TimeGiven = true;
    }
    // Reached only when every part was valid, so no half-read output is stored. A repeated output
    // number is added again, in command-line order.
    Params.Outputs.push_back(output);
}

void ParseErrorCodeInputs(const AnsiString& Option, TParamRec& Params) {
    // Commas and semicolons both separate inputs: "IN1,IN3;IN5" gives 1, 3 and 5 in that order.
    for (const AnsiString& piece : SplitAll(DropChars(Option, 10), ","))
        for (const AnsiString& token : SplitAll(piece, ";")) {
            // An empty place is skipped without a message and not kept: "IN1,,IN3" stores two
            // entries. A token of blanks passes this test and is reported as bad below.
            if (token.empty())
                continue;
            const AnsiString input = Trim(token);
            TOmbixInput entry;
            if (StartsWith(input, "IN") && TryStrToInt(input.substr(2), entry.Number))
                Params.ErrorCodeInputs.push_back(entry);
            else
                Report("Bad ErrorCode Ombix input value!");
        }
}

// Runs the option that Option (upper-cased, without its introducer) names; false when it names none.
bool ParseOption(const AnsiString& Option, const AnsiString& Argument, TParamRec& Params) {
    // Also catches arguments typed without an introducer, and protects the Option[0] test that
    // follows.
    if (Option.empty())
        return false;
    if (Option[0] == '?' || Option == "HELP")
        Params.Help = true;
    else if (StartsWith(Option, "COM"))
        ParseSerialConnection(Option, Params);
    else if (StartsWith(Option, "USB"))
        ParseUsbConnection(Option, Params);
    else if (StartsWith(Option, "TCP="))
        ParseTcpConnection(Option, Params);
    else if (StartsWith(Option, "ADDRESS="))
        ParseAddress(Argument, Params);
    else if (StartsWith(Option, "OUT"))
        ParseOutput(Argument, Params);
    else if (StartsWith(Option, "ERRORCODE="))
        ParseErrorCodeInputs(Option, Params);
    else if (Option == "NOLOG")
        Params.Logging = false;
    else
        return false;
    // True means that the option was recognised, not that its value was good; its parser has
    // already reported a bad value, so ParseArgument adds no second message.
    return true;
}

void ParseArgument(const AnsiString& Arg, TParamRec& Params) {
    const AnsiString argument = Trim(Arg);
    if (argument.empty())
        return;
    const bool introduced = argument[0] == '/' || argument[0] == '-';
    // Without "/" or "-" the option stays empty, so ParseOption refuses it and the argument is
    // reported.
    const AnsiString option = introduced ? UpperCase(Trim(DropChars(argument, 1))) : AnsiString();
    if (!ParseOption(option, argument, Params))
        Report("Bad argument:'" + argument + "'!");
}

} // namespace

void ParseCommandLine(const std::vector<AnsiString>& Args, TParamRec& Params) {
    // Starts from defaults, so nothing from an earlier parse of the same record survives.
    Params = TParamRec{};
    // Element 0 is the program's own name, as main passes argv whole.
    for (size_t i = 1; i < Args.size(); ++i)
        ParseArgument(Args[i], Params);
}

} // namespace rodi
