// LNG1_TranslateString over iconv. The process keeps the conversion
// descriptors it has opened and lends each to one translation at a time:
// opening one costs more than a short translation. A descriptor is owned
// by the process, not by the thread that used it, so that one opened by a
// short-lived thread (a connection of the HTTP server) stays in use
// afterwards instead of being opened and closed with each thread.
#include "platform/lng/lng1.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The idle descriptors of one conversion.
class ConverterPool {
 public:
  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}
  ConverterPool(const ConverterPool&) = delete;
  ConverterPool& operator=(const ConverterPool&) = delete;

  // An idle descriptor in its initial state, or a new one; kNoConverter
  // when none can be opened.
  iconv_t Take() {
    iconv_t cd = kNoConverter;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!idle_.empty()) {
        cd = idle_.back();
        idle_.pop_back();
      }
    }
    if (cd == kNoConverter) return iconv_open(to_, from_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }

  void Give(iconv_t cd) {
    if (cd == kNoConverter) return;
    std::lock_guard<std::mutex> hold(mutex_);
    idle_.push_back(cd);
  }

 private:
  const char* const to_;
  const char* const from_;
  std::mutex mutex_;
  std::vector<iconv_t> idle_;
};

// A descriptor of pool for one translation, given back at its end.
class Converter {
 public:
  explicit Converter(ConverterPool& pool) : pool_(pool), cd_(pool.Take()) {}
  ~Converter() { pool_.Give(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t get() const { return cd_; }

 private:
  ConverterPool& pool_;
  const iconv_t cd_;
};

// Never destroyed: a thread may translate while the process ends.
ConverterPool& Utf8ToWide() {
  static ConverterPool& pool = *new ConverterPool("WCHAR_T", "UTF-8");
  return pool;
}

ConverterPool& Latin1ToUtf8() {
  static ConverterPool& pool = *new ConverterPool("UTF-8", "ISO-8859-1");
  return pool;
}

int Fail(int* status, int why) {
  if (status != nullptr) *status = why;
  return -1;
}

// Decodes the UTF-8 source in pieces; each piece's characters go to sink,
// which returns false when the target is full. Returns LNG1_OK or a reason.
template <typename Sink>
int DecodeUtf8(const char* source, size_t length, Sink sink) {
  const Converter converter(Utf8ToWide());
  iconv_t cd = converter.get();
  if (cd == kNoConverter) return LNG1_E_CODEPAGE;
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
  const Converter converter(Latin1ToUtf8());
  iconv_t cd = converter.get();
  if (cd == kNoConverter) return Fail(status, LNG1_E_CODEPAGE);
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
