#pragma once
// The binding of the FTDI converter's driver library, loaded at run time. The library is looked up by its
// bare name, so the system's ordinary library search applies; each entry point is looked up by name, and
// a missing library or entry point is never reported: its wrapper returns FT_STATUS_NOT_LOADED, which the
// callers treat like any other failed driver call. This unit is the only way to the driver.
//
// The calls follow the driver's Linux conventions: handles are pointer-sized, statuses and counts are
// 32-bit unsigned, and the event object of FT_SetEventNotification is a TDriverEventHandle.
#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <string>

namespace rodi {

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
// The wrappers' own status for an entry point that is missing.
inline constexpr FT_STATUS FT_STATUS_NOT_LOADED = 0xFFFF;

inline constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr uint32_t FT_EVENT_RXCHAR = 1;
inline constexpr uint32_t FT_EVENT_MODEM_STATUS = 2;
inline constexpr uint32_t FT_PURGE_RX = 1;
inline constexpr uint32_t FT_PURGE_TX = 2;

// The library's name on this system.
extern const char* const FtdiLibraryName;
// The loaded library; nullptr when it was not loaded.
extern TLibraryHandle FtdiLibrary;
// The name of every entry point the loaded library lacks, in look-up order, each followed by a carriage
// return.
extern std::string FtdiMissingProcs;

// Loads the library Name and fills the entry-point cells; a failed load leaves every cell empty. A library
// loaded before is released first.
void LoadFtdiLibrary(const std::string& Name = FtdiLibraryName);
// Looks up one entry point: with no library the cell becomes null and nothing is recorded; otherwise the
// cell gets the address exported under Name, or null, and then Name and a carriage return go to Missing.
void GetFtdiProc(TLibraryHandle Library, void*& Cell, const char* Name, std::string& Missing);
// Releases the library and clears FtdiMissingProcs. No wrapper may be called afterwards until the next load.
void UnloadFtdiLibrary();

FT_STATUS FT_Write(FT_HANDLE Handle, const void* Buffer, uint32_t Count, uint32_t* Written);
FT_STATUS FT_Close(FT_HANDLE Handle);
FT_STATUS FT_Read(FT_HANDLE Handle, void* Buffer, uint32_t Count, uint32_t* Got);
FT_STATUS FT_SetBaudRate(FT_HANDLE Handle, uint32_t BaudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE Handle, uint8_t DataBits, uint8_t StopBits, uint8_t Parity);
// Also FT_STATUS_NOT_LOADED, without calling the driver, for handle 0.
FT_STATUS FT_ResetDevice(FT_HANDLE Handle);
FT_STATUS FT_SetDtr(FT_HANDLE Handle);
FT_STATUS FT_ClrDtr(FT_HANDLE Handle);
FT_STATUS FT_SetRts(FT_HANDLE Handle);
FT_STATUS FT_ClrRts(FT_HANDLE Handle);
FT_STATUS FT_Purge(FT_HANDLE Handle, uint32_t Mask);
FT_STATUS FT_GetQueueStatus(FT_HANDLE Handle, uint32_t* Waiting);
FT_STATUS FT_OpenEx(const void* Argument, uint32_t Flags, FT_HANDLE* Handle);
FT_STATUS FT_SetEventNotification(FT_HANDLE Handle, uint32_t Mask, void* Event);
FT_STATUS FT_EraseEE(FT_HANDLE Handle);

void uci_FTDIcore_Initialization();
void uci_FTDIcore_Finalization();

} // namespace rodi
