/*
 * Keeps the services pointer and one page class per TqtnSettingsChild in file-scope globals.
 * Registering a kind again replaces its class.
 */
#include "pages/settings/settings_services.h"

#include <array>

namespace qtn {
namespace {

IqtnSettingsServices* gServices = nullptr;
// One slot per enum value, indexed by the value's position.
std::array<TqtnPageClass, 3> gPages;

}  // namespace

IqtnSettingsServices* qtnSettingsServices() { return gServices; }
void qtnSetSettingsServices(IqtnSettingsServices* aServices) { gServices = aServices; }

void qtnRegisterSettingsPage(TqtnSettingsChild aKind, TqtnPageClass aClass) {
  gPages[static_cast<std::size_t>(aKind)] = std::move(aClass);
}

TqtnPageClass qtnSettingsPage(TqtnSettingsChild aKind) { return gPages[static_cast<std::size_t>(aKind)]; }

}  // namespace qtn
