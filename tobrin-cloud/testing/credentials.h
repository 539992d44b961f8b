#pragma once

#include "platform/credential_store.h"

#include <memory>

namespace tobrin::cloud::testing {

// Puts another credential store (a fake) behind the API key functions; nullptr goes
// back to the desktop's own. For unit tests only.
void use_credential_store(std::shared_ptr<platform::CredentialStore>);

} // namespace tobrin::cloud::testing
