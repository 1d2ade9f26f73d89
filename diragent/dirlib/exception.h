// DException, the library's error object, and the table of its error codes.
#ifndef ZEB_DIRAGENT_DIRLIB_EXCEPTION_H_
#define ZEB_DIRAGENT_DIRLIB_EXCEPTION_H_

#include <cstdint>
#include <string_view>

#include "diragent/dirlib/element.h"

namespace wytds {

// The error codes; each names the operation that failed.
enum : int {
  DERR_ADD = 601,
  DERR_AUTHENTICATE = 602,
  DERR_COMPARE = 603,
  DERR_CONNECT = 604,
  DERR_REMOVE = 605,
  DERR_DISCONNECT = 606,
  DERR_MODIFY = 607,
  DERR_RENAME = 608,
  DERR_SEARCH = 609,
  DERR_READ = 610,
  DERR_MOVE = 611,
  DERR_COMPARATOR = 612,
  DERR_RESULT = 613,
  DERR_REMOVE_NONLEAF = 614,
  DERR_CACHE = 615,
};

// A copy of text that lives as long as the program, for the reasons that name
// a file, a line or a cause; equal texts share one copy.
const char* lasting_text(std::string_view text);

// Operation text of an error code ("ERROR: can not add entry" for 601, ...);
// null outside 601 to 615.
const char* error_info(int code);

// The texts are never released: they are literals or live as long as the program.
class DException : public DElement {
 public:
  DException() : DElement(DE_EXCEPTION) {}
  explicit DException(const char* info) : DElement(DE_EXCEPTION), info_(info) {}
  DException(const char* info, int code, const char* detail)
      : DElement(DE_EXCEPTION), info_(info), detail_(detail), code_(code) {}
  DException(const char* info, int code, const char* detail, const char* /*extra*/)
      : DException(info, code, detail) {}
  explicit DException(int code) : DElement(DE_EXCEPTION), code_(code) {}
  DException(int code, const char* info) : DElement(DE_EXCEPTION), info_(info), code_(code) {}
  DException(int /*first*/, const char* info, int code, const char* detail) : DException(info, code, detail) {}
  DException(int /*first*/, const char* info, int code, const char* detail, const char* /*extra*/)
      : DException(info, code, detail) {}

  // The library's own form: the operation text of code and the detail.
  static DException* make(int code, const char* detail) { return new DException(error_info(code), code, detail); }

  const char* getInfoMsg() const { return info_; }
  const char* getErrorMessage() const { return info_; }
  bool setInfoMsg(const char* info);
  const char* getInfoSMsg() const { return detail_; }
  bool setInfoSMsg(const char* detail);
  int getErrorCode() const { return code_; }
  int getResultCode() const { return code_; }
  bool setErrorCode(int code);

  // Always the full form.
  Text ToString() const { return ToString(0, false); }
  Text ToString(int indent, bool compact) const;

 private:
  const char* info_ = nullptr;
  const char* detail_ = nullptr;
  std::int32_t code_ = 0;
};

// Hands x to the caller through exc, or deletes it when exc is null.
inline void hand_over(DException* x, DException** exc) {
  if (exc) {
    *exc = x;
  } else {
    delete x;
  }
}

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_EXCEPTION_H_
