// Exception frames over C++ exceptions.
#include "platform/jol/exf1.h"

#include <cxxabi.h>

#include <exception>
#include <new>

namespace {

// What EXF1__DropFrame throws to its frame.
struct DroppedFrame {
  int code;
};

}  // namespace

int EXF1_Thread(const std::function<void()>& block) {
  try {
    block();
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind through the frame
  } catch (const DroppedFrame& drop) {
    return drop.code ? drop.code : EXF1_FAULT_UNKNOWN;
  } catch (const std::bad_alloc&) {
    return EXF1_FAULT_NO_MEMORY;
  } catch (const std::exception&) {
    return EXF1_FAULT_EXCEPTION;
  } catch (...) {
    return EXF1_FAULT_UNKNOWN;
  }
}

void EXF1__DropFrame(int code) { throw DroppedFrame{code}; }
