#pragma once

// Error kinds of the photo archive engine. Operating-system failures stay std::system_error (and
// std::filesystem::filesystem_error); the callers tell them apart from these on purpose.

#include "base/error.h"

#include <QString>

namespace quillmere::photo_archive {

class PhotoArchiveError : public TracedError {
public:
    explicit PhotoArchiveError(const QString& message) : TracedError(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A value the engine refuses (settings, paths, stored state that does not fit).
class ArchiveValueError : public PhotoArchiveError {
    using PhotoArchiveError::PhotoArchiveError;
};

// Something went wrong while doing the work.
class ArchiveRuntimeError : public PhotoArchiveError {
    using PhotoArchiveError::PhotoArchiveError;
};

// A cancellation seen by the engine; neither a value nor a runtime failure, nor an archive error at all.
class ArchiveCancelled : public OperationCanceled {
public:
    explicit ArchiveCancelled(const QString& message) : TracedError(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class UnsafeDestinationError : public ArchiveValueError {
    using ArchiveValueError::ArchiveValueError;
};

class ArchiveNameCollisionError : public ArchiveValueError {
    using ArchiveValueError::ArchiveValueError;
};

class DestinationWorkspaceError : public UnsafeDestinationError {
    using UnsafeDestinationError::UnsafeDestinationError;
};

class SourceChangedError : public ArchiveRuntimeError {
    using ArchiveRuntimeError::ArchiveRuntimeError;
};

class PhotoKitProviderError : public ArchiveRuntimeError {
    using ArchiveRuntimeError::ArchiveRuntimeError;
};

class PhotoKitProviderCanceled : public PhotoKitProviderError {
    using PhotoKitProviderError::PhotoKitProviderError;
};

class PhotoKitAuthorizationError : public PhotoKitProviderError {
    using PhotoKitProviderError::PhotoKitProviderError;
};

// Photos found fewer of the named items than were sent, and moved none of them.
class PhotoKitAssetsMissing : public PhotoKitProviderError {
    using PhotoKitProviderError::PhotoKitProviderError;
};

} // namespace quillmere::photo_archive
