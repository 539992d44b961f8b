#pragma once

// The setting that points the cloud client at loopback test servers. No user setting
// or environment variable reaches it: only test programs call it.

#include "tobrin-cloud/http_client.h"

namespace tobrin::cloud::testing {

// Replaces the three provider roots for the rest of the process and stops the client
// from going through a proxy the machine may have configured.
void use_loopback_services(ProviderBaseUrls);

// Closes every pooled connection, so that a test server can stop without waiting
// for the client to let go of them.
void close_idle_connections();

} // namespace tobrin::cloud::testing
