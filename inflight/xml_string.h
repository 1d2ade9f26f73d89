// ZebString: the growable text of the in-flight XML document's writer and
// element tree. It shares the error state of the tree it is bound to: once
// the tree is in error, no operation changes the text any more. Its
// capacity is always round(n) for the last size n requested, so it grows
// and shrinks in steps of 32 bytes; an empty string holds 32 bytes. The
// first 32 bytes are held inside the string: element names and most values
// need no allocation.
#ifndef ZEB_INFLIGHT_XML_STRING_H_
#define ZEB_INFLIGHT_XML_STRING_H_

#include <cstdint>

class ZebTree;

class ZebString {
 public:
  explicit ZebString(ZebTree* tree);
  ZebString(ZebTree* tree, const char* text);
  ZebString(const ZebString& other);
  ZebString& operator=(const ZebString& other);
  ZebString& operator=(const char* text);
  ZebString& operator+=(const char* text);
  ~ZebString();

  // Appends the first n characters of text.
  void append(const char* text, uint32_t n);
  uint32_t size() const { return length_; }
  // The text, NUL-terminated.
  const char* cStr() const { return buffer_; }

  // Binds the string to tree.
  void setTree(ZebTree* tree);
  // Sets the capacity to round(n); a failure puts the tree out of memory.
  void alloc(uint32_t n);
  static uint32_t round(uint32_t n) { return ((n + 31) / 32) * 32; }

 private:
  static constexpr uint32_t kStep = 32;

  bool InError() const;
  // Replaces the text by n characters of text.
  void assign(const char* text, uint32_t n);

  uint32_t capacity_ = kStep;
  uint32_t length_ = 0;
  char inline_[kStep] = {};
  char* buffer_ = inline_;  // inline_ while the capacity is kStep, else allocated
  ZebTree* tree_;
};

#endif  // ZEB_INFLIGHT_XML_STRING_H_
