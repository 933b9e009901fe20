#include "ombix/uOmbixDevice.h"

#include <algorithm>

namespace rodi {

namespace {

// The output byte: the number in its low 7 bits, the state in bit 7.
constexpr int32_t MaxOutputNumber = 0x7F;
constexpr uint8_t OutputStateBit = 0x80;
// Counter indexes travel in the low 6 bits of the counter request byte.
constexpr int32_t MaxCounterRequestIndex = 0x3F;
// What an older module's identification, which does not parse, begins with and the version it carries.
constexpr const char* OlderModulePrefix = "Ombix;";
constexpr const char* OlderModuleVersion = "0094.01";
constexpr int32_t OlderModuleIOCount = 8;
// The mode reply byte that reads as true.
constexpr uint8_t ModeOnByte = 0x61;
// The data byte of the temperature request.
constexpr uint8_t TemperatureRequestByte = 0x01;
// The ACK with which a module without counter instructions refuses them.
constexpr int32_t AckUnsupported = 2;

int32_t ClampCacheLength(int64_t Count) {
    return static_cast<int32_t>(std::clamp<int64_t>(Count, 0, TOmbix::MaxCacheLength));
}

uint8_t CounterModeCode(bool FlagA, bool FlagB) {
    return static_cast<uint8_t>((FlagA ? OmbixCounterModeA : 0) | (FlagB ? OmbixCounterModeB : 0));
}

void CounterModeFlags(uint8_t Code, bool& FlagA, bool& FlagB) {
    FlagA = (Code & OmbixCounterModeA) != 0;
    FlagB = (Code & OmbixCounterModeB) != 0;
}

} // namespace

HRESULT TOmbix::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == IOmbix::IID)
        return Answer<IOmbix>(this, Obj);
    return TTarnixStackDevice::QueryInterface(IID, Obj);
}

// ---- construction and destruction ----

void TOmbix::Create(uint8_t Address) {
    TTarnixStackDevice::Create(TarnixUniversalAddress);
    SetAddress(Address);
}

void TOmbix::Destroy() {
    InputsChangedEventer.Free();
    OutputsChangedEventer.Free();
    InputChangedEventer.Free();
    OutputChangedEventer.Free();
    TemperatureEventer.Free();
    TTarnixStackDevice::Destroy();
}

void TOmbix::Reserved(int32_t) {}

// ---- identification ----

void TOmbix::SetInfoValid() {
    InputCacheCount = ClampCacheLength(Info.Inputs);
    OutputCacheCount = ClampCacheLength(Info.Outputs);
    InfoValid = true; // published after the counts, which other threads read once it is set
}

bool TOmbix::LoadInfo() {
    AnsiString reply;
    if (!RequestWithReply(InsReadIdentification, {}, reply)) {
        InfoValid = false;
        return false;
    }
    if (ParseOmbixInfo(reply, Info)) {
        SetInfoValid();
    } else if (Info.Text.starts_with(OlderModulePrefix) && Info.Version == OlderModuleVersion) {
        // Older modules answer a text without counts: they have 8 inputs, 8 outputs and no counters.
        Info.Inputs = OlderModuleIOCount;
        Info.Outputs = OlderModuleIOCount;
        Info.Thermometers = 0;
        CountersUnsupported = true;
        SetInfoValid();
    }
    return true;
}

bool TOmbix::InfoLoaded() {
    return InfoValid || LoadInfo();
}

bool TOmbix::ReadInfo(TOmbixInfo& AInfo, int32_t) {
    if (!InfoLoaded())
        return false;
    AInfo = Info;
    return true;
}

int32_t TOmbix::InputCount() {
    return InfoLoaded() ? Info.Inputs : 0;
}

int32_t TOmbix::OutputCount() {
    return InfoLoaded() ? Info.Outputs : 0;
}

// ---- the I/O caches ----

bool TOmbix::EnsureCacheLength(int32_t Count, TIOCache& Cache) {
    const size_t length = Cache.Entries.size();
    size_t wanted;
    if (InfoValid) {
        wanted = static_cast<size_t>(Cache.InfoCount.load());
        if (length == wanted)
            return false;
    } else {
        wanted = static_cast<size_t>(ClampCacheLength(Count));
        if (length >= wanted)
            return false;
    }
    Cache.Entries.resize(wanted);
    for (TIOStatusRec& entry : Cache.Entries)
        entry.Known = false;
    return true;
}

void TOmbix::ReportState(TIOCache& Cache, size_t Position, bool PrevState, bool NewState,
                         TIOsChngRec& Changes) {
    const uint16_t index = static_cast<uint16_t>(Position);
    Changes.push_back({index, PrevState, NewState});
    Cache.Entries[Position] = {NewState, true};
    if (auto* item = Cache.ItemEventer.IfExists())
        item->Fire(AsOmbix(), index, PrevState, NewState);
}

void TOmbix::FireChanges(TIOCache& Cache, const TIOsChngRec& Changes) {
    if (Changes.empty())
        return;
    if (auto* list = Cache.ListEventer.IfExists())
        list->Fire(AsOmbix(), Changes);
}

void TOmbix::UpdateStates(const TOmbixIOArray& New, TIOCache& Cache) {
    TIOsChngRec changes;
    std::lock_guard<std::recursive_mutex> guard(Cache.Lock);
    EnsureCacheLength(static_cast<int32_t>(std::min<size_t>(New.size(), MaxCacheLength)), Cache);
    const size_t n = std::min(Cache.Entries.size(), New.size());
    for (size_t p = 0; p < n; ++p) {
        const TIOStatusRec entry = Cache.Entries[p];
        if (New[p] != entry.State || !entry.Known)
            ReportState(Cache, p, entry.Known ? entry.State : New[p], New[p], changes);
    }
    FireChanges(Cache, changes);
}

int32_t TOmbix::GetCacheStates(TOmbixIOArray& States, TIOCache& Cache) {
    std::lock_guard<std::recursive_mutex> guard(Cache.Lock);
    const TIOStatusRecs& entries = Cache.Entries;
    if (States.size() < entries.size())
        States.resize(entries.size());
    bool allKnown = !entries.empty();
    for (size_t i = 0; i < entries.size(); ++i) {
        States[i] = entries[i].State;
        allKnown = allKnown && entries[i].Known;
    }
    return allKnown ? static_cast<int32_t>(entries.size()) : 0;
}

bool TOmbix::GetCacheState(TIOCache& Cache, int32_t Index, bool& State) {
    std::lock_guard<std::recursive_mutex> guard(Cache.Lock);
    if (Index < 0 || static_cast<size_t>(Index) >= Cache.Entries.size())
        return false;
    State = Cache.Entries[Index].State;
    return Cache.Entries[Index].Known;
}

int32_t TOmbix::GetInputs(TOmbixIOArray& Inputs) {
    return GetCacheStates(Inputs, InputCache);
}

int32_t TOmbix::GetOutputs(TOmbixIOArray& Outputs) {
    return GetCacheStates(Outputs, OutputCache);
}

bool TOmbix::GetInput(int32_t Number, bool& State) {
    return GetCacheState(InputCache, Number - 1, State);
}

bool TOmbix::GetOutput(int32_t Number, bool& State) {
    return GetCacheState(OutputCache, Number - 1, State);
}

// ---- inputs and outputs ----

bool TOmbix::ReadStates(uint8_t Instruction, TOmbixIOArray& States, bool Wait, TIOCache& Cache) {
    AnsiString reply;
    if (!RequestWithReply(Instruction, {}, reply, -1, Wait))
        return false;
    if (!Wait)
        return true;
    if (!DecodeIOBits(reply, States, -1))
        return false;
    UpdateStates(States, Cache);
    return true;
}

bool TOmbix::ReadInputs(TOmbixIOArray& Inputs, bool Wait) {
    return ReadStates(InsReadInputs, Inputs, Wait, InputCache);
}

bool TOmbix::ReadOutputs(TOmbixIOArray& Outputs, bool Wait) {
    return ReadStates(InsReadOutputs, Outputs, Wait, OutputCache);
}

bool TOmbix::ReadOneState(uint8_t Instruction, TIOCache& Cache, int32_t Number, bool& State) {
    TOmbixIOArray states;
    if (!ReadStates(Instruction, states, true, Cache))
        return false;
    if (Number < 1 || static_cast<size_t>(Number) > states.size())
        return false;
    State = states[Number - 1];
    return true;
}

bool TOmbix::ReadInput(int32_t Number, bool& State) {
    return ReadOneState(InsReadInputs, InputCache, Number, State);
}

bool TOmbix::ReadOutput(int32_t Number, bool& State) {
    return ReadOneState(InsReadOutputs, OutputCache, Number, State);
}

bool TOmbix::SetOutputs(const TOmbixIOArray& States, bool Wait) {
    if (States.size() > static_cast<size_t>(MaxOutputNumber))
        return false;
    AnsiString data;
    for (size_t i = 0; i < States.size(); ++i)
        data += EncodeByte(EncodeOutput(static_cast<int32_t>(i + 1), States[i]));
    return Request(InsSetOutputs, data, -1, Wait);
}

bool TOmbix::SetOutput(int32_t Number, bool State, uint8_t Time, bool Wait) {
    if (Number < 1 || Number > MaxOutputNumber)
        return false;
    const AnsiString output = EncodeByte(EncodeOutput(Number, State));
    // A timed output reverts by itself, so the cache does not follow it.
    if (Time != 0)
        return Request(InsSetOutputTimed, EncodeByte(Time) + output, -1, Wait);
    if (!Wait)
        return Request(InsSetOutputs, output, -1, false, MakeMethod<&TOmbix::SetOutputDone>(this));
    if (!Request(InsSetOutputs, output))
        return false;
    FollowOutput(Number, State);
    return true;
}

void TOmbix::FollowOutput(int32_t Number, bool State) {
    // Up to the last cached output the cache is updated locally; with outputs cached beyond it, the module
    // is asked for all of them.
    {
        std::lock_guard<std::recursive_mutex> guard(OutputCache.Lock);
        if (OutputCache.Entries.size() <= static_cast<size_t>(Number)) {
            EnsureCacheLength(Number, OutputCache);
            TOmbixIOArray states(OutputCache.Entries.size());
            for (size_t i = 0; i < states.size(); ++i)
                states[i] = OutputCache.Entries[i].State;
            if (static_cast<size_t>(Number) <= states.size())
                states[Number - 1] = State;
            UpdateOutputs(states);
            return;
        }
    }
    TOmbixIOArray all;
    ReadOutputs(all, true);
}

void TOmbix::SetOutputDone(const TTarnixFormat97& Sent, const TTarnixFormat97& Reply) {
    if (Reply.Instruction != 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(OutputCache.Lock);
    int32_t highest = 0;
    for (const char c : Sent.Data)
        highest = std::max(highest, static_cast<uint8_t>(c) & MaxOutputNumber);
    EnsureCacheLength(highest, OutputCache);
    // Every acknowledged byte is reported, whether or not the state differed.
    TIOsChngRec changes;
    for (const char c : Sent.Data) {
        const uint8_t b = static_cast<uint8_t>(c);
        const int32_t number = b & MaxOutputNumber;
        const bool state = (b & OutputStateBit) != 0;
        if (number < 1 || static_cast<size_t>(number) > OutputCache.Entries.size())
            continue;
        const TIOStatusRec entry = OutputCache.Entries[number - 1];
        ReportState(OutputCache, number - 1, entry.Known ? entry.State : state, state, changes);
    }
    FireChanges(OutputCache, changes);
}

void TOmbix::HandleAutoMessage(const TTarnixFormat97& Packet) {
    if (Packet.Instruction != AckInputMessage)
        return;
    TOmbixIOArray inputs;
    if (DecodeIOBits(Packet.Data, inputs, -1))
        UpdateInputs(inputs);
}

// ---- I/O names ----

bool TOmbix::WriteName(uint8_t Instruction, TNameEncoder Encode, uint8_t Index, const AnsiString& Name,
                       uint8_t Number) {
    // The field starts with the number in decimal; only its first digit is read back.
    AnsiString data;
    Encode(Index, IntToStr(Number) + Name, data);
    return Request(Instruction, data);
}

bool TOmbix::ReadName(uint8_t Instruction, TNameDecoder Decode, uint8_t Index, AnsiString& Name,
                      uint8_t& Number) {
    AnsiString reply;
    if (!RequestWithReply(Instruction, EncodeByte(Index), reply) || !Decode(reply, Name))
        return false;
    Number = !Name.empty() && Name[0] >= '0' && Name[0] <= '9' ? static_cast<uint8_t>(Name[0] - '0') : 0;
    if (!Name.empty())
        Name.erase(0, 1);
    return true;
}

bool TOmbix::WriteInputName(uint8_t Index, const AnsiString& Name, uint8_t Number) {
    return WriteName(InsWriteInputName, EncodeInputName, Index, Name, Number);
}

bool TOmbix::WriteOutputName(uint8_t Index, const AnsiString& Name, uint8_t Number) {
    return WriteName(InsWriteOutputName, EncodeOutputName, Index, Name, Number);
}

bool TOmbix::ReadInputName(uint8_t Index, AnsiString& Name, uint8_t& Number) {
    return ReadName(InsReadInputName, DecodeInputName, Index, Name, Number);
}

bool TOmbix::ReadOutputName(uint8_t Index, AnsiString& Name, uint8_t& Number) {
    return ReadName(InsReadOutputName, DecodeOutputName, Index, Name, Number);
}

// ---- the mode byte ----

bool TOmbix::WriteMode(uint8_t Value) {
    return Request(InsWriteMode, EncodeByte(Value));
}

bool TOmbix::ReadMode(bool& Value) {
    AnsiString reply;
    if (!RequestWithReply(InsReadMode, {}, reply) || reply.size() != 1)
        return false;
    Value = static_cast<uint8_t>(reply[0]) == ModeOnByte;
    return true;
}

void TOmbix::SetMode(uint8_t Value) {
    ModeValid = WriteMode(Value);
    Mode = Value;
}

bool TOmbix::GetMode() {
    // Only an acknowledged write makes the cached mode trustworthy; until then the module is asked.
    if (ModeValid)
        return Mode != 0;
    bool on = false;
    if (!ReadMode(on))
        return false;
    Mode = on ? 1 : 0;
    return Mode != 0;
}

// ---- counters and counter modes ----

int32_t TOmbix::CounterCount() {
    int32_t n = std::min(InputCount(), MaxCounters);
    if (CountersUnsupported)
        n = 0;
    if (n > 0 && CounterCache.size() != static_cast<size_t>(n))
        CounterCache.resize(n);
    return n;
}

bool TOmbix::ValidCounterIndex(int32_t Index) {
    return Index >= 1 && Index <= CounterCount();
}

void TOmbix::NoteCounterRefusal() {
    if (GetLastStatus() == TarnixStatusErrorAck && GetLastAck() == AckUnsupported)
        CountersUnsupported = true;
}

void TOmbix::StoreCounterValue(size_t Position, uint32_t Value) {
    CounterCache[Position].Value = Value;
    CounterCache[Position].Known = true;
}

void TOmbix::StoreCounterMode(size_t Position, bool FlagA, bool FlagB) {
    TCounterValueRec& entry = CounterCache[Position];
    entry.FlagA = FlagA;
    entry.FlagB = FlagB;
    entry.ModeKnown = true;
}

bool TOmbix::ReadCounter(int32_t Index, uint32_t& Value, bool Clear, bool Wait) {
    if (Index < 0 || Index > MaxCounterRequestIndex)
        return false;
    AnsiString reply;
    TOmbixCounterRec rec;
    const uint8_t request = EncodeCounterRequest(Clear, static_cast<uint8_t>(Index));
    if (!RequestWithReply(InsReadCounters, EncodeByte(request), reply, CounterTimeout, Wait) ||
        !ParseCounter(reply, 1, rec)) {
        NoteCounterRefusal();
        return false;
    }
    // A cleared counter starts again from 0 on the module.
    if (ValidCounterIndex(Index))
        StoreCounterValue(Index - 1, Clear ? 0 : rec.Value);
    Value = rec.Value;
    return true;
}

bool TOmbix::ReadCounters(TOmbixCounterArray& Values, bool Clear, bool Wait) {
    AnsiString reply;
    if (!RequestWithReply(InsReadCounters, EncodeByte(EncodeCounterRequest(Clear, 0)), reply, CounterTimeout,
                          Wait))
        return false;
    const int32_t n = CounterCount();
    if (n > 0 && Values.size() < static_cast<size_t>(n))
        Values.resize(n);
    bool result = true;
    for (int32_t i = 0; i < n; ++i) {
        TOmbixCounterRec rec;
        if (!ParseCounter(reply, static_cast<uint8_t>(i + 1), rec)) {
            result = false;
            continue;
        }
        StoreCounterValue(i, rec.Value);
        Values[i] = rec.Value;
    }
    return result;
}

bool TOmbix::GetCounter(int32_t Index, uint32_t& Value) {
    if (!ValidCounterIndex(Index) || !CounterCache[Index - 1].Known)
        return false;
    Value = CounterCache[Index - 1].Value;
    return true;
}

bool TOmbix::ReadCounterMode(int32_t Index, bool& FlagA, bool& FlagB) {
    AnsiString reply;
    uint8_t code = OmbixCounterModeNone;
    const uint8_t index = static_cast<uint8_t>(Index);
    if (!RequestWithReply(InsReadCounterModes, EncodeByte(index), reply) ||
        !DecodeCounterMode(reply, index, code)) {
        NoteCounterRefusal();
        return false;
    }
    CounterModeFlags(code, FlagA, FlagB);
    if (ValidCounterIndex(Index))
        StoreCounterMode(Index - 1, FlagA, FlagB);
    return true;
}

bool TOmbix::SetCounterMode(int32_t Index, bool FlagA, bool FlagB) {
    if (Index < 0 || Index > MaxCounters)
        return false;
    const uint8_t mode = EncodeCounterMode(static_cast<uint8_t>(Index), CounterModeCode(FlagA, FlagB));
    if (!Request(InsSetCounterMode, EncodeByte(mode))) {
        NoteCounterRefusal();
        return false;
    }
    if (ValidCounterIndex(Index))
        StoreCounterMode(Index - 1, FlagA, FlagB);
    return true;
}

bool TOmbix::ReadCounterModes(TOmbixIOArray& FlagsA, TOmbixIOArray& FlagsB, bool) {
    AnsiString reply;
    if (!RequestWithReply(InsReadCounterModes, EncodeByte(0), reply, CounterTimeout))
        return false;
    const int32_t n = CounterCount();
    if (n > 0) {
        FlagsA.resize(std::max(FlagsA.size(), static_cast<size_t>(n)));
        FlagsB.resize(std::max(FlagsB.size(), static_cast<size_t>(n)));
    }
    bool result = true;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t code = OmbixCounterModeNone;
        if (!DecodeCounterMode(reply, static_cast<uint8_t>(i + 1), code)) {
            result = false;
            continue;
        }
        bool flagA = false;
        bool flagB = false;
        CounterModeFlags(code, flagA, flagB);
        FlagsA[i] = flagA;
        FlagsB[i] = flagB;
        StoreCounterMode(i, flagA, flagB);
    }
    return result;
}

bool TOmbix::GetCounterMode(int32_t Index, bool& FlagA, bool& FlagB) {
    if (!ValidCounterIndex(Index) || !CounterCache[Index - 1].ModeKnown)
        return false;
    FlagA = CounterCache[Index - 1].FlagA;
    FlagB = CounterCache[Index - 1].FlagB;
    return true;
}

// ---- temperature ----

bool TOmbix::ReadTemperature(TOmbixTemperature& AValue) {
    const TOmbixTemperature previous = Temperature;
    AnsiString reply;
    int32_t first = 0;
    const bool ok = RequestWithReply(InsReadTemperature, EncodeByte(TemperatureRequestByte), reply) &&
                    ParseTemperature(reply, Temperature.Value, first);
    Temperature.Valid = ok;
    Temperature.Time = std::chrono::system_clock::now();
    if (ok)
        AValue = Temperature;
    if (auto* eventer = TemperatureEventer.IfExists()) {
        const TOmbixTemperatureChange change{previous, Temperature};
        eventer->Fire(AsOmbix(), change);
    }
    return ok;
}

// ---- refreshing whole groups ----

bool TOmbix::Refresh(bool Outputs, bool Inputs, bool Counters, bool CounterModes) {
    return RefreshDetailed(Outputs, Inputs, Counters, CounterModes);
}

bool TOmbix::RefreshDetailed(bool& Outputs, bool& Inputs, bool& Counters, bool& CounterModes) {
    if (!InfoValid)
        LoadInfo();
    if (!InfoValid)
        return false;
    bool result = true;
    // A group that is asked for and has members is read; a failure counts unless the group has gone.
    const auto refresh = [&](bool& Flag, int32_t (TOmbix::*Count)(), auto Read) {
        if (!Flag || (this->*Count)() <= 0)
            return;
        Flag = Read() || (this->*Count)() == 0;
        result = result && Flag;
    };
    refresh(Outputs, &TOmbix::OutputCount, [this] {
        TOmbixIOArray states;
        return ReadOutputs(states, true);
    });
    refresh(Inputs, &TOmbix::InputCount, [this] {
        TOmbixIOArray states;
        return ReadInputs(states, true);
    });
    refresh(Counters, &TOmbix::CounterCount, [this] {
        TOmbixCounterArray values;
        return ReadCounters(values, false, true);
    });
    refresh(CounterModes, &TOmbix::CounterCount, [this] {
        TOmbixIOArray flagsA;
        TOmbixIOArray flagsB;
        return ReadCounterModes(flagsA, flagsB, false);
    });
    return result;
}

} // namespace rodi
