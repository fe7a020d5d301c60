/*
 * Picks the failure a development build should fake and builds the error for it. The inputs, build
 * channel and environment variable, are gathered apart from the decision, so the decision can be
 * run on given values. Both errors come from one builder and, once a worker throws them, travel
 * the same reporting path as a real failure.
 */
#include "folder_sync/app/qa.h"

#include "shell/core/app_build_channel.h"

#include <QProcessEnvironment>

namespace quillmere::folder_sync {

DevScenarioInputs current_dev_scenario_inputs() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString name(DEV_SCENARIO_ENV);
    // contains() keeps an unset variable apart from one set to nothing; dev_scenario() ends both
    // at "none".
    return DevScenarioInputs{.build_channel = shell::build_channel(),
                             .value = env.contains(name) ? std::optional<QString>(env.value(name)) : std::nullopt};
}

QString dev_scenario(const DevScenarioInputs& inputs) {
    if (inputs.build_channel != shell::BUILD_CHANNEL_DEV || !inputs.value) return QString(DEV_SCENARIO_NONE);
    // " Sync_Failure " becomes "sync_failure"; a value of blanks trims to nothing and counts as
    // "none".
    const QString value = inputs.value->trimmed().toLower();
    return value.isEmpty() ? QString(DEV_SCENARIO_NONE) : value;
}

// The scenario is compared as given, so pass it trimmed and in lower case. Outside the dev channel
// only "none" matches.
bool dev_scenario_enabled(const QString& scenario, const DevScenarioInputs& inputs) {
    return dev_scenario(inputs) == scenario;
}

namespace {

SyncError simulated_failure(const QString& message, const QString& code, const QString& stage, const QString& context,
                            const QString& backend) {
    return SyncError(message, SyncFailureDetails{
                                  .error_code = code,
                                  .error_stage = stage,
                                  .backend = backend,
                                  .is_retryable = false,
                                  .user_action_context = context,
                                  .safe_message = message + QStringLiteral(" Use Report issue to test support reporting."),
                              });
}

} // namespace

SyncError simulated_preview_failure(const QString& backend) {
    return simulated_failure(QStringLiteral("Dev simulated preview failure."), QStringLiteral("preview_compare_failed"),
                             QStringLiteral("compare"), QStringLiteral("preview_running"), backend);
}

SyncError simulated_sync_failure(const QString& backend) {
    return simulated_failure(QStringLiteral("Dev simulated sync failure."), QStringLiteral("sync_backend_failed"),
                             QStringLiteral("copy"), QStringLiteral("sync_running"), backend);
}

} // namespace quillmere::folder_sync
