// The serial settings core: the serial keys of a connection string, the text it writes, the character
// time and the purges, on a fake serial link that records the setter calls.
#include "comm/CommTestSupport.h"
#include "comm/uCommunicationUtils.h"
#include "comm/uci_ISerialPortInterface.h"
#include "foundation/CaseTable.h"

#include <gtest/gtest.h>

using namespace rodi;

namespace {

using rodi::test::PrintTo;

// Supplies the device side that the settings core needs, while the code under test in the base
// class parses, orders and writes the keys. The setting fields are public so that a test can put
// in values directly, without going through the setters and leaving entries in Calls.
class TFakeSerialCore : public TSerialPortCoreInterface {
    RODI_OBJECT_CLASS(TFakeSerialCore)
public:
    using TSerialPortCoreInterface::Create;
    // One list for setters, change events, purges and Open, so that their order relative to each
    // other can be checked.
    std::vector<std::string> Calls;
    // These starting values are what the first check of WritesTheSixKeysAndReadsThemBack expects
    // as text.
    uint32_t Baud = 9600;
    uint8_t DataBits = 8;
    TStopBitsCode StopBits = 0;
    TParityCode Parity = 0;
    bool DTR = true, RTS = true;

    void Create(const AnsiString& ConnectionString) override {
        // Subscribed before the base Create, so that a change event raised while the initial
        // connection string is applied is noted too.
        GetSettingsChangedEventer()->Add<&TFakeSerialCore::Changed>(this);
        TSerialPortCoreInterface::Create(ConnectionString);
    }

    void SetBaudRate(uint32_t Value) override {
        // Noted first, then handed to the base, which works out the character time and may raise.
        // Baud is stored last, so a refused rate is recorded as a call but does not become the
        // current one.
        Note("baud", Value);
        TSerialPortCoreInterface::SetBaudRate(Value);
        Baud = Value;
    }
    uint32_t GetBaudRate() override { return Baud; }
    // Note returns its argument, so the call is recorded and the value stored in one expression.
    // The setters written this way do not call the base.
    void SetDataBits(uint8_t Value) override { DataBits = Note("databits", Value); }
    uint8_t GetDataBits() override { return DataBits; }
    void SetStopBits(TStopBitsCode Value) override { StopBits = Note("stopbits", Value); }
    TStopBitsCode GetStopBits() override { return StopBits; }
    void SetParity(TParityCode Value) override { Parity = Note("parity", Value); }
    TParityCode GetParity() override { return Parity; }
    void SetDTR(bool Value) override { DTR = Note("dtr", Value); }
    bool GetDTR() override { return DTR; }
    void SetRTS(bool Value) override { RTS = Note("rts", Value); }
    bool GetRTS() override { return RTS; }
    bool GetCTS() override { return false; }
    bool GetDSR() override { return false; }
    void PurgeRX() override { Calls.push_back("PurgeRX"); }
    void PurgeTX() override { Calls.push_back("PurgeTX"); }
    int32_t GetOutBufSize() override { return 0; }
    void SetOutBufSize(int32_t) override {}
    int32_t GetInBufSize() override { return 0; }
    void SetInBufSize(int32_t) override {}

    bool GetActive() override { return false; }
    bool Open() override {
        Calls.push_back("Open");
        // Opening is only recorded. The cases with active=true expect no error although this
        // returns false, so the core does not raise on a failed Open.
        return false;
    }
    int32_t Write(const AnsiString& Data) override { return static_cast<int32_t>(Data.size()); }
    int32_t DataAvailable() override { return 0; }
    AnsiString GetCaption() override { return "fake"; }

private:
    // Returns the setter's own type, so nothing is narrowed on the way into the field.
    // std::to_string takes bytes and bools as int, which gives "databits 7" and "dtr 1" and not a
    // raw character.
    template <class T> T Note(const char* Setter, T Value) {
        Calls.push_back(std::string(Setter) + " " + std::to_string(Value));
        return Value;
    }
    void Changed(ICommunicationInterface*) { Calls.push_back("changed"); }
};

TRef<TFakeSerialCore> NewCore(const char* ConnectionString = "") {
    return NewObject<TFakeSerialCore>(AnsiString(ConnectionString));
}

struct KeysCase {
    const char* Name;
    const char* Text;
    std::vector<std::string> Calls;
    const char* Error; // the message of the error raised, or nullptr
};

// One "changed" follows the setters, even if no serial key was present, and comes before Open; an
// error suppresses both. A leading $ means hex: $4B00 is 4 * 4096 + 11 * 256 = 19200. An unknown
// stop bits or parity word still calls the setter, with the current value. The active key has its
// own rule: "true" and "1" open the link, but "-1", which counts as true for dtr, does not.
const KeysCase KeysCases[] = {
    {"Baud", "baudrate=19200", {"baud 19200", "changed"}, nullptr},
    {"KeysIgnoreCase", "BaudRate=19200", {"baud 19200", "changed"}, nullptr},
    {"BaudInHex", "baudrate=$4B00", {"baud 19200", "changed"}, nullptr},
    {"FirstPairWins", "baudrate=1200;baudrate=2400", {"baud 1200", "changed"}, nullptr},
    {"EmptyBaud", "baudrate=", {}, "'' is not a valid integer value"},
    {"BaudNoInteger", "baudrate=96OO", {}, "'96OO' is not a valid integer value"},
    {"NegativeBaud", "baudrate=-1", {}, "Range check error"},
    {"DataBits255", "databits=255", {"databits 255", "changed"}, nullptr},
    {"DataBits256", "databits=256", {}, "Range check error"},
    {"DataBitsNegative", "databits=-1", {}, "Range check error"},
    {"StopBitsOne", "stopbits=one", {"stopbits 0", "changed"}, nullptr},
    {"StopBitsCommaHalf", "stopbits=1,5", {"stopbits 1", "changed"}, nullptr},
    {"StopBitsPointHalf", "stopbits=1.5", {"stopbits 1", "changed"}, nullptr},
    {"StopBitsWordHalf", "stopbits=OneAndHalf", {"stopbits 1", "changed"}, nullptr},
    {"StopBitsTwo", "stopbits=2", {"stopbits 2", "changed"}, nullptr},
    {"StopBitsUnknownKeepsCurrent", "stopbits=3", {"stopbits 0", "changed"}, nullptr},
    {"ParityEven", "parity=even", {"parity 2", "changed"}, nullptr},
    {"ParitySpace", "parity=SPACE", {"parity 4", "changed"}, nullptr},
    {"ParityUnknownKeepsCurrent", "parity=n", {"parity 0", "changed"}, nullptr},
    {"DtrMinusOne", "dtr=-1", {"dtr 1", "changed"}, nullptr},
    {"DtrOne", "dtr=1", {"dtr 1", "changed"}, nullptr},
    {"DtrTrue", "dtr=TRUE", {"dtr 1", "changed"}, nullptr},
    {"DtrZero", "dtr=0", {"dtr 0", "changed"}, nullptr},
    {"RtsFalse", "rts=false", {"rts 0", "changed"}, nullptr},
    {"DtrOn", "dtr=on", {}, "'on' is not a valid boolean value"},
    {"ActiveTrue", "active=true", {"changed", "Open"}, nullptr},
    {"ActiveUpper", "active=TRUE", {"changed", "Open"}, nullptr},
    {"ActiveOne", "active=1", {"changed", "Open"}, nullptr},
    {"ActiveZero", "active=0", {"changed"}, nullptr},
    {"ActiveMinusOne", "active=-1", {"changed"}, nullptr},
    {"ActiveFalse", "active=false", {"changed"}, nullptr},
    {"FixedKeyOrder",
     "active=1;rts=0;dtr=0;parity=odd;stopbits=two;databits=7;baudrate=300",
     {"baud 300", "databits 7", "stopbits 2", "parity 1", "dtr 0", "rts 0", "changed", "Open"},
     nullptr},
    {"LineBreaksSeparateToo", "baudrate=300\r\ndatabits=7", {"baud 300", "databits 7", "changed"}, nullptr},
    {"FailureStopsAtTheFailingKey", "databits=7;baudrate=x;active=1", {}, "'x' is not a valid integer value"},
    {"KeysAfterTheFailureAreNotApplied",
     "stopbits=TWO;dtr=x;parity=ODD;databits=6",
     {"databits 6", "stopbits 2", "parity 1"},
     "'x' is not a valid boolean value"},
    {"OtherKeysOnly", "provider=SERIAL_PORT;comport=3;dtr", {"changed"}, nullptr},
};

class SerialCoreKeys : public testing::TestWithParam<KeysCase> {};

// Order is that of the core, not of the text: "databits=7;baudrate=x" records no call at all,
// because the baud rate is converted first.
TEST_P(SerialCoreKeys, AppliesInFixedOrderAndStopsAtTheFirstError) {
    const KeysCase& c = GetParam();
    // Built with an empty string, which must leave Calls empty, since the comparison at the end
    // covers the whole list.
    TRef<TFakeSerialCore> core = NewCore();
    try {
        core->SetConnectionString(c.Text);
        // Reached only if nothing was raised, so a case that expects an error fails here instead
        // of passing unnoticed.
        EXPECT_EQ(c.Error, nullptr) << "no error raised";
    } catch (const Exception& e) {
        ASSERT_NE(c.Error, nullptr) << e.what();
        EXPECT_STREQ(e.what(), c.Error);
    }
    // Compared after a failure too: settings applied before the failing key stay applied, and
    // nothing after it runs.
    EXPECT_EQ(core->Calls, c.Calls);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialCoreKeys, testing::ValuesIn(KeysCases), rodi::test::CaseName());

TEST(SerialCore, ConversionAndRangeErrorsHaveTheirClasses) {
    struct Case {
        const char* Text;
        const char* Class;
    };
    for (const Case& c : {Case{"baudrate=x", "EConvertError"}, Case{"dtr=x", "EConvertError"},
                          Case{"baudrate=-5", "ERangeError"}, Case{"databits=300", "ERangeError"}}) {
        TRef<TFakeSerialCore> core = NewCore();
        try {
            core->SetConnectionString(c.Text);
            ADD_FAILURE() << c.Text << ": no error";
        } catch (const Exception& e) {
            // Comparing the name pins the exact class, whereas a catch clause for that class would
            // also accept classes derived from it.
            EXPECT_STREQ(e.ClassName(), c.Class) << c.Text;
        }
    }
}

TEST(SerialCore, WritesTheSixKeysAndReadsThemBack) {
    TRef<TFakeSerialCore> core = NewCore();
    // True is written as -1, a form that the boolean keys also accept when read.
    EXPECT_EQ(core->GetConnectionString(), "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1");

    // Stop bits and parity names expected for codes 0 to 4 of the loop below.
    const char* names[][2] = {
        {"One", "None"}, {"OneAndHalf", "Odd"}, {"Two", "Even"}, {"Two", "Mark"}, {"OneAndHalf", "Space"}};
    // Five rounds cover the five parity codes, while the other settings vary along with them.
    for (uint8_t code = 0; code < 5; ++code) {
        TRef<TFakeSerialCore> source = NewCore();
        source->Baud = 300 + code;
        // Gives 5, 6, 7, 8 and 5 data bits.
        source->DataBits = static_cast<uint8_t>(5 + code % 4);
        // Gives the codes 0, 1, 2, 2, 1, matching the first column of names. Without the special
        // case, code 3 would fall back to 0.
        source->StopBits = static_cast<TStopBitsCode>(code == 3 ? 2 : code % 3);
        source->Parity = code;
        // DTR and RTS are kept opposite, so a mix-up of the two keys would change the text.
        source->DTR = code % 2;
        source->RTS = !(code % 2);
        const std::string text = source->GetConnectionString();
        // The closing semicolons matter: without the one behind the stop bits, "One" would also be
        // found in "OneAndHalf".
        EXPECT_NE(text.find(std::string(";stopbits=") + names[code][0] + ";parity=" + names[code][1] + ";"),
                  std::string::npos)
            << text;

        TRef<TFakeSerialCore> copy = NewCore(text.c_str());
        // The copy got its settings only from the text, so equal output means that each key was
        // both written and read back.
        EXPECT_EQ(copy->GetConnectionString(), text);
    }
}

TEST(SerialCore, BaudRateKeepsTheCharacterTime) {
    struct Case {
        uint32_t Baud;
        double CharTime; // < 0: the error below
        const char* Error;
    };
    // The expected time is ten bits at 1000 ms per second, so 10000 / baud: about 1.04 ms at 9600.
    // Zero cannot be divided by, and 2147483647, the largest signed 32-bit number, is the highest
    // rate accepted; one more is a range error.
    const Case cases[] = {
        {9600, 10000.0 / 9600, nullptr},
        {115200, 10000.0 / 115200, nullptr},
        {1, 10000.0, nullptr},
        {0, -1, "Floating point division by zero"},
        {2147483647u, 10000.0 / 2147483647u, nullptr},
        {2147483648u, -1, "Range check error"},
    };
    for (const Case& c : cases) {
        // Starts from 300 baud, about 33.3 ms, so that the time left after a refused rate can be
        // told from that of a rate in the table.
        TRef<TFakeSerialCore> core = NewCore("baudrate=300");
        const double before = core->GetCharTime();
        ISerialPortInterface* serial = core.get();
        try {
            serial->SetBaudRate(c.Baud);
            EXPECT_EQ(c.Error, nullptr) << c.Baud;
            EXPECT_DOUBLE_EQ(core->GetCharTime(), c.CharTime) << c.Baud;
        } catch (const Exception& e) {
            ASSERT_NE(c.Error, nullptr) << c.Baud << ": " << e.what();
            EXPECT_STREQ(e.what(), c.Error);
            // Exact comparison, unlike the one above, because the old value must be left as it was
            // and not be worked out again.
            EXPECT_EQ(core->GetCharTime(), before) << c.Baud;
        }
    }
}

TEST(SerialCore, CharDurationIsTenBitsInMilliseconds) {
    EXPECT_DOUBLE_EQ(CharDurationMs(9600), 1000.0 / 9600 * 10);
    EXPECT_DOUBLE_EQ(CharDurationMs(10000), 1.0);
    try {
        // Dividing a double by zero would normally give infinity without an error, so the function
        // has to raise this one itself.
        CharDurationMs(0);
        ADD_FAILURE() << "no error";
    } catch (const EZeroDivide& e) {
        EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
}

TEST(SerialCore, ClearingTheLinkPurgesWhicheverInterfaceIsHeld) {
    TRef<TFakeSerialCore> core = NewCore();
    // Starts from the general interface and asks it for the serial one, the way a caller holding
    // only a link would.
    TRef<ICommunicationInterface> link = Supports<ICommunicationInterface>(core.get());
    TRef<ISerialPortInterface> serial = Supports<ISerialPortInterface>(link.get());
    ASSERT_TRUE(serial);
    // Both references must lead to the same ICommunicationInterface part of the one object, so it
    // makes no difference which of them a caller keeps.
    EXPECT_EQ(static_cast<ICommunicationInterface*>(serial.get()), link.get());
    // The fake does not override ClearRX or ClearTX. The base turns them into the purges, which
    // the fake records.
    link->ClearRX();
    link->ClearTX();
    EXPECT_EQ(core->Calls, (std::vector<std::string>{"PurgeRX", "PurgeTX"}));
}

} // namespace
