// Fuzz target of the LDIF reader and of the flat-file back end's load. Any
// input is read entry by entry or refused with an error; every entry read
// is written as LDIF and reads back the same. The back end loads the input
// as its directory file, or fails with an exception, never both or neither.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "diragent/dirlib/flat_file_connection.h"
#include "diragent/dirlib/ldif_reader.h"
#include "diragent/dirlib/ldif_writer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kTarget[] = "LDIF";

std::string TextOf(const wytds::Text& text) { return text ? text.get() : ""; }

// The entries of the text in file, their text forms; *error the reader's
// error, null when it read to the end.
std::vector<std::string> ReadAll(FILE* file, const char** error) {
  std::vector<std::string> entries;
  wytds::LdifReader reader(file);
  while (std::unique_ptr<wytds::DEntry> entry = reader.readEntry()) entries.push_back(TextOf(entry->ToString()));
  *error = reader.error();
  return entries;
}

// Reads data, writes what was read and reads that back.
void RoundTrip(const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr) return;
  std::vector<std::unique_ptr<wytds::DEntry>> entries;
  {
    wytds::LdifReader reader(in);
    while (std::unique_ptr<wytds::DEntry> entry = reader.readEntry()) entries.push_back(std::move(entry));
  }
  fclose(in);
  char* written = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&written, &length);
  std::vector<std::string> first;
  for (const auto& entry : entries) {
    wytds::DException* exc = nullptr;
    if (!wytds::write_ldif_entry(out, entry.get(), &exc)) FuzzFault(kTarget, "an entry read cannot be written");
    first.push_back(TextOf(entry->ToString()));
  }
  fclose(out);
  FILE* again = fmemopen(written, length, "rb");
  const char* error = nullptr;
  const std::vector<std::string> second = again != nullptr ? ReadAll(again, &error) : std::vector<std::string>();
  if (again != nullptr) fclose(again);
  free(written);
  if (error != nullptr) FuzzFault(kTarget, "what the writer wrote cannot be read");
  if (second != first) FuzzFault(kTarget, "an entry changed on its way through the writer");
}

void Load(const uint8_t* data, size_t size) {
  const std::string url = "FILE:///" + FuzzFile("directory.ldif", data, size);
  wytds::FFConnection connection;
  wytds::DException* exc = nullptr;
  const bool loaded = connection.connect(url.c_str(), 0, &exc);
  if (loaded == (exc != nullptr)) FuzzFault(kTarget, "a load's result and its exception disagree");
  delete exc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RoundTrip(data, size);
  Load(data, size);
  return 0;
}
