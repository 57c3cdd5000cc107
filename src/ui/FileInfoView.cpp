/*
 * Builds the panel's two group boxes once, keeps pointers to their controls, and redraws every
 * control from the shared AppModel after each model change. Input flows the other way: picker
 * choices, the SDS and DigiPRO clicks, the Turbo button and a committed sample position each call
 * an AppModel method, and the model's next notification brings the redraw. refresh() reads the
 * configuration lock once and hands it to the audio half and the transfer half. The observer added
 * in the constructor captures this and is removed in the destructor.
 */
#include "ui/FileInfoView.hpp"

#include "ui/LineLimitedLabel.hpp"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace q7 {

namespace {

constexpr int audioControlWidth = 104;
constexpr int transferBoxWidth = 236;
constexpr int boxContentMinimumHeight = 76;
// Lines of file info the label may show. Its maximum height is this many caption line spacings,
// but never less than boxContentMinimumHeight.
constexpr int infoTextLines = 4;
// Side of the Turbo indicator and of the busy spinner; the painted pixmap is twice this side.
constexpr int indicatorSize = 13;

// Chosen by whether exactly one item is selected, not by whether the SDS button is enabled.
const char* const sdsHelpForOne =
    "Create a reusable SDS SysEx item using the current sample, loop, channel, and SDS settings.";
const char* const sdsHelpOtherwise = "Select one audio file at a time to create an SDS SysEx file.";

// Converts with the view's explicit length, so a view that is not null-terminated is read
// correctly.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The Turbo indicator when no theme icon is found: a circle, with a bolt
// inside while a speed above x1 is active.
QIcon paintedTurboIcon(bool boltInside, const QColor& colour) {
    // The pixmap is twice the indicator's size and the painter is scaled by 2, so shapes are given
    // in indicator units but drawn at double resolution; refreshTransferControls asks the icon for
    // an indicatorSize pixmap.
    QPixmap pixmap(2 * indicatorSize, 2 * indicatorSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    // A one-unit inset keeps the 1.2-wide outline inside the square: the circle spans 1 to 12 of
    // the 13 units.
    const QRectF circle(1, 1, indicatorSize - 2, indicatorSize - 2);
    // Without the bolt the circle is only outlined in the colour; with it, the circle is filled
    // and the bolt is drawn over it in white.
    if (!boltInside) {
        painter.setPen(QPen(colour, 1.2));
        painter.drawEllipse(circle);
        return QIcon(pixmap);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(circle);
    QPainterPath bolt;
    bolt.moveTo(7.4, 2.6);
    bolt.lineTo(3.9, 7.2);
    bolt.lineTo(6.3, 7.2);
    bolt.lineTo(5.6, 10.4);
    bolt.lineTo(9.1, 5.8);
    bolt.lineTo(6.7, 5.8);
    bolt.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(bolt);
    return QIcon(pixmap);
}

// Busy during a passive detection or in either waiting state of the negotiation; while busy, the
// spinner replaces the indicator.
bool isTurboBusy(const AppModel& model) {
    using Kind = TurboNegotiation::State::Kind;
    const Kind kind = model.turboState().kind;
    return model.isTurboDetecting() || kind == Kind::waitingForResponse || kind == Kind::waitingForLimitTransmission;
}

// Active at a negotiated speed code of 2 (x2) or more.
bool isTurboFast(const AppModel& model) {
    const TurboNegotiation::State& state = model.turboState();
    return state.kind == TurboNegotiation::State::Kind::active && state.negotiated >= TurboSpeed::x2;
}

// Index of mode within modes. A mode missing from the array gives count, one past the last entry.
template <typename Mode, std::size_t count>
int pickerIndex(const std::array<Mode, count>& modes, Mode mode) {
    return static_cast<int>(std::distance(modes.begin(), std::find(modes.begin(), modes.end(), mode)));
}

} // namespace

// Both boxes are built before the observer is added and refresh() runs, since refresh touches
// every control pointer the builders set.
FileInfoView::FileInfoView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("fileInfo");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(makeFileInfoBox(), 1, Qt::AlignTop);
    layout->addWidget(makeTransferBox(), 0, Qt::AlignTop);
    // Any property change redraws the whole panel; which property changed is not looked at.
    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    refresh();
}

FileInfoView::~FileInfoView() { model_->observation.removeObserver(observerToken_); }

QWidget* FileInfoView::makeFileInfoBox() {
    auto* box = new QGroupBox("File Info", this);
    box->setObjectName("fileInfoBox");
    auto* row = new QHBoxLayout(box);
    row->setSpacing(12);

    // The caption is 90% of the default size. The label is at least boxContentMinimumHeight tall
    // and at most four caption lines or that minimum, whichever is larger; a line spacing of 15
    // gives 60, so the maximum stays 76.
    infoText_ = new LineLimitedLabel(infoTextLines, box);
    infoText_->setObjectName("fileInfoText");
    QFont caption = infoText_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    infoText_->setFont(caption);
    const int lines = infoTextLines * QFontMetrics(caption).lineSpacing();
    infoText_->setMinimumHeight(boxContentMinimumHeight);
    infoText_->setMaximumHeight(std::max(lines, boxContentMinimumHeight));
    row->addWidget(infoText_, 1, Qt::AlignTop);

    audioDivider_ = new QFrame(box);
    audioDivider_->setFrameShape(QFrame::VLine);
    audioDivider_->setFrameShadow(QFrame::Sunken);
    row->addWidget(audioDivider_);

    audioSettings_ = new QWidget(box);
    audioSettings_->setObjectName("audioSettings");
    auto* grid = new QGridLayout(audioSettings_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);

    loopPicker_ = new QComboBox(audioSettings_);
    loopPicker_->setObjectName("loopMode");
    loopPicker_->setAccessibleName("Loop mode");
    // Entries follow the order of allTransferItemLoopModes, so a combo index maps straight back
    // into that array in the handler below and in pickerIndex.
    for (const TransferItem::LoopMode mode : allTransferItemLoopModes) {
        loopPicker_->addItem(qt(rawValue(mode)));
    }
    // activated is emitted only for a user's choice, not for setCurrentIndex in refresh(), so a
    // redraw never writes back to the model.
    connect(loopPicker_, &QComboBox::activated, this, [this](int index) {
        model_->updateSelectedLoopMode(allTransferItemLoopModes.at(static_cast<std::size_t>(index)));
    });

    channelPicker_ = new QComboBox(audioSettings_);
    channelPicker_->setObjectName("audioChannel");
    channelPicker_->setAccessibleName("Audio channel");
    for (const TransferItem::StereoMode mode : allTransferItemStereoModes) {
        channelPicker_->addItem(qt(rawValue(mode)));
    }
    connect(channelPicker_, &QComboBox::activated, this, [this](int index) {
        model_->updateSelectedStereoMode(allTransferItemStereoModes.at(static_cast<std::size_t>(index)));
    });

    sdsButton_ = new QPushButton("SDS", audioSettings_);
    sdsButton_->setObjectName("createSDS");
    // Each button only asks the model to convert the current selection; whether it is enabled is
    // decided in refreshAudioControls.
    connect(sdsButton_, &QPushButton::clicked, this, [this] { model_->convertSelectedToSDS(); });
    digiPROButton_ = new QPushButton("DigiPRO", audioSettings_);
    digiPROButton_->setObjectName("createDigiPRO");
    connect(digiPROButton_, &QPushButton::clicked, this, [this] { model_->convertSelectedToDigiPRO(); });

    // One fixed width for all four controls keeps the two grid columns aligned.
    for (QWidget* control : std::initializer_list<QWidget*>{loopPicker_, channelPicker_, sdsButton_, digiPROButton_}) {
        control->setFixedWidth(audioControlWidth);
    }
    // Pickers go in column 0 and file creation in column 1: loop beside SDS, channel beside
    // DigiPRO.
    grid->addWidget(loopPicker_, 0, 0);
    grid->addWidget(sdsButton_, 0, 1);
    grid->addWidget(channelPicker_, 1, 0);
    grid->addWidget(digiPROButton_, 1, 1);
    row->addWidget(audioSettings_, 0, Qt::AlignVCenter);
    return box;
}

QWidget* FileInfoView::makeTransferBox() {
    auto* box = new QGroupBox("Transfer", this);
    box->setObjectName("transferBox");
    box->setFixedWidth(transferBoxWidth);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(13);

    auto* positionRow = new QHBoxLayout;
    positionRow->setSpacing(8);
    auto* label = new QLabel("Sample Position", box);
    samplePositionField_ = new QLineEdit(box);
    samplePositionField_->setObjectName("samplePosition");
    samplePositionField_->setAccessibleName("Sample Position");
    samplePositionField_->setPlaceholderText("0");
    samplePositionField_->setFixedWidth(72);
    samplePositionField_->setAlignment(Qt::AlignRight);
    label->setBuddy(samplePositionField_);
    // editingFinished comes on Return or loss of focus, not on each keystroke, so a half-typed
    // number is not committed.
    connect(samplePositionField_, &QLineEdit::editingFinished, this, &FileInfoView::commitSamplePosition);
    positionRow->addWidget(label);
    positionRow->addSpacing(4);
    positionRow->addStretch(1);
    positionRow->addWidget(samplePositionField_);
    column->addLayout(positionRow);

    column->addWidget(makeTurboButton(box));
    column->addStretch(1);
    box->setMinimumHeight(boxContentMinimumHeight);
    return box;
}

// A borderless button whose whole rectangle reacts: the indicator, "Turbo",
// and the current speed at the right.
QPushButton* FileInfoView::makeTurboButton(QWidget* parent) {
    turboButton_ = new QPushButton(parent);
    turboButton_->setObjectName("turboButton");
    turboButton_->setAccessibleName("Turbo");
    turboButton_->setFlat(true);
    auto* row = new QHBoxLayout(turboButton_);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(7);
    turboIcon_ = new QLabel(turboButton_);
    turboIcon_->setObjectName("turboIndicator");
    turboIcon_->setFixedSize(indicatorSize, indicatorSize);
    turboBusy_ = new QProgressBar(turboButton_);
    turboBusy_->setObjectName("turboBusy");
    // A 0 to 0 range makes the bar an indeterminate busy indicator.
    turboBusy_->setRange(0, 0);
    turboBusy_->setTextVisible(false);
    turboBusy_->setFixedSize(indicatorSize, indicatorSize);
    auto* title = new QLabel("Turbo", turboButton_);
    turboStatus_ = new QLabel(turboButton_);
    turboStatus_->setObjectName("turboStatus");
    // The speed text takes the placeholder colour to read as secondary.
    QPalette secondary = turboStatus_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    turboStatus_->setPalette(secondary);
    // The children let the mouse through, so a click anywhere on the row reaches the button.
    for (QWidget* part : std::initializer_list<QWidget*>{turboIcon_, turboBusy_, title, turboStatus_}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(turboIcon_);
    row->addWidget(turboBusy_);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(turboStatus_);
    // A click only asks the model to negotiate; the busy spinner shows while the model reports a
    // waiting state.
    connect(turboButton_, &QPushButton::clicked, this, [this] { model_->negotiateTurbo(); });
    return turboButton_;
}

void FileInfoView::refresh() {
    // The lock is read once and passed to both halves, so they agree within one redraw.
    const bool locked = model_->configurationLocked();
    infoText_->setFullText(QString::fromStdString(model_->fileInfoText()));
    QPalette palette = infoText_->palette();
    // With nothing selected, the info text takes the placeholder colour from this panel's palette
    // rather than the label's own.
    palette.setColor(QPalette::WindowText, QWidget::palette().color(model_->selection().empty()
                                                                        ? QPalette::PlaceholderText
                                                                        : QPalette::WindowText));
    infoText_->setPalette(palette);
    refreshAudioControls(locked);
    refreshTransferControls(locked);
}

void FileInfoView::refreshAudioControls(bool locked) {
    // The divider and the settings appear only when the model names an item whose audio settings
    // apply.
    const TransferItem* audio = model_->selectedAudioSettingsItem();
    audioDivider_->setVisible(audio != nullptr);
    audioSettings_->setVisible(audio != nullptr);
    audioSettings_->setEnabled(!locked);
    // With no such item, the pickers fall back to file and mix, so their indexes stay set while
    // hidden.
    loopPicker_->setCurrentIndex(
        pickerIndex(allTransferItemLoopModes, audio ? audio->loopMode : TransferItem::LoopMode::file));
    channelPicker_->setCurrentIndex(
        pickerIndex(allTransferItemStereoModes, audio ? audio->stereoMode : TransferItem::StereoMode::mix));

    // SDS needs exactly one selected item carrying an audio sample, and no lock. DigiPRO's rule
    // and help text both come from the model; the help serves as tooltip and as accessible
    // description.
    const TransferItem* single = model_->selectedItem();
    sdsButton_->setEnabled(!locked && single && single->audioSample);
    sdsButton_->setToolTip(model_->selection().size() == 1 ? sdsHelpForOne : sdsHelpOtherwise);
    digiPROButton_->setEnabled(model_->canConvertSelectionToDigiPRO());
    const QString help = QString::fromStdString(model_->digiPROConversionHelp());
    digiPROButton_->setToolTip(help);
    digiPROButton_->setAccessibleDescription(help);
}

void FileInfoView::refreshTransferControls(bool locked) {
    // A draft the user is typing stays until it is committed.
    if (!samplePositionField_->isModified()) {
        // Shown in the user's number format; 12345 may read "12,345", and commitSamplePosition
        // parses it back with the same locale.
        samplePositionField_->setText(QLocale().toString(static_cast<qlonglong>(model_->samplePosition())));
    }
    samplePositionField_->setEnabled(!locked);

    // The spinner and the indicator take turns, so exactly one of them is visible.
    const bool busy = isTurboBusy(*model_);
    turboBusy_->setVisible(busy);
    turboIcon_->setVisible(!busy);
    const bool fast = isTurboFast(*model_);
    // At x2 or above, the indicator takes the highlight colour and the theme's weather-storm icon,
    // falling back to the painted bolt. Otherwise it is the painted outline in the text colour.
    const QColor colour = fast ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    const QIcon icon = fast ? QIcon::fromTheme("weather-storm", paintedTurboIcon(true, colour))
                            : paintedTurboIcon(false, colour);
    turboIcon_->setPixmap(icon.pixmap(indicatorSize, indicatorSize));
    turboIcon_->setProperty("turboActive", fast);
    turboStatus_->setText(QString::fromStdString(model_->turboStatus()));
    // Turbo also needs an output endpoint chosen in the preferences.
    turboButton_->setEnabled(model_->preferences().outputEndpointID.has_value() && !locked);
    turboButton_->setToolTip(busy ? "Waiting for a TM-1 Turbo response" : "Negotiate Turbo MIDI speed");
}

// A committed entry in the user's number format; the model clamps it. An
// entry that is no number leaves the position as it was.
void FileInfoView::commitSamplePosition() {
    bool parsed = false;
    // Surrounding spaces are trimmed. Text such as "12a" fails the locale parse and leaves parsed
    // false.
    const qlonglong value = QLocale().toLongLong(samplePositionField_->text().trimmed(), &parsed);
    // Cleared before the model is set, so the redraw that the change brings may overwrite the
    // field again.
    samplePositionField_->setModified(false);
    if (parsed) {
        model_->samplePosition.set(value);
    }
    // Rewrites the field from the model, so a clamped or refused entry shows the value actually
    // kept; "abc" brings back the previous position.
    samplePositionField_->setText(QLocale().toString(static_cast<qlonglong>(model_->samplePosition())));
}

} // namespace q7
