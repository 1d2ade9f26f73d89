// Rewriting a file whole without putting it at risk: the new contents go to
// a temporary file in the same folder, which replaces the file by a rename
// once written and synced; the previous file stays as a copy beside it.
#ifndef ZEB_DIRAGENT_DIRLIB_FILE_REWRITE_H_
#define ZEB_DIRAGENT_DIRLIB_FILE_REWRITE_H_

#include <cstdio>
#include <functional>
#include <string>

namespace wytds {

// Writes path through write (which returns false when it could not write
// everything). The new file keeps the old one's mode, 0600 when there was
// none. When path existed, path + backupSuffix becomes a link to (or, where
// links are not possible, a copy of) the previous file. At every moment path
// names a complete file, old or new. False with error naming the file and
// the cause when anything fails; path is then left as it was.
bool rewrite_file(const std::string& path, const char* backupSuffix, const std::function<bool(FILE*)>& write,
                  std::string& error);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_FILE_REWRITE_H_
