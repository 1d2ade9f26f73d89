// The outcome of a framework operation: success, or an error text for the
// operator.
#ifndef ZEB_PLATFORM_JOL_STATUS_H_
#define ZEB_PLATFORM_JOL_STATUS_H_

#include <string>
#include <utility>

namespace jol {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) {
    Status status;
    status.message_ = message.empty() ? "failed" : std::move(message);
    return status;
  }

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;  // empty on success
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_STATUS_H_
