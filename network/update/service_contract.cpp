#include "network/update/service_contract.h"

#include "support/platform/service_settings.h"

namespace qtn {

std::string qtnServiceDownloadBase() {
  const std::string lHost = yrn::yrnServiceSetting("service_host");
  return lHost.empty() ? std::string() : lHost + std::string(qtnServiceDownloadPath);
}

std::string qtnServiceApiUrl() {
  const std::string lHost = yrn::yrnServiceSetting("service_host");
  return lHost.empty() ? std::string() : lHost + std::string(qtnServiceApiPath);
}

bool qtnUpdateServiceConfigured() { return !yrn::yrnServiceSetting("service_host").empty(); }

}  // namespace qtn
