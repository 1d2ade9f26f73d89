// The check of a request's header block before the HTTP library reads it:
// header lines that two readers could take apart differently are refused,
// so that no peer in between reads another request than the server does.
// A header name with a blank before its colon ("Content-Length : 5") is
// another header to one reader and the same one to another; a line folded
// onto the one before (begun with a blank) continues a header to one reader
// and is a header of its own, or garbage, to another; a carriage return
// that no line feed follows ends a line to one reader and not to another;
// a NUL ends a value to a reader of C strings; and a name that is no token
// (RFC 9110: letters, digits and !#$%&'*+-.^_`|~) is read as one header or
// another depending on what a reader makes of its odd bytes. A
// Content-Length that is no number (digits, with blanks before and after
// them at most), or one of more than 18 digits, is refused too: the HTTP
// library answers such a request twice, and a peer in between would take
// the second answer for the body of the first.
//
// The bytes are read as they come, each one once: a peer that sends its
// block a byte at a time costs the check one step a byte. It counts the
// header lines too: the HTTP library keeps a record of each header in a
// connection's memory (32 KiB), which holds 16 KiB of a block and some 250
// such records beside it. And it notes what the block says of its body
// (its lengths, a Transfer-Encoding, an Expect), so that the gate can wait
// for a body before the request takes a place.
#ifndef ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_
#define ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest header block a request may have, from its first byte to the
// empty line that ends it; a longer one gets 431 from the gate, as does one
// of more than HxvHeaderCheck::kMostHeaders header lines.
inline constexpr size_t kHxvLongestHeaderBlock = 16 * 1024;

class HxvHeaderCheck {
 public:
  enum Verdict {
    kMore,              // the block's end has not come yet
    kSound,             // the block has ended, with no such line in it
    kBlankBeforeColon,  // a blank stands before a header line's colon
    kFolded,            // a header line begins with a blank
    kControl,           // a control byte other than a tab, or a carriage return that no line feed follows
    kBadName,           // a header name that is no token, or a header line without a colon
    kBadLength,         // a Content-Length that is no number
    kHugeLength,        // a Content-Length of more than kLongestLength digits, leading zeros aside
    kTooManyHeaders,    // more than kMostHeaders header lines
  };

  static constexpr size_t kMostHeaders = 200;
  // The most digits of a length that the HTTP library reads without fault.
  static constexpr size_t kLongestLength = 18;

  // Reads the next bytes of the request, those that follow the ones read
  // before: each line ends with a line feed, a carriage return just before
  // it belonging to the line's end; empty lines before the request line are
  // passed over, an empty line after it ends the block. Once the verdict is
  // not kMore it stays, and no byte after the one that decided it is read.
  Verdict Read(std::string_view more);

  // How many bytes of the request have been read.
  size_t read() const { return read_; }
  // True when a Content-Length's digits are followed by blanks, which HTTP
  // allows and the HTTP library does not: the block reaches it without them
  // (hxv_relay.h).
  bool blanksAfterLength() const { return blanksAfterLength_; }
  // What the block says of its body, once it is sound: how many
  // Content-Length headers it has, the first one's value, whether another
  // differs from it; whether it has a Transfer-Encoding header, and an
  // Expect header (its sender may wait to be asked for the body).
  size_t lengths() const { return lengths_; }
  uint64_t length() const { return firstLength_; }
  bool lengthsDiffer() const { return lengthsDiffer_; }
  bool transferEncoding() const { return transferEncoding_; }
  bool expect() const { return expect_; }

 private:
  // Where the next byte stands in its line.
  enum Place {
    kLineStart,
    kRequestLine,
    kName,         // a header's name, before its colon
    kBlankInName,  // a header's name after a blank: refused at its colon or its end
    kValue,
  };

  // Takes one byte of the block; the verdict it decides, or kMore.
  Verdict Step(unsigned char byte);
  Verdict EndLine();
  // Takes a byte of a header's name, or of its value.
  Verdict NameByte(unsigned char byte);
  Verdict ValueByte(unsigned char byte);

  // How a Content-Length value reads so far.
  enum LengthValue {
    kNoLength,      // the line is another header's
    kBeforeDigits,  // blanks at most
    kDigits,
    kAfterDigits,   // digits, then blanks
  };

  // Notes a header whose name has ended (at its colon).
  void NameEnded();

  Verdict verdict_ = kMore;
  Place place_ = kLineStart;
  // The header's name so far, in lower case, as far as the longest name
  // noted; nameLength_ counts every byte of it.
  char name_[17] = {};
  size_t nameLength_ = 0;
  LengthValue length_ = kNoLength;
  size_t digits_ = 0;   // of the length, leading zeros aside
  uint64_t value_ = 0;  // of the length
  size_t lengths_ = 0;
  uint64_t firstLength_ = 0;
  bool lengthsDiffer_ = false;
  bool transferEncoding_ = false;
  bool expect_ = false;
  size_t headers_ = 0;  // header lines begun
  bool requestLine_ = false;     // the request line has ended
  bool carriageReturn_ = false;  // the byte before was a carriage return
  bool blanksAfterLength_ = false;
  size_t read_ = 0;
};

#endif  // ZEB_PLATFORM_HXV_HXV_HEADER_CHECK_H_
