#pragma once
// Modal message boxes of the original desktop platform, for a console process: each message is written
// as one line on stderr through a replaceable sink. Showing a message never blocks the caller.
#include <functional>
#include <string>

namespace rodi {

using TMessageSink = std::function<void(const std::string& Text)>;

void ShowMessage(const std::string& Text);
// Replaces the sink (an empty function restores stderr); returns the previous one.
TMessageSink SetMessageSink(TMessageSink Sink);

} // namespace rodi
