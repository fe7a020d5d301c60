#pragma once

// The public face of the duplicate finder engine.
#include "duplicate_finder/engine/cloud_duplicate_scan.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"
#include "duplicate_finder/engine/duplicate_group_deletion.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"
