// The check of a request's header block, a byte at a time as its bytes come.
#include "platform/hxv/hxv_header_check.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Judges a header block with a state machine whose whole state is in members, so the block may be
// split between calls of Read at any byte. Read feeds Step until a verdict falls. Step settles
// line ends and control bytes first, then treats the byte by its place in the line. At the colon
// NameEnded decides whether ValueByte has a length to parse, and EndLine records that length once
// its line is whole.
constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kTransferEncoding = "transfer-encoding";
constexpr std::string_view kExpect = "expect";

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool IsBlank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

bool IsTokenCharacter(unsigned char byte) {
  // strchr also finds the terminating NUL of its string, so without the test for 0 a NUL byte
  // would pass as a token character.
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         (byte != 0 && strchr("!#$%&'*+-.^_`|~", byte) != nullptr);
}

}  // namespace

HxvHeaderCheck::Verdict HxvHeaderCheck::Read(std::string_view more) {
  for (size_t at = 0; verdict_ == kMore && at < more.size(); ++at) {
    ++read_;
    verdict_ = Step(static_cast<unsigned char>(more[at]));
  }
  return verdict_;
}

HxvHeaderCheck::Verdict HxvHeaderCheck::Step(unsigned char byte) {
  if (carriageReturn_) {
    carriageReturn_ = false;
    return byte == '\n' ? EndLine() : kControl;
  }
  if (byte == '\r') {
    carriageReturn_ = true;
    return kMore;
  }
  if (byte == '\n') return EndLine();
  if (byte != '\t' && IsControl(byte)) return kControl;
  switch (place_) {
    case kLineStart:
      if (!requestLine_) {
        place_ = kRequestLine;
        return kMore;
      }
      // The request line must have ended for this: a blank before it simply begins it.
      if (IsBlank(byte)) return kFolded;
      if (++headers_ > kMostHeaders) return kTooManyHeaders;
      place_ = kName;
      nameLength_ = 0;
      // A colon as the first byte goes to NameByte too, not to the case below, which is how an
      // empty name is refused.
      return NameByte(byte);
    case kName:
    case kBlankInName:
      if (byte == ':') {
        if (place_ == kBlankInName) return kBlankBeforeColon;
        place_ = kValue;
        NameEnded();
        return kMore;
      }
      if (IsBlank(byte)) {
        place_ = kBlankInName;
        return kMore;
      }
      return NameByte(byte);
    case kValue:
      return ValueByte(byte);
    case kRequestLine:
      break;
  }
  return kMore;
}

HxvHeaderCheck::Verdict HxvHeaderCheck::NameByte(unsigned char byte) {
  if (!IsTokenCharacter(byte)) return kBadName;  // an empty name too
  if (nameLength_ < sizeof name_) name_[nameLength_] = char(tolower(byte));
  ++nameLength_;
  return kMore;
}

void HxvHeaderCheck::NameEnded() {
  // name_ holds 17 bytes, just enough for "transfer-encoding". A longer name was cut when stored,
  // so it is compared as empty rather than by its first 17 bytes.
  const std::string_view name(name_, nameLength_ <= sizeof name_ ? nameLength_ : 0);
  length_ = name == kContentLength ? kBeforeDigits : kNoLength;
  digits_ = 0;
  value_ = 0;
  if (name == kTransferEncoding) transferEncoding_ = true;
  if (name == kExpect) expect_ = true;
}

HxvHeaderCheck::Verdict HxvHeaderCheck::ValueByte(unsigned char byte) {
  if (length_ == kNoLength) return kMore;
  // A digit after digits and blanks, as in "5 5", falls through to kBadLength.
  if (byte >= '0' && byte <= '9' && length_ != kAfterDigits) {
    // Leading zeros are not counted: "007" leaves digits_ at 1 and value_ at 7.
    if (byte != '0' || digits_ != 0) ++digits_;
    length_ = kDigits;
    if (digits_ > kLongestLength) return kHugeLength;
    value_ = value_ * 10 + (byte - '0');  // 18 digits fit
    return kMore;
  }
  if (!IsBlank(byte)) return kBadLength;
  if (length_ == kDigits) {
    length_ = kAfterDigits;
    blanksAfterLength_ = true;
  }
  return kMore;
}

HxvHeaderCheck::Verdict HxvHeaderCheck::EndLine() {
  const Place ended = place_;
  place_ = kLineStart;
  switch (ended) {
    case kLineStart:
      return requestLine_ ? kSound : kMore;
    case kRequestLine:
      requestLine_ = true;
      return kMore;
    case kName:
    case kBlankInName:
      return kBadName;  // a header line without a colon
    case kValue:
      if (length_ == kBeforeDigits) return kBadLength;
      if (length_ != kNoLength) {
        // Lengths are compared as numbers, so "5" and "05" do not differ here.
        if (lengths_++ == 0)
          firstLength_ = value_;
        else if (value_ != firstLength_)
          lengthsDiffer_ = true;
      }
      return kMore;
  }
  return kMore;
}
