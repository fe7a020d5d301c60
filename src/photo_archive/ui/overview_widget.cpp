/*
 * Builds the summary cards with the heading, description and note around them, and rewrites these
 * texts as a preview starts, completes or is archived. Figures reach the cards by index, in the
 * order in which the specs created them. show_review() keeps copies of its inputs, so the
 * one-argument show_archive_completed() can later draw the finished archive without being given
 * the preview again. A left click on a card leaves the widget as section_selected() with that
 * card's title.
 */
#include "photo_archive/ui/overview_widget.h"

#include "base/number_format.h"
#include "photo_archive/app/overview_texts.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/palette.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillmere::photo_archive {
namespace {

// Marks a figure that is not known yet, so an empty card cannot be mistaken for one that counted
// 0.
const QString kNoValue = QStringLiteral("—");

QLabel* muted_label(const QString& text, QWidget* parent) {
    return shell::plain_label(text, {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true, .parent = parent});
}

} // namespace

PhotoArchiveSummaryCard::PhotoArchiveSummaryCard(const QString& title, const QString& icon, const QString& info,
                                                 QWidget* parent)
    : QFrame(parent), title_(title) {
    setObjectName(QStringLiteral("photoArchiveSummaryCard"));
    setCursor(Qt::PointingHandCursor);
    // Only the tooltip lowers the title, as in "Show photos in Files". title_ keeps its spelling
    // because clicked() sends it on and the window uses it as a filter name.
    setToolTip(QStringLiteral("Show ") + title.toLower() + QStringLiteral(" in Files"));
    setAccessibleName(QStringLiteral("Show ") + title + QStringLiteral(" files"));

    auto* icon_label = shell::plain_label(QString(), {.object_name = QStringLiteral("photoArchiveSummaryIcon"), .parent = this});
    icon_label->setPixmap(shell::lucide_pixmap(icon, QString::fromLatin1(shell::palette::SLATE), 16));
    icon_label->setAccessibleName(QString());
    auto* title_label = shell::plain_label(title, {.object_name = QStringLiteral("photoArchiveSummaryTitle"), .parent = this});
    value_ = shell::plain_label(kNoValue, {.object_name = QStringLiteral("photoArchiveSummaryValue"), .parent = this});
    detail_ = muted_label(QString(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(2);
    auto* title_row = new QHBoxLayout();
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(6);
    title_row->addWidget(icon_label);
    title_row->addWidget(title_label);
    title_row->addWidget(new shell::InfoIcon(info, this));
    title_row->addStretch(1);
    column->addLayout(title_row);
    column->addWidget(value_);
    column->addWidget(detail_);
}

void PhotoArchiveSummaryCard::clear_figures() {
    value_->setText(kNoValue);
    detail_->clear();
}

// The detail is replaced even when the new one is empty, so no text from an earlier preview stays
// beside a new number.
void PhotoArchiveSummaryCard::set_figures(std::int64_t value, const QString& detail) {
    value_->setText(base::group_digits(value));
    detail_->setText(detail);
}

// Acts on release, so a person can press, drag off the card and let go without choosing it. Qt
// keeps sending the release to the widget where the press began, even from outside, which is why
// the position is checked against rect().
void PhotoArchiveSummaryCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked(title_);
}

PhotoArchivePreviewOverview::PhotoArchivePreviewOverview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("photoArchivePreviewOverview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    heading_ = shell::plain_label(QStringLiteral("Preview your archive"),
                                  {.object_name = QStringLiteral("sectionTitle"), .parent = this});
    description_ = muted_label(QStringLiteral("Run a preview to see what will be archived."), this);
    note_ = muted_label(QString(), this);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const auto& specs = overview_card_specs();
    // Card i goes to row i / 2 and column i % 2: cards 0 and 1 fill the top row, 2 and 3 the next.
    // cards_ keeps the same index for show_cards().
    for (int i = 0; i < kOverviewCardCount; ++i) {
        auto* card = new PhotoArchiveSummaryCard(specs[i].title, specs[i].icon, specs[i].info, this);
        // One signal is connected straight to the other, so the title arrives at the window
        // unchanged.
        connect(card, &PhotoArchiveSummaryCard::clicked, this, &PhotoArchivePreviewOverview::section_selected);
        grid->addWidget(card, i / 2, i % 2);
        cards_[i] = card;
    }

    layout->addWidget(heading_);
    layout->addWidget(description_);
    layout->addLayout(grid);
    layout->addWidget(note_);
    layout->addStretch(1);
}

// Nothing but the index ties a figure to its card, so overview_card_figures() and
// overview_card_specs() must keep the same order. Otherwise a count would appear under another
// card's title.
void PhotoArchivePreviewOverview::show_cards(const PhotoArchivePreviewComposition& composition) {
    const auto figures = overview_card_figures(composition);
    for (int i = 0; i < kOverviewCardCount; ++i) cards_[i]->set_figures(figures[i].value, figures[i].detail);
}

// Draws its arguments without storing them. What show_review() remembered stays as it was, and a
// later show_archive_completed(outcome) still works from that.
void PhotoArchivePreviewOverview::show_preview(const ArchivePreview& preview,
                                               const PhotoArchivePreviewComposition& composition) {
    heading_->setText(QStringLiteral("Preview ready"));
    description_->setText(archive_overview_summary(preview, composition));
    show_cards(composition);
    note_->setText(QStringLiteral("Preview copies are held temporarily and added to your archive when you start it. "
                                  "Reclaim space once your archive is complete."));
}

// The outcome shapes the description and the note only. The cards go on showing the composition of
// the preview, not a count of what was copied.
void PhotoArchivePreviewOverview::show_archive_completed(const ArchivePreview& preview,
                                                         const PhotoArchivePreviewComposition& composition,
                                                         const ArchiveOutcome& outcome) {
    heading_->setText(QStringLiteral("Archive complete"));
    description_->setText(archive_completed_overview_summary(preview, composition, outcome));
    show_cards(composition);
    note_->setText(outcome.archive_mode == ArchiveMode::archive_and_reclaim
                       ? QStringLiteral("Copied Photos items were moved to Recently Deleted.")
                       : QStringLiteral("Your original Photos were left unchanged."));
}

// Resets what is visible and leaves inputs_ alone, so the review shown last is still remembered
// after this call.
void PhotoArchivePreviewOverview::clear_preview() {
    heading_->setText(QStringLiteral("Preview your archive"));
    description_->setText(QStringLiteral("A new preview is being prepared."));
    for (auto* card : cards_) card->clear_figures();
    note_->clear();
}

void PhotoArchivePreviewOverview::show_nothing_to_review() {
    clear_preview();
    // Has to follow clear_preview(), which has just put in the text for a preview being prepared.
    description_->setText(QStringLiteral("Run a preview to see what will be archived."));
}

// Takes copies first and then draws from them, so the screen and the remembered review agree and
// the caller's objects may go away afterwards.
void PhotoArchivePreviewOverview::show_review(const ArchivePreview& preview,
                                              const PhotoArchivePreviewComposition& composition) {
    inputs_ = Inputs{preview, composition};
    show_preview(inputs_->preview, inputs_->composition);
}

// Passes the remembered inputs to the three-argument version above. The result tells the caller
// whether anything was drawn.
bool PhotoArchivePreviewOverview::show_archive_completed(const ArchiveOutcome& outcome) {
    if (!inputs_) return false;
    show_archive_completed(inputs_->preview, inputs_->composition, outcome);
    return true;
}

} // namespace quillmere::photo_archive
