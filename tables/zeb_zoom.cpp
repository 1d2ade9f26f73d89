// The zoom level and zoom names of the location columns.
#include "tables/zeb_zoom.h"

#include <algorithm>
#include <string>

#include "foundation/base/zeb_text.h"

int32_t zeb_ZoomLevel(int32_t level, int32_t levelOper) {
  if (levelOper == ZEB_LEVEL_DOWN) return level > 1 ? level - 1 : 1;
  if (levelOper == ZEB_LEVEL_UP) return level < INT32_MAX ? level + 1 : INT32_MAX;
  return level;
}

std::vector<std::string_view> zeb_LocationParts(std::string_view location) {
  std::vector<std::string_view> parts;
  while (!location.empty()) {
    const size_t colon = std::min(location.find(':'), location.size());
    if (colon > 0) parts.push_back(location.substr(0, colon));
    location.remove_prefix(std::min(colon + 1, location.size()));
  }
  return parts;
}

void zeb_LocationName(const char* location, int64_t n, char* field, size_t width) {
  const std::vector<std::string_view> parts =
      location != nullptr ? zeb_LocationParts(location) : std::vector<std::string_view>{};
  if (n < 1 || n > static_cast<int64_t>(parts.size())) {
    CopyAndPad(field, "NA", width, width);
    return;
  }
  std::string name(parts[0]);
  for (int64_t i = 1; i < n; ++i) name.append(":").append(parts[static_cast<size_t>(i)]);
  CopyAndPad(field, name.c_str(), width, width);
}
