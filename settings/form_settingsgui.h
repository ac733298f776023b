// The settings dialog: every user setting of application.ini on seven pages, written back only at OK.
#pragma once

#include "ui_form_settingsgui.h"

#include <QDialog>
#include <array>

class form_settingsgui : public QDialog, public Ui::form_settingsgui
{
    Q_OBJECT
public:
    explicit form_settingsgui(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~form_settingsgui() override;

private Q_SLOTS:
    void loadSettings();
    void saveSettings();
    // Connected by object name; textActivated is emitted only when the user picks an item.
    void on_styleCombo_textActivated(const QString& styleName);
    void on_styleSheetCombo_textActivated(const QString& styleSheetName);
    void clicked_openFile();
    void clicked_openFile2();
    void clicked_openFile3();
    void clicked_openFile4();
    void clicked_openFile5();
    void clicked_openFile6();
    void clicked_DestinationGenerate();
    void clicked_IncomingFileFolder();
    void clicked_Gender_Male(bool state);
    void clicked_Gender_Female(bool state);
    void clicked_ChatMessageTextColor();
    void clicked_ChatMessageBold(bool t);
    void clicked_ChatMessageFont();
    void clicked_ChatMessageItalic(bool t);
    void clicked_ChatMessageUnderline(bool t);
    void clicked_OverWriteChatMessageTextColor();
    void clicked_OverWriteChatMessageBold(bool t);
    void clicked_OverWriteChatMessageFont();
    void clicked_OverWriteChatMessageItalic(bool t);
    void clicked_OverWriteChatMessageUnderline(bool t);

private:
    void fillStyleSheetCombo();
    void applyStyleSheetByName(const QString& styleSheetName);

    void pickSoundFile(int event);
    void pickColor(QTextEdit* preview);
    void setBold(QTextEdit* preview, bool bold);
    void pickFont(QTextEdit* preview);
    void setItalic(QTextEdit* preview, bool italic);
    void setUnderline(QTextEdit* preview, bool underline);

    // The sound widgets of each event, in the event order of the [Sound] keys.
    std::array<QCheckBox*, 6> soundBoxes;
    std::array<QLineEdit*, 6> soundPaths;
};
