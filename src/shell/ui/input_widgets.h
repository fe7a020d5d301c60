#pragma once

// The input and feedback widgets of the tool windows' forms and status areas.

#include "shell/ui/input_path_start.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
