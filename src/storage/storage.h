#pragma once

// The public entry of the cloud storage subsystem.
#include "storage/capacity_check.h"
#include "storage/exclude_rules.h"
#include "storage/provider_registry.h"
#include "storage/remote_client.h"
#include "storage/remote_tree.h"
#include "storage/request_budget.h"
#include "errors/storage_error.h"
#include "storage/storage_items.h"
#include "storage/storage_location.h"
