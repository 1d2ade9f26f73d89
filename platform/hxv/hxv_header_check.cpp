// The check of a request's header block, a byte at a time as its bytes come.
#include "platform/hxv/hxv_header_check.h"

#include <cstring>

namespace {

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
      place_ = kName;
      return IsTokenCharacter(byte) ? kMore : kBadName;  // an empty name too
    case kName:
    case kBlankInName:
      if (byte == ':') {
        if (place_ == kBlankInName) return kBlankBeforeColon;
        place_ = kValue;
        return kMore;
      }
      if (IsBlank(byte)) {
        place_ = kBlankInName;
        return kMore;
      }
      return IsTokenCharacter(byte) ? kMore : kBadName;
    case kRequestLine:
    case kValue:
      break;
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
      break;
  }
  return kMore;
}
