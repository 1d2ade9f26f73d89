// The check of a request's header block, line by line as its bytes come.
#include "platform/hxv/hxv_header_check.h"

HxvHeaderCheck::Verdict HxvHeaderCheck::Read(std::string_view bytes) {
  while (verdict_ == kMore) {
    const size_t feed = bytes.find('\n', next_);
    if (feed == std::string_view::npos) break;
    std::string_view line = bytes.substr(next_, feed - next_);
    next_ = feed + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!requestLine_) {
      requestLine_ = !line.empty();
      continue;
    }
    if (line.empty()) {
      verdict_ = kSound;
    } else if (line.front() == ' ' || line.front() == '\t') {
      verdict_ = kFolded;
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && line.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
        verdict_ = kBlankBeforeColon;
    }
  }
  return verdict_;
}
