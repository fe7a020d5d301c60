#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::base {

// A POSIX name is bytes, not text: it need not be UTF-8. Path text here keeps every byte. Valid UTF-8
// decodes as usual; each byte that is not part of a valid sequence becomes the lone surrogate U+DC80 + byte
// (decoded text never holds one), and path_bytes turns it back into that byte. So path_bytes(path_qstring(b))
// is b for any bytes b, and a valid UTF-8 path is the same text it always was.
QString path_qstring(std::string_view bytes);
std::string path_bytes(QStringView text);

// Whether text[i] is one of the characters path_qstring writes for bytes that are not UTF-8 (a low surrogate
// of that range that ends a pair is part of a character), and the byte it stands for.
bool is_byte_escape_at(QStringView text, qsizetype i);
constexpr unsigned char escaped_byte(char16_t c) { return static_cast<unsigned char>(c - 0xDC00); }

bool is_valid_utf8(std::string_view bytes);

// A path as a person reads it: valid text as it is, each byte that is not UTF-8 as "\xff". For labels,
// reports and messages only: acting on a path takes its bytes, never this text.
QString display_path(QStringView text);
QString display_path(const std::filesystem::path& path);
// A text as one line of a log or a report: as display_path shows it, with each control character (C0, DEL, C1,
// U+2028, U+2029) as \n, \r, \t, \xHH or \uHHHH, so that no name or message ends the line or starts another.
QString display_line(QStringView text);

// A file: URL for an absolute path that names the file by its bytes (percent-encoded where they are not
// UTF-8), for handing a path to a desktop opener; the usual URL for a UTF-8 path.
QUrl local_file_url(const std::filesystem::path& absolute);
// The argument that names an absolute path to an opener such as xdg-open: the path, or its file: URL when
// its bytes are not UTF-8 (program arguments are passed as text, which would change those bytes).
QString opener_argument(const std::filesystem::path& absolute);

// Conversions between Qt text and file-system paths, losslessly as above.
inline std::filesystem::path to_path(const QString& text) { return std::filesystem::path(path_bytes(text)); }
inline QString to_qstring(const std::filesystem::path& path) { return path_qstring(path.native()); }

// A path kept as its bytes, for records held by the hundred thousand: a std::filesystem::path also keeps each of
// its components, which made a typical path about eight times the size of its text, and a std::string the room
// of its growth and of a short text inline. One pointer to the length and the bytes. Equal when the bytes are.
class PackedPath {
public:
    PackedPath() noexcept = default;
    explicit PackedPath(std::string_view bytes) : data_(pack(bytes)) {}
    PackedPath(const std::string& bytes) : PackedPath(std::string_view(bytes)) {}
    PackedPath(const char* bytes) : PackedPath(std::string_view(bytes)) {}
    PackedPath(const std::filesystem::path& path) : PackedPath(std::string_view(path.native())) {}
    PackedPath(const PackedPath& other) : data_(pack(other.bytes())) {}
    PackedPath(PackedPath&&) noexcept = default;
    PackedPath& operator=(const PackedPath& other) {
        if (this != &other) data_ = pack(other.bytes());
        return *this;
    }
    PackedPath& operator=(PackedPath&&) noexcept = default;

    std::filesystem::path path() const { return std::filesystem::path(bytes()); }
    operator std::filesystem::path() const { return path(); }
    std::string_view bytes() const noexcept {
        if (!data_) return {};
        std::uint32_t size = 0;
        std::memcpy(&size, data_.get(), sizeof size);
        return {data_.get() + sizeof size, size};
    }
    bool empty() const noexcept { return !data_; }

    friend bool operator==(const PackedPath& a, const PackedPath& b) noexcept { return a.bytes() == b.bytes(); }
    friend bool operator==(const PackedPath& packed, const std::filesystem::path& path) {
        return packed.bytes() == path.native();
    }

private:
    static std::unique_ptr<char[]> pack(std::string_view bytes) {
        if (bytes.empty()) return nullptr;
        const auto size = static_cast<std::uint32_t>(bytes.size());
        auto data = std::make_unique_for_overwrite<char[]>(sizeof size + bytes.size());
        std::memcpy(data.get(), &size, sizeof size);
        std::memcpy(data.get() + sizeof size, bytes.data(), bytes.size());
        return data;
    }

    std::unique_ptr<char[]> data_;
};

inline QString to_qstring(const PackedPath& path) { return path_qstring(path.bytes()); }
inline QString display_path(const PackedPath& path) { return display_path(QStringView(path_qstring(path.bytes()))); }

// The POSIX text of a path, as paths are stored and logged: components joined by "/", empty and "."
// components dropped (so "a//b/./c/" is "a/b/c"), a leading "/" kept, "." when nothing is left.
// ".." components stay: this is text, not resolution.
std::string posix_text(const std::filesystem::path& path);
QString posix_qstring(const std::filesystem::path& path);

// True when `path` is `root` or lies below it, compared component by component (so "/a/bc" is not below
// "/a/b"); a trailing separator of the root does not count, and an empty root holds everything. Pure text: resolve both first where links matter.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Expands a leading "~" and makes the path absolute against the working folder,
// without resolving links and without touching the disk.
std::filesystem::path absolute_path(const QString& text);

} // namespace quillmere::base
