#pragma once

// The configuration of a folder sync job: the record, its checks and its builder.
#include "folder_sync/engine/config_builder.h"
#include "folder_sync/engine/config_models.h"
#include "folder_sync/engine/config_validation.h"
