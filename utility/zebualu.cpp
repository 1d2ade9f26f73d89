// zebualu: the audit-log utility.
#include "utility/zebu_qim.h"

int main(int, char** argv) {
  zebuQIM qim;
  return qim.run(argv);
}
