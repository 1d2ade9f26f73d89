// Base64 (RFC 4648, with padding) for the values of LDIF files.
#ifndef ZEB_DIRAGENT_DIRLIB_BASE64_H_
#define ZEB_DIRAGENT_DIRLIB_BASE64_H_

#include <string>
#include <string_view>

namespace wytds {

std::string base64_encode(std::string_view bytes);
// False, with bytes unspecified, when text is not padded base64.
bool base64_decode(std::string_view text, std::string& bytes);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_BASE64_H_
