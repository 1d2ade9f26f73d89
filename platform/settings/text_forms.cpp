// The forms of the text settings: each form's check and its words.
#include "platform/settings/text_forms.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A number as the table writes it: whole ones without a fraction.
std::string Whole(double value) { return std::to_string(static_cast<long long>(value)); }

// Why the folder path is none: "" when it is a folder, else the system's
// words ("No such file or directory", "Not a directory").
std::string NoFolder(const char* path) {
  struct stat folder;
  if (stat(path, &folder) != 0) return strerror(errno);
  return S_ISDIR(folder.st_mode) ? "" : strerror(ENOTDIR);
}

// Why the folder of the file path is none, as "folder: why"; "" when it is
// a folder.
std::string NoFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string why = NoFolder(folder.c_str());
  return why.empty() ? "" : folder + ": " + why;
}

// The items of text between the separators, empty ones too.
std::vector<std::string_view> Items(std::string_view text, const char* separators) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t end = text.find_first_of(separators);
    items.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return items;
    text.remove_prefix(end + 1);
  }
}

std::string Quoted(std::string_view item) { return "\"" + std::string(item) + "\""; }

// A URL: a scheme of a letter, then letters, digits, "+", "." or "-", then
// "://" and at least one character, none of them blank.
bool IsUrl(std::string_view item) {
  const size_t mark = item.find("://");
  if (mark == std::string_view::npos || mark == 0 || mark + 3 == item.size()) return false;
  if (!isalpha(static_cast<unsigned char>(item[0]))) return false;
  for (char c : item.substr(0, mark))
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
  return item.find_first_of(" \t") == std::string_view::npos;
}

// PREFIX or PREFIX:HEXLEVEL, a prefix without ":" and a level of 1 to 8
// hex digits.
bool IsTraceItem(std::string_view item) {
  const size_t colon = item.find(':');
  if (colon == 0) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view level = item.substr(colon + 1);
  return !level.empty() && level.size() <= 8 &&
         level.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool IsReportWord(std::string_view word) {
  for (const char* known : {"absolute", "relative", "unit", "all"})
    if (word.size() == strlen(known) && strncasecmp(word.data(), known, word.size()) == 0) return true;
  return false;
}

// Why the key file path cannot be one: its folder is none, or it is there
// and not a regular file of this user (a device gives every user one key,
// a link another's file).
std::optional<std::string> KeyFileProblem(const char* path, Places places) {
  if (*path == '\0') return "empty";
  if (places == Places::kNotLooked) return std::nullopt;
  if (std::string why = NoFolderOf(path); !why.empty()) return why;
  struct stat file;
  if (lstat(path, &file) != 0) return std::nullopt;  // made when it is first taken
  if (S_ISLNK(file.st_mode)) return "a symbolic link";
  if (!S_ISREG(file.st_mode)) return "not a regular file";
  if (file.st_uid != geteuid()) return "a file of another user";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TextFormProblem(const SettingSpec& setting, const char* text, Places places) {
  switch (setting.form) {
    case TextForm::kAnyText:
    case TextForm::kDirectoryNode:  // its reader asks the directory
      return std::nullopt;
    case TextForm::kFolder:
      if (*text == '\0') return "empty";
      if (places == Places::kNotLooked) return std::nullopt;
      if (std::string why = NoFolder(text); !why.empty()) return why;
      return std::nullopt;
    case TextForm::kFile:
      if (*text == '\0') return "empty";
      if (places == Places::kNotLooked) return std::nullopt;
      if (std::string why = NoFolderOf(text); !why.empty()) return why;
      if (NoFolder(text).empty()) return "a folder";
      return std::nullopt;
    case TextForm::kKeyFile:
      return KeyFileProblem(text, places);
    case TextForm::kName:
      if (*text == '\0') return "empty";
      if (strchr(text, '/') != nullptr) return "it holds a \"/\"";
      if (strlen(text) > setting.most) return std::to_string(strlen(text)) + " characters";
      return std::nullopt;
    case TextForm::kYesOrNo:
      if (strcmp(text, "yes") == 0 || strcmp(text, "no") == 0) return std::nullopt;
      return "";
    case TextForm::kAddress: {
      in_addr address;
      if (inet_pton(AF_INET, text, &address) == 1) return std::nullopt;
      return "";
    }
    case TextForm::kAlphabet: {
      if (*text == '\0') return "empty";
      bool seen[256] = {};
      for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char character = static_cast<unsigned char>(*c);
        if (seen[character]) return std::string("\"") + *c + "\" twice";
        seen[character] = true;
      }
      return std::nullopt;
    }
    case TextForm::kUrlList: {
      bool any = false;
      for (std::string_view item : Items(text, ";,")) {
        if (item.empty()) continue;
        if (!IsUrl(item)) return Quoted(item) + " is no URL";
        any = true;
      }
      if (!any) return "no URL";
      return std::nullopt;
    }
    case TextForm::kReportWords:
      for (std::string_view word : Items(text, " \t,"))
        if (!word.empty() && !IsReportWord(word)) return Quoted(word) + " is none of them";
      return std::nullopt;
    case TextForm::kInterfaces:
      for (std::string_view name : Items(text, ",")) {
        if (name.empty()) return "an empty name";
        if (places == Places::kLooked && if_nametoindex(std::string(name).c_str()) == 0)
          return "this host has no interface " + Quoted(name);
      }
      return std::nullopt;
    case TextForm::kTraceSpec:
      for (std::string_view item : Items(text, ","))
        if (!item.empty() && !IsTraceItem(item)) return Quoted(item) + " is none";
      return std::nullopt;
  }
  return std::nullopt;
}

std::string TextFormWords(const SettingSpec& setting) {
  switch (setting.form) {
    case TextForm::kAnyText:
      return setting.accepts;
    case TextForm::kFolder:
      return "an existing folder";
    case TextForm::kFile:
      return "a file in an existing folder";
    case TextForm::kKeyFile:
      return "a regular file of this user (or none yet) in an existing folder";
    case TextForm::kName:
      return "a name without \"/\" of 1 to " + Whole(setting.most) + " characters";
    case TextForm::kYesOrNo:
      return "yes or no";
    case TextForm::kAddress:
      return "an IPv4 address";
    case TextForm::kAlphabet:
      return "an alphabet of characters, none of them twice";
    case TextForm::kUrlList:
      return "a list of URLs (ldap://host:port) separated by \";\" or \",\"";
    case TextForm::kReportWords:
      return "a list of the words absolute, relative, unit and all, in any case, separated by blanks or \",\"";
    case TextForm::kInterfaces:
      return "a list of this host's interfaces separated by \",\"";
    case TextForm::kTraceSpec:
      return "a list of PREFIX or PREFIX:HEXLEVEL (1 to 8 hex digits) separated by \",\"";
    case TextForm::kDirectoryNode:
      return "a node that the directory names";
  }
  return "";
}
