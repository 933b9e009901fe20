#include "transports/uci_FTDIcore.h"

#include <array>
#include <cstddef>

namespace rodi {

const char* const FtdiLibraryName = "libftd2xx.so";
TLibraryHandle FtdiLibrary = nullptr;
std::string FtdiMissingProcs;

namespace {

// The entry-point cells in look-up order; FT_ListDevices has three cells under one name.
enum TCell : size_t {
    cWrite,
    cOpen,
    cClose,
    cRead,
    cSetBaudRate,
    cSetDataCharacteristics,
    cSetFlowControl,
    cResetDevice,
    cSetDtr,
    cClrDtr,
    cSetRts,
    cClrRts,
    cGetModemStatus,
    cSetChars,
    cPurge,
    cSetTimeouts,
    cGetQueueStatus,
    cListDevices1,
    cListDevices2,
    cListDevices3,
    cOpenEx,
    cGetDeviceInfoList,
    cCreateDeviceInfoList,
    cGetDeviceInfoDetail,
    cSetEventNotification,
    cEraseEE,
    cEERead,
    cEEProgram,
    CellCount
};

constexpr std::array<const char*, CellCount> CellNames = {
    "FT_Write",        "FT_Open",          "FT_Close",         "FT_Read",
    "FT_SetBaudRate",  "FT_SetDataCharacteristics",            "FT_SetFlowControl",
    "FT_ResetDevice",  "FT_SetDtr",        "FT_ClrDtr",        "FT_SetRts",
    "FT_ClrRts",       "FT_GetModemStatus", "FT_SetChars",     "FT_Purge",
    "FT_SetTimeouts",  "FT_GetQueueStatus", "FT_ListDevices",  "FT_ListDevices",
    "FT_ListDevices",  "FT_OpenEx",        "FT_GetDeviceInfoList",
    "FT_CreateDeviceInfoList",             "FT_GetDeviceInfoDetail",
    "FT_SetEventNotification",             "FT_EraseEE",       "FT_EE_Read",
    "FT_EE_Program",
};

std::array<void*, CellCount> Cells{};

// Calls the driver function in Cell as the type F, or answers FT_STATUS_NOT_LOADED when it is missing.
template <class F, class... A> FT_STATUS CallCell(TCell Cell, A... Args) {
    void* address = Cells[Cell];
    if (!address)
        return FT_STATUS_NOT_LOADED;
    return reinterpret_cast<F*>(address)(Args...);
}

using THandleCall = FT_STATUS(FT_HANDLE);

} // namespace

void GetFtdiProc(TLibraryHandle Library, void*& Cell, const char* Name, std::string& Missing) {
    if (!Library) {
        Cell = nullptr;
        return;
    }
    Cell = DynamicLibrarySymbol(Library, Name);
    if (!Cell) {
        Missing += Name;
        Missing += '\r';
    }
}

void LoadFtdiLibrary(const std::string& Name) {
    UnloadFtdiLibrary();
    Cells.fill(nullptr);
    FtdiMissingProcs.clear();
    FtdiLibrary = LoadDynamicLibrary(Name);
    if (!FtdiLibrary)
        return;
    for (size_t cell = 0; cell < CellCount; ++cell)
        GetFtdiProc(FtdiLibrary, Cells[cell], CellNames[cell], FtdiMissingProcs);
}

void UnloadFtdiLibrary() {
    if (FtdiLibrary) {
        // The cells would point into a released library: nothing may call through them any more.
        Cells.fill(nullptr);
        FreeDynamicLibrary(FtdiLibrary);
        FtdiLibrary = nullptr;
    }
    FtdiMissingProcs.clear();
}

FT_STATUS FT_Write(FT_HANDLE Handle, const void* Buffer, uint32_t Count, uint32_t* Written) {
    return CallCell<FT_STATUS(FT_HANDLE, const void*, uint32_t, uint32_t*)>(cWrite, Handle, Buffer, Count,
                                                                             Written);
}

FT_STATUS FT_Close(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cClose, Handle);
}

FT_STATUS FT_Read(FT_HANDLE Handle, void* Buffer, uint32_t Count, uint32_t* Got) {
    return CallCell<FT_STATUS(FT_HANDLE, void*, uint32_t, uint32_t*)>(cRead, Handle, Buffer, Count, Got);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE Handle, uint32_t BaudRate) {
    return CallCell<FT_STATUS(FT_HANDLE, uint32_t)>(cSetBaudRate, Handle, BaudRate);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE Handle, uint8_t DataBits, uint8_t StopBits, uint8_t Parity) {
    return CallCell<FT_STATUS(FT_HANDLE, uint8_t, uint8_t, uint8_t)>(cSetDataCharacteristics, Handle,
                                                                      DataBits, StopBits, Parity);
}

FT_STATUS FT_ResetDevice(FT_HANDLE Handle) {
    if (!Handle)
        return FT_STATUS_NOT_LOADED;
    return CallCell<THandleCall>(cResetDevice, Handle);
}

FT_STATUS FT_SetDtr(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cSetDtr, Handle);
}

FT_STATUS FT_ClrDtr(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cClrDtr, Handle);
}

FT_STATUS FT_SetRts(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cSetRts, Handle);
}

FT_STATUS FT_ClrRts(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cClrRts, Handle);
}

FT_STATUS FT_Purge(FT_HANDLE Handle, uint32_t Mask) {
    return CallCell<FT_STATUS(FT_HANDLE, uint32_t)>(cPurge, Handle, Mask);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE Handle, uint32_t* Waiting) {
    return CallCell<FT_STATUS(FT_HANDLE, uint32_t*)>(cGetQueueStatus, Handle, Waiting);
}

FT_STATUS FT_OpenEx(const void* Argument, uint32_t Flags, FT_HANDLE* Handle) {
    return CallCell<FT_STATUS(const void*, uint32_t, FT_HANDLE*)>(cOpenEx, Argument, Flags, Handle);
}

FT_STATUS FT_SetEventNotification(FT_HANDLE Handle, uint32_t Mask, void* Event) {
    return CallCell<FT_STATUS(FT_HANDLE, uint32_t, void*)>(cSetEventNotification, Handle, Mask, Event);
}

FT_STATUS FT_EraseEE(FT_HANDLE Handle) {
    return CallCell<THandleCall>(cEraseEE, Handle);
}

void uci_FTDIcore_Initialization() {
    LoadFtdiLibrary(FtdiLibraryName);
}

void uci_FTDIcore_Finalization() {
    UnloadFtdiLibrary();
}

} // namespace rodi
