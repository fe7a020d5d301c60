#include "folder_sync/engine/scan/own_temporaries.h"

#include "folder_sync/engine/scan/walk.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::folder_sync {

namespace {

constexpr std::string_view MARK = ".quillmere-";
constexpr std::string_view SUFFIX = ".tmp";
constexpr std::size_t DIGITS = 13;  // 36^13 > 2^64: every 64-bit value fits
constexpr std::size_t MAX_NAME = 200;

bool is_base36_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

} // namespace

std::string own_temporary_name(std::string_view file_name) {
    std::string digits = QString::number(QRandomGenerator::system()->generate64(), 36)
                             .rightJustified(static_cast<qsizetype>(DIGITS), QLatin1Char('0'))
                             .toStdString();
    std::string name(file_name.substr(0, MAX_NAME));
    return "." + name + std::string(MARK) + digits + std::string(SUFFIX);
}

bool is_own_temporary_name(std::string_view name) {
    constexpr std::size_t tail = MARK.size() + DIGITS + SUFFIX.size();
    if (name.size() < 1 + tail || name.front() != '.' || !name.ends_with(SUFFIX)) return false;
    const std::string_view digits = name.substr(name.size() - SUFFIX.size() - DIGITS, DIGITS);
    for (char c : digits) {
        if (!is_base36_digit(c)) return false;
    }
    return name.substr(name.size() - tail, MARK.size()) == MARK;
}

std::int64_t remove_own_temporaries(const std::filesystem::path& target_root, const QStringList& patterns,
                                    Logger& logger) {
    std::int64_t removed = 0;
    std::int64_t failed = 0;
    WalkOptions options;
    options.own_temporary = [&](int folder_fd, const std::string& name) {
        // Checked again on the entry itself: a link or a folder put there since the listing stays.
        struct stat st{};
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        if (::unlinkat(folder_fd, name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            ++failed;
        }
    };
    iter_source_files(target_root, patterns, [](const std::string&) {}, options);
    auto files = [](std::int64_t n) { return n == 1 ? QStringLiteral("file") : QStringLiteral("files"); };
    if (removed > 0) {
        logger.log(QStringLiteral("Removed %1 temporary %2 left by an interrupted copy.").arg(removed).arg(files(removed)));
    }
    if (failed > 0) {
        logger.log(QStringLiteral("Could not remove %1 temporary %2 left by an interrupted copy.").arg(failed).arg(files(failed)));
    }
    return removed;
}

} // namespace quillmere::folder_sync
