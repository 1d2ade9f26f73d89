// What every row producer of the elements does: fill character columns
// blank-padded, reach the table object of a sample's request, and offer a
// row to it (the row test, then AddData with one row). The caller holds the
// element's item lock.
#ifndef ZEB_ELEMENTS_ROW_OFFER_H_
#define ZEB_ELEMENTS_ROW_OFFER_H_

#include <cstddef>

#include "elements/element_sample.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_text.h"

// A character column from a text (null: blanks).
template <size_t N>
void Put(char (&field)[N], const char* text) {
  CopyAndPad(field, text != nullptr ? text : "", N, N);
}

// A character column from a field of a record from shared memory, which
// need not hold a NUL.
template <size_t N, size_t M>
void PutField(char (&field)[N], const char (&source)[M]) {
  CopyAndPad(field, source, N, M);
}

// The table object of the sample's request, as the table's agent.
template <class Agent>
Agent* AgentOf(StatRef* statRef) {
  ElementSample* sample = statRef->GetSample();
  return sample != nullptr ? static_cast<Agent*>(sample->Request()) : nullptr;
}

// Offers row to the agent: 1 when it passed the row test and was handed over.
template <class Agent, class Row>
int Offer(Agent* agent, Row* row) {
  if (agent == nullptr || !agent->IsRowException(row)) return 0;
  agent->AddData(row, 1);
  return 1;
}

#endif  // ZEB_ELEMENTS_ROW_OFFER_H_
