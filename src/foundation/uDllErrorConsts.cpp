/*
 * Fills the constant error table. A search for a code has to go row by row, because the rows are
 * not in code order: offset 0x00 stands after 0x16. The seventeen library rows add their offset to
 * the base directly, while the six driver rows go through Ftd.
 */
#include "foundation/uDllErrorConsts.h"

namespace rodi {

namespace {
// Status 1 gives 0x20000065 and status 6 gives 0x2000006A, clear of the library rows, whose
// highest offset is 0x16.
constexpr uint32_t Ftd(uint32_t Status) {
    return DllErrorBase + DllErrorFtdStatusOffset + Status;
}
} // namespace

// The offsets after 0x09 go on with 0x10: they are codes in their own right, not a miscount.
const std::array<TDllErrorRecord, 23> DllErrorTable = {{
    {DllErrorBase + 0x01, "Undefined error."},
    {DllErrorBase + 0x02, "Exception raised."},
    {DllErrorBase + 0x03, "API Error."},
    {DllErrorBase + 0x04, "Need more buffer size."},
    {DllErrorBase + 0x05, "Invalid handle."},
    {DllErrorBase + 0x06, "Bad parameters in connection string."},
    {DllErrorBase + 0x07, "Index out of band."},
    {DllErrorBase + 0x08, "Required data not available."},
    {DllErrorBase + 0x09, "Invalid parameters."},
    {DllErrorBase + 0x10, "Device is not available."},
    {DllErrorBase + 0x11, "No response from device."},
    {DllErrorBase + 0x12, "Connection failure."},
    {DllErrorBase + 0x13, "Not supported."},
    {DllErrorBase + 0x14, "Action not successfull."},
    {DllErrorBase + 0x15, "Required dynamic library missing."},
    {DllErrorBase + 0x16, "Undefined critical error."},
    {DllErrorBase + 0x00, "FTD Dll was not correctly loaded."},
    {Ftd(1), "FTD error - Invalid handle."},
    {Ftd(2), "FTD error - Device not found."},
    {Ftd(3), "FTD error - Device not opened."},
    {Ftd(4), "FTD error - IO Error."},
    {Ftd(5), "FTD error - Insufficient resources."},
    {Ftd(6), "FTD error - Invalid parameter."},
}};

} // namespace rodi
