#pragma once
// The control interface of the fake converter driver, for tests that load it into their own process.
// Each function is exported under its name; a test looks it up in the loaded library.
//
// A converter is known by its USB serial number and stands for a serial line to a module: the bytes the
// host writes go to a file descriptor (the module's end of a socket pair, or a Unix socket connected at
// open), and what comes back fills the converter's receive queue and signals the host's registered event.
//
// A process that cannot call these (the tool run as a process) configures the fake by environment:
//   RODI_FAKE_FTDI_CONVERTERS  "SERIAL=/path/of/unix/socket;SERIAL2=..." connected when a converter opens
//   RODI_FAKE_FTDI_FORCE       "FT_Write=4@2,FT_Read=4" : the named call returns the status once, after
//                              the given number of calls that pass (none when "@" is missing)
//   RODI_FAKE_FTDI_HANGUP_STATUS "4" : once the far end of a converter's line has hung up, every call on
//                              it returns this status, as a converter pulled out does (unset: the calls
//                              go on as on a silent line)
#include <cstdint>

extern "C" {
// Forgets every converter (closing what the fake owns), every forced status and every count.
void FakeFtdi_Reset();
// A converter on a descriptor that the fake duplicates (the caller keeps its own).
void FakeFtdi_AddConverter(const char* Serial, int Fd);
// The next call of Function after Skip calls that pass returns Status.
void FakeFtdi_ForceStatus(const char* Function, uint32_t Status, uint32_t Skip);
// FT_Read hands over at most MaxBytes per call (0: no limit) and reports ExtraReported bytes more than it
// placed in the buffer.
void FakeFtdi_SetReadBehaviour(const char* Serial, uint32_t MaxBytes, uint32_t ExtraReported);
// Calls of Function so far, counted also when they failed.
uint32_t FakeFtdi_Calls(const char* Function);
// The converter's last accepted baud rate (0: none yet).
uint32_t FakeFtdi_BaudRate(const char* Serial);
// The last accepted data characteristics packed as bits << 16 | stop << 8 | parity; -1: none yet.
int32_t FakeFtdi_DataCharacteristics(const char* Serial);
// Bit 0 DTR, bit 1 RTS as the host last set them.
uint32_t FakeFtdi_Lines(const char* Serial);
// Bytes in the receive queue.
uint32_t FakeFtdi_Queued(const char* Serial);
// Signals the registered event without data, as a modem-status change does.
void FakeFtdi_SignalModemStatus(const char* Serial);
// Bytes that ever came from the far end, read or not.
uint32_t FakeFtdi_Received(const char* Serial);
// Waits at most TimeoutMs until at least Total bytes ever came from the far end; 1 when they did.
int FakeFtdi_WaitReceived(const char* Serial, uint32_t Total, int TimeoutMs);
}
