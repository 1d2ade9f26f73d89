// Password checks through libcrypt, comparing in constant time.
#include "platform/pwcheck/password_check.h"

#include <crypt.h>
#include <strings.h>

#include <memory>
#include <string>

namespace {

// Compares a password with a stored userPassword value, either directly or by hashing it with the
// stored setting; both ways end in sameText, which visits every byte once the lengths agree.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

bool passwordMatches(std::string_view stored, const char* password) {
  if (password == nullptr || *password == '\0') return false;
  constexpr std::string_view kCrypt = "{crypt}";
  if (stored.empty() || stored[0] != '{') return sameText(stored, password);
  // A value that starts with "{" is never compared as clear text.
  if (stored.size() <= kCrypt.size() || strncasecmp(stored.data(), kCrypt.data(), kCrypt.size()) != 0) return false;
  std::string setting(stored.substr(kCrypt.size()));
  auto data = std::make_unique<crypt_data>();
  // The stored hash serves as the setting, since it begins with the method and salt; crypt_rn
  // returns null when it cannot hash.
  const char* hashed = crypt_rn(password, setting.c_str(), data.get(), sizeof(crypt_data));
  return hashed != nullptr && sameText(hashed, setting);
}
