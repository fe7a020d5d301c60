#pragma once

// The public entry of the Google Drive provider.
#include "storage/google_drive/ca_bundle.h"
#include "storage/google_drive/client_defs.h"
#include "storage/google_drive/google_drive_adapter.h"
#include "storage/google_drive/google_drive_client.h"
#include "storage/google_drive/google_drive_entry.h"
#include "storage/google_drive/google_drive_tree.h"
