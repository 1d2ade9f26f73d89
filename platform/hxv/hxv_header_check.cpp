// The check of a request's header block, a byte at a time as its bytes come.
#include "platform/hxv/hxv_header_check.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kContentLength = "content-length";

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool IsBlank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

bool IsTokenCharacter(unsigned char byte) {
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
      if (IsBlank(byte)) return kFolded;
      if (++headers_ > kMostHeaders) return kTooManyHeaders;
      place_ = kName;
      nameMatched_ = 0;
      return NameByte(byte);
    case kName:
    case kBlankInName:
      if (byte == ':') {
        if (place_ == kBlankInName) return kBlankBeforeColon;
        place_ = kValue;
        length_ = nameMatched_ == kContentLength.size() ? kBeforeDigits : kNoLength;
        digits_ = 0;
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
  const bool matches = nameMatched_ < kContentLength.size() && tolower(byte) == kContentLength[nameMatched_];
  nameMatched_ = matches ? nameMatched_ + 1 : std::string_view::npos;
  return kMore;
}

HxvHeaderCheck::Verdict HxvHeaderCheck::ValueByte(unsigned char byte) {
  if (length_ == kNoLength) return kMore;
  if (byte >= '0' && byte <= '9' && length_ != kAfterDigits) {
    if (byte != '0' || digits_ != 0) ++digits_;
    length_ = kDigits;
    return digits_ > kLongestLength ? kHugeLength : kMore;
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
      return length_ == kBeforeDigits ? kBadLength : kMore;
  }
  return kMore;
}
