// Password checks through libcrypt, comparing in constant time.
#include "platform/wyd/dir_password.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace {

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

bool matchesValue(std::string_view stored, const char* password) {
  constexpr std::string_view kCrypt = "{crypt}";
  if (stored.empty() || stored[0] != '{') return sameText(stored, password);
  if (stored.size() <= kCrypt.size() || !dirEqualNoCase(stored.substr(0, kCrypt.size()), kCrypt)) {
    return false;
  }
  std::string setting(stored.substr(kCrypt.size()));
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_rn(password, setting.c_str(), data.get(), sizeof(crypt_data));
  return hashed != nullptr && sameText(hashed, setting);
}

}  // namespace

bool dirPasswordMatches(const DirAttribute* userPassword, const char* password) {
  if (userPassword == nullptr || password == nullptr || *password == '\0') return false;
  for (const std::string& stored : userPassword->values) {
    if (matchesValue(stored, password)) return true;
  }
  return false;
}
