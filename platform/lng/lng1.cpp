// LNG1_TranslateString over iconv. Each thread keeps its own conversion
// descriptors, opened on first use: opening one costs more than a short
// translation.
#include "platform/lng/lng1.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <cstdint>

namespace {

// One iconv descriptor, opened on first use and closed with the thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The descriptor in its initial state, or (iconv_t)-1.
  iconv_t Get() {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open(to_, from_);
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  const char* to_;
  const char* from_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

thread_local Converter utf8ToWide("WCHAR_T", "UTF-8");
thread_local Converter latin1ToUtf8("UTF-8", "ISO-8859-1");

int Fail(int* status, int why) {
  if (status != nullptr) *status = why;
  return -1;
}

// Decodes the UTF-8 source in pieces; each piece's characters go to sink,
// which returns false when the target is full. Returns LNG1_OK or a reason.
template <typename Sink>
int DecodeUtf8(const char* source, size_t length, Sink sink) {
  iconv_t cd = utf8ToWide.Get();
  if (cd == reinterpret_cast<iconv_t>(-1)) return LNG1_E_CODEPAGE;
  char* in = const_cast<char*>(source);
  size_t inLeft = length;
  wchar_t wide[256];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(wide);
    size_t outLeft = sizeof wide;
    size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
    if (done == static_cast<size_t>(-1) && errno != E2BIG) return LNG1_E_INVALID;
    size_t count = (sizeof wide - outLeft) / sizeof(wchar_t);
    for (size_t i = 0; i < count; ++i) {
      uint32_t c = static_cast<uint32_t>(wide[i]);
      if (c > 0x10FFFF) return LNG1_E_INVALID;  // the converter takes longer forms
      if (!sink(c)) return LNG1_E_SPACE;
    }
  }
  return LNG1_OK;
}

int FromUtf8(int targetCp, char* target, size_t targetSize, const char* source, size_t length,
             int* status) {
  size_t written = 0;
  int rc;
  if (targetCp == LNG1_CP_UTF8) {
    // A valid text is its own translation: check it, then copy it.
    if (length > targetSize) return Fail(status, LNG1_E_SPACE);
    rc = DecodeUtf8(source, length, [](uint32_t) { return true; });
    if (rc == LNG1_OK) memcpy(target, source, length);
    written = length;
  } else {
    rc = DecodeUtf8(source, length, [&](uint32_t c) {
      if (written == targetSize) return false;
      target[written++] = c > 0xFF ? '?' : static_cast<char>(c);
      return true;
    });
  }
  if (rc != LNG1_OK) return Fail(status, rc);
  return static_cast<int>(written);
}

int FromLatin1(int targetCp, char* target, size_t targetSize, const char* source, size_t length,
               int* status) {
  if (targetCp == LNG1_CP_LATIN1) {
    if (length > targetSize) return Fail(status, LNG1_E_SPACE);
    memcpy(target, source, length);
    return static_cast<int>(length);
  }
  iconv_t cd = latin1ToUtf8.Get();
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail(status, LNG1_E_CODEPAGE);
  char* in = const_cast<char*>(source);
  size_t inLeft = length;
  char* out = target;
  size_t outLeft = targetSize;
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
    return Fail(status, errno == E2BIG ? LNG1_E_SPACE : LNG1_E_INVALID);
  return static_cast<int>(targetSize - outLeft);
}

bool IsAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

bool Known(int codePage) { return codePage == LNG1_CP_UTF8 || codePage == LNG1_CP_LATIN1; }

}  // namespace

int LNG1_TranslateString(int targetCp, char* target, int targetSize, int sourceCp,
                         const char* source, int sourceLength, int* status, int /*flags*/,
                         int* /*reserved*/) {
  if (!Known(targetCp) || !Known(sourceCp)) return Fail(status, LNG1_E_CODEPAGE);
  if (target == nullptr || source == nullptr || targetSize < 0 || sourceLength < 0)
    return Fail(status, LNG1_E_INVALID);
  // ASCII reads the same in both code pages.
  if (IsAscii(source, static_cast<size_t>(sourceLength))) {
    if (sourceLength > targetSize) return Fail(status, LNG1_E_SPACE);
    memcpy(target, source, static_cast<size_t>(sourceLength));
    if (status != nullptr) *status = LNG1_OK;
    return sourceLength;
  }
  int written = sourceCp == LNG1_CP_UTF8
                    ? FromUtf8(targetCp, target, static_cast<size_t>(targetSize), source,
                               static_cast<size_t>(sourceLength), status)
                    : FromLatin1(targetCp, target, static_cast<size_t>(targetSize), source,
                                 static_cast<size_t>(sourceLength), status);
  if (written >= 0 && status != nullptr) *status = LNG1_OK;
  return written;
}
