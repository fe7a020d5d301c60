#pragma once

// The public entry of the Google Drive provider.
#include "storage/google_drive/adapter.h"
#include "storage/google_drive/ca_bundle.h"
#include "storage/google_drive/client.h"
#include "storage/google_drive/entry.h"
#include "storage/google_drive/file_tree.h"
#include "storage/google_drive/settings.h"
