// zebuBuffer: the record buffer of a log unit. It owns one audit record,
// has it normalised by its translator and rebuilds records of version 1, or
// records that hold blocks of older versions, in the current layout.
#ifndef ZEB_AUDITLOG_ZEBU_BUFFER_H_
#define ZEB_AUDITLOG_ZEBU_BUFFER_H_

#include <cstddef>
#include <memory>

#include "auditlog/zebu_translator.h"

class zebuBuffer {
 public:
  // Makes the buffer hold at least size bytes (keeping a large enough one,
  // the old contents lost otherwise) and sets the length to size: 1, or 0
  // after message 2014 when the memory cannot be had.
  unsigned long set(unsigned long size);
  // set(size), copies data in and normalises it: 1, or 0 without copying.
  unsigned long set(const void* data, unsigned long size);
  // Copies size bytes of data to offset of an allocated buffer that does not
  // yet hold a normalised record: 1, or 0 when they do not fit.
  unsigned long set(const void* data, unsigned long size, unsigned long offset);

  // Normalises the record in the buffer; a readable record (translator state
  // 0 or 1) marks the buffer translated.
  void doTranslation();

  // Rebuilds a record that the translation left with state 0 in the current
  // layout: version 2, full-size detail, version-5 workflow copy, then
  // exactly the user and tag bytes the header declares. 1 when done; 0 for
  // a record that cannot be rebuilt (the buffer is then unchanged).
  unsigned long doUpgrade();

  int getLogHdrLen(const LOGHDR* hdr) const { return translator_.getLogHdrLen(hdr); }

  unsigned char* data() { return buffer_.get(); }
  const unsigned char* data() const { return buffer_.get(); }
  unsigned long length() const { return length_; }
  bool allocated() const { return m_bAllocated; }
  bool translated() const { return m_bTranslated; }
  const zebuTranslator& translator() const { return translator_; }

  // Offsets of the message data and of the tag in a normalised record; the
  // stored descriptor's pointer slots stay 0.
  size_t dataOffset() const;
  size_t tagOffset() const;

 private:
  std::unique_ptr<unsigned char[]> buffer_;
  unsigned long capacity_ = 0;
  unsigned long length_ = 0;
  bool m_bAllocated = false;
  bool m_bTranslated = false;
  zebuTranslator translator_;
};

#endif  // ZEB_AUDITLOG_ZEBU_BUFFER_H_
