// Writing the LDIF text form of a directory: folded lines and entry records,
// and the attribute names that a record can carry.
#ifndef ZEB_DIRAGENT_DIRLIB_LDIF_WRITER_H_
#define ZEB_DIRAGENT_DIRLIB_LDIF_WRITER_H_

#include <cstdio>
#include <string_view>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"

namespace wytds {

// Writes text, folding it so that no physical line exceeds 80 characters: a
// line feed and a blank start each continuation line. column holds the
// characters already on the current line, and afterwards those after text.
void putline(FILE* file, std::string_view text, int& column);

// Whether name can begin a value line that reads back as that name: not
// empty, no ':' and no control character, not beginning with a blank or '#',
// not "changetype". The reader refuses what the writer would refuse.
bool is_ldif_name(std::string_view name);

// Writes entry as one LDIF record ended by an empty line: "dn: " and the DN,
// then one line per value, name ": " value. A value that is not a safe string
// (white space first or last, ':' or '<' first, NUL, CR, LF or a byte above 127),
// and every binary value, is written base64 after "::". Values without a
// text form are left out. False with a 606 exception in *exc (when given) for
// an attribute name that cannot be written or a failed write.
bool write_ldif_entry(FILE* file, const DEntry* entry, DException** exc);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_LDIF_WRITER_H_
