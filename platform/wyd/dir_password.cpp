// Password checks over the values of an entry's userPassword attribute.
#include "platform/wyd/dir_password.h"

#include "platform/pwcheck/password_check.h"

bool dirPasswordMatches(const DirAttribute* userPassword, const char* password) {
  if (userPassword == nullptr) return false;
  for (const std::string& stored : userPassword->values) {
    if (passwordMatches(stored, password)) return true;
  }
  return false;
}
