// CLsn: the log sequence number of the audit logs, an unsigned 64-bit
// position kept as one value and seen as a high and a low 32-bit word.
// Arguments of type int are taken as their unsigned 32-bit pattern; every
// sum and difference is taken modulo 2^64.
#ifndef ZEB_AUDITLOG_ZEBU_LSN_H_
#define ZEB_AUDITLOG_ZEBU_LSN_H_

#include <cstdint>
#include <cstring>

class CLsn {
 public:
  explicit CLsn(int value) : value_(Low(value)) {}
  explicit CLsn(uint32_t low) : value_(low) {}
  CLsn(uint32_t high, uint32_t low) : value_(Join(high, low)) {}

  uint32_t high() const { return static_cast<uint32_t>(value_ >> 32); }
  uint32_t low() const { return static_cast<uint32_t>(value_); }

  void Set(uint32_t high, uint32_t low) { value_ = Join(high, low); }
  // High word from the first four bytes, low word from the next four, as
  // they lie in memory.
  void Set(const unsigned char* bytes) { Set(bytes, bytes + 4); }
  void Set(const unsigned char* highBytes, const unsigned char* lowBytes) {
    uint32_t high, low;
    std::memcpy(&high, highBytes, sizeof high);
    std::memcpy(&low, lowBytes, sizeof low);
    Set(high, low);
  }

  CLsn& operator=(uint32_t n) { return Assign(n); }
  CLsn& operator=(int n) { return Assign(Low(n)); }

  CLsn Add(uint32_t n) const { return FromValue(value_ + n); }
  CLsn Add(uint32_t high, uint32_t low) const { return FromValue(value_ + Join(high, low)); }
  CLsn operator+(uint32_t n) const { return Add(n); }
  CLsn operator+(int n) const { return Add(Low(n)); }
  CLsn operator+(const CLsn& other) const { return FromValue(value_ + other.value_); }

  CLsn Subtract(uint32_t n) const { return FromValue(value_ - n); }
  CLsn Subtract(uint32_t high, uint32_t low) const { return FromValue(value_ - Join(high, low)); }
  CLsn operator-(uint32_t n) const { return Subtract(n); }
  CLsn operator-(int n) const { return Subtract(Low(n)); }
  CLsn operator-(const CLsn& other) const { return FromValue(value_ - other.value_); }

  CLsn& AddSelf(uint32_t n) { return Assign(value_ + n); }
  CLsn& AddSelf(uint32_t high, uint32_t low) { return Assign(value_ + Join(high, low)); }
  CLsn& operator+=(uint32_t n) { return AddSelf(n); }
  CLsn& operator+=(int n) { return AddSelf(Low(n)); }
  CLsn& operator+=(const CLsn& other) { return Assign(value_ + other.value_); }
  CLsn& operator++() { return AddSelf(1u); }

  // The in-place subtractions leave the value unchanged rather than go
  // below zero.
  CLsn& SubtractSelf(uint32_t n) { return SubtractSelf(0u, n); }
  CLsn& SubtractSelf(uint32_t high, uint32_t low) {
    uint64_t n = Join(high, low);
    return n > value_ ? *this : Assign(value_ - n);
  }
  CLsn& operator-=(uint32_t n) { return SubtractSelf(n); }
  CLsn& operator-=(int n) { return SubtractSelf(Low(n)); }
  CLsn& operator-=(const CLsn& other) { return SubtractSelf(other.high(), other.low()); }
  CLsn& operator--() { return SubtractSelf(1u); }

  bool operator==(const CLsn& other) const { return value_ == other.value_; }
  bool operator!=(const CLsn& other) const { return value_ != other.value_; }
  bool operator<(const CLsn& other) const { return value_ < other.value_; }
  bool operator<=(const CLsn& other) const { return value_ <= other.value_; }
  bool operator>(const CLsn& other) const { return value_ > other.value_; }
  bool operator>=(const CLsn& other) const { return value_ >= other.value_; }

  bool operator==(uint32_t n) const { return value_ == n; }
  bool operator==(int n) const { return value_ == Low(n); }
  bool operator!=(uint32_t n) const { return value_ != n; }
  bool operator!=(int n) const { return value_ != Low(n); }
  bool operator<(uint32_t n) const { return value_ < n; }
  bool operator<(int n) const { return value_ < Low(n); }
  bool operator<=(uint32_t n) const { return value_ <= n; }
  bool operator<=(int n) const { return value_ <= Low(n); }
  bool operator>(uint32_t n) const { return value_ > n; }
  bool operator>(int n) const { return value_ > Low(n); }
  bool operator>=(uint32_t n) const { return value_ >= n; }
  bool operator>=(int n) const { return value_ >= Low(n); }

  // lower <= value <= upper; the upper bound comes first.
  bool Between(const CLsn& upper, const CLsn& lower) const {
    return lower.value_ <= value_ && value_ <= upper.value_;
  }

  // The low word when the high word is 0, else 0.
  explicit operator uint32_t() const { return high() == 0 ? low() : 0; }
  explicit operator int() const { return static_cast<int>(static_cast<uint32_t>(*this)); }

 private:
  static uint32_t Low(int n) { return static_cast<uint32_t>(n); }
  static uint64_t Join(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }
  static CLsn FromValue(uint64_t value) { return CLsn(static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)); }
  CLsn& Assign(uint64_t value) {
    value_ = value;
    return *this;
  }

  uint64_t value_;
};

#endif  // ZEB_AUDITLOG_ZEBU_LSN_H_
