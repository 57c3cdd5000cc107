/*
 * Builds the three settings tabs once, then keeps every control in step with the model: each model
 * change calls refresh, which rewrites all controls from the preferences and status. User actions
 * reach the model through changePreferences or direct model calls. While refresh runs, refreshing_
 * is set, so the signals raised by its own setters are dropped and a redraw never writes back. The
 * observer added in the constructor captures this and is removed in the destructor.
 */
#include "ui/SettingsForm.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace q7 {

namespace {

// A sized conversion, so the view needs no terminating null byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The group box takes ownership of the layout; an empty title gives a box with no heading.
QGroupBox* section(const QString& title, QLayout* layout) {
    auto* box = new QGroupBox(title);
    box->setLayout(layout);
    return box;
}

// Puts the entries "None" and then the endpoints in the picker, each standing
// for its identifier, and selects the stored one (none when it is not listed).
void fillEndpoints(QComboBox* picker, const std::vector<MIDIEndpoint>& endpoints, std::optional<std::int32_t> stored) {
    picker->clear();
    picker->addItem("None");
    for (const MIDIEndpoint& endpoint : endpoints) {
        picker->addItem(QString::fromStdString(endpoint.name), endpoint.id);
    }
    // With no stored identifier, the None entry at index 0 is chosen; an identifier not in the
    // list makes findData return -1, which leaves the picker with no current entry.
    int current = stored ? picker->findData(*stored) : 0;
    picker->setCurrentIndex(current);
}

} // namespace

QString SettingsForm::tickSuffix(std::int64_t ticks) { return ticks == 1 ? " tick" : " ticks"; }

SettingsForm::SettingsForm(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("settingsTabs");
    tabs->addTab(makeMIDITab(), QIcon::fromTheme("audio-card"), "MIDI");
    tabs->addTab(makeGeneralTab(), QIcon::fromTheme("preferences-system"), "General");
    tabs->addTab(makeTransferTab(), QIcon::fromTheme("network-transmit-receive"), "Transfer");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    setFixedSize(formWidth, formHeight);
    // Every property change redraws the whole form; refresh is then called once directly so the
    // controls start from the model.
    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    refresh();
}

SettingsForm::~SettingsForm() { model_->observation.removeObserver(observerToken_); }

QWidget* SettingsForm::makeMIDITab() {
    auto* routing = new QFormLayout;
    inputPicker_ = new QComboBox;
    inputPicker_->setObjectName("midiInput");
    outputPicker_ = new QComboBox;
    outputPicker_->setObjectName("midiOutput");
    turboLimitPicker_ = new QComboBox;
    turboLimitPicker_->setObjectName("turboLimit");
    // Entries follow the order of allTurboLimits: a picker index maps back through
    // allTurboLimits.at, while refresh selects by the enum's integer value, so the two orders must
    // agree.
    for (const auto limit : allTurboLimits) {
        turboLimitPicker_->addItem(limit == AppPreferences::TurboLimit::none ? QString("Automatic (Device Maximum)")
                                                                             : text(rawValue(limit)));
    }
    turboLimitPicker_->setToolTip("Automatic uses the speed reported by the Turbo device. Choose a multiplier to cap "
                                  "a manual Turbo negotiation. Changing this while Turbo is active immediately "
                                  "updates both the TM-1 and Linux send speed.");
    activeSpeed_ = new QLabel;
    activeSpeed_->setObjectName("activeSendSpeed");
    routing->addRow("MIDI Input", inputPicker_);
    routing->addRow("MIDI Output", outputPicker_);
    routing->addRow("Turbo Speed Limit", turboLimitPicker_);
    routing->addRow("Active Send Speed", activeSpeed_);

    refreshDevices_ = new QPushButton("Refresh MIDI Devices");
    refreshDevices_->setObjectName("refreshMIDIDevices");
    auto* devices = new QVBoxLayout;
    devices->addWidget(refreshDevices_);

    connect(inputPicker_, &QComboBox::activated, this, [this] { chooseEndpoint(inputPicker_, true); });
    connect(outputPicker_, &QComboBox::activated, this, [this] { chooseEndpoint(outputPicker_, false); });
    // The model stores the limit and, with Turbo active, tells the TM-1 and the output.
    connect(turboLimitPicker_, &QComboBox::activated, this, [this](int index) {
        // Dropped while refresh is rewriting the controls.
        if (!refreshing_) {
            model_->setTurboLimitFromUser(allTurboLimits.at(static_cast<std::size_t>(index)));
        }
    });
    // Asks the transport for a fresh endpoint list and hands it to the model; the pickers show it
    // once refresh next runs.
    connect(refreshDevices_, &QPushButton::clicked, this,
            [this] { model_->handleEndpointSnapshot(model_->transport()->endpointSnapshot()); });

    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(section("Routing", routing));
    layout->addWidget(section({}, devices));
    layout->addStretch(1);
    return tab;
}

QWidget* SettingsForm::makeGeneralTab() {
    reopenFiles_ = new QCheckBox("Reopen files at launch");
    reopenFiles_->setObjectName("reopenFiles");
    // clicked, unlike toggled, comes only from user action, so the setChecked calls in refresh do
    // not raise it.
    connect(reopenFiles_, &QCheckBox::clicked, this,
            [this](bool on) { changePreferences([&](AppPreferences& p) { p.reloadFiles = on; }); });
    auto* startup = new QVBoxLayout;
    startup->addWidget(reopenFiles_);
    // Never disabled: a capture can be started or stopped whatever runs.
    diagnosticCapture_ = new QPushButton;
    diagnosticCapture_->setObjectName("diagnosticCapture");
    connect(diagnosticCapture_, &QPushButton::clicked, this, [this] { model_->toggleDiagnosticCapture(); });
    captureStatus_ = new QLabel;
    captureStatus_->setObjectName("diagnosticCaptureStatus");
    QFont caption = captureStatus_->font();
    // The status is drawn at 85% of the label's point size, so 10 pt becomes 8.5 pt.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    captureStatus_->setFont(caption);
    captureStatus_->setStyleSheet("color: #e67e00;");
    auto* diagnostics = new QVBoxLayout;
    diagnostics->addWidget(diagnosticCapture_, 0, Qt::AlignLeft);
    diagnostics->addWidget(captureStatus_);

    auto* tab = new QWidget;
    generalLayout_ = new QVBoxLayout(tab);
    generalLayout_->addWidget(section("Startup", startup));
    generalLayout_->addWidget(section("Diagnostics", diagnostics));
    generalLayout_->addStretch(1);
    return tab;
}

QWidget* SettingsForm::makeTransferTab() {
    // Makes a check box bound by member pointer to one bool field of AppPreferences, so each box
    // writes only its own field.
    const auto toggle = [this](const char* label, const char* name, bool AppPreferences::*field) {
        auto* box = new QCheckBox(label);
        box->setObjectName(name);
        connect(box, &QCheckBox::clicked, this,
                [this, field](bool on) { changePreferences([&](AppPreferences& p) { p.*field = on; }); });
        return box;
    };
    handshake_ = toggle("SDS handshake", "sdsHandshake", &AppPreferences::useHandshake);
    mdsHandshake_ = toggle("MDS handshake (confirm machine storage)", "mdsHandshake", &AppPreferences::useMDSHandshake);
    mdsHandshake_->setToolTip("Off sends saved machine files sequentially with the inter-message delay, without "
                              "waiting for replies. On requires a MIDI return input and waits for Machinedrum to "
                              "confirm every packet and stored machine.");
    extendedSDS_ = toggle("Use Extended SDS", "extendedSDS", &AppPreferences::useExtendedSDS);
    sps1UWName_ = toggle("Send SPS-1UW name", "sps1UWName", &AppPreferences::sendSPS1UWName);

    deviceNumber_ = new QSpinBox;
    deviceNumber_->setObjectName("deviceNumber");
    deviceNumber_->setRange(0, 127);
    deviceNumber_->setPrefix("Device number: ");
    // valueChanged also fires on the setValue calls in refresh; changePreferences drops those
    // while refreshing_ is set.
    connect(deviceNumber_, &QSpinBox::valueChanged, this, [this](int value) {
        // Any integer is clamped to the byte the record holds.
        changePreferences([&](AppPreferences& p) { p.deviceNumber = static_cast<std::uint8_t>(std::clamp(value, 0, 255)); });
    });
    delay_ = new QSpinBox;
    delay_->setObjectName("interMessageDelay");
    // This range matches the clamp that refresh applies to delayTicks.
    delay_->setRange(0, 120);
    delay_->setPrefix("Inter-message delay: ");
    // The suffix is left alone here and is set in refresh from the shown value.
    connect(delay_, &QSpinBox::valueChanged, this,
            [this](int value) { changePreferences([&](AppPreferences& p) { p.delayTicks = value; }); });

    auto* transfer = new QVBoxLayout;
    for (QWidget* control : std::initializer_list<QWidget*>{handshake_, mdsHandshake_, extendedSDS_, sps1UWName_,
                                                            deviceNumber_, delay_}) {
        transfer->addWidget(control);
    }
    receiveFormat_ = new QComboBox;
    receiveFormat_->setObjectName("receiveFormat");
    // As with the turbo limit, the picker index and the format's enum value must line up, since
    // refresh selects by static_cast<int>(receiveFormat).
    for (const auto format : allReceiveFormats) {
        receiveFormat_->addItem(text(displayName(format)));
    }
    connect(receiveFormat_, &QComboBox::activated, this, [this](int index) {
        changePreferences(
            [&](AppPreferences& p) { p.receiveFormat = allReceiveFormats.at(static_cast<std::size_t>(index)); });
    });
    auto* receiving = new QFormLayout;
    receiving->addRow("Save received as", receiveFormat_);

    transferTab_ = new QWidget;
    auto* layout = new QVBoxLayout(transferTab_);
    layout->addWidget(section("Transfer", transfer));
    layout->addWidget(section("Receiving", receiving));
    layout->addStretch(1);
    return transferTab_;
}

template <typename Change>
void SettingsForm::changePreferences(Change change) {
    if (refreshing_) {
        return; // a redraw, not the user
    }
    AppPreferences preferences = model_->preferences();
    change(preferences);
    model_->preferences.set(preferences);
}

void SettingsForm::chooseEndpoint(QComboBox* picker, bool input) {
    const QVariant data = picker->currentData();
    // The None entry carries no data and so maps to nullopt; every endpoint entry carries its id.
    const std::optional<std::int32_t> id = data.isValid() ? std::optional(data.toInt()) : std::nullopt;
    // Writes to the input or the output identifier through a reference to the chosen member.
    changePreferences([&](AppPreferences& p) { (input ? p.inputEndpointID : p.outputEndpointID) = id; });
}

void SettingsForm::refresh() {
    // Stays set for the whole redraw, so every signal raised by the setters below is ignored by
    // changePreferences and the turbo handler.
    refreshing_ = true;
    const AppPreferences& preferences = model_->preferences();
    const bool locked = model_->configurationLocked();
    // Each refill clears the picker and adds the current endpoints again, then reselects the
    // stored choice.
    fillEndpoints(inputPicker_, model_->endpoints().inputs, preferences.inputEndpointID);
    fillEndpoints(outputPicker_, model_->endpoints().outputs, preferences.outputEndpointID);
    turboLimitPicker_->setCurrentIndex(static_cast<int>(preferences.turboLimit));
    activeSpeed_->setText(QString::fromStdString(model_->turboStatus()));
    reopenFiles_->setChecked(preferences.reloadFiles);
    // The capture button's text and the status line's visibility both follow whether the tracing
    // transport is recording.
    const bool recording = model_->tracingTransport()->isRecording();
    diagnosticCapture_->setText(recording ? "Stop Diagnostic Capture" : "Start Diagnostic Capture…");
    captureStatus_->setText(QString::fromStdString(model_->diagnosticCaptureStatus()));
    captureStatus_->setVisible(recording);
    handshake_->setChecked(preferences.useHandshake);
    mdsHandshake_->setChecked(preferences.useMDSHandshake);
    extendedSDS_->setChecked(preferences.useExtendedSDS);
    sps1UWName_->setChecked(preferences.sendSPS1UWName);
    deviceNumber_->setValue(preferences.deviceNumber);
    // Stored ticks outside 0 to 120 are shown clamped, so 500 shows as 120; because refreshing_ is
    // set, the clamped value is not written back.
    delay_->setValue(static_cast<int>(std::clamp<std::int64_t>(preferences.delayTicks, 0, 120)));
    // The suffix follows the shown value, so 1 reads "Inter-message delay: 1 tick" and 2 reads "…
    // 2 ticks".
    delay_->setSuffix(tickSuffix(delay_->value()));
    receiveFormat_->setCurrentIndex(static_cast<int>(preferences.receiveFormat));
    // Disabling transferTab_ disables every control on that tab at once.
    for (QWidget* control : std::initializer_list<QWidget*>{inputPicker_, outputPicker_, turboLimitPicker_,
                                                            refreshDevices_, reopenFiles_, transferTab_}) {
        control->setEnabled(!locked);
    }
    refreshing_ = false;
}

} // namespace q7
