// Loading, saving and the actions of the settings dialog.
#include "form_settingsgui.h"

#include "appconfig.h"
#include "appstyle.h"
#include "dialogs.h"
#include "sessionoptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCursor>

namespace {
using namespace AppConfig::Keys;
constexpr const AppConfig::Key* soundEnableKeys[]
    = { &SoundEnableUserGoOnline, &SoundEnableUserGoOffline, &SoundEnableFileSendFinished,
          &SoundEnableFileReciveIncoming, &SoundEnableFileReciveFinished, &SoundEnableNewChatMessage };
constexpr const AppConfig::Key* soundFileKeys[]
    = { &SoundFileUserGoOnline, &SoundFileUserGoOffline, &SoundFileFileSendFinished,
          &SoundFileFileReciveIncoming, &SoundFileFileReciveFinished, &SoundFileNewChatMessage };

// The item whose text is exactly `text` becomes current; none when there is no such item.
void selectExactly(QComboBox* combo, const QString& text)
{
    combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QString currentItemText(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? QString() : combo->currentText();
}

// The bounds first, so that the stored value is held to them whatever range the form gave the box.
void setHeldTo(QSpinBox* box, int minimum, int value, int maximum)
{
    box->setMinimum(minimum);
    box->setMaximum(maximum);
    box->setValue(value);
}

void loadPreview(QTextEdit* preview, const QString& text, const QFont& font, const QColor& color)
{
    preview->setText(text);
    preview->selectAll();
    preview->setFont(font);
    preview->setTextColor(color);
    preview->moveCursor(QTextCursor::End);
}

// Every style change applies to the whole preview and ends without a selection, so the format at the cursor,
// which OK saves, is the preview's.
template <typename Change> void changeWholePreview(QTextEdit* preview, Change change)
{
    preview->selectAll();
    change();
    preview->moveCursor(QTextCursor::End);
}
} // namespace

form_settingsgui::form_settingsgui(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    soundBoxes = { checkBoxSound, checkBoxSound_2, checkBoxSound_3, checkBoxSound_4, checkBoxSound_5,
        checkBoxSound_6 };
    soundPaths
        = { txt_SoundFile, txt_SoundFile2, txt_SoundFile3, txt_SoundFile4, txt_SoundFile5, txt_SoundFile6 };

    fillStyleSheetCombo();
    styleCombo->addItems(QStyleFactory::keys());
    loadSettings();

    connect(ok_Button, &QPushButton::clicked, this, &form_settingsgui::saveSettings);
    connect(cancel_Button, &QPushButton::clicked, this, &form_settingsgui::close);
    connect(cmd_openFile, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile);
    connect(cmd_openFile_2, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile2);
    connect(cmd_openFile_3, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile3);
    connect(cmd_openFile_4, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile4);
    connect(cmd_openFile_5, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile5);
    connect(cmd_openFile_6, &QPushButton::clicked, this, &form_settingsgui::clicked_openFile6);
    connect(
        cmd_DestinationGenerate, &QPushButton::clicked, this, &form_settingsgui::clicked_DestinationGenerate);
    connect(
        cmd_IncomingFileFolder, &QPushButton::clicked, this, &form_settingsgui::clicked_IncomingFileFolder);
    connect(checkGender_Male, &QCheckBox::clicked, this, &form_settingsgui::clicked_Gender_Male);
    connect(checkGender_Female, &QCheckBox::clicked, this, &form_settingsgui::clicked_Gender_Female);
    connect(cmdColorChat, &QToolButton::clicked, this, &form_settingsgui::clicked_ChatMessageTextColor);
    connect(cmdBoldChat, &QToolButton::clicked, this, &form_settingsgui::clicked_ChatMessageBold);
    connect(cmdFontChat, &QToolButton::clicked, this, &form_settingsgui::clicked_ChatMessageFont);
    connect(cmdItalicChat, &QToolButton::clicked, this, &form_settingsgui::clicked_ChatMessageItalic);
    connect(cmdUnderChat, &QToolButton::clicked, this, &form_settingsgui::clicked_ChatMessageUnderline);
    connect(cmdOverwriteColorChat, &QToolButton::clicked, this,
        &form_settingsgui::clicked_OverWriteChatMessageTextColor);
    connect(cmdOverwriteBoldChat, &QToolButton::clicked, this,
        &form_settingsgui::clicked_OverWriteChatMessageBold);
    connect(cmdOverwriteFontChat, &QToolButton::clicked, this,
        &form_settingsgui::clicked_OverWriteChatMessageFont);
    connect(cmdOverwriteItalicChat, &QToolButton::clicked, this,
        &form_settingsgui::clicked_OverWriteChatMessageItalic);
    connect(cmdOverwriteUnderChat, &QToolButton::clicked, this,
        &form_settingsgui::clicked_OverWriteChatMessageUnderline);
}

form_settingsgui::~form_settingsgui() = default;

void form_settingsgui::loadSettings()
{
    // Read once and let go: what the dialog shows lives in its widgets until OK, and a key that another part
    // stores meanwhile is not held here to be written back over.
    const AppConfig::Settings settings(AppConfig::programDir());

    spinBox->setValue(settings.integer(DebugMaxMessageCount));
    spinBox_3->setValue(settings.integer(ReconnectWait) / 1000);
    QString style = settings.text(CurrentStyle);
    if (style.isEmpty())
        style = AppStyle::styleNameForClass(
            QString::fromLatin1(QApplication::style()->metaObject()->className()));
    selectExactly(styleCombo, style);
    checkBox_AutoAcceptFileRecive->setChecked(settings.boolean(AutoAcceptFileRecive));
    if (checkBox_AutoAcceptFileRecive->isChecked())
        cmd_IncomingFileFolder->setEnabled(true);
    txt_IncomingFileFolder->setText(settings.text(IncomingFileFolder));
    selectExactly(styleSheetCombo, settings.text(CurrentStyleSheet));

    lineEdit_3->setText(settings.text(SamHost));
    lineEdit->setText(settings.text(TunnelName));
    // The range the core holds the port to as well.
    spinBox_10->setRange(AppConfig::samPortMin, AppConfig::samPortMax);
    spinBox_10->setValue(settings.samPort());
    setHeldTo(spinBox_4, 1, settings.integer(InboundLength), 3);
    setHeldTo(spinBox_5, 0, settings.integer(InboundQuantity), 3);
    setHeldTo(spinBox_6, 0, settings.integer(InboundBackupQuantity), 3);
    setHeldTo(spinBox_7, 0, settings.integer(OutboundBackupQuantity), 3);
    setHeldTo(spinBox_8, 1, settings.integer(OutboundLength), 3);
    setHeldTo(spinBox_9, 0, settings.integer(OutboundQuantity), 3);

    for (int i = 0; i < 6; ++i) {
        soundPaths[i]->setText(settings.text(*soundFileKeys[i]));
        if (!soundPaths[i]->text().isEmpty())
            soundBoxes[i]->setEnabled(true);
        soundBoxes[i]->setChecked(settings.boolean(*soundEnableKeys[i]));
    }

    txt_Nickname->setText(settings.text(UserNickname));
    spinAge->setValue(settings.integer(UserAge));
    const QString gender = settings.text(UserGender);
    checkGender_Male->setChecked(gender == QLatin1String("Male"));
    checkGender_Female->setChecked(gender == QLatin1String("Female"));
    txt_Interests->setPlainText(settings.text(UserInterests));

    loadPreview(txtShowCurrentChatStyle, QStringLiteral("Current-Settings-Preview"),
        settings.font(ChatDefaultFont), settings.color(ChatDefaultColor));
    chatOverrideBox->setChecked(settings.boolean(ChatDoOverride));
    // Shown whether the override is on or not, so that it can be prepared before it is switched on.
    loadPreview(txtShowCurrentChatStyleOverride, QStringLiteral("Current-Overwrite-Settings-Preview"),
        settings.font(ChatFontForOverwrite), settings.color(ChatColorForOverwrite));
}

void form_settingsgui::saveSettings()
{
    const QString tunnelName = lineEdit->text();
    if (!SessionOptions::isAllowedTunnelName(tunnelName)) {
        itemListWidget->setCurrentRow(1);
        QMessageBox box(
            QMessageBox::Warning, windowTitle(), SessionOptions::tunnelNameRule(), QMessageBox::Ok, this);
        box.setDefaultButton(QMessageBox::Ok);
        Dialogs::execBox(box);
        lineEdit->setFocus();
        return;
    }
    SessionOptions::Tunnels tunnels;
    tunnels.name = tunnelName;
    tunnels.inboundQuantity = spinBox_5->value();
    tunnels.inboundBackupQuantity = spinBox_6->value();
    tunnels.inboundLength = spinBox_4->value();
    tunnels.outboundQuantity = spinBox_9->value();
    tunnels.outboundBackupQuantity = spinBox_7->value();
    tunnels.outboundLength = spinBox_8->value();

    {
        // A fresh object merges these keys into the file as it is now: the destination key, which the core
        // may have stored while the dialog was open, stays as it is.
        AppConfig::Settings settings(AppConfig::programDir());
        settings.setInteger(DebugMaxMessageCount, spinBox->value());
        settings.setInteger(ReconnectWait, spinBox_3->value() * 1000);
        settings.setValue(CurrentStyle, currentItemText(styleCombo));
        settings.setValue(CurrentStyleSheet, currentItemText(styleSheetCombo));
        settings.setBoolean(AutoAcceptFileRecive, checkBox_AutoAcceptFileRecive->isChecked());
        settings.setValue(IncomingFileFolder, txt_IncomingFileFolder->text());

        settings.setValue(SamHost, lineEdit_3->text());
        settings.setValue(TunnelName, tunnelName);
        settings.setInteger(SamPort, spinBox_10->value());
        settings.setInteger(InboundQuantity, tunnels.inboundQuantity);
        settings.setInteger(InboundBackupQuantity, tunnels.inboundBackupQuantity);
        settings.setInteger(InboundLength, tunnels.inboundLength);
        settings.setInteger(OutboundQuantity, tunnels.outboundQuantity);
        settings.setInteger(OutboundBackupQuantity, tunnels.outboundBackupQuantity);
        settings.setInteger(OutboundLength, tunnels.outboundLength);
        settings.setValue(SessionOptionString, SessionOptions::sessionOptionString(tunnels));

        for (int i = 0; i < 6; ++i)
            settings.setBoolean(*soundEnableKeys[i], soundBoxes[i]->isChecked());
        for (int i = 0; i < 6; ++i)
            settings.setValue(*soundFileKeys[i], soundPaths[i]->text());

        settings.setValue(UserNickname, txt_Nickname->text());
        settings.setInteger(UserAge, spinAge->value());
        settings.setValue(UserGender,
            checkGender_Male->isChecked()         ? QStringLiteral("Male")
                : checkGender_Female->isChecked() ? QStringLiteral("Female")
                                                  : QString());
        settings.setValue(UserInterests, txt_Interests->toPlainText());

        settings.setFont(ChatDefaultFont, txtShowCurrentChatStyle->currentFont());
        settings.setColor(ChatDefaultColor, txtShowCurrentChatStyle->textColor());
        settings.setBoolean(ChatDoOverride, chatOverrideBox->isChecked());
        settings.setFont(ChatFontForOverwrite, txtShowCurrentChatStyleOverride->currentFont());
        settings.setColor(ChatColorForOverwrite, txtShowCurrentChatStyleOverride->textColor());
    }
    close();
}

void form_settingsgui::on_styleCombo_textActivated(const QString& styleName)
{
    // A name the style factory does not know leaves the style as it is.
    QApplication::setStyle(styleName);
}

void form_settingsgui::on_styleSheetCombo_textActivated(const QString& styleSheetName)
{
    applyStyleSheetByName(styleSheetName);
}

void form_settingsgui::fillStyleSheetCombo()
{
    styleSheetCombo->addItems(AppStyle::styleSheetNames(AppConfig::programDir()));
}

void form_settingsgui::applyStyleSheetByName(const QString& styleSheetName)
{
    // A sheet that cannot be read leaves the program without one, as the main window does at start.
    qApp->setStyleSheet(
        AppStyle::readStyleSheet(AppStyle::styleSheetPath(AppConfig::programDir(), styleSheetName)));
}

void form_settingsgui::pickSoundFile(int event)
{
    const QString path = Dialogs::openFileName(this, tr("Open File"), QStringLiteral("."), tr("wav (*.wav)"));
    soundPaths[event]->setText(path);
    if (path.isEmpty()) {
        soundBoxes[event]->setChecked(false);
        soundBoxes[event]->setEnabled(false);
    } else {
        soundBoxes[event]->setEnabled(true);
    }
}

void form_settingsgui::clicked_openFile()
{
    pickSoundFile(0);
}
void form_settingsgui::clicked_openFile2()
{
    pickSoundFile(1);
}
void form_settingsgui::clicked_openFile3()
{
    pickSoundFile(2);
}
void form_settingsgui::clicked_openFile4()
{
    pickSoundFile(3);
}
void form_settingsgui::clicked_openFile5()
{
    pickSoundFile(4);
}
void form_settingsgui::clicked_openFile6()
{
    pickSoundFile(5);
}

void form_settingsgui::clicked_DestinationGenerate()
{
    // Written at once through an object of its own, so that it stands whether the dialog ends with OK or not.
    AppConfig::Settings(AppConfig::programDir()).setValue(SamPrivKey, QString());

    QMessageBox box(QMessageBox::Information, QString(), tr("Wispline"), QMessageBox::Ok);
    box.setInformativeText(tr("Please restart the Wispline !"));
    box.setDefaultButton(QMessageBox::Ok);
    Dialogs::execBox(box);
}

void form_settingsgui::clicked_IncomingFileFolder()
{
    const QString folder = Dialogs::existingDirectory(
        this, tr("Open Folder"), AppConfig::defaultIncomingFolder(AppConfig::programDir()));
    txt_IncomingFileFolder->setText(folder);
    if (folder.isEmpty())
        checkBox_AutoAcceptFileRecive->setChecked(false);
}

void form_settingsgui::clicked_Gender_Male(bool state)
{
    if (state)
        checkGender_Female->setChecked(false);
}

void form_settingsgui::clicked_Gender_Female(bool state)
{
    if (state)
        checkGender_Male->setChecked(false);
}

void form_settingsgui::pickColor(QTextEdit* preview)
{
    const QColor color = Dialogs::color(Qt::black, this);
    // A cancelled dialog gives an invalid colour, whose name would be saved as black.
    if (!color.isValid())
        return;
    changeWholePreview(preview, [&] { preview->setTextColor(color); });
}

void form_settingsgui::setBold(QTextEdit* preview, bool bold)
{
    QFont font = preview->currentFont();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    changeWholePreview(preview, [&] { preview->setCurrentFont(font); });
}

void form_settingsgui::pickFont(QTextEdit* preview)
{
    const std::optional<QFont> font = Dialogs::font(preview->currentFont(), this);
    if (!font)
        return;
    changeWholePreview(preview, [&] { preview->setCurrentFont(*font); });
}

void form_settingsgui::setItalic(QTextEdit* preview, bool italic)
{
    changeWholePreview(preview, [&] { preview->setFontItalic(italic); });
}

void form_settingsgui::setUnderline(QTextEdit* preview, bool underline)
{
    changeWholePreview(preview, [&] { preview->setFontUnderline(underline); });
}

void form_settingsgui::clicked_ChatMessageTextColor()
{
    pickColor(txtShowCurrentChatStyle);
}
void form_settingsgui::clicked_ChatMessageBold(bool t)
{
    setBold(txtShowCurrentChatStyle, t);
}
void form_settingsgui::clicked_ChatMessageFont()
{
    pickFont(txtShowCurrentChatStyle);
}
void form_settingsgui::clicked_ChatMessageItalic(bool t)
{
    setItalic(txtShowCurrentChatStyle, t);
}
void form_settingsgui::clicked_ChatMessageUnderline(bool t)
{
    setUnderline(txtShowCurrentChatStyle, t);
}
void form_settingsgui::clicked_OverWriteChatMessageTextColor()
{
    pickColor(txtShowCurrentChatStyleOverride);
}
void form_settingsgui::clicked_OverWriteChatMessageBold(bool t)
{
    setBold(txtShowCurrentChatStyleOverride, t);
}
void form_settingsgui::clicked_OverWriteChatMessageFont()
{
    pickFont(txtShowCurrentChatStyleOverride);
}
void form_settingsgui::clicked_OverWriteChatMessageItalic(bool t)
{
    setItalic(txtShowCurrentChatStyleOverride, t);
}
void form_settingsgui::clicked_OverWriteChatMessageUnderline(bool t)
{
    setUnderline(txtShowCurrentChatStyleOverride, t);
}
