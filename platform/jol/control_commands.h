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
// is "OK ..." or "ERR ...".
void ExecuteControlLine(std::string_view line, const ReplyWriter& write);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_CONTROL_COMMANDS_H_
