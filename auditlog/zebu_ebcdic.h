// Translation of audit-record texts from the writer's character set to ASCII.
#ifndef ZEB_AUDITLOG_ZEBU_EBCDIC_H_
#define ZEB_AUDITLOG_ZEBU_EBCDIC_H_

#include <cstddef>

// The system's own EBCDIC-to-ASCII table, indexed by the EBCDIC byte; codes
// without a mapping give 0.
extern const unsigned char etoatbl[256];

// Translates length bytes of text in place. Direction is the record's CCSID:
// 0 (ASCII) leaves the text alone, 1 (EBCDIC) maps every byte through
// etoatbl; both return 1. Any other direction changes nothing and returns 0.
unsigned long doChar(unsigned char* text, size_t length, unsigned long direction);

#endif  // ZEB_AUDITLOG_ZEBU_EBCDIC_H_
