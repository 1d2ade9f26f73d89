// Named points inside the data queue's work: the writer has found room for
// a record and is about to put it into the ring (the header's words may
// change at any such moment: a reader that repairs them, another process
// that damages them); the reader has taken records out of the ring and is
// about to give their bytes back (its process may end there). The
// programs' definitions do nothing (zeb_dq_steps.cpp, alone in its file); a
// test build defines its own, which take their place at link time, to act
// there.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_

void DqWriterFoundRoom();
void DqReaderGivesBack();

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_STEPS_H_
