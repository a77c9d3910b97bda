#include "app/host.h"

#include "app/update_check.h"

namespace cx {

void Host::update_checked(const UpdateOutcome& o) {
  // The daily check stays silent unless it found something.
  if (o.manual || o.status == UpdateStatus::kNewer) log(update_check_text(o));
}

}  // namespace cx
