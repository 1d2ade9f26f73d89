// A named point inside the data queue writer's work on one record: it has
// found room for the record and is about to put it into the ring. The
// header's words may change at any such moment (a reader that repairs them,
// another process that damages them). The programs' definition does
// nothing (zeb_dq_steps.cpp, alone in its file); a test build defines its
// own, which takes its place at link time, to act there.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_

void DqWriterFoundRoom();

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_
