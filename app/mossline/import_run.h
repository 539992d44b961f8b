#pragma once

// The one-time import of the earlier product's settings, API keys and history. The first
// run that gets as far as saving the settings marks the import as done in settings.json
// (`mossline_import_done`) and writes the report; every later run only rereads the
// report and answers with the outcome it recorded.
//
// Outcomes:
//   NotFound  nothing of the earlier product (or a custom data folder); nothing changed
//   Failed    the history database or the settings save failed; the import is not
//             marked done and runs again at the next start
//   Partial   a file could not be read, or an API key could not be read or stored
//   Complete  every file there was read and every key found was stored or already set

#include "app/core/core.h"
#include "app/mossline/import_report.h"
#include "app/mossline/mossline_host.h"

namespace tobrin::app {

// Blocks its thread for the whole import: keyring calls, the history and the device
// list. Never call it on the main thread. Runs are serialised process-wide, so a run
// started by a second launch waits for the start-up run and then only rereads the
// report. Never fails: every failure ends in an outcome and log records.
ImportOutcome run_mossline_import(Core&, MosslineHost&, const MosslinePlatform&);

} // namespace tobrin::app
