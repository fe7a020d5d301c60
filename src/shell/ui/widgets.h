#pragma once

// The shared widgets of the tool windows in one include.

#include "shell/ui/activity_log.h"
#include "shell/ui/input_widgets.h"
#include "shell/ui/metric_card.h"
#include "shell/ui/preview_dashboard.h"
#include "shell/ui/result_widgets.h"
