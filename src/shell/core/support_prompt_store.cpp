/*
 * Stores one pending completion per workflow key and one prompt time shared by all of them, and
 * decides from the two whether leaving a tool shows the prompt. record_completion writes the
 * pending entry as JSON text; consume_exit_decision later reads it, deletes it and, when the
 * cooldown is over, stamps the shared time. An entry that does not parse counts as no completion.
 */
#include "shell/core/support_prompt_store.h"

#include "base/json_writer.h"
#include "shell/core/app_platform_dirs.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace quillmere::shell {

namespace {

// Both members must be strings and the time must parse, otherwise the result is nullopt. The
// is_string checks have to come before the get_ref calls, which throw on a value of another type.
std::optional<PendingCompletion> parse_pending(const QString& workflow_key, const QString& text) {
    const auto payload = nlohmann::json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return std::nullopt;  // also the "discarded" value of a parse error
    const auto key = payload.find("completion_key");
    const auto at = payload.find("completed_at");
    if (key == payload.end() || at == payload.end() || !key->is_string() || !at->is_string()) {
        return std::nullopt;
    }
    const auto completed_at =
        base::parse_iso_datetime(QString::fromStdString(at->get_ref<const std::string&>()));
    if (!completed_at) return std::nullopt;
    return PendingCompletion{workflow_key, QString::fromStdString(key->get_ref<const std::string&>()),
                             *completed_at};
}

// Absent and unparsable text both give nullopt, which consume_exit_decision takes as never shown:
// a damaged time makes the prompt due instead of blocking it.
std::optional<base::UtcTime> parse_shown_at(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return base::parse_iso_datetime(*text);
}

} // namespace

QString pending_completion_key(const QString& workflow_key) {
    return QString(PENDING_COMPLETION_KEY_PREFIX) + workflow_key;
}

SupportPromptStore::SupportPromptStore(std::filesystem::path db_path, base::UtcClock clock)
    : parameters_(std::move(db_path), std::move(clock)) {}

void SupportPromptStore::ensure_schema() const { parameters_.ensure_schema(); }

void SupportPromptStore::record_completion(const QString& workflow_key, const QString& completion_key,
                                           std::optional<base::UtcTime> completed_at) const {
    const base::UtcTime at = completed_at.value_or(parameters_.now());
    nlohmann::ordered_json payload;
    payload["completion_key"] = completion_key.toStdString();
    payload["completed_at"] = format_parameter_time(at).toStdString();
    parameters_.set_text(pending_completion_key(workflow_key), QString::fromStdString(base::write_json(payload)),
                         at);
}

std::optional<PendingCompletion> SupportPromptStore::pending_completion(const QString& workflow_key) const {
    const auto text = parameters_.get_text(pending_completion_key(workflow_key));
    if (!text) return std::nullopt;
    return parse_pending(workflow_key, *text);
}

std::optional<base::UtcTime> SupportPromptStore::last_prompt_shown_at() const {
    return parse_shown_at(parameters_.get_text(QString(LAST_SUPPORT_POPUP_SHOWN_KEY)));
}

bool SupportPromptStore::consume_exit_decision(const QString& workflow_key,
                                               std::optional<base::UtcTime> now) const {
    const base::UtcTime decided_at = now.value_or(parameters_.now());
    const QString pending_key = pending_completion_key(workflow_key);
    const QString shown_key(LAST_SUPPORT_POPUP_SHOWN_KEY);

    auto db = parameters_.connect_with_schema();
    // Reads and writes in one immediate transaction, so two decisions cannot both
    // consume the same completion or both show the prompt.
    base::Transaction transaction(db, base::Transaction::Mode::Immediate);
    const auto pending_text = read_parameter(db, pending_key);
    if (!pending_text || !parse_pending(workflow_key, *pending_text)) {
        return false;  // nothing written; the transaction rolls back
    }
    const auto shown_at = parse_shown_at(read_parameter(db, shown_key));
    // Exactly seven days is enough: shown on the 1st at 12:00, an exit on the 8th at 12:00 is due
    // and one a second earlier is not. A stored time later than decided_at gives a negative
    // difference, so it is not due either.
    const bool due = !shown_at || decided_at - *shown_at >= SUPPORT_POPUP_COOLDOWN;

    // The completion is used up even when the prompt is not due, so it cannot bring the prompt up
    // on a later exit. The shown time moves only when due, so exits inside the cooldown do not
    // prolong it.
    delete_parameter(db, pending_key);
    if (due) upsert_parameter(db, shown_key, format_parameter_time(decided_at), decided_at);
    transaction.commit();
    return due;
}

SupportPromptStore open_support_prompt_store(const std::optional<std::filesystem::path>& db_path) {
    return SupportPromptStore(db_path ? *db_path : app_state_db_path());
}

} // namespace quillmere::shell
