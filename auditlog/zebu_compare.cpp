// Whether two logs are the same log: files and folders by their identity
// in the file system (so that two spellings or a link of one file agree),
// storage queues by the queues they stand for.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <tuple>

#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"

namespace {

// A path's identity: the file it names, or, for a path that does not exist
// yet, its nearest existing folder and the names below it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  std::string rest;
  bool operator==(const FileId& other) const {
    return std::tie(device, inode, rest) == std::tie(other.device, other.inode, other.rest);
  }
};

bool Identify(std::string path, FileId* id) {
  std::string rest;
  for (;;) {
    // An empty path is the current folder.
    struct stat st;
    if (stat(path.empty() ? "." : path.c_str(), &st) == 0) {
      *id = FileId{st.st_dev, st.st_ino, rest};
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || path.empty() || path == "." || path == "/") return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    rest.insert(0, path, name, std::string::npos);
    rest.insert(rest.begin(), '/');
    path.resize(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
  }
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// True when queue is a unit of the multi-unit queue log: "ZEBU", four
// upper-case hexadecimal digits, a point, then the log's name.
bool IsUnitOf(const std::string& queue, const std::string& log) {
  if (queue.size() != 9 + log.size() || queue.compare(0, 4, "ZEBU") != 0 || queue[8] != '.') return false;
  for (size_t i = 4; i < 8; ++i) {
    const char c = queue[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return queue.compare(9, std::string::npos, log) == 0;
}

}  // namespace

eXBOOL CLog::compare(const CLog* other) const {
  if (m_iMedium != other->m_iMedium || m_iMedium == ZEBU_MEDIUM_LIVE) return XBOOL_DIFFERENT;
  bool folder = false, otherFolder = false;
  const std::string mine = target(&folder);
  const std::string theirs = other->target(&otherFolder);
  if (m_iMedium == ZEBU_MEDIUM_QUEUE) {
    if (folder == otherFolder) return mine == theirs ? XBOOL_SAME : XBOOL_DIFFERENT;
    return IsUnitOf(folder ? theirs : mine, folder ? mine : theirs) ? XBOOL_SAME : XBOOL_DIFFERENT;
  }
  // A primary file is the same log as a multi-unit log when it lies in the
  // multi-unit log's folder.
  const std::string& file = folder ? theirs : mine;
  FileId a, b;
  const bool known = folder == otherFolder ? Identify(mine, &a) && Identify(theirs, &b)
                                           : Identify(ParentOf(file), &a) && Identify(folder ? mine : theirs, &b);
  if (!known) {
    displayMsg(2014, "CLog:compare", strerror(errno));
    return XBOOL_ERROR;
  }
  return a == b ? XBOOL_SAME : XBOOL_DIFFERENT;
}
