#pragma once

// The Overview tab of the Photos Archive window: a heading, a one-line summary, the Photos / Videos /
// Live Photos / RAW pairs cards and a note.
//
// How the window uses it: clear_preview() when a preview starts or is discarded, show_nothing_to_review()
// when one stopped; show_review() when a preview completed or a saved run was restored, with the preview and
// the composition read off the GUI thread (it keeps both); show_archive_completed(outcome) when an archive
// completed, which does nothing unless a review was shown before. A card click emits section_selected(title), which the window hands to the
// Files table as a filter before selecting the Files tab.

#include "photo_archive/app/overview_composition.h"
#include "photo_archive/engine/model.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class QLabel;

namespace quillmere::photo_archive {

class PhotoArchiveSummaryCard : public QFrame {
    Q_OBJECT

public:
    PhotoArchiveSummaryCard(const QString& title, const QString& icon, const QString& info, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    QLabel* value_label() const { return value_; }
    QLabel* detail_label() const { return detail_; }
    // "—" and no detail, until figures arrive.
    void clear_figures();
    void set_figures(std::int64_t value, const QString& detail);

Q_SIGNALS:
    void clicked(const QString& title);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    QLabel* value_;
    QLabel* detail_;
};

class PhotoArchivePreviewOverview : public QWidget {
    Q_OBJECT

public:
    explicit PhotoArchivePreviewOverview(QWidget* parent = nullptr);

    void show_preview(const ArchivePreview& preview, const PhotoArchivePreviewComposition& composition);
    void show_archive_completed(const ArchivePreview& preview, const PhotoArchivePreviewComposition& composition,
                                const ArchiveOutcome& outcome);
    void clear_preview();
    void show_nothing_to_review();

    // Remembers the preview with its composition and shows it.
    void show_review(const ArchivePreview& preview, const PhotoArchivePreviewComposition& composition);
    // Shows the completed archive over the remembered review; false (and nothing changes) without one.
    bool show_archive_completed(const ArchiveOutcome& outcome);

    QLabel* heading_label() const { return heading_; }
    QLabel* description_label() const { return description_; }
    QLabel* note_label() const { return note_; }
    const std::array<PhotoArchiveSummaryCard*, 4>& cards() const { return cards_; }

Q_SIGNALS:
    void section_selected(const QString& title);

private:
    struct Inputs {
        ArchivePreview preview;
        PhotoArchivePreviewComposition composition;
    };
    void show_cards(const PhotoArchivePreviewComposition& composition);

    QLabel* heading_;
    QLabel* description_;
    QLabel* note_;
    std::array<PhotoArchiveSummaryCard*, 4> cards_{};
    std::optional<Inputs> inputs_;
};

} // namespace quillmere::photo_archive
