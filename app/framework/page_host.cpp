/*
 * Finds a page's host by casting its root page, and holds the admin flag and heartbeat count as
 * statics made on first use.
 */
#include "app/framework/page_host.h"

#include "app/framework/page_proto.h"

namespace qtn {

IqtnPageHost* qtnPageHost(TfrmProto* aPage) {
  return aPage ? dynamic_cast<IqtnPageHost*>(aPage->GetRootForm()) : nullptr;
}

bool& qtnAdminFlag() {
  static bool sAdmin = false;
  return sAdmin;
}

std::atomic<std::int64_t>& qtnHeartbeatCount() {
  static std::atomic<std::int64_t> sTicks{0};
  return sTicks;
}

}  // namespace qtn
