/*
 * Builds the service's download base and API address by appending the fixed paths to the
 * "service_host" setting, and reports whether a usable host is set. Each of the three functions
 * calls ServiceHost anew, so none of them keeps a host between calls.
 */
#include "network/update/service_contract.h"

#include "network/update/http_client.h"
#include "support/platform/service_settings.h"

namespace qtn {

namespace {

// The "service_host" setting; empty when it is not a plain host.
std::string ServiceHost() {
  const std::string lHost = yrn::yrnServiceSetting("service_host");
  // A refused host yields the same empty string as a missing one, so callers only need to test for
  // emptiness.
  return qtnIsPlainServiceHost(lHost) ? lHost : std::string();
}

}  // namespace

std::string qtnServiceDownloadBase() {
  const std::string lHost = ServiceHost();
  return lHost.empty() ? std::string() : lHost + std::string(qtnServiceDownloadPath);
}

std::string qtnServiceApiUrl() {
  const std::string lHost = ServiceHost();
  return lHost.empty() ? std::string() : lHost + std::string(qtnServiceApiPath);
}

bool qtnUpdateServiceConfigured() { return !ServiceHost().empty(); }

}  // namespace qtn
