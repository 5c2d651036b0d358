/*
 * One process-wide pointer holds the riders map services, and setting it replaces whatever was
 * installed before, null included.
 */
#include "pages/ridersmap/riders_map_services.h"

namespace qtn {

namespace {
IqtnRidersMapServices* gServices = nullptr;
}

IqtnRidersMapServices* qtnRidersMapServices() { return gServices; }
void qtnSetRidersMapServices(IqtnRidersMapServices* aServices) { gServices = aServices; }

}  // namespace qtn
