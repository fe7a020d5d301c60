/*
 * Holds the rules that turn scanned files into a review result: naming a category from the
 * extension, choosing the time that gives a file's age, matching exclude patterns, and ordering
 * and totalling records. Patterns containing a slash are tested against the whole relative path,
 * the others against single path components. assemble_scan_result sorts the records, totals them
 * by folder and category, and only then moves them into the result, which write_scan_report turns
 * into text. Totals are held at the integer limits instead of overflowing.
 */
#include "file_reviewer/engine/service_common.h"

#include "base/glob.h"
#include "base/number_format.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "storage/exclude_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

struct CategoryRow {
    const char* name;
    // The Document row fills all nine slots, so another extension there needs a larger array.
    // Entries must be lowercase, because the extension is lowercased before it is compared.
    std::array<const char*, 9> extensions;  // unused slots stay null
};

// The first row holding the extension wins.
constexpr std::array<CategoryRow, 7> CATEGORY_TABLE = {{
    {"Video", {"avi", "m4v", "mkv", "mov", "mp4", "wmv", "webm"}},
    {"Audio", {"aac", "m4a", "mp3", "ogg", "wav", "flac"}},
    {"Archive", {"7z", "gz", "xz", "bz2", "rar", "tar", "zip"}},
    {"Disk Image", {"dmg", "img", "iso", "vmdk", "qcow2"}},
    {"Document", {"doc", "pdf", "ppt", "xls", "docx", "pptx", "xlsx", "pages", "numbers"}},
    {"Installer", {"apk", "exe", "ipa", "msi", "pkg"}},
    {"Image", {"gif", "jpg", "png", "raw", "heic", "jpeg", "tiff"}},
}};

// Comparing the first byte before the rest refuses most texts cheaply; the empty prefix has to be
// handled before that byte is read.
bool starts_with(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    return text.size() >= prefix.size() && text[0] == prefix[0] && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    if (suffix.empty()) return true;
    return text.size() >= suffix.size() && text.back() == suffix.back() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

#ifdef _WIN32
// When false, the byte comparisons in wildcard_match are skipped and the glob matcher decides
// alone, since they would refuse texts that differ only in case.
constexpr bool CASE_SENSITIVE = false;
#else
constexpr bool CASE_SENSITIVE = true;
#endif

} // namespace

// Only the text after the last dot counts: "a.tar.gz" is looked up as "gz" and gives "Archive". An
// extension outside the table makes its own category, so "notes.txt" gives "TXT files". Names such
// as ".profile", "README" or "name." have no usable extension and give "Other files".
QString determine_category(const fs::path& path) {
    const QString name = base::to_qstring(path.filename());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("Other files");
    const QString extension = name.mid(dot + 1).toLower();
    for (const auto& row : CATEGORY_TABLE) {
        for (const char* candidate : row.extensions) {
            if (candidate && extension == QLatin1String(candidate)) return QString::fromLatin1(row.name);
        }
    }
    return extension.toUpper() + QStringLiteral(" files");
}

// Gives the same answer as determine_category but works it out once per extension. The reference
// points into the cache, so it must not be used after the cache is gone.
const QString& CategoryCache::of(std::string_view name) {
    // The category depends only on the bytes after the last dot, when that dot is neither first nor last.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        // A null string means not yet computed; all names without a usable extension share this
        // one answer.
        if (other_.isNull()) other_ = determine_category(fs::path(std::string(name)));
        return other_;
    }
    const std::string_view extension = name.substr(dot + 1);
    // Neighbouring files often share an extension, so the previous one is tried before the map.
    // The extension has at least one byte here, so an empty `last_extension_` cannot match and
    // `last_` is not read before it is set.
    if (extension == last_extension_) return *last_;
    auto it = by_extension_.find(extension);
    if (it == by_extension_.end()) {
        it = by_extension_.emplace(std::string(extension), determine_category(fs::path(std::string(name)))).first;
    }
    // Taken from the map's key and not from `name`, whose characters belong to the caller and may
    // be gone by the next call.
    last_extension_ = it->first;
    last_ = &it->second;
    return it->second;
}

AgeSignal detect_age_signal(const FileStatus& status) {
    if (status.access_time - status.modified_time > 1.0) {
        return {QStringLiteral("accessed"), status.access_time, status.access_time};
    }
    return {QStringLiteral("modified"), status.modified_time, status.access_time};
}

// The configured patterns come first, followed by those of each exclude file in order. A file that
// raises ExcludeFileError adds an issue and no patterns, and the remaining files are still read.
QStringList effective_exclude_patterns(const FileReviewerScanConfig& config, std::vector<ScanIssue>& issues) {
    QStringList patterns = config.effective_exclude_patterns();
    for (const fs::path& exclude_file : config.exclude_files) {
        try {
            patterns << storage::read_exclude_patterns(exclude_file);
        } catch (const storage::ExcludeFileError& error) {
            issues.push_back({.path = exclude_file,
                              .reason = QStringLiteral("exclude file failed: ") + error.message(),
                              .code = QString::fromLatin1(ISSUE_EXCLUDE_FILE_FAILED)});
        }
    }
    return patterns;
}

// ---- the exclude rule ----

ReviewExcludeMatcher::ReviewExcludeMatcher(const QStringList& patterns) {
    for (const QString& raw : patterns) {
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty()) continue;
        Pattern pattern;
        pattern.text = trimmed.toStdString();
        // A trailing slash counts too, so "build/" is anchored: it applies to "build" at the top
        // of the tree and what is below it, not to "src/build". `text` keeps the slash, while
        // `stripped` and `glob` lose it.
        pattern.anchored = trimmed.contains(QLatin1Char('/'));
        pattern.folder = trimmed.endsWith(QLatin1Char('/'));
        QString stripped = trimmed;
        while (stripped.endsWith(QLatin1Char('/'))) stripped.chop(1);
        pattern.stripped = stripped.toStdString();
        pattern.glob = stripped;
        const std::string& s = pattern.stripped;
        // "img_*.tmp" gives the prefix "img_" and the suffix ".tmp". In "a*b?" the question mark
        // after the star stands for a varying character, so the suffix stays empty and refuses
        // nothing.
        const std::size_t first_special = s.find_first_of("*?[");
        pattern.literal = first_special == std::string::npos;
        if (CASE_SENSITIVE) {
            // Literal ends of the pattern let most texts be refused without running the matcher. A "*"
            // inside a bracket set is no wildcard, so the end is only taken from patterns without sets.
            pattern.prefix = s.substr(0, std::min(first_special, s.size()));
            const std::size_t last_star = s.rfind('*');
            if (last_star != std::string::npos && s.find('[') == std::string::npos &&
                s.find('?', last_star) == std::string::npos) {
                pattern.suffix = s.substr(last_star + 1);
            }
        }
        (pattern.anchored ? anchored_ : component_).push_back(std::move(pattern));
    }
}

// Cheap tests come first: both literal ends must fit, and a pattern without wildcards is settled
// by equality. What remains goes to the glob matcher, which needs the text converted to a QString.
bool ReviewExcludeMatcher::wildcard_match(const Pattern& pattern, std::string_view text) const {
    if (CASE_SENSITIVE) {
        if (!starts_with(text, pattern.prefix) || !ends_with(text, pattern.suffix)) return false;
        if (pattern.literal) return text == pattern.stripped;
    }
    QString subject = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString glob = pattern.glob;
#ifdef _WIN32
    subject.replace(QLatin1Char('\\'), QLatin1Char('/'));
    glob.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    return base::glob_match(glob, subject, {.case_sensitive = CASE_SENSITIVE, .star_crosses_slash = true});
}

// Adds to the wildcard match what a trailing slash means: "build/" covers "build" itself and
// "build/x/y". The comparison uses `text` with its slash, which keeps "builder/x" out.
bool ReviewExcludeMatcher::anchored_match(const Pattern& pattern, std::string_view relative_path) const {
    if (wildcard_match(pattern, relative_path)) return true;
    if (!pattern.folder) return false;
    return relative_path == pattern.stripped || starts_with(relative_path, pattern.text);
}

// Expects forward slashes. Anchored patterns see the whole path; the others see each component in
// turn, so "src/tmp/a.c" is tested as "src", "tmp" and "a.c", and an excluded folder name excludes
// everything below it.
bool ReviewExcludeMatcher::excludes(std::string_view relative_path) const {
    if (excludes_anchored(relative_path)) return true;
    if (component_.empty()) return false;
    std::size_t start = 0;
    while (start <= relative_path.size()) {
        // Without a further slash, find returns npos and the minimum makes the end of the text the
        // limit; `start` then passes the size and the loop ends.
        const std::size_t end = std::min(relative_path.find('/', start), relative_path.size());
        const std::string_view component = relative_path.substr(start, end - start);
        // Skips the empty pieces that a doubled or trailing slash produces, which a pattern like
        // "*" would otherwise match.
        if (!component.empty()) {
            for (const Pattern& pattern : component_) {
                if (wildcard_match(pattern, component)) return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// Tests one path component and ignores anchored patterns. A complete answer for a path also needs
// excludes_anchored and the names of its parent folders.
bool ReviewExcludeMatcher::excludes_name(std::string_view name) const {
    for (const Pattern& pattern : component_) {
        if (wildcard_match(pattern, name)) return true;
    }
    return false;
}

// False means that no anchored pattern can match below the folder, so testing them there can be
// skipped; true means only that one might. Without case sensitivity no prefixes are stored, so
// having any anchored pattern is enough for true.
bool ReviewExcludeMatcher::anchored_possible_below(std::string_view folder_relative_path) const {
    if (!CASE_SENSITIVE) return !anchored_.empty();
    std::string base(folder_relative_path);
    if (!base.empty()) base += '/';
    for (const Pattern& pattern : anchored_) {
        // Every match starts with the literal prefix, and every path below the folder with `base`.
        const std::string_view shorter = pattern.prefix.size() < base.size() ? std::string_view(pattern.prefix) : base;
        const std::string_view longer = pattern.prefix.size() < base.size() ? std::string_view(base) : pattern.prefix;
        if (starts_with(longer, shorter)) return true;
    }
    return false;
}

bool ReviewExcludeMatcher::excludes_anchored(std::string_view relative_path) const {
    for (const Pattern& pattern : anchored_) {
        if (anchored_match(pattern, relative_path)) return true;
    }
    return false;
}

// Turns backslashes into the slashes the matcher splits on. Each call prepares all patterns again,
// so for many paths it is cheaper to keep one ReviewExcludeMatcher.
bool is_excluded_review_path(const QString& relative_path, const QStringList& patterns) {
    QString text = relative_path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ReviewExcludeMatcher(patterns).excludes(text.toStdString());
}

// ---- result assembly ----

std::int64_t add_sizes(std::int64_t total, std::int64_t size) {
    // Overflow needs both numbers to have the same sign, so the sign of `size` tells which limit
    // was passed: the maximum less 10, plus 20, gives the maximum.
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(total, size, &sum)) return sum;
    return size > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A file counts in each folder above it and in the root. With the root "/r", the local file
// "a/b/c.txt" adds to "/r/a/b", "/r/a" and "/r"; a remote one adds to "a/b", "a" and the root, its
// folders not being joined to the root. That is why the chains are kept apart for local and remote
// files.
std::vector<FileReviewFolderSummary> aggregate_folders(const fs::path& root,
                                                       const std::vector<FileReviewFileRecord>& files) {
    std::map<fs::path, FileReviewFolderSummary> folders;
    // The summaries one file counts in depend only on the text before its name, which many files share:
    // each such text is resolved to its chain of summaries once.
    std::unordered_map<PathText, std::vector<FileReviewFolderSummary*>> chains[2];  // local, remote
    auto chain_of = [&](const FileReviewFileRecord& file) -> const std::vector<FileReviewFolderSummary*>& {
        const bool remote = file.is_remote();
        const std::string_view relative = file.relative_path();
        const std::size_t slash = relative.rfind(fs::path::preferred_separator);
        // "a/b/c.txt" and "a/b/d.txt" share the key "a/b/"; a file directly in the root has an
        // empty key.
        const PathText key(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1));
        auto [it, added] = chains[remote ? 1 : 0].try_emplace(key);
        if (!added) return it->second;
        auto summary_of = [&](const fs::path& folder) {
            // Entries of a std::map do not move when others are added, so the pointers kept in the
            // chains stay valid until the summaries are moved out at the end.
            auto& summary = folders[folder];
            summary.path = folder;
            return &summary;
        };
        for (fs::path folder = fs::path(relative).parent_path(); !folder.empty() && folder != ".";
             folder = folder.parent_path()) {
            it->second.push_back(summary_of(remote ? folder : root / folder));
        }
        it->second.push_back(summary_of(root));
        return it->second;
    };
    for (const auto& file : files) {
        for (FileReviewFolderSummary* summary : chain_of(file)) {
            summary->total_bytes = add_sizes(summary->total_bytes, file.size);
            summary->file_count += 1;
        }
    }
    std::vector<FileReviewFolderSummary> out;
    out.reserve(folders.size());
    for (auto& [_, summary] : folders) out.push_back(std::move(summary));
    // Largest first, with the path text deciding between equal sizes, so the order does not depend
    // on the order of the files.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.total_bytes != b.total_bytes) return a.total_bytes > b.total_bytes;
        return a.path.native() < b.path.native();
    });
    return out;
}

// Uses pointers into the map in the same way as aggregate_folders. The addresses in `seen` are
// compared but not read through, and they stay meaningful because `files` is not changed during
// the loop.
std::vector<FileReviewCategorySummary> aggregate_categories(const std::vector<FileReviewFileRecord>& files) {
    std::map<QString, FileReviewCategorySummary> categories;
    // A scan shares a few texts between all its records: each shared text is looked up by value once, and
    // then known by where its characters are (the same characters and length are the same text).
    struct Seen {
        const QChar* text;
        qsizetype size;
        FileReviewCategorySummary* summary;
    };
    std::vector<Seen> seen;
    for (const auto& file : files) {
        const QChar* const text = file.category.constData();
        const qsizetype size = file.category.size();
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.text == text && s.size == size; });
        FileReviewCategorySummary* summary = it != seen.end() ? it->summary : nullptr;
        if (!summary) {
            summary = &categories[file.category];
            summary->category = file.category;
            // Records that do not share their texts (read back from rows) are looked up by value each time.
            if (seen.size() < 64) seen.push_back({.text = text, .size = size, .summary = summary});
        }
        summary->total_bytes = add_sizes(summary->total_bytes, file.size);
        summary->file_count += 1;
    }
    std::vector<FileReviewCategorySummary> out;
    out.reserve(categories.size());
    for (auto& [_, summary] : categories) out.push_back(std::move(summary));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.total_bytes != b.total_bytes) return a.total_bytes > b.total_bytes;
        return a.category < b.category;
    });
    return out;
}

void sort_by_review_order(std::vector<FileReviewFileRecord>& files) {
    // Sorting positions and then moving each record once is much cheaper than moving records while sorting.
    // Each position is sorted with the fields it is compared by beside it, the path as a view of its text, so
    // that comparisons need not reach into the records, as a scan may hold hundreds of thousands of them.
    // Below zero when a comes first: size descending, older first, then path text (UTF-8 bytes sort in
    // code-point order).
    struct Key {
        std::int64_t size;
        double age;
        const char* path;
        std::uint32_t path_size;  // a record path's size fits (RecordPaths checks)
        // The record's position before sorting. It has 32 bits, so a list must hold no more than
        // 2^32 records.
        std::uint32_t at;
        std::string_view path_text() const { return {path, path_size}; }
    };
    const auto compare_keys = [](const Key& a, const Key& b) {
        if (a.size != b.size) return a.size > b.size ? -1 : 1;
        if (a.age != b.age) return a.age < b.age ? -1 : 1;
        return a.path_text().compare(b.path_text());
    };
    const auto key_of = [&files](std::size_t i) {
        const std::string_view path = files[i].path();
        return Key{.size = files[i].size,
                   .age = files[i].age_timestamp,
                   .path = path.data(),
                   .path_size = static_cast<std::uint32_t>(path.size()),
                   .at = static_cast<std::uint32_t>(i)};
    };
    bool sorted = true;
    // Checks neighbours and stops at the first pair out of order, so a list that is already sorted
    // costs neither the key array nor any moves. Equal neighbours count as sorted.
    for (std::size_t i = 1; i < files.size() && sorted; ++i) sorted = compare_keys(key_of(i - 1), key_of(i)) <= 0;
    if (sorted) return;
    std::vector<Key> keys(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) keys[i] = key_of(i);
    std::sort(keys.begin(), keys.end(), [&compare_keys](const Key& x, const Key& y) {
        const int c = compare_keys(x, y);
        // Equal records keep their earlier order, which std::sort alone does not promise. This
        // agrees with the early return above, which leaves such records as they are.
        return c < 0 || (c == 0 && x.at < y.at);
    });
    // Place record keys[i].at at i, one cycle of the permutation at a time.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].at == i) continue;
        // Files C, A, B have to become A, B, C, so the keys hold the positions 1, 2, 0. C is set
        // aside, A moves to 0, B moves to 1, and the next source is the starting position, so C
        // goes to 2. The path views in the keys must not be used from here on, as the records they
        // point into are moving.
        FileReviewFileRecord held = std::move(files[i]);
        std::size_t at = i;
        for (;;) {
            const std::size_t from = keys[at].at;
            // Marks this position as done, so the outer loop does not walk the same cycle again.
            keys[at].at = static_cast<std::uint32_t>(at);
            if (from == i) {
                files[at] = std::move(held);
                break;
            }
            files[at] = std::move(files[from]);
            at = from;
        }
    }
}

void report_gather_progress(const ScanProgressCallback& progress, std::int64_t count) {
    if (!progress) return;
    // Reports the first file at once and then each multiple of the interval; a count of 0 would be
    // reported as well. No total is given in this phase.
    if (count != 1 && count % PROGRESS_EMIT_INTERVAL != 0) return;
    progress({.stage = QStringLiteral("Scanning files"),
              .detail = base::group_digits(count) + QStringLiteral(" files scanned"),
              .done = count,
              .phase = base::ProgressPhase::gather});
}

FileReviewerScanResult assemble_scan_result(const FileReviewerScanConfig& config, std::int64_t scanned_file_count,
                                            std::int64_t scanned_bytes, std::vector<FileReviewFileRecord> files,
                                            std::vector<ScanIssue> issues, const ScanProgressCallback& progress,
                                            std::optional<std::vector<FileReviewFolderSummary>> folder_summaries) {
    // Must come before the result is filled, because write_scan_report lists the first records as
    // the largest ones.
    sort_by_review_order(files);
    const auto count = static_cast<std::int64_t>(files.size());
    if (progress) {
        progress({.stage = QStringLiteral("Large file scan complete"),
                  .detail = base::group_digits(count) + QStringLiteral(" reviewable files"),
                  .done = count,
                  .total = count,
                  .phase = base::ProgressPhase::complete});
    }
    FileReviewerScanResult result;
    result.root = config.root;
    result.min_size = config.min_size;
    result.scanned_file_count = scanned_file_count;
    result.scanned_bytes = scanned_bytes;
    // Summaries passed in are used as they are, even when empty; otherwise they are computed from
    // `files`. Both aggregations read `files`, so they have to run before it is moved into the
    // result.
    result.folder_summaries =
        folder_summaries ? std::move(*folder_summaries) : aggregate_folders(config.root, files);
    result.category_summaries = aggregate_categories(files);
    result.reviewable_files = std::move(files);
    result.issues = std::move(issues);
    return result;
}

void write_scan_report(const FileReviewerScanResult& result, const std::optional<fs::path>& report_path) {
    if (!report_path) return;
    QStringList lines{QStringLiteral("File Reviewer Scan Summary"), QString(26, QLatin1Char('=')), QString(),
                      QStringLiteral("Root: ") + base::display_line(base::to_qstring(result.root)),
                      QStringLiteral("Minimum size: ") + base::group_digits(result.min_size) + QStringLiteral(" bytes"),
                      QStringLiteral("Files scanned: ") + base::group_digits(result.scanned_file_count),
                      QStringLiteral("Bytes scanned: ") + base::group_digits(result.scanned_bytes),
                      QStringLiteral("Reviewable files: ") +
                          base::group_digits(static_cast<std::int64_t>(result.reviewable_files.size())),
                      QStringLiteral("Issues: ") + base::group_digits(static_cast<std::int64_t>(result.issues.size())),
                      QString(), QStringLiteral("Largest files:")};
    // The file list stops at 100 entries, while the count above it covers all files and the issues
    // below are listed in full.
    const std::size_t shown = std::min<std::size_t>(result.reviewable_files.size(), 100);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& file = result.reviewable_files[i];
        lines << QStringLiteral("- ") + base::display_line(base::to_qstring(fs::path(file.path()))) + QStringLiteral(" | ") +
                     base::group_digits(file.size) + QStringLiteral(" bytes | ") + file.category +
                     QStringLiteral(" | ") + file.age_basis;
    }
    if (!result.issues.empty()) {
        lines << QString() << QStringLiteral("Issues:");
        for (const auto& issue : result.issues) {
            lines << QStringLiteral("- ") + base::display_line(base::to_qstring(issue.path)) + QStringLiteral(" | ") +
                         issue.code + QStringLiteral(" | ") + base::display_line(issue.reason);
        }
    }
    // A bare file name has no parent path, so there is no folder to create. A failure to create
    // one throws, and no report is written.
    if (report_path->has_parent_path()) fs::create_directories(report_path->parent_path());
    base::write_file_atomically(*report_path, QString(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
}

} // namespace quillmere::file_reviewer
