#pragma once

// Turns the error that ended an operation into a stable, user-safe ObservedFailure.

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace quillmere::observability {

struct ObservedFailure {
    QString error_code{};
    QString error_stage{};
    QString backend = QStringLiteral("unknown");
    bool is_retryable = false;
    QString user_action_context = QStringLiteral("unknown");
    QString safe_message = QStringLiteral("The operation failed.");  // the only failure text users see

    // error_code, error_stage, backend, is_retryable and user_action_context; never the
    // safe message. Windows add these to a failure event.
    nlohmann::ordered_json event_fields() const;

    bool operator==(const ObservedFailure&) const = default;
};

// What was running when the error ended it: it picks the stage and the failure an unknown error gets.
enum class FailedOperation { preview, sync, report_issue };

// Never throws for any error it is given.
ObservedFailure failure_from_exception(const std::exception& error, FailedOperation operation,
                                       const QString& backend = QStringLiteral("unknown"),
                                       const QString& user_action_context = QStringLiteral("unknown"));
// The same for an exception caught with catch (...), including ones that are no std::exception.
ObservedFailure failure_from_exception(std::exception_ptr error, FailedOperation operation,
                                       const QString& backend = QStringLiteral("unknown"),
                                       const QString& user_action_context = QStringLiteral("unknown"));

// The safe text for an error of the state database that could not be written (its disk full, read-only or
// failing); none for any other error. Every tool says it in these words.
std::optional<QString> state_database_write_message(const std::exception& error);
std::optional<QString> state_database_write_message(std::exception_ptr error);

// A sync that finished with files still unresolved.
ObservedFailure failure_from_sync_result(const QString& backend,
                                         const QString& user_action_context = QStringLiteral("sync_running"));

} // namespace quillmere::observability

Q_DECLARE_METATYPE(quillmere::observability::ObservedFailure)
