// Sampling and the live-object lists, as the framework drives them.
#include "platform/jol/request_driver.h"

#include <algorithm>
#include <exception>
#include <string>

namespace jol {

// Runs a table object's sample or print under its access_ lock, and edits the manager's list of
// live objects under live_mutex_. A sample starts with an empty buffer, has TakeSample fill it and
// then publishes the rows. An exception ends it before Publish, so readers keep the rows published
// earlier.
Status RequestDriver::Sample(qnuvo* object, int* rows) {
  std::lock_guard<std::mutex> hold(object->access_);
  object->rows_.Clear();
  object->truncated_ = false;
  try {
    object->TakeSample();
  } catch (const std::exception& error) {
    object->rows_.Clear();
    return Status::Error(std::string("the table's sample failed: ") + error.what());
  } catch (...) {
    object->rows_.Clear();
    return Status::Error("the table's sample failed");
  }
  object->Publish();
  *rows = object->rows_.Count();
  // Tested after Publish, so readers get the rows up to the limit although the caller gets an
  // error.
  if (object->truncated_)
    return Status::Error("too many rows: the sample stopped at the limit of " +
                         std::to_string(object->max_rows_) + " rows");
  return Status::Ok();
}

void RequestDriver::Print(qnuvo* object) {
  std::lock_guard<std::mutex> hold(object->access_);
  object->PrintSelf();
}

void RequestDriver::Link(TableManager* manager, qnuvo* object) {
  std::lock_guard<std::mutex> hold(manager->live_mutex_);
  manager->live_.objects_.push_back(object);
}

void RequestDriver::Unlink(TableManager* manager, qnuvo* object) {
  std::lock_guard<std::mutex> hold(manager->live_mutex_);
  auto& objects = manager->live_.objects_;
  objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

}  // namespace jol
