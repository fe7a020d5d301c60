#pragma once

#include "shell/core/app_parameters_store.h"

#include <QLatin1StringView>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>

namespace quillmere::shell {

inline constexpr QLatin1StringView LAST_SUPPORT_POPUP_SHOWN_KEY{"last_support_popup_shown_timestamp"};
inline constexpr QLatin1StringView PENDING_COMPLETION_KEY_PREFIX{"support_prompt_pending."};
inline constexpr std::chrono::days SUPPORT_POPUP_COOLDOWN{7};

// A finished run of a tool that has not yet met the tool's exit decision.
struct PendingCompletion {
    QString workflow_key;
    QString completion_key;
    base::UtcTime completed_at;
    bool operator==(const PendingCompletion&) const = default;
};

// Decides when leaving a tool shows the support prompt: only after the tool finished
// real work since it was entered, and at most once per cooldown across all tools.
class SupportPromptStore {
public:
    explicit SupportPromptStore(std::filesystem::path db_path, base::UtcClock clock = base::utc_now);

    const AppParametersStore& parameters() const { return parameters_; }

    void ensure_schema() const;
    // A later completion of the same tool replaces the earlier one.
    void record_completion(const QString& workflow_key, const QString& completion_key,
                           std::optional<base::UtcTime> completed_at = std::nullopt) const;
    // None when absent or not valid; an invalid value stays stored.
    std::optional<PendingCompletion> pending_completion(const QString& workflow_key) const;
    // None when absent or unparsable.
    std::optional<base::UtcTime> last_prompt_shown_at() const;
    // Consumes the tool's pending completion and tells whether the prompt is due now.
    bool consume_exit_decision(const QString& workflow_key, std::optional<base::UtcTime> now = std::nullopt) const;

private:
    AppParametersStore parameters_;
};

QString pending_completion_key(const QString& workflow_key);

// A store on db_path, else on app_state_db_path().
SupportPromptStore open_support_prompt_store(const std::optional<std::filesystem::path>& db_path = std::nullopt);

} // namespace quillmere::shell
