#pragma once
// TOmbix: the device class of the Ombix digital I/O module, behind the interface IOmbix. On top of the
// Tarnix device base it carries the module's instructions (identification, outputs, timed outputs, inputs,
// I/O names, the mode byte, counters, counter modes, temperature), the cached identification, caches of
// the last known input and output states with their change events, and the module's automatic input
// messages.
//
// Threads: the operations run on the caller's thread. Automatic input messages and the replies to
// unawaited output requests are handled on whichever thread delivers received packets (the requesting
// thread while it waits, or a transport's reader thread); they update the I/O caches under the caches'
// locks and fire the change events there, while the lock is held.
#include "ombix/uOmbix.h"
#include "tarnix/uTarnixStackDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rodi {

class IOmbix;

// The cached state of input or output i + 1. Known false: not reported since the cache was last resized.
struct TIOStatusRec {
    bool State = false;
    bool Known = false;
};
using TIOStatusRecs = std::vector<TIOStatusRec>;

// One change found by an update; Index is the zero-based position.
struct TIOChange {
    uint16_t Index = 0;
    bool PrevState = false;
    bool NewState = false;
    bool operator==(const TIOChange&) const = default;
};
// The changes of one update, in ascending position.
using TIOsChngRec = std::vector<TIOChange>;

// Counter i + 1 as last read (Value, Known) and its mode as last read or written (flags, ModeKnown).
struct TCounterValueRec {
    uint32_t Value = 0;
    bool Known = false;
    bool FlagA = false;
    bool FlagB = false;
    bool ModeKnown = false;
};
using TCounterValueRecs = std::vector<TCounterValueRec>;

using TOmbixDateTime = std::chrono::system_clock::time_point;

// The last temperature attempt: Time is set on every attempt, Value only by a successful one.
struct TOmbixTemperature {
    TOmbixDateTime Time{};
    bool Valid = false;
    double Value = 0.0;
};
struct TOmbixTemperatureChange {
    TOmbixTemperature Previous;
    TOmbixTemperature Current;
};

using TOmbixNotifyChangeIOsEvent = TMethod<IOmbix*, const TIOsChngRec&>;
using TOmbixNotifyChangeIOEvent = TMethod<IOmbix*, uint16_t, bool, bool>;
using TOmbixTemperatureEvent = TMethod<IOmbix*, const TOmbixTemperatureChange&>;

// Lists of input or output changes (Sender, Changes).
class TeventerOmbixNotifyChangeIOs : public TTypedEventer<IOmbix*, const TIOsChngRec&> {};
// Single input or output changes (Sender, Index, PrevState, NewState).
class TeventerOmbixNotifyChangeIO : public TTypedEventer<IOmbix*, uint16_t, bool, bool> {};
// Temperature attempts, failed ones included (Sender, Change).
class TeventerOmbixTemperature : public TTypedEventer<IOmbix*, const TOmbixTemperatureChange&> {};

// Numbers and indexes are 1-based. Out arguments are in-out references, written only where an operation
// says so. Every instruction returns whether it succeeded; the device's last status and ACK tell why not.
class IOmbix : public virtual ITarnixStackDevice {
public:
    static constexpr TGUID IID = GuidOf("{9e22d83f-21cc-4deb-944c-f4b43b2290fc}");
    virtual void Reserved(int32_t Value) = 0;
    virtual bool ReadTemperature(TOmbixTemperature& Temperature) = 0;
    virtual bool ReadInputs(TOmbixIOArray& Inputs, bool Wait) = 0;
    virtual bool ReadOutputs(TOmbixIOArray& Outputs, bool Wait) = 0;
    virtual bool ReadInput(int32_t Number, bool& State) = 0;
    virtual bool ReadOutput(int32_t Number, bool& State) = 0;
    virtual bool SetOutput(int32_t Number, bool State, uint8_t Time, bool Wait) = 0;
    virtual bool SetOutputs(const TOmbixIOArray& States, bool Wait) = 0;
    virtual bool ReadCounter(int32_t Index, uint32_t& Value, bool Clear, bool Wait) = 0;
    virtual bool ReadCounters(TOmbixCounterArray& Values, bool Clear, bool Wait) = 0;
    virtual bool WriteMode(uint8_t Value) = 0;
    virtual bool ReadMode(bool& Value) = 0;
    virtual bool ReadCounterMode(int32_t Index, bool& FlagA, bool& FlagB) = 0;
    virtual bool SetCounterMode(int32_t Index, bool FlagA, bool FlagB) = 0;
    virtual TeventerOmbixNotifyChangeIOs* GetInputsChangedEventer() = 0;
    virtual TeventerOmbixNotifyChangeIOs* GetOutputsChangedEventer() = 0;
    virtual TeventerOmbixNotifyChangeIO* GetInputChangedEventer() = 0;
    virtual TeventerOmbixNotifyChangeIO* GetOutputChangedEventer() = 0;
    virtual TeventerOmbixTemperature* GetTemperatureEventer() = 0;
    virtual bool ReadInfo(TOmbixInfo& Info, int32_t Ignored) = 0;
    virtual bool GetMode() = 0;
    virtual void SetMode(uint8_t Value) = 0;
    virtual bool Refresh(bool Outputs, bool Inputs, bool Counters, bool CounterModes) = 0;
    virtual bool RefreshDetailed(bool& Outputs, bool& Inputs, bool& Counters, bool& CounterModes) = 0;
    virtual int32_t GetInputs(TOmbixIOArray& Inputs) = 0;
    virtual int32_t GetOutputs(TOmbixIOArray& Outputs) = 0;
    virtual bool GetInput(int32_t Number, bool& State) = 0;
    virtual bool GetOutput(int32_t Number, bool& State) = 0;
    virtual bool GetCounter(int32_t Index, uint32_t& Value) = 0;
    virtual bool GetCounterMode(int32_t Index, bool& FlagA, bool& FlagB) = 0;
    virtual int32_t CounterCount() = 0;
    virtual int32_t InputCount() = 0;
    virtual int32_t OutputCount() = 0;
    virtual bool ReadInputName(uint8_t Index, AnsiString& Name, uint8_t& Number) = 0;
    virtual bool WriteInputName(uint8_t Index, const AnsiString& Name, uint8_t Number) = 0;
    virtual bool ReadOutputName(uint8_t Index, AnsiString& Name, uint8_t& Number) = 0;
    virtual bool WriteOutputName(uint8_t Index, const AnsiString& Name, uint8_t Number) = 0;
};

class TOmbix : public TTarnixStackDevice, public virtual IOmbix {
    RODI_OBJECT_CLASS(TOmbix)
public:
    // The module's instructions.
    static constexpr uint8_t InsWriteMode = 0x10;
    static constexpr uint8_t InsReadMode = 0x11;
    static constexpr uint8_t InsSetOutputs = 0x20;
    static constexpr uint8_t InsSetOutputTimed = 0x23;
    static constexpr uint8_t InsWriteOutputName = 0x2A;
    static constexpr uint8_t InsWriteInputName = 0x2B;
    static constexpr uint8_t InsReadOutputs = 0x30;
    static constexpr uint8_t InsReadInputs = 0x31;
    static constexpr uint8_t InsReadOutputName = 0x3A;
    static constexpr uint8_t InsReadInputName = 0x3B;
    static constexpr uint8_t InsReadTemperature = 0x51;
    static constexpr uint8_t InsReadCounters = 0x60;
    static constexpr uint8_t InsSetCounterMode = 0x6A;
    static constexpr uint8_t InsReadCounterModes = 0x6B;
    static constexpr uint8_t InsReadIdentification = 0xF3;
    // ACK of the automatic message that carries the input states.
    static constexpr uint8_t AckInputMessage = 0x0D;
    // The counter instructions answer within this time (ms).
    static constexpr int32_t CounterTimeout = 500;
    // At most this many counters, whatever the number of inputs.
    static constexpr int32_t MaxCounters = 60;
    // Counts from the module's identification are clamped to this before they size a cache.
    static constexpr int32_t MaxCacheLength = 65536;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

    using TTarnixStackDevice::Create;
    // Built at the universal address, then moved to Address.
    void Create(uint8_t Address) override;

    // ---- IOmbix ----
    void Reserved(int32_t Value) override;
    bool ReadTemperature(TOmbixTemperature& Temperature) override;
    bool ReadInputs(TOmbixIOArray& Inputs, bool Wait) override;
    bool ReadOutputs(TOmbixIOArray& Outputs, bool Wait) override;
    bool ReadInput(int32_t Number, bool& State) override;
    bool ReadOutput(int32_t Number, bool& State) override;
    // Time 0 switches permanently (0x20), any other time for that many half-seconds (0x23). A number
    // outside 1..127 does not fit the output byte and gives false without a request.
    bool SetOutput(int32_t Number, bool State, uint8_t Time, bool Wait) override;
    // More states than output numbers fit the output byte give false without a request.
    bool SetOutputs(const TOmbixIOArray& States, bool Wait) override;
    // Index 0 reads all counters and hands back the first; an index outside 0..63 does not fit the
    // request byte and gives false without a request.
    bool ReadCounter(int32_t Index, uint32_t& Value, bool Clear, bool Wait) override;
    bool ReadCounters(TOmbixCounterArray& Values, bool Clear, bool Wait) override;
    bool WriteMode(uint8_t Value) override;
    bool ReadMode(bool& Value) override;
    bool ReadCounterMode(int32_t Index, bool& FlagA, bool& FlagB) override;
    // An index outside 0..60 gives false without a request.
    bool SetCounterMode(int32_t Index, bool FlagA, bool FlagB) override;
    TeventerOmbixNotifyChangeIOs* GetInputsChangedEventer() override { return InputsChangedEventer.Get(); }
    TeventerOmbixNotifyChangeIOs* GetOutputsChangedEventer() override { return OutputsChangedEventer.Get(); }
    TeventerOmbixNotifyChangeIO* GetInputChangedEventer() override { return InputChangedEventer.Get(); }
    TeventerOmbixNotifyChangeIO* GetOutputChangedEventer() override { return OutputChangedEventer.Get(); }
    TeventerOmbixTemperature* GetTemperatureEventer() override { return TemperatureEventer.Get(); }
    bool ReadInfo(TOmbixInfo& Info, int32_t Ignored) override;
    bool GetMode() override;
    void SetMode(uint8_t Value) override;
    bool Refresh(bool Outputs, bool Inputs, bool Counters, bool CounterModes) override;
    bool RefreshDetailed(bool& Outputs, bool& Inputs, bool& Counters, bool& CounterModes) override;
    int32_t GetInputs(TOmbixIOArray& Inputs) override;
    int32_t GetOutputs(TOmbixIOArray& Outputs) override;
    bool GetInput(int32_t Number, bool& State) override;
    bool GetOutput(int32_t Number, bool& State) override;
    bool GetCounter(int32_t Index, uint32_t& Value) override;
    bool GetCounterMode(int32_t Index, bool& FlagA, bool& FlagB) override;
    int32_t CounterCount() override;
    int32_t InputCount() override;
    int32_t OutputCount() override;
    bool ReadInputName(uint8_t Index, AnsiString& Name, uint8_t& Number) override;
    bool WriteInputName(uint8_t Index, const AnsiString& Name, uint8_t Number) override;
    bool ReadOutputName(uint8_t Index, AnsiString& Name, uint8_t& Number) override;
    bool WriteOutputName(uint8_t Index, const AnsiString& Name, uint8_t Number) override;

    // All counter modes at once (flag i for counter i + 1); the third argument is not used.
    bool ReadCounterModes(TOmbixIOArray& FlagsA, TOmbixIOArray& FlagsB, bool Ignored);

protected:
    void Destroy() override;
    // Input states sent by the module by itself (ACK 0x0D) update the input cache.
    void HandleAutoMessage(const TTarnixFormat97& Packet) override;

private:
    // One cache of I/O states with its lock, its events and the count that sizes it.
    struct TIOCache {
        TIOStatusRecs Entries;
        std::recursive_mutex Lock;
        TLazyEventer<TeventerOmbixNotifyChangeIO>& ItemEventer;
        TLazyEventer<TeventerOmbixNotifyChangeIOs>& ListEventer;
        std::atomic<int32_t>& InfoCount;
    };

    using TNameEncoder = void (*)(uint8_t Index, const AnsiString& Text, AnsiString& Data);
    using TNameDecoder = bool (*)(const AnsiString& Reply, AnsiString& Name);

    // Asks the module for its identification into Info. True when the request succeeded, whether or not
    // the text parsed; the identification counts as valid only when it parsed (or is an older module's).
    bool LoadInfo();
    // The identification is valid, or has just been loaded.
    bool InfoLoaded();
    // Publishes the cache counts of Info, then the validity.
    void SetInfoValid();

    // Resizes the cache to its identification count (identification valid) or to at least Count (not
    // valid), forgetting what was known. Called with the cache's lock held; true when it resized.
    bool EnsureCacheLength(int32_t Count, TIOCache& Cache);
    // Stores one reported state, records the change and fires the per-item event. Lock held.
    void ReportState(TIOCache& Cache, size_t Position, bool PrevState, bool NewState, TIOsChngRec& Changes);
    // Fires the list event for a non-empty change list. Lock held.
    void FireChanges(TIOCache& Cache, const TIOsChngRec& Changes);
    // Reports every state that differs from the cache or was not known: per item first, then the list.
    void UpdateStates(const TOmbixIOArray& New, TIOCache& Cache);
    void UpdateInputs(const TOmbixIOArray& New) { UpdateStates(New, InputCache); }
    void UpdateOutputs(const TOmbixIOArray& New) { UpdateStates(New, OutputCache); }
    // Copies the cached states; the cache's length when every entry is known, else 0.
    int32_t GetCacheStates(TOmbixIOArray& States, TIOCache& Cache);
    // The cached state at Index; true when it is known, false (State untouched) outside the cache.
    bool GetCacheState(TIOCache& Cache, int32_t Index, bool& State);

    // Reads a bit-field instruction; when waiting, decodes it into States and updates Cache.
    bool ReadStates(uint8_t Instruction, TOmbixIOArray& States, bool Wait, TIOCache& Cache);
    bool ReadOneState(uint8_t Instruction, TIOCache& Cache, int32_t Number, bool& State);
    // After an acknowledged permanent switch: the output cache follows, locally or by reading back.
    void FollowOutput(int32_t Number, bool State);
    // Reply callback of an unawaited SetOutput: every acknowledged output byte updates the cache.
    void SetOutputDone(const TTarnixFormat97& Sent, const TTarnixFormat97& Reply);

    bool WriteName(uint8_t Instruction, TNameEncoder Encode, uint8_t Index, const AnsiString& Name,
                   uint8_t Number);
    bool ReadName(uint8_t Instruction, TNameDecoder Decode, uint8_t Index, AnsiString& Name, uint8_t& Number);

    // 1 <= Index <= CounterCount.
    bool ValidCounterIndex(int32_t Index);
    // Marks counters unsupported when the last request was refused with ACK 2.
    void NoteCounterRefusal();
    void StoreCounterValue(size_t Position, uint32_t Value);
    void StoreCounterMode(size_t Position, bool FlagA, bool FlagB);

    IOmbix* AsOmbix() { return this; }

    TLazyEventer<TeventerOmbixNotifyChangeIOs> InputsChangedEventer;
    TLazyEventer<TeventerOmbixNotifyChangeIOs> OutputsChangedEventer;
    TLazyEventer<TeventerOmbixNotifyChangeIO> InputChangedEventer;
    TLazyEventer<TeventerOmbixNotifyChangeIO> OutputChangedEventer;
    TLazyEventer<TeventerOmbixTemperature> TemperatureEventer;
    uint8_t Mode = 0;
    bool ModeValid = false;
    // The clamped counts that size the caches; readable from any thread once InfoValid is set.
    std::atomic<int32_t> InputCacheCount{0};
    std::atomic<int32_t> OutputCacheCount{0};
    TIOCache InputCache{{}, {}, InputChangedEventer, InputsChangedEventer, InputCacheCount};
    TIOCache OutputCache{{}, {}, OutputChangedEventer, OutputsChangedEventer, OutputCacheCount};
    TCounterValueRecs CounterCache;
    bool CountersUnsupported = false;
    TOmbixInfo Info;
    std::atomic<bool> InfoValid{false};
    TOmbixTemperature Temperature;
};

} // namespace rodi
