#pragma once

#include "base/error.h"

#include <QString>

#include <exception>
#include <optional>

namespace quillmere::folder_sync {

// Failure metadata a SyncError carries for the classifier and the run store.
struct SyncFailureDetails {
    QString error_code{};
    QString error_stage{};
    QString backend = QStringLiteral("unknown");
    bool is_retryable = false;
    QString user_action_context = QStringLiteral("unknown");
    QString safe_message = QStringLiteral("The operation failed.");  // the only text a user sees

    bool operator==(const SyncFailureDetails&) const = default;
};

// The error of folder sync: a message and, when the raiser knows it, failure details.
class SyncError : public virtual TracedError {
public:
    explicit SyncError(const QString& message,
                       std::optional<SyncFailureDetails> failure_details = std::nullopt,
                       std::exception_ptr cause = nullptr);
    // Copies only: a defaulted move would move the virtual TracedError base once per path to it.
    SyncError(const SyncError&) = default;
    SyncError& operator=(const SyncError&) = default;

    QString message() const { return QString::fromUtf8(what()); }
    const std::optional<SyncFailureDetails>& failure_details() const noexcept { return details_; }
    // The lower-level error this one was raised for (a file-system error of a scan, ...), or null.
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::optional<SyncFailureDetails> details_;
    std::exception_ptr cause_;
};

// The user cancelled. Workers and the classifier recognise it by its type alone.
class SyncCancelled : public SyncError, public OperationCanceled {
public:
    explicit SyncCancelled(const QString& message = QStringLiteral("Sync canceled by user."),
                           std::exception_ptr cause = nullptr);

    static SyncFailureDetails cancellation_details();
};

} // namespace quillmere::folder_sync
