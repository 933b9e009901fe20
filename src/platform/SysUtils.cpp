#include "platform/SysUtils.h"

namespace rodi {

void RaiseRangeError() { throw ERangeError(SRangeError); }
void RaiseInvalidInteger(const std::string& Text) { throw EConvertError("'" + Text + "' is not a valid integer value"); }
void RaiseInvalidGuid(const std::string& Text) { throw EConvertError("'" + Text + "' is not a valid GUID value"); }
void RaiseInvalidBoolean(const std::string& Text) { throw EConvertError("'" + Text + "' is not a valid boolean value"); }

} // namespace rodi
