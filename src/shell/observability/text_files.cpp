#include "shell/observability/text_files.h"

#include "base/safe_file.h"

#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::observability::detail {

namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::system_category(), std::string(what) + " " + path.string());
}

base::UniqueFd open_or_throw(const std::filesystem::path& path, int flags, const char* what) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno(what, path);
    return base::UniqueFd(fd);
}

} // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno("cannot open", path);
    }
    base::UniqueFd owner(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read", path);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void write_empty_file(const std::filesystem::path& path) {
    auto fd = open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, "cannot create");
    fd.close();
}

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_or_throw(path, O_WRONLY | O_CREAT | O_APPEND, "cannot open for appending");
    base::write_all(fd.get(), bytes);
    fd.close();
}

QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool is_break = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x1c ||
                              c == 0x1d || c == 0x1e || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!is_break) continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

std::optional<QString> decode_utf8_strict(const std::string& bytes) {
    // Stateless, so that a sequence cut off at the end counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace quillmere::observability::detail
