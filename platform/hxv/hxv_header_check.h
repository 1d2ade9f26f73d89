// The check of a request's header block before the HTTP library reads it:
// header lines that two readers could take apart differently are refused,
// so that no peer in between reads another request than the server does.
// A header name with a blank before its colon ("Content-Length : 5") is
// another header to one reader and the same one to another, and a line
// folded onto the one before (begun with a blank) continues a header to
// one reader and is a header of its own, or garbage, to another.
#ifndef ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_
#define ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_

#include <cstddef>
#include <string_view>

class HxvHeaderCheck {
 public:
  enum Verdict {
    kMore,              // the block's end has not come yet
    kSound,             // the block has ended, with no such line in it
    kBlankBeforeColon,  // a blank stands before a header line's colon
    kFolded,            // a header line begins with a blank
  };

  // Reads the lines of bytes, the request's bytes from its first as far as
  // they have come, that it has not read before: each line ends with a line
  // feed, a carriage return before it ignored; empty lines before the
  // request line are passed over, an empty line after it ends the block.
  // Once the verdict is not kMore it stays.
  Verdict Read(std::string_view bytes);

 private:
  Verdict verdict_ = kMore;
  size_t next_ = 0;  // where the first line not yet read begins
  bool requestLine_ = false;
};

#endif  // ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_
