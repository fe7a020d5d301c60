#include "folder_sync/app/qa.h"

#include "shell/core/app_build_channel.h"

#include <QProcessEnvironment>

namespace quillmere::folder_sync {

DevScenarioInputs current_dev_scenario_inputs() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString name(DEV_SCENARIO_ENV);
    return DevScenarioInputs{.build_channel = shell::build_channel(),
                             .value = env.contains(name) ? std::optional<QString>(env.value(name)) : std::nullopt};
}

QString dev_scenario(const DevScenarioInputs& inputs) {
    if (inputs.build_channel != shell::BUILD_CHANNEL_DEV || !inputs.value) return QString(DEV_SCENARIO_NONE);
    const QString value = inputs.value->trimmed().toLower();
    return value.isEmpty() ? QString(DEV_SCENARIO_NONE) : value;
}

bool dev_scenario_enabled(const QString& scenario, const DevScenarioInputs& inputs) {
    return dev_scenario(inputs) == scenario;
}

SyncError simulated_preview_failure(const QString& backend) {
    return SyncError(QStringLiteral("Dev simulated preview failure."),
                     SyncFailureDetails{
                         .error_code = QStringLiteral("preview_compare_failed"),
                         .error_stage = QStringLiteral("compare"),
                         .backend = backend,
                         .is_retryable = false,
                         .user_action_context = QStringLiteral("preview_running"),
                         .safe_message =
                             QStringLiteral("Dev simulated preview failure. Use Report issue to test support reporting."),
                     });
}

SyncError simulated_sync_failure(const QString& backend) {
    return SyncError(QStringLiteral("Dev simulated sync failure."),
                     SyncFailureDetails{
                         .error_code = QStringLiteral("sync_backend_failed"),
                         .error_stage = QStringLiteral("copy"),
                         .backend = backend,
                         .is_retryable = false,
                         .user_action_context = QStringLiteral("sync_running"),
                         .safe_message =
                             QStringLiteral("Dev simulated sync failure. Use Report issue to test support reporting."),
                     });
}

} // namespace quillmere::folder_sync
