#include "model/child_limits.h"

namespace halvane::model {

RunLimits limitsFor(ChildJob job, std::string_view name) {
  const ChildJobLimits& row = kChildJobLimits[static_cast<size_t>(job)];
  return RunLimits{
      .deadline = row.deadline, .grace = row.grace, .onStop = row.onStop, .name = name};
}

}  // namespace halvane::model
