// The requests of the control channel (see control_protocol.h) carried out on
// the framework.
#ifndef ZEB_PLATFORM_JOL_CONTROL_COMMANDS_H_
#define ZEB_PLATFORM_JOL_CONTROL_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>

namespace jol {

// Receives one reply line, without its newline.
using ReplyWriter = std::function<void(const std::string& line)>;

// Carries out one request line and writes its reply; the last line written
// is "OK ..." or "ERR ...". Returns true for an accepted shutdown request:
// the caller sends the reply first and then asks the framework to shut down,
// since the shutdown closes every connection of the control channel.
bool ExecuteControlLine(std::string_view line, const ReplyWriter& write);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_CONTROL_COMMANDS_H_
