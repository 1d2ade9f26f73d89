// The DN index against a plain map over a long random script: DNs that
// differ in case are one, a DN is indexed once, deletions keep every other
// DN findable, and the table grows and shrinks its runs correctly.
#include "diragent/dirlib/dn_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace wytds {
namespace {

std::string Upper(std::string dn) {
  for (char& c : dn) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return dn;
}

TEST(DnIndex, AgreesWithAMapOverARandomScript) {
  std::mt19937 random(31);
  FFNode root(nullptr, nullptr);
  DnIndex index;
  std::map<std::string, FFNode*> model;  // by upper-case DN
  std::vector<FFNode*> nodes;
  for (int step = 0; step < 20000; ++step) {
    std::string dn = "cn=p" + std::to_string(random() % 3000) + ",o=x";
    if (random() % 2) dn = Upper(dn);
    const std::string key = Upper(dn);
    switch (random() % 3) {
      case 0: {
        FFNode* node = root.add(std::make_unique<DEntry>(strcopy(dn.c_str())));
        node->getEntry()->setFreeDN(check_free);
        const bool added = index.insert(node);
        ASSERT_EQ(added, model.count(key) == 0) << step;
        if (added) {
          model[key] = node;
          nodes.push_back(node);
        } else {
          node->remove();
        }
        break;
      }
      case 1: {
        if (nodes.empty()) break;
        const size_t pick = random() % nodes.size();
        FFNode* node = nodes[pick];
        index.erase(node);
        model.erase(Upper(node->getEntry()->getDN()));
        nodes.erase(nodes.begin() + static_cast<long>(pick));
        node->remove();
        break;
      }
      default: {
        auto it = model.find(key);
        ASSERT_EQ(index.find(dn), it == model.end() ? nullptr : it->second) << step;
      }
    }
  }
  for (const auto& [key, node] : model) ASSERT_EQ(index.find(key), node);
  index.clear();
  EXPECT_EQ(index.find(model.begin()->first), nullptr);
}

}  // namespace
}  // namespace wytds
