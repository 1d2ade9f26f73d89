// Names under which a process keeps files of its own in folders that others
// can write to (the key files in /tmp, the framework log): a file that
// someone else planted at such a name (a link, a FIFO, another user's file)
// is never used. Running as root, the process moves it aside, whole and
// without following links, under a name that says whose it was, and makes
// its own; running as another user, it cannot, and says which file of which
// user is in its way. Either way the report goes to the installed reporter.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_OWN_FILE_H_
#define ZEB_FOUNDATION_SYSV_ZEB_OWN_FILE_H_

// Takes one report line. The agents report to their framework log and
// standard error; without a reporter the line is only traced.
using OwnFileReporter = void (*)(const char* text);
extern OwnFileReporter ownFileReporter;

// 1 when path names nothing or a file of ours (a regular file of this user
// with one link); 0 when something else stays there. Root renames anything
// else to path.planted-by-USER in the same folder (a random suffix follows
// when that is taken) and reports it (1 once it is gone); other users get a
// report that names the file and its owner.
int ClaimOwnFileName(const char* path);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_OWN_FILE_H_
