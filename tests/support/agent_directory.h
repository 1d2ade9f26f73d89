// The directory file that the agent and the exits read in tests: the
// organisation's skeleton (Vesk, with its business elements, bridges and
// clients) holding the objects that a test names, each with its settings.
#ifndef ZEB_TESTS_SUPPORT_AGENT_DIRECTORY_H_
#define ZEB_TESTS_SUPPORT_AGENT_DIRECTORY_H_

#include <string>
#include <utility>
#include <vector>

// An object of the directory: its kind ("BusinessElement", "Bridge" or
// "Client"), its name and its attributes, e.g. {"transfersz", "20"}.
struct DirectoryObject {
  std::string kind;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The LDIF text of the skeleton with the objects, each below its kind.
inline std::string AgentDirectory(const std::vector<DirectoryObject>& objects) {
  std::string text = "version: 1\n\ndn: o=Test\no: Test\n\ndn: dc=Vesk,o=Test\ndc: Vesk\n";
  for (const char* kind : {"BusinessElement", "Bridge", "Client"}) {
    const std::string parent = std::string("dc=") + kind + ",dc=Vesk,o=Test";
    text += "\ndn: " + parent + "\ndc: " + kind + "\n";
    for (const DirectoryObject& object : objects) {
      if (object.kind != kind) continue;
      text += "\ndn: cn=" + object.name + "," + parent + "\ncn: " + object.name + "\n";
      for (const auto& [attribute, value] : object.attributes) text += attribute + ": " + value + "\n";
    }
  }
  return text;
}

#endif  // ZEB_TESTS_SUPPORT_AGENT_DIRECTORY_H_
