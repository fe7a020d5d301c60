/*
 * Builds the archive setup form and converts between its controls and an ArchiveRequest. Combo box
 * items carry the text() form of an enum value as data: request() parses that text and restore()
 * searches for it, so the visible labels play no part in the conversion. Edits to the date,
 * destination and combo boxes leave through one shared slot as changed(), and so do the changes
 * made by reset() and restore(). The destination stays in its field as typed; destination_path()
 * trims and expands it, while request() takes whatever path its caller hands over.
 */
#include "photo_archive/ui/setup_form.h"

#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/palette.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/status_widgets.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

namespace quillmere::photo_archive {
namespace {

constexpr int kCalendarButtonWidth = 40;

// Gives popup rows a minimum height of 36: a row hinted at 24 becomes 36, and one hinted at 44
// because of a larger font stays 44.
class TallRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 36));
        return size;
    }
};

// Item order matters: the first item added to an empty combo box becomes current, and reset()
// returns to index 0, so the first entry is the default.
template <class Value>
void add_items(QComboBox* box, std::initializer_list<std::pair<const char*, Value>> items) {
    for (const auto& [label, value] : items) box->addItem(QString::fromUtf8(label), text(value));
}

// Selects the item whose data is the value; none: nothing changes.
void select_value(QComboBox* box, const QString& value) {
    const int index = box->findData(value);
    // findData() gives -1 when nothing matches, and setting that index would clear the selection,
    // leaving current_value() to return an empty string.
    if (index >= 0) box->setCurrentIndex(index);
}

QString current_value(const QComboBox* box) {
    return box->currentData().toString();
}

} // namespace

PhotoArchiveDateEdit::PhotoArchiveDateEdit(QWidget* parent) : QDateEdit(parent) {
    setObjectName(QStringLiteral("photoArchiveDate"));
    setCalendarPopup(true);
    // Switching the popup on brings the buttons back; they go after it.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setDisplayFormat(QStringLiteral("dd MMM yyyy"));
    // Without this the field would start at Qt's own default date in the year 2000.
    setDate(QDate::currentDate());
    // The button is a child laid over the field and belongs to no layout, so place_button() has to
    // position it here and again after each resize.
    calendar_button_ = new QToolButton(this);
    calendar_button_->setObjectName(QStringLiteral("photoArchiveDateCalendarButton"));
    calendar_button_->setIcon(shell::lucide_icon(QStringLiteral("calendar"), std::nullopt, 20));
    calendar_button_->setIconSize(QSize(20, 20));
    calendar_button_->setToolTip(QStringLiteral("Choose archive cutoff date"));
    calendar_button_->setCursor(Qt::PointingHandCursor);
    connect(calendar_button_, &QToolButton::clicked, this, shell::guarded_slot([this] { open_calendar(); }));
    place_button();
}

void PhotoArchiveDateEdit::resizeEvent(QResizeEvent* event) {
    QDateEdit::resizeEvent(event);
    place_button();
}

void PhotoArchiveDateEdit::place_button() {
    // Keeps the button at the right edge over the full height: at width 200 it starts at x = 160.
    // In a field narrower than the button, x stays at 0 instead of going negative.
    calendar_button_->setGeometry(std::max(0, width() - kCalendarButtonWidth), 0, kCalendarButtonWidth, height());
}

void PhotoArchiveDateEdit::open_calendar() {
    QCalendarWidget* calendar = calendarWidget();
    // Qt returns null when the calendar popup is off or the display format has no date section.
    if (calendar == nullptr) return;
    // The connection is made on the first opening only; connecting at each opening would run the
    // slot several times per click. This relies on the field keeping the same calendar widget.
    if (!calendar_connected_) {
        calendar_connected_ = true;
        connect(calendar, &QCalendarWidget::clicked, this, shell::guarded_slot([this, calendar](const QDate& date) {
                    setDate(date);
                    calendar->hide();
                }));
    }
    // The flags come first: they turn the calendar into a top-level window, so move() takes screen
    // coordinates, and changing them hides the widget, so show() has to follow.
    calendar->setWindowFlags(Qt::Popup);
    calendar->move(mapToGlobal(rect().bottomLeft()));
    calendar->show();
    calendar->activateWindow();
}

PhotoArchiveComboBox::PhotoArchiveComboBox(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("photoArchivePicker"));
    view()->setObjectName(QStringLiteral("photoArchivePickerPopup"));  // its look is in the stylesheet
    setItemDelegate(new TallRowDelegate(this));
}

// The base call opens and sizes the popup, so the adjustments come after it. The list is at least
// as wide as the box: with a box of 180 and a widest row of 200 it becomes 232.
void PhotoArchiveComboBox::showPopup() {
    QComboBox::showPopup();
    QAbstractItemView* list = view();
    const int width = std::max(this->width(), list->sizeHintForColumn(0) + 32);
    list->setFixedWidth(width);
    // Resizes and moves the popup only if the list sits in a window of its own; otherwise this
    // would act on the window that holds the form. The popup goes below the box, so it doesn't
    // cover the current value.
    if (QWidget* popup = list->window(); popup != nullptr && popup != window()) {
        popup->setFixedWidth(width);
        popup->move(mapToGlobal(rect().bottomLeft()));
    }
}

void PhotoArchiveComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Leaves out the style's own arrow, which would otherwise show together with the chevron
    // painted below.
    option.subControls &= ~QStyle::SC_ComboBoxArrow;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(shell::palette::CHEVRON));
    // The chevron is a filled triangle, 10 wide and 6 high. In a box of 200 by 35 the centre is
    // (179, 17), since the height is halved as an integer, and the corners are (174, 14), (184,
    // 14) and (179, 20).
    const QPointF centre(width() - 21, height() / 2);
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(-5, -3));
    chevron.lineTo(centre + QPointF(5, -3));
    chevron.lineTo(centre + QPointF(0, 3));
    chevron.closeSubpath();
    painter.drawPath(chevron);
}

// Adding the row hands the label and control to the form's parent widget, which is why both can be
// created without a parent.
void add_form_row(QFormLayout* form, const QString& title, const QString& description, QWidget* control) {
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(shell::plain_label(title));
    row->addWidget(new shell::InfoIcon(description));
    row->addStretch(1);
    // Controls that named themselves, as the date field and combo boxes do, keep their name;
    // replacing it would break stylesheet rules that select by it.
    if (control->objectName().isEmpty()) control->setObjectName(QStringLiteral("photoArchivePicker"));
    control->setMinimumHeight(35);
    form->addRow(label, control);
}

PhotoArchiveSetupForm::PhotoArchiveSetupForm(QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    archive_mode_ = new PhotoArchiveComboBox;
    // Copying comes first, so a new or reset form never starts with reclaiming selected.
    add_items(archive_mode_, {std::pair{"Copy to archive", ArchiveMode::copy_only},
                              std::pair{"Archive and reclaim", ArchiveMode::archive_and_reclaim}});
    edit_policy_ = new PhotoArchiveComboBox;
    add_items(edit_policy_, {std::pair{"Originals and edits (recommended)", EditPolicy::include_current_edits},
                             std::pair{"Originals only", EditPolicy::originals_only}});
    media_policy_ = new PhotoArchiveComboBox;
    add_items(media_policy_, {std::pair{"All photos and videos", MediaPolicy::photos_and_videos},
                              std::pair{"Photos", MediaPolicy::photos_only},
                              std::pair{"Standalone videos", MediaPolicy::videos_only}});
    cutoff_ = new PhotoArchiveDateEdit;

    add_form_row(form, QStringLiteral("Archive type"),
                 QStringLiteral("Copy to archive verifies a destination copy and leaves Photos untouched. Archive and "
                                "reclaim moves items to Recently Deleted only after their files are copied successfully."),
                 archive_mode_);
    add_form_row(form, QStringLiteral("Archive\ncontent"),
                 QStringLiteral("Originals and edits preserves current Photos adjustments, filters, markup, and "
                                "sketches. Originals only omits those edits from the archive."),
                 edit_policy_);
    add_form_row(form, QStringLiteral("Media type"),
                 QStringLiteral("Choose what to archive: all photos and videos, photos only (including Live Photos and "
                                "RAW+JPEG pairs), or standalone videos. All files that belong to a selected item are "
                                "copied together."),
                 media_policy_);
    add_form_row(form, QStringLiteral("Archive on or\nbefore"),
                 QStringLiteral("Archive assets created on or before this date."), cutoff_);

    destination_picker_ = new shell::PathPickerRow(QStringLiteral("Archive destination (required to preview archive)"),
                                                   QStringLiteral("Choose archive destination"));
    destination_picker_->set_placeholder(QStringLiteral("Choose when you are ready to archive"));
    form->addRow(destination_picker_);

    // Connected after the boxes are filled and the date is set, so building the form doesn't emit
    // changed().
    const auto notify = shell::guarded_slot([this] { Q_EMIT changed(); });
    connect(cutoff_, &QDateEdit::dateChanged, this, notify);
    connect(destination(), &QLineEdit::textChanged, this, notify);
    for (QComboBox* box : {static_cast<QComboBox*>(archive_mode_), static_cast<QComboBox*>(edit_policy_),
                           static_cast<QComboBox*>(media_policy_)}) {
        connect(box, &QComboBox::currentIndexChanged, this, notify);
    }
}

QLineEdit* PhotoArchiveSetupForm::destination() const {
    return destination_picker_->picker()->input();
}

// Blank or whitespace-only text gives no path. With a home of /Users/me, "~/Archive" becomes
// /Users/me/Archive, because mid(1) keeps the slash; "~other/x" is left as it is. Whether the
// folder exists isn't checked here.
std::optional<std::filesystem::path> PhotoArchiveSetupForm::destination_path() const {
    QString value = destination()->text().trimmed();
    if (value.isEmpty()) return std::nullopt;
    if (value == QLatin1String("~")) value = QDir::homePath();
    else if (value.startsWith(QLatin1String("~/"))) value = QDir::homePath() + value.mid(1);
    return base::to_path(value);
}

ArchiveRequest PhotoArchiveSetupForm::request(std::optional<std::filesystem::path> destination) const {
    return {.cutoff = cutoff_->date(),
            .destination = std::move(destination),
            .media_policy = parse_media_policy(current_value(media_policy_)),
            .edit_policy = parse_edit_policy(current_value(edit_policy_)),
            .archive_mode = parse_archive_mode(current_value(archive_mode_))};
}

// Takes today's date at the moment of the call, so a form left open past midnight gets the new
// day. Only controls whose value differs emit changed(), so a form already at its defaults emits
// nothing.
void PhotoArchiveSetupForm::reset() {
    cutoff_->setDate(QDate::currentDate());
    destination()->clear();
    for (QComboBox* box : {static_cast<QComboBox*>(archive_mode_), static_cast<QComboBox*>(edit_policy_),
                           static_cast<QComboBox*>(media_policy_)}) {
        box->setCurrentIndex(0);
    }
}

// Controls are set one after another, so a slot called directly by changed() can read a
// half-restored form, such as the new cutoff with the old destination. A request without a
// destination empties the field.
void PhotoArchiveSetupForm::restore(const ArchiveRequest& request) {
    cutoff_->setDate(request.cutoff);
    destination()->setText(request.destination ? base::to_qstring(*request.destination) : QString());
    select_value(media_policy_, text(request.media_policy));
    select_value(archive_mode_, text(request.archive_mode));
    select_value(edit_policy_, text(request.edit_policy));
}

// Locking blocks the person's input only: reset() and restore() still work on a locked form and
// still emit changed(). Disabling the picker row disables the widgets inside it too.
void PhotoArchiveSetupForm::set_locked(bool locked) {
    for (QWidget* control : {static_cast<QWidget*>(cutoff_), static_cast<QWidget*>(destination_picker_),
                             static_cast<QWidget*>(media_policy_), static_cast<QWidget*>(archive_mode_),
                             static_cast<QWidget*>(edit_policy_)}) {
        control->setEnabled(!locked);
    }
}

} // namespace quillmere::photo_archive
