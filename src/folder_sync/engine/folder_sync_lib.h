#pragma once

// The local folder sync engine as one interface: configuration, events and run log, comparison and report,
// run store, copy backends, batch copy with verified retries, the availability guard, mirror deletion and the
// preview and sync flow.
#include "folder_sync/engine/availability.h"
#include "folder_sync/engine/batch_sync.h"
#include "folder_sync/engine/config.h"
#include "folder_sync/engine/copy_backends.h"
#include "folder_sync/engine/diff.h"
#include "folder_sync/engine/mirror_delete.h"
#include "folder_sync/engine/report.h"
#include "folder_sync/engine/run_log.h"
#include "folder_sync/engine/run_store.h"
#include "errors/sync_errors.h"
#include "folder_sync/engine/sync_events.h"
#include "folder_sync/engine/sync_flow.h"
#include "folder_sync/engine/text_output.h"
