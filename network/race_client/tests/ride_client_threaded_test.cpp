// The race client on its real comm thread.
#include "network/race_client/ride_client_protocol.h"

#include <gtest/gtest.h>

namespace qtn {
namespace {
}  // namespace
}  // namespace qtn
