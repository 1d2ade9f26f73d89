// zebuQIM: the audit-log utility's run. It handles the options, sets up the
// objects that the logs and commands share, reads and checks the whole
// script from standard input, performs the commands in order and cleans up.
#ifndef ZEB_UTILITY_ZEBU_QIM_H_
#define ZEB_UTILITY_ZEBU_QIM_H_

class zebuQIM {
 public:
  // The exit value: 0 when every performed command succeeded, 8 otherwise.
  int run(char** argv);
};

#endif  // ZEB_UTILITY_ZEBU_QIM_H_
