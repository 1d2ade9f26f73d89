// The framework's exception frames. A frame guards a block of code: a C++
// exception that leaves the block ends it and the frame reports a non-zero
// fault code instead. Hardware faults are not caught; they end the process.
#ifndef ZEB_PLATFORM_JOL_EXF1_H_
#define ZEB_PLATFORM_JOL_EXF1_H_

#include <functional>

// Fault codes that a frame reports for exceptions other than EXF1__DropFrame.
enum : int {
  EXF1_FAULT_EXCEPTION = 1,  // a std::exception
  EXF1_FAULT_NO_MEMORY = 2,  // std::bad_alloc
  EXF1_FAULT_UNKNOWN = 3,    // anything else
};

// Runs block inside an exception frame: 0 when the block ends normally, else
// the code of the fault that reached the frame.
int EXF1_Thread(const std::function<void()>& block);

// Leaves the innermost frame at once; its EXF1_Thread returns code (a code of
// 0 is reported as EXF1_FAULT_UNKNOWN, so a fault is never taken for success).
[[noreturn]] void EXF1__DropFrame(int code);

#endif  // ZEB_PLATFORM_JOL_EXF1_H_
