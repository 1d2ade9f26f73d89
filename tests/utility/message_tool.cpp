// Shows the messages its arguments name, so that tests can run the message
// output in a process of its own environment: each message is its number
// and up to five arguments, messages are separated by "--".
#include <stdlib.h>

#include <string>
#include <vector>

#include "auditlog/zebu_messages.h"

int main(int argc, char** argv) {
  std::vector<const char*> message;
  auto show = [&] {
    if (message.empty()) return;
    message.resize(6, nullptr);
    displayMsg(atoi(message[0]), message[1], message[2], message[3], message[4], message[5]);
    message.clear();
  };
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--")
      show();
    else
      message.push_back(argv[i]);
  }
  show();
  return 0;
}
