#pragma once

// Simulated failures of development builds, so that the window's issue report can be exercised.

#include "errors/sync_errors.h"

#include <QString>

#include <optional>

namespace quillmere::folder_sync {

inline constexpr QLatin1StringView DEV_SCENARIO_ENV{"DATA_TOOLS_DEV_SCENARIO"};
inline constexpr QLatin1StringView DEV_SCENARIO_NONE{"none"};
inline constexpr QLatin1StringView DEV_SCENARIO_PREVIEW_FAILURE{"preview_failure"};
inline constexpr QLatin1StringView DEV_SCENARIO_SYNC_FAILURE{"sync_failure"};

// What the scenario is read from: the build channel and the variable's value (none when unset).
struct DevScenarioInputs {
    QString build_channel;
    std::optional<QString> value;
};

// This build's channel and the process environment.
DevScenarioInputs current_dev_scenario_inputs();

// "none" outside the "dev" channel; there the value trimmed and lower-cased, unset or blank meaning "none".
QString dev_scenario(const DevScenarioInputs& inputs = current_dev_scenario_inputs());
bool dev_scenario_enabled(const QString& scenario, const DevScenarioInputs& inputs = current_dev_scenario_inputs());

SyncError simulated_preview_failure(const QString& backend);
SyncError simulated_sync_failure(const QString& backend);

} // namespace quillmere::folder_sync
